// Lock files and state folders, with real processes holding the locks.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "flock_probe.h"
#include "forked.h"
#include "talvsas.h"
#include "talvtest.h"
#include "timing.h"

namespace {

using proctest::Child;

// Checks who may hold a lock file together, how long a refused caller keeps trying, and that
// releases and folder creation behave at their edges. Forked children take the lock and hold it
// until a byte tells them to let go, while the test process tries for the same file. A watch on
// the lock's path counts the attempts and records the pauses, so timeouts are checked by count and
// not by the clock. A test has to read a child's 'y' before it competes, or the lock may not be
// held yet.
constexpr const char kLock[] = "/run/talvsas/test_lock";

enum Mode { kRead, kReadWrite };

int acquire(Mode mode) {
    return mode == kRead ? TALVEnclosureReadLockGet(kLock) : TALVEnclosureReadWriteLockGet(kLock);
}

// `n` pauses of one second each (scaled by the test's time factor), as the polls wait.
std::vector<std::uint64_t> polls_apart(int n) {
    // The parentheses matter: braces would make a two-element list of the count and the pause.
    // polls_apart(3) is three equal entries, and polls_apart(0) is empty, meaning the lock was
    // settled without waiting.
    return std::vector<std::uint64_t>(static_cast<size_t>(n), talv::scaled_us(1000));
}

// The total includes "." and ".." and the descriptor opendir itself uses. That surplus is the same
// on every call, so only the comparison of two results means anything.
int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

class FileLockTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // The folder creators make the last level only, so the parents have to exist beforehand.
        talvtest::make_dirs(path("/run"));
        talvtest::make_dirs(path("/var/lib"));
    }
    void TearDown() override {
        // A failed ASSERT can leave a test with its watch still installed, even one whose callback
        // refers to a local that is gone.
        locktest::unwatch();
        RootedTest::TearDown();
    }

    // A child that takes the lock in `mode`, reports 'y' (or 'n'), releases it on the next byte,
    // reports 'r' and exits on the byte after.
    static std::unique_ptr<Child> holder(Mode mode) {
        auto child = std::make_unique<Child>([mode](Child &self) {
            int fd = acquire(mode);
            self.send(fd >= 0 ? 'y' : 'n');
            self.recv();
            TALVEnclosureLockRelease(&fd);
            self.send('r');
            self.recv();
            // Exit status 0 means the release reset the descriptor to -1. A child that was refused
            // ends with -1 as well, so the status alone does not prove that the lock was held; the
            // 'y' does.
            return fd == -1 ? 0 : 1;
        });
        return child;
    }
    // For a child whose 'y' has been read and which still waits for its first byte. Both bytes can
    // go out at once, since the child takes them one by one: the first releases, the second lets
    // it exit. The receive takes the 'r' sent in between.
    static void finish(Child &child) {
        child.send('x');
        child.send('x');
        child.recv();
        EXPECT_EQ(child.join(), 0);
    }

    std::string timeout_line(Mode mode) const {
        return std::string(mode == kRead ? "Get read lock(" : "Get read/write lock(") + kLock + ") timeout";
    }
};

TEST_F(FileLockTest, ReadersShareAndExcludeTheWriter) {
    auto first = holder(kRead);
    auto second = holder(kRead);
    // Neither child releases before it is told to, so two 'y' answers mean both hold the read lock
    // at the same time.
    ASSERT_EQ(first->recv(), 'y');
    ASSERT_EQ(second->recv(), 'y');

    locktest::watch("/test_lock");
    int fd = TALVEnclosureReadLockGet(kLock);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(locktest::attempts(), 1);
    EXPECT_EQ(locktest::pauses(), polls_apart(0));
    TALVEnclosureLockRelease(&fd);
    EXPECT_EQ(fd, -1);

    // The log file stays open once a line was written; count with it open.
    EXPECT_EQ(TALVEnclosureReadLockGet(nullptr), -1);
    const int before = open_descriptors();
    // Watching again starts a new count: the single read attempt above is not part of the 11
    // expected below.
    locktest::watch("/test_lock");
    clear_log();
    EXPECT_EQ(TALVEnclosureReadWriteLockGet(kLock), -1);
    // One first try and ten more, with a pause before each of the ten: about ten seconds before
    // scaling.
    EXPECT_EQ(locktest::attempts(), 11);
    EXPECT_EQ(locktest::pauses(), polls_apart(10)) << "a pause between two polls, none after the last";
    EXPECT_TRUE(log_contains("<3> enclosure_file_lock:")) << log_text();
    EXPECT_TRUE(log_contains(timeout_line(kReadWrite))) << log_text();
    EXPECT_EQ(open_descriptors(), before) << "no descriptor left open";

    finish(*first);
    finish(*second);
}

TEST_F(FileLockTest, HeldLockMakesEveryOtherAttemptTimeOut) {
    struct Case {
        const char *desc;
        Mode held;
        Mode wanted;
    };
    // The descriptions name the wanted lock first, while the fields give the held one first. Read
    // against read is absent because it is granted.
    const Case cases[] = {
        {"read against read-write", kReadWrite, kRead},
        {"read-write against read-write", kReadWrite, kReadWrite},
        {"read-write against read", kRead, kReadWrite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        auto child = holder(c.held);
        ASSERT_EQ(child->recv(), 'y');
        locktest::watch("/test_lock");
        clear_log();
        EXPECT_EQ(acquire(c.wanted), -1);
        EXPECT_EQ(locktest::attempts(), 11);
        EXPECT_EQ(locktest::pauses(), polls_apart(10));
        EXPECT_TRUE(log_contains(timeout_line(c.wanted))) << log_text();
        finish(*child);
    }
}

TEST_F(FileLockTest, HolderReleasingWithinThePollsLetsTheWaiterInOnTheNextPoll) {
    for (Mode wanted : {kRead, kReadWrite}) {
        SCOPED_TRACE(wanted == kRead ? "read" : "read-write");
        auto child = holder(kReadWrite);
        ASSERT_EQ(child->recv(), 'y');
        // After the third refused attempt the holder lets go; the fourth attempt gets the lock.
        locktest::watch("/test_lock", [&child](int attempt, bool ok) {
            // Receiving the 'r' makes the waiter stand still until the lock is really free.
            // Without it the fourth attempt would race with the child's release, and the counts of
            // 4 attempts and 3 pauses would not be stable.
            if (attempt == 3 && !ok) {
                child->send('g');
                child->recv();
            }
        });
        clear_log();
        int fd = acquire(wanted);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(locktest::attempts(), 4);
        EXPECT_EQ(locktest::pauses(), polls_apart(3));
        EXPECT_FALSE(log_contains("timeout")) << log_text();
        // The callback refers to this round's child, so it must be gone before the child is.
        locktest::unwatch();
        TALVEnclosureLockRelease(&fd);
        // One byte is enough here: the callback already sent the first and took the 'r'. finish()
        // would wait for an 'r' that never comes.
        child->send('x');
        EXPECT_EQ(child->join(), 0);
    }
}

TEST_F(FileLockTest, SecondAcquisitionInTheSameProcessConflictsLikeAForeignOne) {
    struct Case {
        const char *desc;
        Mode first;
        Mode second;
        bool granted;
    };
    // Locks owned by the process would grant all four pairs. The three refusals show that each
    // acquisition counts as a holder of its own, so code that already holds the lock must not ask
    // for it again in a conflicting mode.
    const Case cases[] = {
        {"read then read", kRead, kRead, true},
        {"read then read-write", kRead, kReadWrite, false},
        {"read-write then read", kReadWrite, kRead, false},
        {"read-write then read-write", kReadWrite, kReadWrite, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        int held = acquire(c.first);
        ASSERT_GE(held, 0);
        locktest::watch("/test_lock");
        int fd = acquire(c.second);
        EXPECT_EQ(fd >= 0, c.granted);
        EXPECT_EQ(locktest::attempts(), c.granted ? 1 : 11);
        EXPECT_EQ(locktest::pauses(), polls_apart(c.granted ? 0 : 10));
        locktest::unwatch();
        // After a refusal this descriptor is -1, which the release accepts.
        TALVEnclosureLockRelease(&fd);
        TALVEnclosureLockRelease(&held);
    }
}

TEST_F(FileLockTest, LockFileElsewhereStillCreatesTheVolatileFolder) {
    talvtest::make_dirs(path("/var/lock"));
    struct stat st {};
    // The folder must be absent first, or finding it afterwards would prove nothing about the
    // call.
    ASSERT_NE(stat(path("/run/talvsas").c_str(), &st), 0);
    int fd = TALVEnclosureReadWriteLockGet("/var/lock/other.lock");
    EXPECT_GE(fd, 0);
    ASSERT_EQ(stat(path("/run/talvsas").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(stat(path("/var/lock/other.lock").c_str(), &st), 0) << "lock file created in its own folder";
    TALVEnclosureLockRelease(&fd);
}

TEST_F(FileLockTest, ArgumentsAndReleaseEdges) {
    clear_log();
    EXPECT_EQ(TALVEnclosureReadLockGet(nullptr), -1);
    EXPECT_EQ(TALVEnclosureReadWriteLockGet(nullptr), -1);
    TALVEnclosureLockRelease(nullptr);
    std::string log = log_text();
    size_t count = 0;
    for (size_t at = log.find("error parameter"); at != std::string::npos; at = log.find("error parameter", at + 1)) {
        ++count;
    }
    // One line from each of the three null calls: two acquisitions and one release.
    EXPECT_EQ(count, 3u) << log;

    int fd = -1;
    TALVEnclosureLockRelease(&fd);
    EXPECT_EQ(fd, -1);
    fd = TALVEnclosureReadWriteLockGet(kLock);
    ASSERT_GE(fd, 0);
    TALVEnclosureLockRelease(&fd);
    EXPECT_EQ(fd, -1);
    TALVEnclosureLockRelease(&fd);  // harmless
    // Released for real: another process gets the exclusive lock at once.
    Child other([](Child &) {
        // Not released explicitly; the lock goes when the child process exits.
        int again = TALVEnclosureReadWriteLockGet(kLock);
        return again >= 0 ? 0 : 1;
    });
    EXPECT_EQ(other.join(), 0);

    for (Mode mode : {kRead, kReadWrite}) {
        clear_log();
        const char *missing = "/run/talvsas/no/such/folder/x.lock";
        EXPECT_EQ(mode == kRead ? TALVEnclosureReadLockGet(missing) : TALVEnclosureReadWriteLockGet(missing), -1);
        EXPECT_TRUE(log_contains(std::string("Failed to get read lock(") + missing + ")")) << log_text();
    }
}

TEST_F(FileLockTest, FolderCreation) {
    struct Case {
        const char *desc;
        int (*create)();
        const char *folder;
        const char *line;  // on failure
    };
    const Case cases[] = {
        {"volatile", TALVEnclosureRunTalvsasFolderCreate, "/run/talvsas", "enclosure_run_talvsas_folder_create:"},
        {"persistent", TALVEnclosureVarLibFolderCreate, "/var/lib/talvsas", "enclosure_index_record:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        struct stat st {};
        EXPECT_EQ(c.create(), 0);
        ASSERT_EQ(stat(path(c.folder).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
        EXPECT_EQ(c.create(), 0) << "existing folder";

        // A plain file in the folder's place is not the folder.
        talvtest::remove_tree(path(c.folder));
        write_file(c.folder, "");
        clear_log();
        EXPECT_EQ(c.create(), -1);
        EXPECT_TRUE(log_contains(std::string(c.line))) << log_text();
        EXPECT_TRUE(log_contains(std::string("Fail to mkdir ") + c.folder + "/. err=File exists")) << log_text();
        talvtest::remove_tree(path(c.folder));
    }
    talvtest::remove_tree(path("/run"));
    clear_log();
    EXPECT_EQ(TALVEnclosureRunTalvsasFolderCreate(), -1);
    EXPECT_TRUE(log_contains("Fail to mkdir /run/talvsas/. err=No such file or directory")) << log_text();
    EXPECT_EQ(TALVEnclosureReadLockGet(kLock), -1);
    EXPECT_TRUE(log_contains("Create folder fail")) << log_text();
}

}  // namespace
