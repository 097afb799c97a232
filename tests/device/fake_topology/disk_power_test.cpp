// Disk power sequencing: what reached each simulated device, the pauses between disks, and the
// children of the all-enclosure call.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device_state.h"
#include "fake_topology.h"
#include "guards.h"
#include "process_probe.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"
#include "timing.h"

namespace {

using devtest::power_states;
using devtest::power_unit;
using devtest::small_power_unit;

constexpr std::uint64_t kUnitA = 0x5000ccab0000a100ULL;
constexpr std::uint64_t kUnitB = 0x5000ccab0000b200ULL;
constexpr std::uint64_t kUnitC = 0x5000ccab0000c300ULL;

class DiskPowerTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        pause_file_ = root() + "/../pauses";
        for (const char *node : {"sg1", "sg2", "sg3", "sg4"})
            write_file(std::string("/dev/") + node, "disk_power.result=0\n");
    }
    void TearDown() override {
        probe::unwatch_pauses();
        probe::fail_fork(0);
        faketopo::clear();
        RootedTest::TearDown();
    }

    std::map<std::string, std::string> state(const std::string &node) const {
        return devtest::parse_state(read_file("/dev/" + node));
    }
    void watch() const { probe::watch_pauses(pause_file_); }
    std::vector<probe::Pause> pauses() const { return probe::pauses(pause_file_); }
    // The pauses made by each process.
    std::map<pid_t, std::vector<probe::Pause>> pauses_by_process() const {
        std::map<pid_t, std::vector<probe::Pause>> out;
        for (const probe::Pause &p : pauses()) out[p.pid].push_back(p);
        return out;
    }
    static std::uint64_t tenths(int n) { return talv::scaled_us(static_cast<std::uint64_t>(n) * 100u); }

    std::string pause_file_;
};

// ---- one slot

TEST_F(DiskPowerTest, OneSlotReachesTheExpanderThatServesIt) {
    struct Case {
        const char *desc;
        int order;
        int status;
        int ret;
        const char *node;  // device that must show the element
        int element;
        const char *logLine;  // expected in the log, or nullptr
    };
    const Case cases[] = {
        {"slot on the master", 3, 1, 0, "sg1", 3, nullptr},
        {"slot only the slave serves", 13, 0, 0, "sg2", 13, nullptr},
        {"status 2 refused", 3, 2, -1, nullptr, 0, "Invalid arg:2["},
        {"status -1 refused", 3, -1, -1, nullptr, 0, "Invalid arg:-1["},
        {"slot nobody serves", 25, 1, -1, nullptr, 0,
         "TALVEnclosureDiskOrderToArrayElementIndex() faied to get corresponding sesElement of disk:25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_file("/dev/sg1", "disk_power.result=0\n");
        write_file("/dev/sg2", "disk_power.result=0\n");
        clear_log();
        talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> rec(
            faketopo::build_record(power_unit(kUnitA, "sg1", "sg2")));
        EXPECT_EQ(TALVEnclosureSESDiskPowerSet(rec.get(), c.order, c.status), c.ret);
        if (c.node != nullptr) {
            EXPECT_EQ(state(c.node)["disk_power." + std::to_string(c.element)], std::to_string(c.status));
        } else {
            EXPECT_EQ(read_file("/dev/sg1"), "disk_power.result=0\n") << "no device call";
            EXPECT_EQ(read_file("/dev/sg2"), "disk_power.result=0\n") << "no device call";
        }
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log_contains(c.logLine)) << log_text();
        }
    }
    EXPECT_EQ(TALVEnclosureSESDiskPowerSet(nullptr, 1, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(DiskPowerTest, OneSlotPassesTheDeviceResultOnAndLogsFailures) {
    write_file("/dev/sg1", "disk_power.result=1\n");
    write_file("/dev/sg2", "fail.TALVSESDiskPowerSet=1\n");
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> rec(faketopo::build_record(power_unit(kUnitA, "sg1", "sg2")));
    EXPECT_EQ(TALVEnclosureSESDiskPowerSet(rec.get(), 1, 1), 1);
    EXPECT_EQ(TALVEnclosureSESDiskPowerSet(rec.get(), 14, 1), -1);
    EXPECT_TRUE(log_contains("TALVSESDiskPowerSet() failed. path:/dev/sg2 order:14, status:1[0x0400 ")) << log_text();
}

TEST_F(DiskPowerTest, UnsafeDeviceNodesAreRefusedBeforeAnyDeviceCall) {
    write_file("/sg1", "disk_power.result=0\n");  // where "/dev/../sg1" would lead
    const std::pair<const char *, std::string> nodes[] = {
        {"climbing out of /dev", "../sg1"},
        {"into a folder", "bsg/sg1"},
        {"empty", ""},
        {"dot dot", ".."},
        {"no terminator in the field", std::string(32, 'g')},
    };
    for (const auto &[desc, node] : nodes) {
        SCOPED_TRACE(desc);
        faketopo::Unit u = small_power_unit(kUnitA, node);
        talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> rec(faketopo::build_record(u));
        EXPECT_EQ(TALVEnclosureSESDiskPowerSet(rec.get(), 1, 1), -1);
        EXPECT_EQ(read_file("/sg1"), "disk_power.result=0\n");
    }
}

// ---- one enclosure

TEST_F(DiskPowerTest, EnclosureSwitchesEverySlotInOrderWithAPauseAfterEachSwitchedDisk) {
    struct Case {
        const char *desc;
        const char *master;  // device state of the master and of the slave
        const char *slave;
        int verbose;
        int ret;
        const char *states;  // power states of elements 1..24 on master (1-12) and slave (13-24)
        size_t pauses;
        const char *failLine;  // logged only with verbose 1
    };
    const Case cases[] = {
        {"every slot switched", "", "", 0, 0, "111111111111111111111111", 24, nullptr},
        {"slave answers 1: no pause after its slots", "", "disk_power.result=1\n", 0, 0, "111111111111111111111111", 12,
         nullptr},
        {"twelfth slot fails, later slots still switched", "fail.TALVSESDiskPowerSet=12\n", "", 1, -1,
         "11111111111-111111111111", 23,
         "TALVEnclosureSESDiskPowerSet() failed. unique:5000ccab0000a100, disk:12, powerStatus:1"},
        {"failure not logged without verbose", "fail.TALVSESDiskPowerSet=12\n", "", 0, -1, "11111111111-111111111111",
         23, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_file("/dev/sg1", c.master);
        write_file("/dev/sg2", c.slave);
        clear_log();
        watch();
        talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> rec(
            faketopo::build_record(power_unit(kUnitA, "sg1", "sg2")));
        testing::internal::CaptureStdout();
        int rc = TALVEnclosureEnclosureDiskPowerSet(rec.get(), 1, 3, c.verbose);
        std::string out = testing::internal::GetCapturedStdout();
        probe::unwatch_pauses();
        EXPECT_EQ(rc, c.ret);
        EXPECT_EQ(power_states(state("sg1"), 1, 12) + power_states(state("sg2"), 13, 24), c.states);
        EXPECT_EQ(power_states(state("sg2"), 1, 12), "------------") << "the master serves slots 1-12";
        auto made = pauses();
        EXPECT_EQ(made.size(), c.pauses);
        for (const probe::Pause &p : made) EXPECT_EQ(p.asked_us, tenths(3));
        EXPECT_EQ(out, "Enclosure:5000ccab0000a100 disk sequential power control:1, wait few seconds...\n");
        EXPECT_TRUE(log_contains("Enclosure:5000ccab0000a100 disk sequential power control:1, wait few seconds..."));
        const char *line = "TALVEnclosureSESDiskPowerSet() failed.";
        if (c.failLine != nullptr) {
            EXPECT_TRUE(log_contains(c.failLine)) << log_text();
        } else {
            EXPECT_FALSE(log_contains(line)) << log_text();
        }
    }
}

TEST_F(DiskPowerTest, EnclosureOfAnotherModelIsSkippedWithoutTouchingIt) {
    faketopo::Unit u = power_unit(kUnitA, "sg1", "sg2");
    u.modelId = 0;  // stays a model 10 unit
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> rec(faketopo::build_record(u));
    testing::internal::CaptureStdout();
    EXPECT_EQ(TALVEnclosureEnclosureDiskPowerSet(rec.get(), 1, 0, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no \"wait few seconds\" line";
    EXPECT_TRUE(log_contains("Non-expander-disk-power-control model, skip sequential disk power control"));
    EXPECT_EQ(read_file("/dev/sg1"), "disk_power.result=0\n");
}

TEST_F(DiskPowerTest, EnclosureSlotCountEdgeCases) {
    talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> rec(faketopo::build_record(small_power_unit(kUnitB, "sg1")));
    rec->diskMax = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TALVEnclosureEnclosureDiskPowerSet(rec.get(), 0, 5, 0), 0) << "no slots: nothing failed";
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Enclosure:5000ccab0000b200 disk sequential power control:0"),
              std::string::npos);
    rec->diskMax = -1;
    EXPECT_EQ(TALVEnclosureEnclosureDiskPowerSet(rec.get(), 0, 5, 0), -1);
    EXPECT_TRUE(log_contains("TALVEnclosureMaxDiskGet() failed. unique:5000ccab0000b200"));
    EXPECT_EQ(read_file("/dev/sg1"), "disk_power.result=0\n");
    EXPECT_EQ(TALVEnclosureEnclosureDiskPowerSet(nullptr, 0, 5, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// ---- every enclosure

TEST_F(DiskPowerTest, AllEnclosuresAreSequencedAtOnceOneChildEach) {
    setenv("TALVSAS_TIME_SCALE", "0.05", 1);  // 5 ms per tenth: long enough to see the overlap
    faketopo::Unit other = small_power_unit(kUnitC, "sg4");
    other.modelId = 0;  // a model 6 unit: skipped
    faketopo::set({.units = {small_power_unit(kUnitA, "sg1"), small_power_unit(kUnitB, "sg3"), other}});
    watch();
    testing::internal::CaptureStdout();
    int rc = TALVEnclosureAllDiskPowerSet(1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    probe::unwatch_pauses();
    EXPECT_EQ(rc, 0) << "a unit without disk power control is no failure";
    EXPECT_EQ(power_states(state("sg1"), 1, 12), "111111111111");
    EXPECT_EQ(power_states(state("sg3"), 1, 12), "111111111111");
    EXPECT_EQ(read_file("/dev/sg4"), "disk_power.result=0\n");
    EXPECT_TRUE(log_contains("Non-expander-disk-power-control model, skip sequential disk power control"));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_NE(out.find("Enclosure:5000ccab0000a100 disk sequential power control:1"), std::string::npos) << out;
    EXPECT_NE(out.find("Enclosure:5000ccab0000b200 disk sequential power control:1"), std::string::npos) << out;

    auto byProcess = pauses_by_process();
    ASSERT_EQ(byProcess.size(), 2u) << "one child per sequenced enclosure";
    EXPECT_EQ(byProcess.count(getpid()), 0u) << "the caller itself does not pause";
    std::uint64_t latestStart = 0;
    std::uint64_t earliestEnd = UINT64_MAX;
    for (const auto &[pid, list] : byProcess) {
        EXPECT_EQ(list.size(), 12u);
        for (const probe::Pause &p : list) EXPECT_EQ(p.asked_us, tenths(1));
        latestStart = std::max(latestStart, list.front().start_us);
        earliestEnd = std::min(earliestEnd, list.back().end_us);
    }
    EXPECT_LT(latestStart, earliestEnd) << "the two enclosures were sequenced at the same time";
}

TEST_F(DiskPowerTest, AllEnclosuresIntervalDefaultsAndNoPause) {
    struct Case {
        const char *desc;
        int interval;
        size_t pauses;
        std::uint64_t each;
    };
    const Case cases[] = {
        {"negative interval: half a second", -3, 12, tenths(5)},
        {"interval 0: no pause", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        faketopo::set({.units = {small_power_unit(kUnitA, "sg1")}});
        watch();
        testing::internal::CaptureStdout();
        EXPECT_EQ(TALVEnclosureAllDiskPowerSet(0, c.interval), 0);
        testing::internal::GetCapturedStdout();
        probe::unwatch_pauses();
        auto made = pauses();
        EXPECT_EQ(made.size(), c.pauses);
        for (const probe::Pause &p : made) EXPECT_EQ(p.asked_us, c.each);
        EXPECT_EQ(power_states(state("sg1"), 1, 12), "000000000000");
    }
}

TEST_F(DiskPowerTest, AllEnclosuresFailingSlotIsLoggedByASecondPass) {
    write_file("/dev/sg1", "disk_power.result=0\nfail.TALVSESDiskPowerSet=12\n");
    faketopo::set({.units = {small_power_unit(kUnitA, "sg1"), small_power_unit(kUnitB, "sg3")}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(TALVEnclosureAllDiskPowerSet(1, 0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(power_states(state("sg1"), 1, 12), "11111111111-");
    EXPECT_EQ(power_states(state("sg3"), 1, 12), "111111111111");
    EXPECT_TRUE(log_contains("TALVEnclosureSESDiskPowerSet() failed. unique:5000ccab0000a100, disk:12, powerStatus:1"))
        << log_text();
    EXPECT_FALSE(log_contains("unique:5000ccab0000b200, disk:")) << "the good unit gets no second pass";
    EXPECT_EQ(state("sg1")["uses.TALVSESDiskPowerSet"], "24") << "the failing unit was sequenced twice";
    EXPECT_EQ(state("sg3").count("uses.TALVSESDiskPowerSet"), 0u);
}

TEST_F(DiskPowerTest, AllEnclosuresEnumerationFailureAndEmptyList) {
    faketopo::set({.units = {}, .enumerationFails = 1});
    probe::fail_fork(0);
    EXPECT_EQ(TALVEnclosureAllDiskPowerSet(1, 0), -1);
    EXPECT_TRUE(log_contains("TALVEnclosureListEnum() failed."));
    EXPECT_EQ(probe::forks(), 0);

    faketopo::set({});
    EXPECT_EQ(TALVEnclosureAllDiskPowerSet(1, 0), 0);
    EXPECT_EQ(probe::forks(), 0);
}

// ---- the children are this call's own

TEST_F(DiskPowerTest, FailedForkStillCollectsTheChildrenStartedBefore) {
    faketopo::set(
        {.units = {small_power_unit(kUnitA, "sg1"), small_power_unit(kUnitB, "sg3"), small_power_unit(kUnitC, "sg4")}});
    probe::fail_fork(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TALVEnclosureAllDiskPowerSet(1, 0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe::forks(), 3) << "no fork after the failed one";
    EXPECT_TRUE(log_contains("TALVEnclosureAllDiskPowerSet() fork failed."));
    EXPECT_EQ(power_states(state("sg1"), 1, 12), "111111111111") << "the first child finished";
    EXPECT_EQ(power_states(state("sg3"), 1, 12), "111111111111") << "the second child finished";
    EXPECT_EQ(read_file("/dev/sg4"), "disk_power.result=0\n");
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "no child left to collect";
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(DiskPowerTest, CallersOwnChildIsNeitherWaitedForNorCollected) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t own = fork();
    ASSERT_GE(own, 0);
    if (own == 0) {
        close(gate[1]);
        // Runs until the test lets it end (or, should the call wait for it, ends on its own so
        // that the test fails instead of hanging).
        struct pollfd p = {gate[0], POLLIN, 0};
        (void)poll(&p, 1, 3000);
        _exit(42);
    }
    close(gate[0]);
    faketopo::set({.units = {small_power_unit(kUnitA, "sg1")}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(TALVEnclosureAllDiskPowerSet(1, 0), 0) << "returned while the caller's child still runs";
    testing::internal::GetCapturedStdout();
    int status = 0;
    EXPECT_EQ(waitpid(own, &status, WNOHANG), 0) << "the caller's child is still running and uncollected";
    close(gate[1]);
    ASSERT_EQ(waitpid(own, &status, 0), own);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42) << "its exit status is still the caller's to collect";
}

TEST_F(DiskPowerTest, ChildrenWriteNothingOfTheCallerAndRunNoneOfItsCode) {
    faketopo::set({.units = {small_power_unit(kUnitA, "sg1"), small_power_unit(kUnitB, "sg3")}});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fflush(stdout);
    pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        // The caller: buffered output not yet written, an exit handler, code after the call.
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        static char buffer[4096];
        setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        atexit([] { fputs("exit-handler;", stdout); });
        fputs("before;", stdout);
        int rc = TALVEnclosureAllDiskPowerSet(1, 0);
        printf("after=%d;", rc);
        fflush(stdout);
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    auto count = [&text](const std::string &what) {
        size_t k = 0;
        for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++k;
        return k;
    };
    EXPECT_EQ(count("before;"), 1u) << text;
    EXPECT_EQ(count("after="), 1u) << "children never return into the caller's code: " << text;
    EXPECT_EQ(count("after=0;"), 1u) << text;
    EXPECT_EQ(count("exit-handler;"), 0u) << "children run none of the caller's exit handlers: " << text;
    EXPECT_EQ(count("disk sequential power control:1, wait few seconds...\n"), 2u) << text;
    EXPECT_LT(text.find("before;"), text.find("Enclosure:")) << "the caller's output went out before the children's";
}

}  // namespace
