// What the library takes from its environment and its files: the time factor, enclosure IDs of
// the mapping file, the snapshot's time stamps, list files of any size, and whatever a crash left
// at a writer's temporary name.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "adversary.h"
#include "appliances.h"
#include "records.h"
#include "talvsas.h"
#include "talvtest.h"
#include "timing.h"

namespace {

class LibraryInputsTest : public talvtest::RootedTest {};

// TALVSAS_TIME_SCALE is a plain decimal number from 0 to 1000; anything else waits as shipped.
TEST_F(LibraryInputsTest, TimeScaleIsADecimalFromZeroToAThousand) {
    struct Case {
        const char *value;
        double factor;
    } cases[] = {
        {"0", 0.0},
        {"0.001", 0.001},
        {"2.5", 2.5},
        {"1000", 1000.0},
        {"1e308", 1.0},
        {"1e19", 1.0},
        {"18446744073709551616", 1.0},
        {"0x10", 1.0},
        {"-1", 1.0},
        {"inf", 1.0},
        {"nan", 1.0},
        {" 2", 1.0},
        {"2 ", 1.0},
        {"1000.5", 1.0},
        {"1.2.3", 1.0},
        {".", 1.0},
        {"", 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("TALVSAS_TIME_SCALE", c.value, 1);
        EXPECT_DOUBLE_EQ(talv::time_scale(), c.factor);
    }
    // The factor bounds every scaled wait.
    setenv("TALVSAS_TIME_SCALE", "1e308", 1);
    EXPECT_EQ(talv::scaled_us(1000), 1000000u);
    setenv("TALVSAS_TIME_SCALE", "0.001", 1);
}

TEST_F(LibraryInputsTest, AnUnacceptableTimeScaleIsLoggedEscaped) {
    setenv("TALVSAS_TIME_SCALE", "1e19\x1b[2J", 1);
    EXPECT_DOUBLE_EQ(talv::time_scale(), 1.0);
    setenv("TALVSAS_TIME_SCALE", "0.001", 1);
    EXPECT_TRUE(log_contains("TALVSAS_TIME_SCALE=\"1e19\\x1b[2J\" is not a decimal number from 0 to 1000; waits use 1"))
        << log_text();
}

// Enclosure IDs are decimal numbers from 0 to 255: a negative, signed, padded or larger value in
// the mapping file is no ID (a name such as "U02--5" would be built from it).
TEST_F(LibraryInputsTest, MappingIdsOutsideZeroToTwoFiftyFiveAreRefused) {
    struct Case {
        const char *value;
        int rc;
        int id;
    } cases[] = {
        {"0", 0, 0},     {"2", 0, 2},     {"255", 0, 255},        {" 7 ", 0, 7}, {"-5", -1, -7}, {"+5", -1, -7},
        {"007", -1, -7}, {"256", -1, -7}, {"4294967298", -1, -7}, {"", -1, -7},  {"5x", -1, -7}, {"0x5", -1, -7},
    };
    talvtest::InfoPtr rec = talvtest::make_enclosure(2, 0, {{1, "sg7", "expander-6:0"}});
    ASSERT_TRUE(rec);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        write_file("/run/talvsas/sas_enclosure_id_mapping", std::string("/dev/sg7=\"") + c.value + "\"\n");
        int id = -7;
        EXPECT_EQ(TALVEnclosureIdGet(rec.get(), &id), c.rc);
        EXPECT_EQ(id, c.id);
    }
}

// A unit given two IDs in the mapping file has none: whichever line were taken, the unit would
// show one ID and be named by the other. Another unit's line beside it changes nothing.
TEST_F(LibraryInputsTest, AUnitGivenTwoIdsHasNone) {
    struct Case {
        const char *what;
        const char *mapping;
        int rc;
        int id;
    } cases[] = {
        {"one line", "/dev/sg7=\"3\"\n/dev/sg9=\"4\"\n", 0, 3},
        {"two lines, two IDs", "/dev/sg7=\"3\"\n/dev/sg9=\"4\"\n/dev/sg7=\"5\"\n", -1, -7},
        {"two lines, one ID twice", "/dev/sg7=\"3\"\n/dev/sg7=\"3\"\n", -1, -7},
        {"a longer node name is another unit", "/dev/sg7=\"3\"\n/dev/sg70=\"5\"\n", 0, 3},
    };
    talvtest::InfoPtr rec = talvtest::make_enclosure(2, 0, {{1, "sg7", "expander-6:0"}});
    ASSERT_TRUE(rec);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/run/talvsas/sas_enclosure_id_mapping", c.mapping);
        int id = -7;
        EXPECT_EQ(TALVEnclosureIdGet(rec.get(), &id), c.rc);
        EXPECT_EQ(id, c.id);
    }
    EXPECT_TRUE(log_contains("/dev/sg7 has more than one enclosure id in")) << log_text();
}

// The extension-port settings file: a FIFO at its name is refused at once, never waited on.
TEST_F(LibraryInputsTest, AFifoAtTheExtensionPortsFileIsNotWaitedOn) {
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    const std::string ports = path("/etc.defaults/extensionPorts");
    ::unlink(ports.c_str());
    ASSERT_EQ(::mkfifo(ports.c_str(), 0644), 0);
    EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(0), 0);
}

// The snapshot's time file: a stamp in the future counts as now (no overflow on INT64_MAX), and
// something that is not a regular file at its name is replaced, never a lasting "no refresh".
TEST_F(LibraryInputsTest, SnapshotStampsFromTheFutureAndAFolderAtTheTimeFile) {
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    // A writer of the writers' user stamps INT64_MAX seconds all through the quiet period.
    const std::string stampFile = path("/run/talvsas/.encUpdateTime");
    TALVEnclosureListSnapShotCtrl(1);  // makes the time file
    ASSERT_EQ(::remove(path("/run/talvsas/.encSnapShot").c_str()), 0);
    const int stamper = fork();
    if (stamper == 0) {
        const int64_t future[2] = {INT64_MAX, 999999999};
        const int fd = ::open(stampFile.c_str(), O_WRONLY);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < until) {
            (void)!::pwrite(fd, future, sizeof future, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        _exit(0);
    }
    ASSERT_GT(stamper, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The request's own stamp is overwritten by the future one: a later request owns the refresh.
    TALVEnclosureListSnapShotCtrl(0);
    int status = 0;
    waitpid(stamper, &status, 0);
    struct stat st {};
    EXPECT_NE(::stat(path("/run/talvsas/.encSnapShot").c_str(), &st), 0) << "a future stamp was taken as the past";

    // A folder at the time file's name (left by hand) is removed; the request refreshes.
    ASSERT_EQ(::remove(stampFile.c_str()), 0);
    ASSERT_EQ(::mkdir(stampFile.c_str(), 0755), 0);
    TALVEnclosureListSnapShotCtrl(0);
    EXPECT_EQ(::stat(path("/run/talvsas/.encSnapShot").c_str(), &st), 0) << log_text();
    ASSERT_EQ(::lstat(stampFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// What a crash or a person left at a publisher's temporary name fails no later publication.
TEST_F(LibraryInputsTest, LeftoversAtTemporaryNamesFailNoPublication) {
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    ASSERT_EQ(TALVEnclosureRunTalvsasFolderCreate(), 0);
    struct Case {
        const char *what;
        bool folder;
    } cases[] = {{"an empty folder", true}, {"a FIFO", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *temp : {"/run/talvsas/encListTmp", "/run/talvsas/.encSnapShotTmp"}) {
            const std::string host = path(temp);
            ASSERT_EQ(c.folder ? ::mkdir(host.c_str(), 0755) : ::mkfifo(host.c_str(), 0644), 0);
        }
        EXPECT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
        EXPECT_EQ(TALVEnclosureListShapShotUpdate(), 0) << log_text();
        struct stat st {};
        EXPECT_NE(::lstat(path("/run/talvsas/encListTmp").c_str(), &st), 0);
        EXPECT_NE(::lstat(path("/run/talvsas/.encSnapShotTmp").c_str(), &st), 0);
    }
    // The serial number cache's temporary as an empty folder.
    ASSERT_EQ(::mkdir(path("/run/talvsas/enc_sn_cache_tmp").c_str(), 0755), 0);
    TALVEnclosureSnCacheUpdate();
    struct stat st {};
    ASSERT_EQ(::lstat(path("/run/talvsas/enc_sn_cache").c_str(), &st), 0) << log_text();
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(::lstat(path("/run/talvsas/enc_sn_cache_tmp").c_str(), &st), 0);
}

// A list file larger than any list the system writes is refused unread (a sparse 3 GiB file
// would otherwise be read whole into memory on every call); one shorter than its trailer or of
// another layout is said to be so.
TEST_F(LibraryInputsTest, ListFilesAreReadBoundedAndJudgedByWhatTheyAre) {
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string host = path("/run/talvsas/.encList");
    ASSERT_EQ(::truncate(host.c_str(), off_t{3} << 30), 0);
    clear_log();
    ENCLOSURE_LIST *list = nullptr;
    EXPECT_EQ(TALVEnclosureListGetFromFile(&list, "/run/talvsas/.encList"), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(log_contains("TALVSAS: /run/talvsas/.encList refused: larger than its format allows")) << log_text();
    EXPECT_FALSE(log_contains("Cache header is not the newest version")) << "taken for a list of another layout";

    ASSERT_EQ(::truncate(host.c_str(), 10), 0);
    clear_log();
    EXPECT_EQ(TALVEnclosureListGetFromFile(&list, "/run/talvsas/.encList"), 0) << log_text();
    TALVEnclosureListFree(list);
    EXPECT_TRUE(log_contains("TALVSAS: /run/talvsas/.encList is empty or cut short")) << log_text();
}

}  // namespace
