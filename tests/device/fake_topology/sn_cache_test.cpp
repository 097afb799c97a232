// The serial number cache: keys, values, retries, rebuilds (also two at once) and the module
// serial number read through the vital-product-data reader of the virtual appliance.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "appliances.h"
#include "device_state.h"
#include "fake_topology.h"
#include "guards.h"
#include "process_probe.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"
#include "timing.h"

namespace {

constexpr char kCache[] = TALV_PATH_SN_CACHE;
constexpr char kTemp[] = TALV_PATH_SN_CACHE_TMP;
constexpr char kLock[] = TALV_PATH_SN_CACHE_LOCK;

// SAS addresses with leading zero digits: keys carry none.
constexpr std::uint64_t kUnitA = 0x0000000000a1b2c3ULL;
constexpr std::uint64_t kUnitB = 0x5000ccab0000b200ULL;
constexpr std::uint64_t kUnitC = 0x5000ccab0000c300ULL;

class SnCacheTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // The example appliance gives the reader program and three units' device state; the
        // enumeration of this test program describes the units on those devices.
        talvsim::BuildResult r =
            talvtest::build_appliance(talvtest::load_example("faults/u15-single-upstream.json"), root());
        for (const char *unit : {"unitA", "unitB", "unitC"}) nodes_[unit] = r.ses_nodes.at(std::string(unit) + ".1")[0];
        pause_file_ = root() + "/../pauses";
    }
    void TearDown() override {
        probe::unwatch_pauses();
        faketopo::clear();
        RootedTest::TearDown();
    }

    faketopo::Unit unit(std::uint64_t unique, const std::string &label, int model = 6, int claims = 0) const {
        faketopo::Unit u;
        u.catalogueModel = model;
        u.modelId = claims;
        u.unique = unique;
        u.expanders = {{1, nodes_.at(label), 6, "expander-6:0"}};
        return u;
    }
    static faketopo::Unit head() {
        faketopo::Unit u;
        u.catalogueModel = 15;
        u.unique = 0x500605b000a40000ULL;
        return u;
    }
    std::map<std::string, std::string> device(const std::string &label) const {
        return devtest::parse_state(read_file("/dev/" + nodes_.at(label)));
    }
    void add_device_line(const std::string &label, const std::string &line) const {
        write_file("/dev/" + nodes_.at(label), read_file("/dev/" + nodes_.at(label)) + line + "\n");
    }
    std::map<std::string, std::string> cache() const {
        std::map<std::string, std::string> out;
        for (auto &[key, value] : devtest::parse_state(read_file(kCache))) out[key] = value;
        return out;
    }
    bool exists(const char *kpath) const { return ::access(path(kpath).c_str(), F_OK) == 0; }
    static std::string quoted(const std::string &v) { return "\"" + v + "\""; }

    std::map<std::string, std::string> nodes_;
    std::string pause_file_;
};

TEST_F(SnCacheTest, RebuildWritesBothSerialNumbersOfEveryExpansionUnit) {
    // Unit B claims model 24 and unit C is a model 25 unit: neither has a chassis serial number,
    // and their EEPROM reads are counted to show that nobody asked.
    add_device_line("unitB", "fail.TALVSESSendStrInDiag=1000");
    add_device_line("unitC", "fail.TALVSESSendStrInDiag=1000");
    add_device_line("unitA", "fail.TALVSESSendStrInDiag=1000");
    faketopo::set({.units = {head(), unit(kUnitA, "unitA"), unit(kUnitB, "unitB", 6, 24), unit(kUnitC, "unitC", 25)}});
    TALVEnclosureSnCacheUpdate();
    const std::map<std::string, std::string> expected = {
        {"a1b2c3_chassis_sn", quoted("TLVC0000A1")},
        {"a1b2c3_module_sn", quoted(device("unitA")["vpd.sn"])},
        {"5000ccab0000b200_chassis_sn", quoted("N/A")},
        {"5000ccab0000b200_module_sn", quoted(device("unitB")["vpd.sn"])},
        {"5000ccab0000c300_chassis_sn", quoted("N/A")},
        {"5000ccab0000c300_module_sn", quoted(device("unitC")["vpd.sn"])},
    };
    EXPECT_EQ(cache(), expected) << read_file(kCache);
    EXPECT_FALSE(exists(kTemp));
    EXPECT_EQ(device("unitA")["uses.TALVSESSendStrInDiag"], "1");
    EXPECT_EQ(device("unitB").count("uses.TALVSESSendStrInDiag"), 0u) << "no EEPROM read for a unit without one";
    EXPECT_EQ(device("unitC").count("uses.TALVSESSendStrInDiag"), 0u);

    char buf[64] = {};
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> b(faketopo::build_record(unit(kUnitB, "unitB", 6, 24)));
    EXPECT_EQ(TALVEnclosureGetChassisSNFromCache(b.get(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "N/A");
    EXPECT_EQ(TALVEnclosureGetModuleSNFromCache(b.get(), buf, sizeof buf), 0);
    EXPECT_EQ(buf, device("unitB")["vpd.sn"]);
    EXPECT_EQ(faketopo::calls(), 1) << "both read from the cache";
}

TEST_F(SnCacheTest, ChassisSerialNumberIsCutTo32Characters) {
    std::string dev = read_file("/dev/" + nodes_.at("unitA"));
    dev.replace(dev.find("eeprom="), dev.find('\n', dev.find("eeprom=")) - dev.find("eeprom="),
                "eeprom=" + std::string(36, 'E'));
    write_file("/dev/" + nodes_.at("unitA"), dev);
    faketopo::set({.units = {unit(kUnitA, "unitA")}});
    TALVEnclosureSnCacheUpdate();
    EXPECT_EQ(cache()["a1b2c3_chassis_sn"], quoted(std::string(32, 'E')));
}

// A serial number the cache file cannot hold as it is (a quote ends a quoted value) is left out
// of the cache; the rebuild still caches every other number, and a reader gets either the very
// text the unit holds or no number, never a cut one.
TEST_F(SnCacheTest, ASerialNumberWithAQuoteIsLeftOutAndTheRestCached) {
    struct Case {
        const char *desc;
        std::string eeprom;  // unit A's chassis serial number
        bool kept;
    };
    const Case cases[] = {
        {"a quote inside", "TLV\"C01", false},
        {"a quote first", "\"TLVC01", false},
        {"a quote last", "TLVC01\"", false},
        {"blanks and other punctuation", "TLV C01 = #[x]'", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::remove_tree(path("/run/talvsas"));
        std::string dev = read_file("/dev/" + nodes_.at("unitA"));
        const size_t at = dev.find("eeprom=");
        dev.replace(at, dev.find('\n', at) - at, "eeprom=" + c.eeprom);
        write_file("/dev/" + nodes_.at("unitA"), dev);
        faketopo::set({.units = {head(), unit(kUnitA, "unitA"), unit(kUnitB, "unitB")}});
        clear_log();
        TALVEnclosureSnCacheUpdate();
        ASSERT_TRUE(exists(kCache)) << log_text();
        EXPECT_FALSE(exists(kTemp));
        const std::map<std::string, std::string> entries = cache();
        EXPECT_EQ(entries.count("a1b2c3_chassis_sn"), c.kept ? 1u : 0u) << read_file(kCache);
        EXPECT_EQ(entries.count("a1b2c3_module_sn"), 1u);
        EXPECT_EQ(entries.count("5000ccab0000b200_chassis_sn"), 1u);
        EXPECT_EQ(entries.count("5000ccab0000b200_module_sn"), 1u);
        EXPECT_EQ(log_contains("The chassis serial number of enclosure(a1b2c3) holds a quote or a line break"), !c.kept)
            << log_text();

        talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> a(faketopo::build_record(unit(kUnitA, "unitA")));
        char buf[64] = "untouched";
        const int got = TALVEnclosureGetChassisSNFromCache(a.get(), buf, sizeof buf);
        if (c.kept) {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(std::string(buf), c.eeprom) << "the number read back is the unit's own";
        } else {
            EXPECT_EQ(got, -1) << "a number the cache does not hold is no number";
        }
        EXPECT_EQ(TALVEnclosureGetModuleSNFromCache(a.get(), buf, sizeof buf), 0);
        EXPECT_EQ(buf, device("unitA")["vpd.sn"]);
    }
}

// A number that cannot be read is retried ten times, then left out with its lines; the walk goes
// on, and the new cache holds every other number, of that unit and of the units behind it.
TEST_F(SnCacheTest, UnreadableNumberIsRetriedTenTimesThenLeftOutAndTheWalkGoesOn) {
    struct Case {
        const char *desc;
        const char *line;  // device state line of unit B
        const char *finalLine;
        const char *leftOut;  // unit B's key that the cache lacks
    };
    const Case cases[] = {
        {"chassis read fails", "fail.TALVSESSendStrInDiag=1", "Fail to set chassis sn to cache",
         "5000ccab0000b200_chassis_sn"},
        {"module read finds nothing", "vpd.sn=", "Fail to set module sn to cache", "5000ccab0000b200_module_sn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::build_appliance(talvtest::load_example("faults/u15-single-upstream.json"), root());
        // Whatever vpd.sn line comes first counts: put the test's in front.
        write_file("/dev/" + nodes_.at("unitB"), std::string(c.line) + "\n" + read_file("/dev/" + nodes_.at("unitB")));
        write_file(kCache, "old=\"cache\"\n");
        clear_log();
        faketopo::set({.units = {unit(kUnitA, "unitA"), unit(kUnitB, "unitB"), unit(kUnitC, "unitC")}});
        probe::watch_pauses(pause_file_);
        TALVEnclosureSnCacheUpdate();
        probe::unwatch_pauses();
        std::string log = log_text();
        for (int n = 0; n < 10; ++n) {
            std::string line = "Retry get enclosure(5000ccab0000b200)'s chassis sn:(" + std::to_string(n) + "/10)";
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
        EXPECT_EQ(log.find("(10/10)"), std::string::npos);
        EXPECT_NE(log.find("Fail to get enclosure(5000ccab0000b200)'s chassis sn"), std::string::npos);
        EXPECT_NE(log.find(c.finalLine), std::string::npos);
        auto pauses = probe::pauses(pause_file_);
        EXPECT_EQ(pauses.size(), 10u);
        for (const probe::Pause &p : pauses) EXPECT_EQ(p.asked_us, talv::scaled_us(20));
        const std::map<std::string, std::string> entries = cache();
        EXPECT_EQ(entries.size(), 5u) << read_file(kCache);
        EXPECT_EQ(entries.count(c.leftOut), 0u) << read_file(kCache);
        EXPECT_EQ(entries.count("old"), 0u) << "the new cache replaced the old one";
        EXPECT_EQ(entries.at("5000ccab0000c300_module_sn"), quoted(device("unitC")["vpd.sn"])) << "the walk went on";
        EXPECT_FALSE(exists(kTemp));
    }
}

// A temporary cache that cannot be written ends the walk: the old cache stays as it was.
TEST_F(SnCacheTest, TemporaryCacheThatCannotBeWrittenKeepsTheOldCache) {
    write_file(kCache, "old=\"cache\"\n");
    write_file(std::string(kTemp) + "/stale", "x");  // a folder with something in it: no file there
    faketopo::set({.units = {unit(kUnitA, "unitA"), unit(kUnitB, "unitB")}});
    TALVEnclosureSnCacheUpdate();
    EXPECT_TRUE(log_contains("TLIBCFileSetKeyValue() failed. file:/run/talvsas/enc_sn_cache_tmp")) << log_text();
    EXPECT_TRUE(log_contains("Fail to set chassis sn to cache"));
    EXPECT_FALSE(log_contains("5000ccab0000b200")) << "the walk stopped at unit A\n" << log_text();
    EXPECT_EQ(read_file(kCache), "old=\"cache\"\n");
}

TEST_F(SnCacheTest, NotReadyTopologyIsEnumeratedAgainUpToTenTimes) {
    struct Case {
        const char *desc;
        int notReadyCalls;
        int enumerations;
        bool limitLine;
    };
    const Case cases[] = {
        {"ready at the fourth enumeration", 3, 4, false},
        {"never ready: the tenth list is used", 100, 10, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        ::unlink(path(kCache).c_str());
        clear_log();
        faketopo::set({.units = {unit(kUnitA, "unitA")}, .enumerationFails = 0, .notReadyCalls = c.notReadyCalls});
        probe::watch_pauses(pause_file_);
        TALVEnclosureSnCacheUpdate();
        probe::unwatch_pauses();
        EXPECT_EQ(faketopo::calls(), c.enumerations);
        auto pauses = probe::pauses(pause_file_);
        ASSERT_EQ(pauses.size(), static_cast<size_t>(c.enumerations - 1));
        for (const probe::Pause &p : pauses) EXPECT_EQ(p.asked_us, talv::scaled_us(500));
        for (int n = 1; n < c.enumerations; ++n) {
            EXPECT_TRUE(
                log_contains("Enclosure list not ready yet. Retry after 500ms. Count:" + std::to_string(n) + "\n"));
        }
        EXPECT_EQ(log_contains("Enclosure enumernation retry up to limit. Be aware of incompelete information."),
                  c.limitLine);
        EXPECT_EQ(cache()["a1b2c3_chassis_sn"], quoted("TLVC0000A1"));
    }
}

TEST_F(SnCacheTest, ReadsServeAPresentKeyAndRebuildOnlyOnAMiss) {
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> a(faketopo::build_record(unit(kUnitA, "unitA")));
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> b(faketopo::build_record(unit(kUnitB, "unitB")));
    faketopo::set({.units = {unit(kUnitA, "unitA"), unit(kUnitB, "unitB")}});
    char buf[64] = {};

    write_file(kCache, "a1b2c3_chassis_sn=\"REPLACED-UNIT\"\n");
    EXPECT_EQ(TALVEnclosureGetChassisSNFromCache(a.get(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "REPLACED-UNIT") << "a present key is served as it is";
    EXPECT_EQ(faketopo::calls(), 0) << "without a rebuild";

    EXPECT_EQ(TALVEnclosureGetModuleSNFromCache(b.get(), buf, sizeof buf), 0) << "a missing key rebuilds once";
    EXPECT_EQ(buf, device("unitB")["vpd.sn"]);
    EXPECT_EQ(faketopo::calls(), 1);

    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> gone(faketopo::build_record(unit(kUnitC, "unitC")));
    clear_log();
    EXPECT_EQ(TALVEnclosureGetChassisSNFromCache(gone.get(), buf, sizeof buf), -1);
    EXPECT_EQ(faketopo::calls(), 2) << "one rebuild per read, however it ends";
    EXPECT_TRUE(
        log_contains("TLIBCFileGetKeyValue() failed. file:/run/talvsas/enc_sn_cache, dev "
                     "node:5000ccab0000c300_chassis_sn["));

    // Without a cache file, the rebuild that makes it is the read's one rebuild, also when the
    // unit is not in it.
    ::unlink(path(kCache).c_str());
    EXPECT_EQ(TALVEnclosureGetChassisSNFromCache(gone.get(), buf, sizeof buf), -1);
    EXPECT_EQ(faketopo::calls(), 3) << "one rebuild";
    EXPECT_TRUE(exists(kCache));

    clear_log();
    EXPECT_EQ(TALVEnclosureGetSNFromCache(a.get(), buf, sizeof buf, 3), -1);
    EXPECT_TRUE(log_contains("Unknown SN Type"));
    EXPECT_EQ(TALVEnclosureSetSnToCache(a.get(), 0), -1);
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureGetSNFromCache(nullptr, buf, sizeof buf, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureGetSNFromCache(a.get(), nullptr, 8, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TALVEnclosureChassisSnExist(nullptr), 0);
    EXPECT_TRUE(log_contains("NULL param \"pEnclosureInfo\" in TALVEnclosureChassisSnExist"));
}

TEST_F(SnCacheTest, OnlyTheHeadUnitLeavesNoCache) {
    faketopo::set({.units = {head()}});
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> a(faketopo::build_record(unit(kUnitA, "unitA")));
    char buf[64] = {};
    EXPECT_EQ(TALVEnclosureGetChassisSNFromCache(a.get(), buf, sizeof buf), -1);
    EXPECT_TRUE(log_contains("Fail to rename /run/talvsas/enc_sn_cache_tmp to /run/talvsas/enc_sn_cache"));
    EXPECT_TRUE(log_contains("Failed to stat shared status file."));
    EXPECT_FALSE(exists(kCache));
    EXPECT_FALSE(exists(kTemp));
}

TEST_F(SnCacheTest, ModuleSerialNumberThroughTheReaderProgram) {
    const std::string node = nodes_.at("unitA");
    const std::string sn = device("unitA")["vpd.sn"];
    ASSERT_FALSE(sn.empty());
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> a(faketopo::build_record(unit(kUnitA, "unitA")));
    char buf[64] = {};
    struct Case {
        const char *desc;
        int size;
        int ret;
        const char *logLine;
    };
    const Case cases[] = {
        {"32 bytes are too few", 32, -1, "Serial number buffer is too small"},
        {"33 bytes are enough", 33, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        clear_log();
        EXPECT_EQ(TALVEnclosureModuleSerialNumGet(a.get(), buf, c.size), c.ret);
        EXPECT_EQ(TALVModuleSerialNumGetByExpanderDevNode(node.c_str(), buf, c.size), c.ret);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log_contains(c.logLine));
        } else {
            EXPECT_EQ(buf, sn);
        }
    }

    // A serial number longer than the buffer is cut, terminated.
    write_file("/dev/" + node, "vpd.sn=" + std::string(40, 'M') + " second-word\n" + read_file("/dev/" + node));
    EXPECT_EQ(TALVModuleSerialNumGetByExpanderDevNode(node.c_str(), buf, 33), 0);
    EXPECT_EQ(std::string(buf), std::string(32, 'M'));

    write_file("/dev/" + node, "vpd.sn=\n" + read_file("/dev/" + node));
    clear_log();
    EXPECT_EQ(TALVModuleSerialNumGetByExpanderDevNode(node.c_str(), buf, 33), -1);
    EXPECT_TRUE(log_contains("Can't find the module sn. Command = /usr/talv/sbin/sg_vpd --page sn /dev/" + node));

    clear_log();
    EXPECT_EQ(TALVModuleSerialNumGetByExpanderDevNode("sg999", buf, 33), -1) << "the reader fails: no label";
    EXPECT_TRUE(log_contains("Can't find the module sn. Command = /usr/talv/sbin/sg_vpd --page sn /dev/sg999"));

    for (const char *bad : {"../sg1", "bsg/x", "", "."}) {
        SCOPED_TRACE(bad);
        clear_log();
        EXPECT_EQ(TALVModuleSerialNumGetByExpanderDevNode(bad, buf, 33), -1);
        EXPECT_TRUE(log_contains("Bad parameters"));
    }
    EXPECT_EQ(TALVModuleSerialNumGetByExpanderDevNode(nullptr, buf, 33), -1);
    EXPECT_EQ(TALVModuleSerialNumGetByExpanderDevNode(node.c_str(), nullptr, 33), -1);

    faketopo::Unit slaves = unit(kUnitA, "unitA");
    slaves.expanders[0].isMaster = 0;
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> s(faketopo::build_record(slaves));
    clear_log();
    EXPECT_EQ(TALVEnclosureModuleSerialNumGet(s.get(), buf, 33), -1);
    EXPECT_EQ(log_text(), "") << "a list without a master fails quietly";
    slaves.expanders.clear();
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> none(faketopo::build_record(slaves));
    EXPECT_EQ(TALVEnclosureModuleSerialNumGet(none.get(), buf, 33), -1);
    EXPECT_TRUE(log_contains("Incorrect parameter"));
    EXPECT_EQ(TALVEnclosureModuleSerialNumGet(nullptr, buf, 33), -1);
}

TEST_F(SnCacheTest, ReaderOutputIsMatchedOnlyAtTheStartOfALine) {
    struct Case {
        const char *desc;
        std::string output;  // what the reader prints
        int ret;
        const char *sn;
    };
    const std::string longLine(300, 'x');
    const Case cases[] = {
        {"the real reader's form", "VPD INQUIRY: Unit serial number page\n  Unit serial number: TLVM0001\n", 0,
         "TLVM0001"},
        {"first word only", "  Unit serial number:   TLVM0002 spare words\n", 0, "TLVM0002"},
        {"an empty label, then a good one", "  Unit serial number: \n  Unit serial number: TLVM0003\n", 0, "TLVM0003"},
        {"one blank is not the label", " Unit serial number: TLVM0004\n", -1, ""},
        {"label inside a long line", longLine + "  Unit serial number: TLVM0005\n", -1, ""},
        {"label after a long line", longLine + "\n  Unit serial number: TLVM0006\n", 0, "TLVM0006"},
        {"no output", "", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_file("/reader-output", c.output);
        write_file("/usr/talv/sbin/sg_vpd", "#!/bin/sh\ncat \"$TALVSAS_ROOT/reader-output\"\n");
        ASSERT_EQ(chmod(path("/usr/talv/sbin/sg_vpd").c_str(), 0755), 0);
        char buf[40] = {};
        EXPECT_EQ(TALVModuleSerialNumGetByExpanderDevNode("sg1", buf, sizeof buf), c.ret);
        EXPECT_STREQ(buf, c.sn);
    }
}

// ---- rebuilds of several processes

TEST_F(SnCacheTest, RebuildWaitsWhileAnotherHoldsTheRebuildLock) {
    setenv("TALVSAS_TIME_SCALE", "0.2", 1);  // the waiting rebuild polls for two seconds
    faketopo::set({.units = {unit(kUnitA, "unitA"), unit(kUnitB, "unitB")}});
    int lock = TALVEnclosureReadWriteLockGet(kLock);
    ASSERT_GE(lock, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TALVEnclosureSnCacheUpdate();
        _exit(0);
    }
    poll(nullptr, 0, 150);
    EXPECT_FALSE(exists(kTemp)) << "nothing is written while another rebuild holds the lock";
    EXPECT_FALSE(exists(kCache));
    TALVEnclosureLockRelease(&lock);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(cache().size(), 4u) << read_file(kCache);
}

TEST_F(SnCacheTest, TwoProcessesRebuildingAtOnceLeaveOneWholeCache) {
    faketopo::set({.units = {unit(kUnitA, "unitA"), unit(kUnitB, "unitB"), unit(kUnitC, "unitC")}});
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ::unlink(path(kCache).c_str());
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        pid_t children[2];
        for (pid_t &child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(start[1]);
                char c;
                (void)!read(start[0], &c, 1);  // both start together
                TALVEnclosureSnCacheUpdate();
                _exit(0);
            }
        }
        close(start[0]);
        close(start[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        auto entries = cache();
        EXPECT_EQ(entries.size(), 6u) << read_file(kCache);
        EXPECT_EQ(entries["5000ccab0000c300_module_sn"], quoted(device("unitC")["vpd.sn"]));
        EXPECT_FALSE(exists(kTemp));
    }
}

}  // namespace
