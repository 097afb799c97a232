// The state files against files of the wrong kind and against the umask: what the library opens,
// what it creates and with which mode, how long it waits, and what it accepts from the files.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../discovery/log_match.h"
#include "adversary.h"
#include "appliances.h"
#include "durable_file.h"
#include "records.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"
#include "text_file.h"
#include "timing.h"

namespace {

using proctest::Child;

mode_t mode_of(const std::string &host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class StateFilesTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::make_dirs(path("/run"));
        talvtest::make_dirs(path("/var/lib"));
        saved_umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(saved_umask_);
        RootedTest::TearDown();
    }
    mode_t saved_umask_ = 022;
};

// What each kind of wrong file at the name of a state file makes of the reader of text state
// files (settings, key/value and section files, the ID mapping, the serial number cache).
TEST_F(StateFilesTest, TextStateReadersRefuseWhatIsNotARegularFile) {
    write_file("/outside/secret", "key=\"from elsewhere\"\n");
    struct Case {
        const char *what;
        void (*plant)(const std::string &host, const std::string &outside);
        int err;
    } cases[] = {
        {"a symlink to another file",
         [](const std::string &h, const std::string &o) { ASSERT_EQ(::symlink(o.c_str(), h.c_str()), 0); }, ELOOP},
        {"a FIFO", [](const std::string &h, const std::string &) { ASSERT_EQ(::mkfifo(h.c_str(), 0644), 0); }, EINVAL},
        {"a folder", [](const std::string &h, const std::string &) { ASSERT_EQ(::mkdir(h.c_str(), 0755), 0); }, EISDIR},
        {"a file larger than any state file",
         [](const std::string &h, const std::string &) {
             int fd = ::open(h.c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);  // sparse: 4 GiB of nothing
             ::close(fd);
         },
         EFBIG},
    };
    talvtest::make_dirs(path("/run/talvsas"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = path("/run/talvsas/sas_enclosure_id_mapping");
        ::unlink(host.c_str());
        ::rmdir(host.c_str());
        c.plant(host, path("/outside/secret"));
        // In a child, so that a reader that waits for a writer of the FIFO fails the test
        // instead of hanging it. 0 both readers refused it as they should, 1 read_file took it or
        // gave another error, 2 the key/value reader took it.
        const int err = c.err;
        const int rc = adversary::run_within(20, [err] {
            talv::textfile::Buffer text;
            if (talv::textfile::read_file("/run/talvsas/sas_enclosure_id_mapping", &text) != -1 || errno != err) {
                return 1;
            }
            char value[64] = {};
            if (TLIBCFileGetKeyValue("/run/talvsas/sas_enclosure_id_mapping", "key", value, sizeof value, 0) != -1) {
                return 2;
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << "-2: the reader hung";
    }
}

// Lock files, the time file, the list files and the folders get their modes whatever the umask.
TEST_F(StateFilesTest, ModesDoNotFollowTheUmask) {
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    for (mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        ::umask(mask);
        int fd = TALVEnclosureReadWriteLockGet("/run/talvsas/mp_index_read_write_lock");
        ASSERT_GE(fd, 0) << log_text();
        TALVEnclosureLockRelease(&fd);
        ASSERT_EQ(TALVEnclosureVarLibFolderCreate(), 0);
        ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
        TALVEnclosureListSnapShotCtrl(1);
        ::umask(022);
        EXPECT_EQ(mode_of(path("/run/talvsas")), 0755u);
        EXPECT_EQ(mode_of(path("/var/lib/talvsas")), 0755u);
        EXPECT_EQ(mode_of(path("/run/talvsas/mp_index_read_write_lock")), 0600u);
        EXPECT_EQ(mode_of(path("/run/talvsas/encListTmp.lock")), 0600u);
        EXPECT_EQ(mode_of(path("/run/talvsas/.encUpdateTime")), 0600u);
        EXPECT_EQ(mode_of(path("/run/talvsas/.encList")), 0644u);
        EXPECT_EQ(mode_of(path("/run/talvsas/.encSnapShot")), 0644u);
    }
}

// A lock file left with a mode others may open is made private again; a symlink at a lock file's
// name is refused and its target neither created nor changed.
TEST_F(StateFilesTest, LockFilesArePrivateAndNeverSymlinks) {
    talvtest::make_dirs(path("/run/talvsas"));
    write_file("/run/talvsas/old.lock", "");
    ASSERT_EQ(::chmod(path("/run/talvsas/old.lock").c_str(), 0666), 0);
    int fd = TALVEnclosureReadLockGet("/run/talvsas/old.lock");
    ASSERT_GE(fd, 0) << log_text();
    TALVEnclosureLockRelease(&fd);
    EXPECT_EQ(mode_of(path("/run/talvsas/old.lock")), 0600u);

    write_file("/outside/kept", "root's own\n");
    ASSERT_EQ(::chmod(path("/outside/kept").c_str(), 0644), 0);
    make_link("../../outside/kept", "/run/talvsas/linked.lock");
    make_link("../../outside/missing", "/run/talvsas/dangling.lock");
    for (const char *lock : {"/run/talvsas/linked.lock", "/run/talvsas/dangling.lock"}) {
        SCOPED_TRACE(lock);
        fd = TALVEnclosureReadWriteLockGet(lock);
        EXPECT_EQ(fd, -1);
        TALVEnclosureLockRelease(&fd);
        EXPECT_TRUE(log_contains(std::string("lock file ") + lock + " refused: a symbolic link")) << log_text();
    }
    EXPECT_EQ(mode_of(path("/outside/kept")), 0644u);
    EXPECT_EQ(read_file("/outside/kept"), "root's own\n");
    struct stat st {};
    EXPECT_NE(::lstat(path("/outside/missing").c_str(), &st), 0) << "the link's target was created";
}

// The state folders: a symlink, another user's folder or one writable by others is refused with
// its line, and nothing is created through it.
TEST_F(StateFilesTest, StateFoldersThatOthersControlAreRefused) {
    struct Case {
        const char *what;
        void (*prepare)(const std::string &folder);
        const char *why;
    } cases[] = {
        {"writable by others", [](const std::string &f) { ASSERT_EQ(::chmod(f.c_str(), 0777), 0); },
         "writable by other users"},
        {"group-writable", [](const std::string &f) { ASSERT_EQ(::chmod(f.c_str(), 0775), 0); },
         "writable by other users"},
        {"another user's",
         [](const std::string &f) { ASSERT_EQ(::chown(f.c_str(), adversary::kUser, adversary::kGroup), 0); },
         "owned by another user"},
        {"a symlink to a folder",
         [](const std::string &f) {
             ASSERT_EQ(::rmdir(f.c_str()), 0);
             talvtest::make_dirs(f + ".real");
             const std::string target = f.substr(f.rfind('/') + 1) + ".real";
             ASSERT_EQ(::symlink(target.c_str(), f.c_str()), 0);
         },
         "a symbolic link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *folder : {"/run/talvsas", "/var/lib/talvsas"}) {
            talvtest::remove_tree(path(folder));
            talvtest::remove_tree(path(folder) + ".real");
            talvtest::make_dirs(path(folder));
            c.prepare(path(folder));
        }
        clear_log();
        EXPECT_EQ(TALVEnclosureRunTalvsasFolderCreate(), -1);
        EXPECT_EQ(TALVEnclosureVarLibFolderCreate(), -1);
        int fd = TALVEnclosureReadWriteLockGet("/run/talvsas/mp_index_read_write_lock");
        EXPECT_EQ(fd, -1);
        TALVEnclosureLockRelease(&fd);
        EXPECT_EQ(TALVEnclosureListShapShotUpdate(), -1);
        EXPECT_TRUE(log_contains(std::string("state folder /run/talvsas/ refused: ") + c.why)) << log_text();
        EXPECT_TRUE(log_contains(std::string("state folder /var/lib/talvsas/ refused: ") + c.why)) << log_text();
        struct stat st {};
        EXPECT_NE(::stat(path("/run/talvsas/mp_index_read_write_lock").c_str(), &st), 0);
        EXPECT_NE(::stat(path("/run/talvsas/.encSnapShot").c_str(), &st), 0);
    }
}

// The durable replace never takes a mode from what a symlink points at, never writes through a
// symlink, and takes the lock of its writers only as a private file.
TEST_F(StateFilesTest, TheDurableReplaceTakesNothingFromASymlink) {
    talvtest::make_dirs(path("/var/lib/talvsas"));
    write_file("/outside/open", "someone else's\n");
    ASSERT_EQ(::chmod(path("/outside/open").c_str(), 0666), 0);
    make_link("../../../outside/open", "/var/lib/talvsas/enclosure_index_record");
    ASSERT_EQ(talv::durable::replace("/var/lib/talvsas/enclosure_index_record", "[a]\n", 4), 0);
    EXPECT_EQ(mode_of(path("/var/lib/talvsas/enclosure_index_record")), 0644u) << "the link's target lent its mode";
    struct stat st {};
    ASSERT_EQ(::lstat(path("/var/lib/talvsas/enclosure_index_record").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file("/outside/open"), "someone else's\n");

    // A lock file at a symlink's name: refused, its target untouched.
    make_link("../../../outside/open", "/var/lib/talvsas/x.lock");
    talv::durable::Options o;
    o.lock = "/var/lib/talvsas/x.lock";
    talv::durable::Failure why;
    EXPECT_EQ(talv::durable::replace("/var/lib/talvsas/x", "x", 1, o, &why), -1);
    EXPECT_EQ(why.step, talv::durable::Step::LockOpen);
    EXPECT_EQ(why.error, ELOOP);
    EXPECT_EQ(mode_of(path("/outside/open")), 0666u);
    o.lock = "/var/lib/talvsas/y.lock";
    ::umask(0);
    EXPECT_EQ(talv::durable::replace("/var/lib/talvsas/x", "x", 1, o, &why), 0);
    ::umask(022);
    EXPECT_EQ(mode_of(path("/var/lib/talvsas/y.lock")), 0600u);
}

// Readers of a file published by rename take no lock: a process holding any lock on the
// published list or the snapshot delays no reader.
TEST_F(StateFilesTest, ReadersOfPublishedFilesTakeNoLock) {
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    ASSERT_EQ(TALVEnclosureListShapShotUpdate(), 0) << log_text();
    for (const char *file : {"/run/talvsas/.encList", "/run/talvsas/.encSnapShot"}) {
        SCOPED_TRACE(file);
        const int held = ::open(path(file).c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        // 0 the list came from the file at once; -2 the reader waited for the lock.
        const int rc = adversary::run_within(20, [file] {
            ENCLOSURE_LIST *list = nullptr;
            const int got = TALVEnclosureListGetFromFile(&list, file);
            const bool fromFile = list != nullptr && list->isSerialized == 1;
            TALVEnclosureListFree(list);
            return got == 0 && fromFile ? 0 : 1;
        });
        ::flock(held, LOCK_UN);
        ::close(held);
        EXPECT_EQ(rc, 0) << "-2: the reader waited for the lock\n" << log_text();
    }
}

}  // namespace
