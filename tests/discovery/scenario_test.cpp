// Enumeration of whole virtual appliances: every example, and the faults it must survive.
#include <gtest/gtest.h>

#include "oom.h"
#include "scenario_support.h"

namespace {

using enumtest::PortWant;
using enumtest::RecordWant;

class EnumerationScenarioTest : public enumtest::ScenarioTest {};

// Port types: 1 upstream, 2 downstream.
TEST_F(EnumerationScenarioTest, HostAdapterHeadWithDualLinkedChain) {
    load("faults/u15-single-upstream.json");
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    expect_list({
        {"head", {"hba1", "hba2", "hba3", "hba4"}, {{"unitA", 1, 1, 2}}},
        // Port 1 is cabled to the external adapter: mirrored from the head's port.
        {"unitA", {}, {{"head", 1, 2, 1}, {"", 0, 0, 1}, {"unitB", 1, 1, 2}, {"unitB", 2, 1, 2}}},
        {"unitB", {}, {{"unitA", 3, 2, 1}, {"unitA", 4, 2, 1}, {"unitC", 1, 1, 2}, {"unitC", 2, 1, 2}}},
        {"unitC", {}, {{"unitB", 3, 2, 1}, {"unitB", 4, 2, 1}, {"", 0, 0, 2}, {"", 0, 0, 2}}},
    });
    EXPECT_EQ(list_->notReady, 0);
}

TEST_F(EnumerationScenarioTest, HeadWithOwnExpanderAndCacheSlots) {
    load("faults/u01-single-link-head.json");
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    expect_list({
        {"head", {}, {{"unitA", 1, 1, 2}, {"", 0, 0, 2}}},
        {"unitA", {}, {{"head", 1, 2, 1}, {"unitB", 1, 1, 2}}},
        {"unitB", {}, {{"unitA", 2, 2, 1}, {"", 0, 0, 2}}},
    });
    EXPECT_EQ(list_->notReady, 0);
}

TEST_F(EnumerationScenarioTest, TwoChainsOneBehindAnUncataloguedAdapter) {
    load("faults/u05-half-cabled.json");
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    expect_list({
        {"head", {}, {{"unitA", 1, 1, 2}, {"", 0, 0, 2}}},
        {"unitA", {}, {{"head", 1, 2, 1}, {"", 0, 0, 1}, {"unitB", 1, 1, 2}, {"", 0, 0, 2}}},
        {"unitB", {}, {{"unitA", 3, 2, 1}, {"", 0, 0, 1}, {"", 0, 0, 2}, {"", 0, 0, 2}}},
        // The adapter has no catalogue row: its port cannot be told.
        {"unitC", {}, {{"hba1", 0, 2, 1}, {"", 0, 0, 1}, {"unitD", 1, 1, 2}, {"", 0, 0, 2}}},
        {"unitD", {}, {{"unitC", 3, 2, 1}, {"", 0, 0, 1}, {"", 0, 0, 2}, {"", 0, 0, 2}}},
    });
}

TEST_F(EnumerationScenarioTest, BoardLocationChain) {
    load("faults/u07-single-link-head.json");
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    expect_list({
        {"head", {}, {{"unit1", 1, 1, 2}, {"", 0, 0, 2}}},
        {"unit1", {}, {{"head", 1, 2, 1}, {"unit2", 1, 1, 2}}},
        {"unit2", {}, {{"unit1", 2, 2, 1}, {"unit3", 1, 1, 2}}},
        {"unit3", {}, {{"unit2", 2, 2, 1}, {"", 0, 0, 2}}},
    });
}

TEST_F(EnumerationScenarioTest, MultipathPairsBecomeMergedRecords) {
    load("u08-multipath.json");
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    expect_list({
        // Both adapters' ports fill the head's one port: the second adapter's far port shows.
        {"head", {"hba1", "hba2"}, {{"unitA", 2, 1, 2}}},
        // Port 1 reaches the first adapter, whose address is the head's unique; port 2 is mirrored.
        {"unitA", {}, {{"head", 1, 2, 1}, {"head", 1, 2, 1}, {"unitB", 1, 1, 2}, {"unitB", 2, 1, 2}}, 2},
        {"unitB", {}, {{"unitA", 3, 2, 1}, {"unitA", 4, 2, 1}, {"", 0, 0, 2}, {"", 0, 0, 2}}, 2},
    });
}

TEST_F(EnumerationScenarioTest, MultipathEnclosureSeenOverOnePath) {
    load("u08-multipath.json");
    topo_.cables.erase(topo_.cables.begin() + 1);  // hba2 is not cabled
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    // The head's port is shared by both adapters: the uncabled second one leaves what the first found.
    expect_list({
        {"head", {"hba1", "hba2"}, {{"unitA", 1, 1, 2}}},
        {"unitA", {}, {{"head", 1, 2, 1}, {"", 0, 0, 1}, {"unitB", 1, 1, 2}, {"unitB", 2, 1, 2}}, 1},
        {"unitB", {}, {{"unitA", 3, 2, 1}, {"unitA", 4, 2, 1}, {"", 0, 0, 2}, {"", 0, 0, 2}}, 1},
    });
}

TEST_F(EnumerationScenarioTest, WithoutTheMultipathDaemonMergedSlotsAreEmpty) {
    load("u08-multipath.json");
    topo_.appliance.multipathd = false;
    topo_.appliance.native_paths = true;
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    for (size_t i = 1; i < recs.size(); ++i) {
        SCOPED_TRACE(recs[i]->unique);
        EXPECT_EQ(recs[i]->multipathRole, MULTIPATH_MERGED);
        EXPECT_EQ(std::vector<int>(recs[i]->diskIds, recs[i]->diskIds + recs[i]->diskMax),
                  std::vector<int>(static_cast<size_t>(recs[i]->diskMax), 0));
        // The paths still list their native disks.
        EXPECT_NE(recs[i]->pathInfo[0]->diskIds[0], 0);
    }
}

TEST_F(EnumerationScenarioTest, SlaveExpandersJoinTheRecordOfTheAdapterAboveThem) {
    topo_.appliance.hw_version = "U16";
    topo_.add_host("hba9", "TALVK16-12i4e_1");
    topo_.add_host("hba10", "TALVK16-12i4e_2");
    topo_.add_enclosure("head", 16).disk(2).disk(20);
    // The left edge expander of a 60-bay unit hangs on the second adapter; slot 31 is beyond the head's 24.
    topo_.add_enclosure("edge", 14).disk(16).disk(31);
    topo_.cable("hba10 port 1", "edge.1 phys 20-23");
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    // The adapter's port reaches the edge expander's internal link, no wide port of it.
    expect_list({{"head", {"hba9", "hba10"}, {{"edge.1", 0, 0, 2}}, 0, {"edge.1"}}});
    const ENCLOSURE_INFO *rec = records().at(0);
    std::vector<int> want(24, 0);
    want[1] = number_of(built_.disks.at("head slot 2").at(0));
    want[19] = number_of(built_.disks.at("head slot 20").at(0));
    want[15] = number_of(built_.disks.at("edge slot 16").at(0));
    EXPECT_EQ(std::vector<int>(rec->diskIds, rec->diskIds + 24), want);
    EXPECT_TRUE(log_contains("diskIdx:30 of diskId:" +
                             std::to_string(number_of(built_.disks.at("edge slot 31").at(0))) + " exceeds diskMax:24"))
        << log_text();
    EXPECT_TRUE(log_contains("Illegal targetPhyUsage 70, not remote wide port")) << log_text();
    EXPECT_EQ(list_->notReady, 0);
}

// A 60-bay unit's edge expanders on a U16 head: two hang on the adapters, one below another edge.
void edges_on_a_two_adapter_head(talvsim::Topology &t) {
    t.appliance.hw_version = "U16";
    t.add_host("hba9", "TALVK16-12i4e_1");
    t.add_host("hba10", "TALVK16-12i4e_2");
    t.add_enclosure("head", 16).disk(2).disk(20);
    // Slots 1 and 16 lie on the left edge, slot 6 on the centre edge.
    t.add_enclosure("edge", 14).disk(1).disk(6).disk(16);
    t.cable("hba10 port 1", "edge.1 phys 20-23");
    t.cable("hba9 phys 8-11", "edge.2 phys 20-23");
    t.cable("edge.1 phys 24-27", "edge.3 phys 24-27");
}

TEST_F(EnumerationScenarioTest, OneUnreadableExpanderLeavesTheOtherExpandersOfItsRecordRead) {
    edges_on_a_two_adapter_head(topo_);
    auto &o = topo_.add_override();
    o.expander = "edge.1";
    o.bsg["fail.TALVSMPExpanderPhyEnum"] = "1";
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    char line[96];
    snprintf(line, sizeof line, "TALVSMPExpanderPhyEnum() failed. ExpanderAddress:%llx[",
             static_cast<unsigned long long>(built_.addresses.at("edge.1")));
    EXPECT_TRUE(log_contains(line)) << log_text();
    // Both edges on adapters join the head, in the order the services list them (hba9 is host 1);
    // the edge below the left edge joins nothing. The adapter port that reaches the unreadable edge
    // stays unread.
    expect_list({{"head", {"hba9", "hba10"}, {{"", 0, 0, 2}}, 0, {"edge.2", "edge.1"}}});
    const ENCLOSURE_INFO *rec = records().at(0);
    std::vector<int> want(24, 0);
    for (const char *slot : {"head slot 2", "head slot 20", "edge slot 6"}) {
        const std::string key = slot;
        want[static_cast<size_t>(std::stoi(key.substr(key.rfind(' ') + 1)) - 1)] =
            number_of(built_.disks.at(key).at(0));
    }
    EXPECT_EQ(std::vector<int>(rec->diskIds, rec->diskIds + rec->diskMax), want);
    EXPECT_EQ(list_->notReady, 1);
}

TEST_F(EnumerationScenarioTest, FatalFailuresEmptyTheList) {
    struct Case {
        const char *what;
        bool edges;          // the edge appliance, else the dual-link example
        std::string remove;  // a file of the tree to take away
        const char *fault;   // a knob of the calls without a device file
        std::vector<const char *> lines;
    };
    const Case cases[] = {
        {"the services cannot list expanders",
         false,
         "",
         "fail.TALVSESExpanderEnum",
         {"TALVSESExpanderEnum() failed. ["}},
        {"a master expander's address cannot be read",
         false,
         "/sys/class/sas_device/@unitB.1/sas_address",
         nullptr,
         {"TALVEnclosureExpanderInfoGet() failed. Expander:@unitB.1 [", "Enum master expander enclosure failed."}},
        {"an adapter's address cannot be read",
         false,
         "/sys/class/sas_host/@hba2/device/scsi_host/@hba2/host_sas_address",
         nullptr,
         {"please wait it become ready[", "Enum internal pseudo enclosure failed."}},
        {"a slave expander's address cannot be read",
         true,
         "/sys/class/sas_device/@edge.2/sas_address",
         nullptr,
         {"TALVEnclosureExpanderInfoGet() failed. Expander:@edge.2 [", "Enum Slave expander enclosure failed."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        topo_ = talvsim::Topology{};
        if (c.edges) {
            edges_on_a_two_adapter_head(topo_);
        } else {
            load("faults/u15-single-upstream.json");
        }
        build();
        // "@label" stands for the kernel name of that expander or host adapter.
        auto kernel = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;) {
                size_t end = text.find_first_of("/ ", at);
                std::string label = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
                std::string name = has_host(label) ? built_.hosts.at(label) : built_.expanders.at(label).at(0);
                text.replace(at, label.size() + 1, name);
            }
            return text;
        };
        if (!c.remove.empty()) topo_.add_override().remove = kernel(c.remove);
        if (c.fault != nullptr) topo_.add_override().faults[c.fault] = "1";
        build();
        ENCLOSURE_LIST *out = reinterpret_cast<ENCLOSURE_LIST *>(this);
        EXPECT_EQ(TALVEnclosureListEnum(&out), -1);
        EXPECT_EQ(out, nullptr);
        for (const char *l : c.lines) {
            EXPECT_TRUE(log_contains(kernel(l))) << kernel(l) << "\n" << log_text();
        }
    }
}

TEST_F(EnumerationScenarioTest, MasterOfAModelWithoutARecordIsLeftOut) {
    load("faults/u15-single-upstream.json");
    // The last unit's expander reads as a master whose model has no catalogue record.
    auto &o = topo_.add_override();
    o.expander = "unitC";
    o.product_id = "U23";
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    EXPECT_TRUE(log_contains("TALVEnclosureInfoInit() failed. encID:24 [")) << log_text();
    std::vector<uint64_t> uniques;
    for (const ENCLOSURE_INFO *rec : records()) uniques.push_back(rec->unique);
    EXPECT_EQ(uniques, (std::vector<uint64_t>{built_.addresses.at("hba1"), built_.addresses.at("unitA.1"),
                                              built_.addresses.at("unitB.1")}));
}

TEST_F(EnumerationScenarioTest, AdapterCabledToFarPhysOfNoWidePort) {
    load("faults/u15-single-upstream.json");
    topo_.enclosures.resize(2);  // head and unitA
    topo_.enclosures[1].disks.clear();
    topo_.enclosures[1].disk(1);
    topo_.cables = {{"hba4 phys 4-7", "unitA phys 20-23"}};
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    // Cabled, and the far side is known; which far port it is and its type are not.
    expect_list({
        {"head", {"hba1", "hba2", "hba3", "hba4"}, {{"unitA", 0, 0, 2}}},
        {"unitA", {}, {{"", 0, 0, 1}, {"", 0, 0, 1}, {"", 0, 0, 2}, {"", 0, 0, 2}}},
    });
    EXPECT_TRUE(log_contains("Illegal targetPhyUsage 11, not remote wide port")) << log_text();
    // No far port to mirror onto the unit.
    char line[96];
    snprintf(line, sizeof line, "Invalid targetPhyUsage(0) on enclousre %llx",
             static_cast<unsigned long long>(built_.addresses.at("unitA.1")));
    EXPECT_TRUE(log_contains(line)) << log_text();
    EXPECT_EQ(list_->notReady, 0);
}

TEST_F(EnumerationScenarioTest, AdapterReportingAnAddressPerPhyIsOneFarDevice) {
    load("faults/u15-single-upstream.json");
    topo_.hosts[3].per_phy_addresses = true;
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    EXPECT_FALSE(log_contains("bind-4 linkage is illegal.")) << log_text();
    EXPECT_EQ(list_->notReady, 0);
    const ENCLOSURE_INFO *unitA = records().at(1);
    EXPECT_EQ(unitA->widePorts[0].targetUnique, records().at(0)->unique);
    EXPECT_EQ(unitA->widePorts[0].targetPhyUsage, 1);
}

TEST_F(EnumerationScenarioTest, UnreadablePhyTableMarksTheListNotReady) {
    load("faults/u15-single-upstream.json");
    auto &o = topo_.add_override();
    o.expander = "unitB";
    o.bsg["fail.TALVSMPExpanderPhyEnum"] = "1";
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    EXPECT_TRUE(log_contains("TALVSMPExpanderPhyEnum() failed. ExpanderAddress:")) << log_text();
    // unitB's own ports and disks stay unread; the other expanders are still read.
    enclosure_mut("unitB").disks.clear();
    expect_list({
        {"head", {"hba1", "hba2", "hba3", "hba4"}, {{"unitA", 1, 1, 2}}},
        {"unitA", {}, {{"head", 1, 2, 1}, {"", 0, 0, 1}, {"unitB", 1, 1, 2}, {"unitB", 2, 1, 2}}},
        {"unitB", {}, {{"", 0, 0, 0}, {"", 0, 0, 0}, {"", 0, 0, 0}, {"", 0, 0, 0}}},
        {"unitC", {}, {{"unitB", 3, 2, 1}, {"unitB", 4, 2, 1}, {"", 0, 0, 2}, {"", 0, 0, 2}}},
    });
    EXPECT_EQ(list_->notReady, 1);
}

TEST_F(EnumerationScenarioTest, TwoPhysOfOneWidePortReachingTwoDevices) {
    load("faults/u15-single-upstream.json");
    // One phy of unitB's upstream port 1 reaches unitC instead of unitA.
    auto &o = topo_.add_override();
    o.smp = "unitB phy 2";
    build();
    o.attached = built_.addresses.at("unitC.1");
    o.attached_phy = 16;
    o.type = 2;
    build();
    ASSERT_EQ(enumerate(), 0) << log_text();
    EXPECT_TRUE(log_contains("bind-4 linkage is illegal.")) << log_text();
    EXPECT_TRUE(log_contains("Failed to get remote expander's phy spec.")) << log_text();
    const ENCLOSURE_INFO *unitB = records().at(2);
    EXPECT_EQ(unitB->widePorts[0].targetUnique, built_.addresses.at("unitA.1"));
    EXPECT_EQ(unitB->widePorts[0].targetPhyUsage, 3);
    for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) EXPECT_EQ(n->notReady, 1);
}

TEST_F(EnumerationScenarioTest, MergeFailsForARecordWhoseAdapterHasNoId) {
    load("u08-multipath.json");
    topo_.hosts[0].board = "SAS9200-8e";
    topo_.hosts[0].hba_id = 5;  // wired as before, reported as a board this appliance does not know
    build();
    ENCLOSURE_LIST *out = reinterpret_cast<ENCLOSURE_LIST *>(this);
    EXPECT_EQ(TALVEnclosureListEnum(&out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log_contains("Failed to get model id: host1")) << log_text();
    EXPECT_TRUE(log_contains("Failed to check multiapth enclosure info"));
    EXPECT_TRUE(log_contains("Failed to merge Multipath enclosure"));
}

TEST_F(EnumerationScenarioTest, AppliancesWithoutExpanders) {
    struct Case {
        const char *what;
        bool dualHead;
        bool catalogued;
        int rc;
        int records;  // -1: out untouched
        const char *line;
    };
    const Case cases[] = {
        {"two controllers: nothing to list", true, true, 0, -1, nullptr},
        {"one controller, catalogued adapters: the pseudo enclosure alone", false, true, 0, 1, nullptr},
        {"one controller, no catalogued adapter", false, false, -1, 0,
         "failed to get enclosure head, please check enclosure firmware/hardware"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        topo_ = talvsim::Topology{};
        topo_.appliance.hw_version = "U15";
        topo_.appliance.dual_head = c.dualHead;
        if (c.catalogued) {
            for (const char *b : {"SAS9300-8i_1", "SAS9300-8i_2", "SAS9300-8i_3"}) topo_.add_host(b, b);
            topo_.add_enclosure("head", 15).disk(1);
        } else {
            topo_.add_host("hba0", "SAS9200-8e");
        }
        build();
        ENCLOSURE_LIST *sentinel = reinterpret_cast<ENCLOSURE_LIST *>(this);
        list_ = sentinel;
        EXPECT_EQ(enumerate(), c.rc);
        if (c.records < 0) {
            EXPECT_EQ(list_, sentinel);
        } else {
            EXPECT_EQ(static_cast<int>(records().size()), c.records);
            if (c.records == 1) {
                EXPECT_EQ(records()[0]->isPseudo, 1);
            }
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log_contains(c.line)) << log_text();
        }
        if (list_ == sentinel) list_ = nullptr;
        TALVEnclosureListFree(list_);
        list_ = nullptr;
    }
}

TEST_F(EnumerationScenarioTest, MissingOutReference) {
    EXPECT_EQ(TALVEnclosureListEnum(nullptr), -1);
    EXPECT_TRUE(log_contains("Error parameter for TALVEnclosureListEnum()."));
}

TEST_F(EnumerationScenarioTest, EveryFailedAllocationFailsTheWholeEnumeration) {
    // The first log line of a process sets up the system logger once: not a leak of any call.
    EXPECT_EQ(TALVEnclosureListEnum(nullptr), -1);
    // Multipath merge over host adapters, and slave expanders joining the head.
    for (const char *appliance : {"u08-multipath.json", "edges"}) {
        SCOPED_TRACE(appliance);
        topo_ = talvsim::Topology{};
        if (std::string(appliance) == "edges") {
            edges_on_a_two_adapter_head(topo_);
        } else {
            load(appliance);
        }
        build();
        ENCLOSURE_LIST *out = nullptr;
        long made = talvtest::run_out_of_memory({
            .call =
                [&] {
                    out = reinterpret_cast<ENCLOSURE_LIST *>(this);
                    return TALVEnclosureListEnum(&out);
                },
            .failed =
                [&](long, int rc) {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(out, nullptr);
                    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
                },
            .succeeded =
                [&](int) {
                    EXPECT_NE(out, nullptr);
                    TALVEnclosureListFree(out);
                },
            .limit = 100000,
        });
        EXPECT_GT(made, 0);
    }
}

}  // namespace
