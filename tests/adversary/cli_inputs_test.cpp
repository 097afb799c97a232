// What the tool takes from a person and prints back: disk names, fan levels and images checked
// before any device is touched, control characters never printed raw, and no success reported
// over nothing done.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvses.h"
#include "talvtest.h"

namespace {

using talvtest::ProgramResult;

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

class CliInputsTest : public talvtest::RootedTest {
protected:
    void build(const std::string &example) {
        built_ = talvtest::build_appliance(talvtest::load_example(example), root());
    }
    std::string hex(const std::string &label) const {
        char b[32];
        snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(built_.addresses.at(label)));
        return b;
    }
    std::string dev(const std::string &label) const { return read_file("/dev/" + built_.ses_nodes.at(label).at(0)); }

    talvsim::BuildResult built_;
};

// A disk name is sasN (N from 1, no leading zeros, in range), optionally pM, or a native path:
// anything else is refused, never matched to another disk.
TEST_F(CliInputsTest, MalformedDiskNamesAreRefusedNotMatchedToAnotherDisk) {
    build("u15-dual-link.json");
    ASSERT_EQ(run_talvsas({"snapshot", "now"}).status, 0);
    for (const char *name : {"sas9 ", "sas07", "sas9p", "sas9p99999999999", "sas9\nsas3", "sas4294967297", "sas0",
                             "sas", "sas-1", "sas+7", "sas9p0", "sas9p01", "/dev/sas9x", "nSas", "sda"}) {
        SCOPED_TRACE(name);
        ProgramResult r = run_talvsas({"disk", name});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out, "") << "answered with a disk";
        EXPECT_TRUE(has(r.err, "talvsas: not a disk name: ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "the name split the error line: " << r.err;
    }
    for (const char *name : {"sas9", "/dev/sas9", "sas9p1"}) {
        SCOPED_TRACE(name);
        ProgramResult r = run_talvsas({"disk", name});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Text from outside (arguments echoed in errors, values read from devices and files) reaches a
// terminal with control characters escaped.
TEST_F(CliInputsTest, ControlCharactersArePrintedEscaped) {
    build("u15-dual-link.json");
    ProgramResult r = run_talvsas({"disk", "sas\x1b]0;owned\x07\x1b[31m"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw ESC reached the terminal";
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << "a raw BEL reached the terminal";
    EXPECT_TRUE(has(r.err, "sas\\x1b]0;owned\\x07\\x1b[31m")) << r.err;
}

// Fan speed levels outside the enclosure services' range never reach the device.
TEST_F(CliInputsTest, FanLevelsOutOfRangeAreRefusedBeforeTheDevice) {
    build("u15-dual-link.json");
    const std::string unit = hex("unitA.1");
    const std::string before = dev("unitA.1");
    for (const char *level : {"-1", "0", "8", "-2147483648", "2147483647", "99999999999", "1.5", "0x3", ""}) {
        SCOPED_TRACE(level);
        ProgramResult r = run_talvsas({"fan", unit, "speed", level});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(dev("unitA.1"), before) << "reached the device";
    }
    for (int level : {TALVSES_FAN_LEVEL_MIN, TALVSES_FAN_LEVEL_MAX}) {
        ProgramResult r = run_talvsas({"fan", unit, "speed", std::to_string(level)});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_NE(dev("unitA.1"), before);
}

// A firmware download with nothing to send, or nothing to send it to, is refused; nothing is
// recorded as sent.
TEST_F(CliInputsTest, FirmwareWithNothingToSendIsRefused) {
    build("u15-dual-link.json");
    write_file("/images/fw.bin", "123456789");
    write_file("/images/empty.bin", "");
    const std::string huge = path("/images/huge.bin");
    {
        int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, TALVSES_IMAGE_SIZE_MAX + 1), 0);  // sparse: refused unread
        ::close(fd);
    }
    const std::string unit = hex("unitA.1");
    const std::string before = dev("unitA.1");
    // The head unit's bays hang on a host adapter: its record has no expanders.
    ProgramResult listed = run_talvsas({"--json", "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const nlohmann::json head = nlohmann::json::parse(listed.out, nullptr, false)["enclosures"][0];
    ASSERT_EQ(head["isInternal"], true) << listed.out;
    const std::string headUnique = head["unique"];
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {"a head without expanders", {"firmware", headUnique, path("/images/fw.bin")}, "has no expanders"},
        {"an empty image", {"firmware", unit, path("/images/empty.bin")}, "is empty"},
        {"an image larger than an expander takes", {"firmware", unit, huge}, "is larger than an expander takes"},
        {"an empty --expander", {"firmware", unit, path("/images/fw.bin"), "--expander", ""}, "--expander needs"},
        {"a folder as image", {"firmware", unit, path("/images")}, "is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgramResult r = run_talvsas(c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
        EXPECT_FALSE(has(r.out, "sent to")) << r.out;
        EXPECT_EQ(dev("unitA.1"), before) << "recorded as sent";
    }
    ProgramResult r = run_talvsas({"firmware", unit, path("/images/fw.bin"), "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(dev("unitA.1"), "firmware.1=0 9 cbf43926 ")) << dev("unitA.1");
}

// A persistent copy that could not be written is reported as failed, while the publication
// itself counts.
TEST_F(CliInputsTest, CacheUpdateSaysWhenThePersistentCopyFailed) {
    build("u08-multipath.json");
    ASSERT_EQ(run_talvsas({"list"}).status, 0);
    ProgramResult r = run_talvsas({"cache", "update"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "persistent copy /var/lib/talvsas/.encList\n")) << r.out;
    // A folder (not empty) at the copy's name: the rename over it fails.
    ASSERT_EQ(::remove(path("/var/lib/talvsas/.encList").c_str()), 0);
    write_file("/var/lib/talvsas/.encList/kept", "x");
    r = run_talvsas({"cache", "update"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "published /run/talvsas/.encList (")) << r.out;
    EXPECT_TRUE(has(r.out, "persistent copy: failed\n")) << r.out;
    EXPECT_FALSE(has(r.out, "persistent copy /var/lib")) << r.out;
    r = run_talvsas({"--json", "cache", "update"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "\"persistentCopy\": false")) << r.out;
}

// The snapshot now verb says what the refresh returned: a refresh whose file cannot be put in
// place fails, one that could is a success (whatever inode the new file got).
TEST_F(CliInputsTest, SnapshotNowReportsTheRefreshResult) {
    build("u15-dual-link.json");
    for (int i = 0; i < 5; ++i) {
        ProgramResult r = run_talvsas({"snapshot", "now"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.out, "snapshot refreshed")) << r.out;
    }
    // A folder with content at the snapshot's name cannot be replaced by a file.
    ASSERT_EQ(::remove(path("/run/talvsas/.encSnapShot").c_str()), 0);
    write_file("/run/talvsas/.encSnapShot/kept", "x");
    ProgramResult r = run_talvsas({"snapshot", "now"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "the snapshot could not be refreshed")) << r.err;
}

class MetricsTextfileTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
        dir_ = path("/textfile");
        talvtest::make_dirs(dir_);
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }
    std::set<std::string> entries() const {
        std::set<std::string> out;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") out.insert(name);
            }
            closedir(d);
        }
        return out;
    }
    std::string dir_;
};

// Only a regular file or a missing name is replaced: a device node, FIFO, folder or symlink at the
// name stays what it is.
TEST_F(MetricsTextfileTest, OnlyARegularFileOrAMissingNameIsReplaced) {
    write_file("/outside/target", "kept\n");
    const std::string target = path("/outside/target");
    struct Case {
        const char *what;
        int (*plant)(const std::string &at, const std::string &target);
    } cases[] = {
        {"a FIFO", [](const std::string &at, const std::string &) { return ::mkfifo(at.c_str(), 0644); }},
        {"a character device (a null device)",
         [](const std::string &at, const std::string &) { return ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)); }},
        {"a folder", [](const std::string &at, const std::string &) { return ::mkdir(at.c_str(), 0755); }},
        {"a symlink", [](const std::string &at, const std::string &t) { return ::symlink(t.c_str(), at.c_str()); }},
    };
    const std::string at = dir_ + "/talvsas.prom";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plant(at, target), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(at.c_str(), &before), 0);
        ProgramResult r = run_talvsas({"metrics", "--textfile", at});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, "it is not a regular file")) << r.err;
        struct stat after {};
        ASSERT_EQ(::lstat(at.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "replaced";
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(read_file("/outside/target"), "kept\n");
        EXPECT_EQ(entries(), std::set<std::string>{"talvsas.prom"}) << "a temporary stayed";
        ::unlink(at.c_str());
        ::rmdir(at.c_str());
    }
    ProgramResult r = run_talvsas({"metrics", "--textfile", at});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MetricsTextfileTest, AFolderOthersMayWriteIsRefused) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    ProgramResult r = run_talvsas({"metrics", "--textfile", dir_ + "/talvsas.prom"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "is writable by other users")) << r.err;
    EXPECT_TRUE(entries().empty());
}

// Temporaries of runs killed before their rename are removed by the next run once their process
// is gone; those of a live process stay.
TEST_F(MetricsTextfileTest, TemporariesOfKilledRunsAreSwept) {
    // A process id that is surely gone: a child that has been reaped.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string dead = ".talvsas.prom." + std::to_string(gone) + ".AbC123";
    const std::string live = ".talvsas.prom." + std::to_string(getpid()) + ".XyZ789";
    write_file("/textfile/" + dead, "half");
    write_file("/textfile/" + live, "in progress");
    ProgramResult r = run_talvsas({"metrics", "--textfile", dir_ + "/talvsas.prom"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(), (std::set<std::string>{"talvsas.prom", live}));
}

}  // namespace

namespace {

// A record check that cannot have the index record lock (held by another process of the writers'
// user) changes nothing and says so, never "forgotten".
TEST_F(CliInputsTest, ARecordCheckThatCouldNotLockSaysItChangedNothing) {
    build("u08-multipath.json");
    ASSERT_EQ(run_talvsas({"list"}).status, 0);
    ASSERT_EQ(run_talvsas({"cache", "update"}).status, 0);
    const std::string persistent = read_file("/var/lib/talvsas/enclosure_index_record");
    const std::string working = read_file("/run/talvsas/enclosure_index_record_cache");
    ASSERT_FALSE(persistent.empty());
    const int held = ::open(path("/run/talvsas/mp_index_read_write_lock").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ProgramResult r = run_talvsas({"record-check"});
    ::close(held);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "record check: the check FAILED before it changed anything")) << r.out;
    EXPECT_FALSE(has(r.out, "FORGOTTEN")) << r.out;
    EXPECT_TRUE(has(r.err, "left the enclosure index record as it was")) << r.err;
    EXPECT_EQ(read_file("/var/lib/talvsas/enclosure_index_record"), persistent);
    EXPECT_EQ(read_file("/run/talvsas/enclosure_index_record_cache"), working);
}

// The boot marker is created only where nothing stands: a FIFO planted at its name is not waited
// on (boot would never end), a symlink is not followed (the file it names stays as it was).
TEST_F(CliInputsTest, TheBootMarkerNeitherWaitsOnAFifoNorFollowsALink) {
    build("u15-dual-link.json");
    write_file("/outside/target", "kept\n");
    const std::string marker = path("/run/talvsas/booted");
    struct Case {
        const char *what;
        int (*plant)(const std::string &at, const std::string &target);
    } cases[] = {
        {"a FIFO", [](const std::string &at, const std::string &) { return ::mkfifo(at.c_str(), 0644); }},
        {"a symlink", [](const std::string &at, const std::string &t) { return ::symlink(t.c_str(), at.c_str()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(marker.c_str());
        ASSERT_EQ(c.plant(marker, path("/outside/target")), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(marker.c_str(), &before), 0);
        ProgramResult r = run_talvsas({"boot"});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat after {};
        ASSERT_EQ(::lstat(marker.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(read_file("/outside/target"), "kept\n");
    }
}

}  // namespace

namespace {

// Serial numbers come from the devices: ESC and BEL in one reach the terminal escaped (JSON
// escapes them its own way).
TEST_F(CliInputsTest, SerialNumbersWithControlCharactersArePrintedEscaped) {
    build("u15-dual-link.json");
    const std::string node = "/dev/" + built_.ses_nodes.at("unitA.1").at(0);
    std::string state = read_file(node);
    const size_t at = state.find("eeprom=");
    ASSERT_NE(at, std::string::npos) << state;
    state.replace(at, state.find('\n', at) - at,
                  "eeprom=AB\x1b[31mC\x07"
                  "D");
    write_file(node, state);
    ProgramResult r = run_talvsas({"sn", "--refresh"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a raw ESC reached the terminal";
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << "a raw BEL reached the terminal";
    EXPECT_TRUE(has(r.out, "AB\\x1b[31mC\\x07D")) << r.out;
    r = run_talvsas({"--json", "sn"});
    EXPECT_TRUE(has(r.out, "AB\\u001b[31mC\\u0007D")) << r.out;
}

}  // namespace
