// The durable replace of a whole file with its options, and the commit of a temporary written
// elsewhere.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "durable_file.h"
#include "talvtest.h"

namespace {

using talv::durable::Failure;
using talv::durable::Options;
using talv::durable::Step;
using talv::durable::Temp;

// Checks the durable replace and commit calls through what they leave behind: the return value,
// the Failure record, the target's bytes and mode, and the full listing of its folder, where a
// forgotten temporary would show up. The fixture creates /state before each test, and the tests
// that loop over cases and need a clean start rebuild it themselves. Paths handed to the calls are
// taken below the test root unless Options.rooted is off, whereas direct system calls here need
// path() to get the host path.
class DurableFileTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::make_dirs(path("/state"));
    }
    // The names in a folder under the root, sorted.
    std::vector<std::string> entries(const std::string &kfolder) const {
        // A folder that cannot be opened gives the same empty list as an empty one. The names are
        // sorted because readdir promises no order, so callers can compare with a fixed list.
        std::vector<std::string> out;
        if (DIR *d = opendir(path(kfolder).c_str())) {
            while (const dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") out.push_back(n);
            }
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    mode_t mode_of(const std::string &kpath) const {
        struct stat st {};
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits. A
        // failed stat gives 0, which matches none of the modes the cases expect, so a missing file
        // fails the comparison.
        return ::stat(path(kpath).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

// What a hook saw: the temporary's path, the bytes it was given and what the temporary held.
struct Seen {
    std::string temp;
    std::string given;
    std::string held;
    std::string root;
};

void record_hook(const char *temp, const void *data, size_t len, void *arg) {
    auto *seen = static_cast<Seen *>(arg);
    // The temporary is read here, inside the hook, because the rename that follows takes its name
    // away. The path arrives without the root in front, so the caller must have filled in
    // seen->root before the call.
    seen->temp = temp;
    seen->given.assign(static_cast<const char *>(data), len);
    seen->held = talvtest::slurp(seen->root + temp);
}

TEST_F(DurableFileTest, OptionsShapeTheReplace) {
    struct Case {
        const char *desc;
        Options options;
        mode_t oldMode;  // 0: no old file
        mode_t newMode;
        std::vector<std::string> after;  // the folder afterwards
    };
    Options fixed;
    fixed.temp = Temp::Fixed;
    fixed.fixed_temp = "/state/file.tmp";
    fixed.lock = "/state/file.tmp.lock";
    fixed.lock_temp = true;
    // With keep_mode off and mode left at its default, the old file's 0600 must not carry over;
    // the case expects 0644.
    fixed.keep_mode = false;
    Options explicitMode;
    explicitMode.keep_mode = false;
    explicitMode.mode = 0640;
    const Case cases[] = {
        {"per-process temporary, the old mode kept", Options{}, 0600, 0600, {"file"}},
        {"per-process temporary, no old file", Options{}, 0, 0644, {"file"}},
        {"an explicit mode over the old one", explicitMode, 0600, 0640, {"file"}},
        {"fixed temporary under its lock file, which stays", fixed, 0600, 0644, {"file", "file.tmp.lock"}},
    };
    // The umask is pinned so that the expected modes do not depend on the shell that started the
    // test. 022 clears only write for group and others, so 0640 passes through it unchanged.
    const mode_t umaskBefore = ::umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::remove_tree(path("/state"));
        talvtest::make_dirs(path("/state"));
        if (c.oldMode != 0) {
            write_file("/state/file", "old\n");
            ASSERT_EQ(::chmod(path("/state/file").c_str(), c.oldMode), 0);
        }
        Failure why;
        why.step = Step::Rename;  // reset by the call
        // The length counts the four bytes of the text without its terminating null.
        ASSERT_EQ(talv::durable::replace("/state/file", "new\n", 4, c.options, &why), 0);
        EXPECT_EQ(why.step, Step::None);
        EXPECT_EQ(read_file("/state/file"), "new\n");
        EXPECT_EQ(mode_of("/state/file"), c.newMode);
        EXPECT_EQ(entries("/state"), c.after);
    }
    ::umask(umaskBefore);
}

TEST_F(DurableFileTest, TheHookGetsTheBytesOnceTheTemporaryHoldsThem) {
    for (Temp temp : {Temp::PerProcess, Temp::Fixed}) {
        SCOPED_TRACE(temp == Temp::Fixed ? "fixed" : "per process");
        Seen seen;
        seen.root = root();
        Options o;
        o.temp = temp;
        // Set in both rounds, although only the Fixed round may use it: the per-process round
        // expects a name built from the target and the pid instead.
        o.fixed_temp = "/state/fixed.tmp";
        o.before_rename = record_hook;
        o.hook_arg = &seen;
        ASSERT_EQ(talv::durable::replace("/state/file", "bytes\n", 6, o), 0);
        EXPECT_EQ(seen.given, "bytes\n");
        // Equality with the given bytes shows that the whole content was readable through the
        // temporary's name before the hook ran, not merely queued for writing.
        EXPECT_EQ(seen.held, "bytes\n");
        if (temp == Temp::Fixed) {
            EXPECT_EQ(seen.temp, "/state/fixed.tmp");
        } else {
            // Only the start of the name can be predicted, as a further part follows the pid;
            // rfind with position 0 serves as a starts-with test.
            EXPECT_EQ(seen.temp.rfind("/state/.file." + std::to_string(getpid()) + ".", 0), 0u) << seen.temp;
        }
        EXPECT_EQ(entries("/state"), std::vector<std::string>{"file"});
    }
}

TEST_F(DurableFileTest, AFailureSaysWhereAndLeavesTheOldFile) {
    struct Case {
        const char *desc;
        const char *target;
        Options options;
        Step step;
    };
    Options badLock;
    badLock.lock = "/absent/file.lock";
    Options fixedInAbsent;
    fixedInAbsent.temp = Temp::Fixed;
    fixedInAbsent.fixed_temp = "/absent/file.tmp";
    const Case cases[] = {
        {"a folder that is not there", "/absent/file", Options{}, Step::Create},
        {"a lock file that cannot be opened", "/state/file", badLock, Step::LockOpen},
        {"a fixed temporary that cannot be created", "/state/file", fixedInAbsent, Step::Create},
        {"a target that is a folder with content", "/state/dir", Options{}, Step::Rename},
        {"a path naming no file", "/state/", Options{}, Step::Name},
        {"a relative path under the root", "state/file", Options{}, Step::Name},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::remove_tree(path("/state"));
        write_file("/state/file", "old\n");
        // The file inside makes /state/dir a folder with content, which a rename of a regular file
        // cannot replace. That case therefore fails at the last step, when the temporary has
        // already been written.
        write_file("/state/dir/inside", "x\n");
        Failure why;
        EXPECT_EQ(talv::durable::replace(c.target, "new\n", 4, c.options, &why), -1);
        EXPECT_EQ(why.step, c.step);
        EXPECT_NE(why.error, 0);
        // Any tidying up after the failed step must leave errno as that step set it, since callers
        // may look at either value.
        EXPECT_EQ(errno, why.error);
        EXPECT_EQ(read_file("/state/file"), "old\n");
        // The exact listing also proves that the temporary is removed on failure, notably in the
        // Rename case.
        EXPECT_EQ(entries("/state"), (std::vector<std::string>{"dir", "file"}));
    }
}

TEST_F(DurableFileTest, TemporariesOfEndedWritersGoOthersStay) {
    // A process that has ended, and one that is alive (this test's parent).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    // Until it is reaped, an ended child still holds its pid as a zombie; after waitpid the
    // process is really gone.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = ".file." + std::to_string(child) + ".Ab3dEf";
    const std::string alive = ".file." + std::to_string(getppid()) + ".Ab3dEf";
    // This one carries the dead pid but belongs to another target, so it has to survive: the
    // clean-up goes by the target's name as well as by the pid.
    const std::string other = ".other." + std::to_string(child) + ".Ab3dEf";
    for (const std::string &n : {dead, alive, other}) write_file("/state/" + n, "half\n");
    ASSERT_EQ(talv::durable::replace("/state/file", "new\n", 4), 0);
    // Only the dead writer's temporary is missing from the list, which is sorted the same way
    // entries() sorts.
    std::vector<std::string> want{alive, other, "file"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries("/state"), want);
}

TEST_F(DurableFileTest, TheCallersOwnPathsAreTakenAsTheyAre) {
    Options o;
    // With rooted off, the host path is used unchanged, so the file turns up at /state/own when
    // read back through the root.
    o.rooted = false;
    const std::string host = path("/state/own");
    ASSERT_EQ(talv::durable::replace(host.c_str(), "own\n", 4, o), 0);
    EXPECT_EQ(read_file("/state/own"), "own\n");
    // The same path taken as a kernel path lies under the root, where there is no such folder.
    Failure why;
    EXPECT_EQ(talv::durable::replace(host.c_str(), "own\n", 4, Options{}, &why), -1);
    EXPECT_EQ(why.step, Step::Create);
}

TEST_F(DurableFileTest, CommitPutsAWrittenTemporaryInPlace) {
    write_file("/state/file", "old\n");
    write_file("/state/file.tmp", "new\n");
    ASSERT_EQ(talv::durable::commit("/state/file.tmp", "/state/file"), 0);
    EXPECT_EQ(read_file("/state/file"), "new\n");
    EXPECT_EQ(entries("/state"), std::vector<std::string>{"file"});

    // A rename that fails leaves both files as they were.
    write_file("/state/file.tmp", "next\n");
    write_file("/state/dir/inside", "x\n");
    Failure why;
    // A regular file cannot be renamed over a folder. Unlike a failed replace, which removes the
    // temporary it made itself, a failed commit leaves the caller's temporary for the caller to
    // deal with.
    EXPECT_EQ(talv::durable::commit("/state/file.tmp", "/state/dir", Options{}, &why), -1);
    EXPECT_EQ(why.step, Step::Rename);
    EXPECT_EQ(read_file("/state/file.tmp"), "next\n");
    EXPECT_EQ(read_file("/state/file"), "new\n");
}

}  // namespace
