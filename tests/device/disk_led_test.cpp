// Disk LEDs on both paths: what reaches the enclosure-services device files and the disk nodes.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// A record put together by hand, owning its arrays and expander nodes.
struct Rec {
    // The record holds bare pointers into the two vectors below, so it is valid only while they
    // live; a copy of this object would still point into the original's arrays.
    ENCLOSURE_INFO info{};
    std::vector<int> disks;
    std::vector<EXPANDER_INFO> exps;

    // Every slot starts at 0, which means empty. The array counts from 0 and slots from 1, so a
    // test puts a disk into slot 2 through disks[1]. The vector must not grow afterwards, since
    // diskIds would keep the old address.
    Rec(int modelId, int diskMax) : disks(static_cast<size_t>(diskMax), 0) {
        info.modelId = modelId;
        info.diskMax = diskMax;
        info.diskIds = disks.data();
    }
    // Adds an expander (in order) served through /dev/<node>.
    void expander(int expanderId, const char *node, int isMaster = 1) {
        EXPANDER_INFO e{};
        e.isMaster = isMaster;
        e.expanderId = expanderId;
        snprintf(e.devNode, sizeof e.devNode, "%s", node);
        snprintf(e.name, sizeof e.name, "expander-1:%zu", exps.size());
        exps.push_back(e);
        // push_back may move the whole array, so all links are set again after each addition, and
        // the head pointer after them. The last entry ends the list with null.
        for (size_t i = 0; i < exps.size(); ++i) exps[i].next = i + 1 < exps.size() ? &exps[i + 1] : nullptr;
        info.expanderInfoList = exps.data();
    }
    // The generic calls go through these two pointers. The constructor leaves them null, so a test
    // has to choose one set of operations before it expects a generic call to work.
    void ses_ops() {
        info.isPseudo = 0;
        info.diskLedSet = TALVEnclosureSESDiskLedSet;
        info.diskLedSetAll = TALVEnclosureSESDiskLedSetAll;
    }
    // Slots of such a record are served through the disk nodes named by diskIds, so no expander
    // has to be added.
    void hba_ops() {
        info.isPseudo = 1;
        info.diskLedSet = TALVEnclosureHBADiskLedSet;
        info.diskLedSetAll = TALVEnclosureHBADiskLedSetAll;
    }
};

// The readers differ on repeated lines: state keeps the last value of a key, while ioctls keeps
// all recorded requests in their order, so a request sent twice would show up. A missing LED key
// means that the element was not set since the file was written.
class DiskLedTest : public talvtest::RootedTest {
protected:
    // key=value lines of a device state file.
    std::map<std::string, std::string> state(const std::string &kpath) const {
        std::map<std::string, std::string> out;
        std::istringstream in(read_file(kpath));
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }
    // The "led.<element>" keys of a state file, element -> status.
    std::map<int, int> leds(const std::string &kpath) const {
        std::map<int, int> out;
        for (const auto &[k, v] : state(kpath)) {
            // "led.5" loses its first four characters and gives element 5; knob lines such as
            // fail.ioctl=1 do not match.
            if (k.rfind("led.", 0) == 0) out[std::stoi(k.substr(4))] = std::stoi(v);
        }
        return out;
    }
    // The ioctl lines recorded on a disk node.
    std::vector<std::string> ioctls(const std::string &kpath) const {
        std::vector<std::string> out;
        std::istringstream in(read_file(kpath));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("ioctl=", 0) == 0) out.push_back(line);
        }
        return out;
    }
};

TEST_F(DiskLedTest, SesSlotReachesItsElementWithTheMappedStatus) {
    using SetFn = int (*)(ENCLOSURE_INFO *, int, int);
    struct Case {
        const char *what;
        int modelId, expanderId, order, status;
        SetFn fn;
        int element, platformStatus;
    };
    // Forced on becomes 3 on model 10 but stays 1 on models 2 and 6, and the forced fault and off
    // rows keep their status. In model 1 the cache element sits at 4, so slot 4 moves to element
    // 5, while order 62 reaches element 4 itself.
    const Case cases[] = {
        {"force model, forced on", 10, 9, 3, 1, TALVEnclosureDiskLedSetForce, 3, 3},
        {"force model, plain on", 10, 9, 3, 1, TALVEnclosureDiskLedSet, 3, 1},
        {"force model, forced fault stays fault", 25, 21, 20, 2, TALVEnclosureDiskLedSetForce, 20, 2},
        {"force model, forced off stays off", 26, 22, 1, 0, TALVEnclosureSESDiskLedSetForce, 1, 0},
        {"not a force model, forced on", 2, 2, 12, 1, TALVEnclosureDiskLedSetForce, 12, 1},
        {"not a force model, SES forced on", 6, 6, 7, 1, TALVEnclosureSESDiskLedSetForce, 7, 1},
        {"cache element shifts the disks behind it", 1, 1, 4, 2, TALVEnclosureDiskLedSet, 5, 2},
        {"cache slot addressed beyond the disks", 1, 1, 62, 1, TALVEnclosureSESDiskLedSet, 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so an LED set by an earlier one cannot satisfy or spoil the
        // comparison.
        write_file("/dev/sg1", "");
        Rec r(c.modelId, 12);
        r.expander(c.expanderId, "sg1");
        r.ses_ops();
        ASSERT_EQ(c.fn(&r.info, c.order, c.status), 0) << log_text();
        EXPECT_EQ(leds("/dev/sg1"), (std::map<int, int>{{c.element, c.platformStatus}}));
    }
}

TEST_F(DiskLedTest, SesRejectsWhatItCannotSet) {
    struct Case {
        const char *what;
        int order, status;
        const char *knob;
        const char *line;
    };
    // Slot 13 is one past the twelve that this expander serves. In the last row slot and status
    // are valid, and the knob in the device file makes the call itself fail.
    const Case cases[] = {
        {"status 3 is not a caller status", 1, 3, "", "Invalid arg:3["},
        {"negative status", 1, -1, "", "Invalid arg:-1["},
        {"slot no expander serves", 13, 1, "", "faied to get corresponding sesElement of disk:13"},
        {"device refuses", 2, 1, "fail.TALVSESDiskLedSet=1\n",
         "TALVSESDiskLedSet() failed. path:/dev/sg1 order:2, status:1["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that a message of an earlier case cannot satisfy the check on this one's.
        clear_log();
        write_file("/dev/sg1", c.knob);
        Rec r(2, 12);
        r.expander(2, "sg1");
        r.ses_ops();
        EXPECT_EQ(TALVEnclosureDiskLedSet(&r.info, c.order, c.status), -1);
        EXPECT_TRUE(leds("/dev/sg1").empty());
        EXPECT_TRUE(log_contains(c.line)) << log_text();
    }
}

TEST_F(DiskLedTest, SesSlotGoesThroughTheFirstExpanderThatServesIt) {
    write_file("/dev/sg1", "");
    write_file("/dev/sg2", "");
    write_file("/dev/sg3", "");
    // A master without a catalogue row serves nothing; the two slaves behind it serve the same slots.
    Rec r(2, 12);
    r.expander(15, "sg1");
    r.expander(2, "sg2", 0);
    r.expander(2, "sg3", 0);
    r.ses_ops();
    ASSERT_EQ(TALVEnclosureDiskLedSet(&r.info, 5, 2), 0) << log_text();
    EXPECT_TRUE(leds("/dev/sg1").empty());
    EXPECT_EQ(leds("/dev/sg2"), (std::map<int, int>{{5, 2}}));
    EXPECT_TRUE(leds("/dev/sg3").empty());
}

TEST_F(DiskLedTest, SesDeviceNodeThatIsNotAPlainNameIsRefused) {
    write_file("/dev/sg1", "");
    Rec r(2, 12);
    // Joined to /dev/ this leads back to the existing sg1, so the unset LED shows that the name
    // was refused and not that the file was missing.
    r.expander(2, "../dev/sg1");
    r.ses_ops();
    EXPECT_EQ(TALVEnclosureDiskLedSet(&r.info, 1, 1), -1);
    EXPECT_TRUE(leds("/dev/sg1").empty());
}

TEST_F(DiskLedTest, SesDeviceNodeWithoutTerminatorInItsFieldIsRefused) {
    // The node field is full and unterminated; the name field behind it would complete the text
    // to a node that exists, were the check to read on past the field.
    Rec r(2, 12);
    r.expander(2, "sg1");
    EXPANDER_INFO &e = r.exps[0];
    memset(e.devNode, 's', sizeof e.devNode);
    snprintf(e.name, sizeof e.name, "g1");
    const std::string joined = std::string(sizeof e.devNode, 's') + "g1";
    write_file("/dev/" + joined, "");
    r.ses_ops();
    EXPECT_EQ(TALVEnclosureDiskLedSet(&r.info, 1, 1), -1);
    EXPECT_TRUE(leds("/dev/" + joined).empty());
    // The message ends the path after exactly the field's width, so the logging does not run into
    // the name either.
    EXPECT_TRUE(log_contains("TALVSESDiskLedSet() failed. path:" + std::string(sizeof e.devNode, 's') + " order:1"))
        << log_text();
}

TEST_F(DiskLedTest, SesAllSlotsAddressEverySlotAndStopAtTheFirstFailure) {
    struct Case {
        const char *what;
        int modelId, expanderId, diskMax;
        const char *knob;
        bool forced;
        int rc;
        int setUpTo;  // elements 1..setUpTo set, none beyond
        int platformStatus;
    };
    // With the knob at 5 the first four writes succeed and the fifth fails, so elements 1 to 4
    // stay set: a failure is not rolled back.
    const Case cases[] = {
        {"every slot, occupied or not", 2, 2, 12, "", false, 0, 12, 1},
        {"forced on a force model", 9, 8, 12, "", true, 0, 12, 3},
        {"forced on another model", 3, 3, 12, "", true, 0, 12, 1},
        {"device fails from its fifth use", 2, 2, 12, "fail.TALVSESDiskLedSet=5\n", false, -1, 4, 1},
        // The left edge expander of the 60-bay head serves slots 1-5, 16-20, ...: slot 6 stops the loop.
        {"stops at the first slot no expander serves", 14, 11, 60, "", false, -1, 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        write_file("/dev/sg1", c.knob);
        Rec r(c.modelId, c.diskMax);
        r.disks[2] = 9;  // one occupied slot among empty ones
        r.expander(c.expanderId, "sg1");
        r.ses_ops();
        int rc = c.forced ? TALVEnclosureDiskLedSetAllForce(&r.info, 1) : TALVEnclosureDiskLedSetAll(&r.info, 1);
        EXPECT_EQ(rc, c.rc);
        std::map<int, int> want;
        for (int e = 1; e <= c.setUpTo; ++e) want[e] = c.platformStatus;
        EXPECT_EQ(leds("/dev/sg1"), want);
        // Compares two truths, so the message must appear on failure and must be absent on
        // success.
        EXPECT_EQ(log_contains("Set enclosure disk led failed."), c.rc != 0) << log_text();
    }
}

TEST_F(DiskLedTest, HostAdapterSlotGoesToTheDiskNode) {
    struct Case {
        const char *what;
        int order, status;
        bool forced;
        const char *knob;
        int rc;
        std::vector<std::string> lines;
        const char *logLine;
    };
    // Status 3 passes here, though the enclosure-services path rejects it: the host adapter path
    // hands the number to the driver as it is. A refused request is still recorded, hence the line
    // in the last row.
    const Case cases[] = {
        {"on", 2, 1, false, "", 0, {"ioctl=0x1293 1"}, nullptr},
        {"fault", 2, 2, false, "", 0, {"ioctl=0x1293 2"}, nullptr},
        {"any status goes through unchanged", 2, 3, false, "", 0, {"ioctl=0x1293 3"}, nullptr},
        {"forced on a model without force behaviour", 2, 1, true, "", 0, {"ioctl=0x1293 1"}, nullptr},
        {"driver refuses", 2, 1, false, "fail.ioctl=1\n", -1, {"ioctl=0x1293 1"}, "ioctl fail on /dev/sas7 status:1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        write_file("/dev/sas7", c.knob);
        Rec r(16, 12);
        r.disks[1] = 7;
        r.hba_ops();
        int rc = c.forced ? TALVEnclosureDiskLedSetForce(&r.info, c.order, c.status)
                          : TALVEnclosureDiskLedSet(&r.info, c.order, c.status);
        // Folds negative results into -1, because the checks ask for failure and not for a
        // particular negative value.
        EXPECT_EQ(rc < 0 ? -1 : rc, c.rc);
        EXPECT_EQ(ioctls("/dev/sas7"), c.lines);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log_contains(c.logLine)) << log_text();
        }
    }
}

TEST_F(DiskLedTest, HostAdapterSlotOutsideTheRecordOrWithoutADisk) {
    write_file("/dev/sas7", "");
    Rec r(16, 12);
    r.disks[1] = 7;
    r.hba_ops();
    // Empty slot: success without touching any node.
    EXPECT_EQ(TALVEnclosureHBADiskLedSet(&r.info, 1, 1), 0);
    EXPECT_TRUE(ioctls("/dev/sas7").empty());
    // Valid slots run from 1 to diskMax, here 12, so 0 and 13 lie just outside at either end.
    for (int order : {0, 13, -1}) {
        SCOPED_TRACE(order);
        // Resets the error, or the code left by the previous round would pass the check.
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosureHBADiskLedSet(&r.info, order, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // A disk whose node is missing.
    r.disks[4] = 9;
    EXPECT_EQ(TALVEnclosureHBADiskLedSet(&r.info, 5, 1), -1);
    EXPECT_TRUE(log_contains("Fail to open  /dev/sas9")) << log_text();
    EXPECT_TRUE(ioctls("/dev/sas7").empty());
}

// Returns 0 although two of three disks refuse, in contrast to the enclosure-services loop, which
// ends with -1 at the first failure. The refusing disks sit in the first and last slot, so the
// working one in slot 6 proves that the loop went on.
TEST_F(DiskLedTest, HostAdapterAllSlotsSkipEmptySlotsAndGoOnAfterFailures) {
    write_file("/dev/sas3", "fail.ioctl=1\n");
    write_file("/dev/sas4", "");
    write_file("/dev/sas5", "fail.ioctl=1\n");
    write_file("/dev/sas6", "");  // a disk of no slot of this record
    Rec r(16, 12);
    r.disks[0] = 3;
    r.disks[5] = 4;
    r.disks[11] = 5;
    r.hba_ops();
    EXPECT_EQ(TALVEnclosureDiskLedSetAll(&r.info, 2), 0);
    for (const char *node : {"/dev/sas3", "/dev/sas4", "/dev/sas5"}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(ioctls(node), std::vector<std::string>{"ioctl=0x1293 2"});
    }
    EXPECT_TRUE(ioctls("/dev/sas6").empty());
    EXPECT_TRUE(log_contains("TALVSESDiskLedSet() failed  path:/dev/sas3, order:1, status:2")) << log_text();
    EXPECT_TRUE(log_contains("TALVSESDiskLedSet() failed  path:/dev/sas5, order:12, status:2")) << log_text();
    EXPECT_FALSE(log_contains("path:/dev/sas4,"));
}

TEST_F(DiskLedTest, GenericCallsNeedARecordAndItsOperations) {
    // Neither ses_ops nor hba_ops is called, so both operation pointers are null and the generic
    // calls have nothing to run.
    Rec r(2, 12);
    r.expander(2, "sg1");
    EXPECT_EQ(TALVEnclosureDiskLedSet(&r.info, 1, 1), -1);
    EXPECT_TRUE(log_contains("TALVEnclosureDiskLedSet null fuction."));
    EXPECT_EQ(TALVEnclosureDiskLedSetAll(&r.info, 1), -1);
    EXPECT_TRUE(log_contains("TALVEnclosureDiskLedSetAll Null fuction."));

    using One = int (*)(ENCLOSURE_INFO *, int, int);
    using All = int (*)(ENCLOSURE_INFO *, int);
    // Both the generic calls and the ones behind the pointers have to check the record themselves,
    // since a caller can reach either directly.
    for (One f : {TALVEnclosureDiskLedSet, TALVEnclosureDiskLedSetForce, TALVEnclosureSESDiskLedSet,
                  TALVEnclosureSESDiskLedSetForce, TALVEnclosureHBADiskLedSet}) {
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(f(nullptr, 1, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    for (All f : {TALVEnclosureDiskLedSetAll, TALVEnclosureDiskLedSetAllForce, TALVEnclosureSESDiskLedSetAll,
                  TALVEnclosureSESDiskLedSetAllForce, TALVEnclosureHBADiskLedSetAll}) {
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(f(nullptr, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

}  // namespace
