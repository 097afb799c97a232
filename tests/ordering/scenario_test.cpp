// Whole roads on virtual appliances: discover, order, validate, number.
#include <stdio.h>

#include <map>

#include "appliances.h"
#include "talvsim.h"
#include "talvtest.h"

#include "state_paths.h"
#include "talvsas.h"

namespace {

// Simulates appliances with given cabling and checks which enclosures the library places, in what
// order, with what flag and with which ports marked bad. A test describes a talvsim::Topology,
// build() lays it out under the test root, order() enumerates it into list_, and the helpers turn
// that list into plain vectors to compare. Expected values come from the addresses in built_, so
// build() has to run before order() and before an address lookup. The multipath fixture further
// down adds fixed addresses and checks the recorded index numbers, which carry over from one build
// to the next.
class ScenarioTest : public talvtest::RootedTest {
public:
    // The list is released before the base class takes its own fixture state down, and the pointer
    // is cleared so that no freed node stays reachable.
    void TearDown() override {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        RootedTest::TearDown();
    }

    // A host-adapter head (U15, external adapter "hba") and expansion units of `model` named
    // u1, u2, ... cabled one behind the other: the adapter to u1's first upstream port, then each
    // unit's first downstream port to the next unit's first upstream port.
    static talvsim::Topology chain(int units, int model = 2) {
        talvsim::Topology t;
        t.appliance.hw_version = "U15";
        t.add_host("hba", "SAS9300-8e_0");
        for (int i = 1; i <= units; ++i) t.add_enclosure("u" + std::to_string(i), model).all_disks();
        // The first downstream port depends on the model: port 3 for models 2 and 6, port 2 for
        // the others used here. So chain(3) joins u1 port 3 to u2 port 1, while chain(5, 9) joins
        // u1 port 2 to u2 port 1.
        const int down = model == 2 || model == 6 ? 3 : 2;
        // With no units there is no u1 to name, so the adapter stays uncabled.
        if (units > 0) t.cable("hba port 1", "u1 port 1");
        // Stops one short of the last unit, whose downstream ports stay open: three units give two
        // cables between units.
        for (int i = 1; i < units; ++i)
            t.cable("u" + std::to_string(i) + " port " + std::to_string(down), "u" + std::to_string(i + 1) + " port 1");
        return t;
    }

    // FAIL() works only in a function returning void and leaves just this helper, which is why the
    // result goes into built_ instead of being returned.
    void build(const talvsim::Topology &t) {
        try {
            // Replaces the previous result, so addresses looked up afterwards belong to the latest
            // topology.
            built_ = talvsim::build(t, root(), {.force = true, .kernel = talvtest::kernel_layout()});
        } catch (const talvsim::Error &e) {
            FAIL() << e.what();
        }
    }

    // Enumerates and orders afresh.
    int order(int *flag) {
        // Frees the result of an earlier call, so node pointers taken from list_ do not outlive
        // the next order(). Resetting it to null also lets placed() report an empty list when the
        // enumeration fails without producing one.
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        return TALVEnclosureEnumByValidLink(&list_, flag);
    }

    // Enclosure addresses are keyed by controller, so "u1" is looked up as "u1.1". An unknown
    // label makes at() throw.
    uint64_t unique(const std::string &label) const { return built_.addresses.at(label + ".1"); }
    // Adapters are keyed by their bare label, without a controller suffix.
    uint64_t host_unique() const { return built_.addresses.at("hba"); }

    // Follows the next links, so comparing the result checks the order as well as the membership.
    std::vector<uint64_t> placed() const {
        std::vector<uint64_t> out;
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) out.push_back(n->info->unique);
        return out;
    }

    // (unique, port from 1) of every port whose isValid the ordering cleared.
    std::vector<std::pair<uint64_t, int>> bad_ports() const {
        // Array index i is reported as port i + 1 to match the port numbers in the cable strings:
        // a cleared widePorts[2] on u2 comes out as {u2, 3}.
        std::vector<std::pair<uint64_t, int>> out;
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next)
            for (int i = 0; i < n->info->widePortNumber; ++i)
                if (n->info->widePorts[i].isValid == 0) out.emplace_back(n->info->unique, i + 1);
        return out;
    }

    // Owned by the fixture: order() and TearDown() free it, and the tests only borrow its nodes.
    ENCLOSURE_LIST *list_ = nullptr;
    talvsim::BuildResult built_;

    // Per-port link check flags of every placed record, in list order.
    std::vector<std::vector<int>> link_flags() const {
        std::vector<std::vector<int>> out;
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) {
            std::vector<int> flags;
            for (int i = 0; i < n->info->widePortNumber; ++i) {
                // Starts at -1 so that a check which returns 0 without writing its result differs
                // from both verdicts, 0 and 1.
                int ok = -1;
                EXPECT_EQ(TALVEnclosureLinkCheck(n->info, i, &ok), 0);
                flags.push_back(ok);
            }
            out.push_back(flags);
        }
        return out;
    }

    // Hands back the new override by reference so the caller can fill in one property. That has to
    // happen before build(), which reads the topology.
    talvsim::Override &on_expander(talvsim::Topology &t, const std::string &label) {
        talvsim::Override &o = t.add_override();
        o.expander = label;
        return o;
    }
};

TEST_F(ScenarioTest, DualLinkedChainBehindHostAdapterHead) {
    talvsim::Topology t = chain(3);
    t.cable("u1 port 4", "u2 port 2");  // u1 to u2 over both downstream ports
    build(t);
    // 7 is neither of the flag values expected from a finished ordering, 0 and 1, so a call that
    // leaves the flag alone can be told apart. The other tests start from it for the same reason.
    int flag = 7;
    ASSERT_EQ(order(&flag), 0) << log_text();
    EXPECT_EQ(placed(), (std::vector<uint64_t>{host_unique(), unique("u1"), unique("u2"), unique("u3")}));
    EXPECT_EQ(flag, 1);
    // An open port in mid-chain does not clear isValid. It shows only in the link check below,
    // where u1 port 2 and u2 port 4 read 0.
    EXPECT_TRUE(bad_ports().empty());
    // u1's second upstream port and u2's second downstream port are left open in the middle of
    // the chain; the last unit's open ports are fine.
    EXPECT_EQ(link_flags(), (std::vector<std::vector<int>>{{1}, {1, 0, 1, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}}));
    int ok = -1;
    // Three steps from the adapter at the front lead past u1 and u2 to u3. Its ports 2, 3 and 4
    // are open, yet the whole-unit verdict is still good because it ends the chain.
    EXPECT_EQ(TALVEnclosureAllLinkCheck(list_->next->next->next->info, &ok), 0);
    EXPECT_EQ(ok, 1);
}

TEST_F(ScenarioTest, BoardLocationMismatchAndMarker) {
    struct Case {
        const char *what;
        bool marker;
        // Counts the adapter too: 3 means hba, u1 and u2, with u3 left out.
        int placedCount;
        int flag;
        bool u2PortBad;
    };
    for (const Case &c : std::vector<Case>{{"location 2 ends the chain", false, 3, 0, true},
                                           {"the marker file skips the check", true, 4, 1, false}}) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t = chain(3);
        // Only u3 is changed, so a shortened chain can only come from its location.
        on_expander(t, "u3").ses["board_location"] = "2";
        build(t);
        // The marker has to be in place before order() runs, since that is the call whose outcome
        // it changes.
        if (c.marker) write_file(TALV_PATH_NO_LOCATION_CHECK, "");
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        std::vector<uint64_t> all{host_unique(), unique("u1"), unique("u2"), unique("u3")};
        // A chain that ends early is expected to be a prefix of the full one: nothing is reordered
        // or skipped.
        EXPECT_EQ(placed(), std::vector<uint64_t>(all.begin(), all.begin() + c.placedCount));
        EXPECT_EQ(flag, c.flag);
        using Ports = std::vector<std::pair<uint64_t, int>>;
        // The port blamed is on the near side of the refused link: u2 port 3, which chain() cabled
        // to u3 port 1.
        const Ports expectedBad = c.u2PortBad ? Ports{{unique("u2"), 3}} : Ports{};
        EXPECT_EQ(bad_ports(), expectedBad);
    }
}

TEST_F(ScenarioTest, OutdatedFirmwareEndsTheChain) {
    struct Case {
        const char *rev;
        int placedCount;
        int flag;
    };
    for (const Case &c : std::vector<Case>{{"0209", 3, 1}, {"020A", 2, 7}}) {
        SCOPED_TRACE(c.rev);
        // Model 9 units are joined from port 2 to port 1, and the placed counts below include the
        // adapter, so 3 is the full chain and 2 stops after u1.
        talvsim::Topology t = chain(2, 9);
        on_expander(t, "u2").product_rev = c.rev;
        build(t);
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        std::vector<uint64_t> all{host_unique(), unique("u1"), unique("u2")};
        EXPECT_EQ(placed(), std::vector<uint64_t>(all.begin(), all.begin() + c.placedCount));
        // In the case with two records the expected flag is the starting 7, so a return of 0 does
        // not mean that the flag was set.
        EXPECT_EQ(flag, c.flag);
    }
}

TEST_F(ScenarioTest, ModelMix) {
    struct Case {
        const char *what;
        std::vector<int> models;
        // Includes the adapter, so 4 means that all three units of the first case are in, and 2 in
        // the second case means only u1.
        int placedCount;
        int flag;
    };
    const std::vector<Case> cases = {
        {"models 9, 10 and 25", {9, 10, 25}, 4, 1},
        {"model 2 behind model 6", {6, 2}, 2, 0},
        {"model 10 behind model 9, then a model-6 unit", {9, 10, 6}, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t;
        t.appliance.hw_version = "U15";
        t.add_host("hba", "SAS9300-8e_0");
        // Holds the open downstream end that the next unit is plugged into. It starts at the
        // adapter and moves on with each unit.
        std::string prev = "hba port 1";
        for (size_t i = 0; i < c.models.size(); ++i) {
            std::string name = "u" + std::to_string(i + 1);
            t.add_enclosure(name, c.models[i]);
            t.cable(prev, name + " port 1");
            // Same port rule as chain(), but taken from each unit's own model because the models
            // differ along the chain. For {6, 2} the cables are hba port 1 to u1 port 1, then u1
            // port 3 to u2 port 1.
            prev = name + " port " + (c.models[i] == 6 || c.models[i] == 2 ? "3" : "2");
        }
        build(t);
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        std::vector<uint64_t> expected{host_unique()};
        // Starts at 1 because the adapter already fills the first place: a count of 3 adds u1 and
        // u2.
        for (int i = 1; i < c.placedCount; ++i) expected.push_back(unique("u" + std::to_string(i)));
        EXPECT_EQ(placed(), expected);
        EXPECT_EQ(flag, c.flag);
        // Refusing a unit for its model ends the chain without clearing a port, unlike a board
        // location mismatch, which marks the port leading to the refused unit.
        EXPECT_TRUE(bad_ports().empty());
    }
}

// The head here is an enclosure with its own expander behind the adapter, so the expected list
// starts with the head and the adapter does not appear in it.
TEST_F(ScenarioTest, HeadModel4RefusesModel2) {
    talvsim::Topology t;
    t.appliance.hw_version = "U04";
    t.add_host("hba", "XYZ-HBA2308");
    t.add_enclosure("head", 4);
    t.add_enclosure("u1", 2);
    t.cable("hba port 1", "head phys 0-3");
    t.cable("head port 1", "u1 port 1");
    build(t);
    int flag = 7;
    ASSERT_EQ(order(&flag), 0) << log_text();
    EXPECT_EQ(placed(), std::vector<uint64_t>{unique("head")});
    // The call succeeds with only the head placed, and the flag is expected to keep its starting
    // value.
    EXPECT_EQ(flag, 7);
}

TEST_F(ScenarioTest, DownstreamPortsMiscabled) {
    struct Case {
        const char *what;
        std::vector<talvsim::Cable> cables;  // besides hba -> u1 port 1
        std::vector<std::string> placed;
        // Port 4 in both cases: the link on the lower port 3 is followed and the one on port 4 is
        // marked, whether it leads to a third unit or back to the same one.
        int badPort;  // of u1
    };
    const std::vector<Case> cases = {
        {"two downstream ports to two enclosures",
         {{"u1 port 3", "u2 port 1"}, {"u1 port 4", "u3 port 1"}},
         {"u1", "u2"},
         4},
        {"downstream ports to far ports 2 then 1",
         {{"u1 port 3", "u2 port 2"}, {"u1 port 4", "u2 port 1"}},
         {"u1", "u2"},
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t;
        t.appliance.hw_version = "U15";
        t.add_host("hba", "SAS9300-8e_0");
        // All three units exist in both cases. In the second one u3 has no cable, and in the first
        // it hangs on the marked port, so it is never expected in the list.
        for (const char *name : {"u1", "u2", "u3"}) t.add_enclosure(name, 6);
        t.cable("hba port 1", "u1 port 1");
        for (const talvsim::Cable &k : c.cables) t.cable(k.from, k.to);
        build(t);
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        std::vector<uint64_t> expected{host_unique()};
        for (const std::string &l : c.placed) expected.push_back(unique(l));
        EXPECT_EQ(placed(), expected);
        // A marked port does not by itself bring the flag to 0: here the chain still reaches its
        // end through port 3.
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(bad_ports(), (std::vector<std::pair<uint64_t, int>>{{unique("u1"), c.badPort}}));
    }
}

TEST_F(ScenarioTest, EncMaxBoundsTheChain) {
    struct Case {
        // Limits expansion units and not records: with 3, the five-unit chain yields the adapter
        // plus u1 to u3, four records.
        int encMax;  // -1: no setting
        int rc;
        int placedCount;
    };
    for (const Case &c : std::vector<Case>{{3, 0, 4}, {-1, -1, 0}}) {
        SCOPED_TRACE("encMax " + std::to_string(c.encMax));
        talvsim::Topology t = chain(5, 9);
        t.appliance.enclosure_max = c.encMax;
        build(t);
        int flag = 7;
        // A plain expectation, because -1 is the right result for the case without a setting and
        // the checks below must still run for it.
        EXPECT_EQ(order(&flag), c.rc);
        std::vector<uint64_t> expected;
        for (int i = 0; i < c.placedCount; ++i)
            expected.push_back(i == 0 ? host_unique() : unique("u" + std::to_string(i)));
        EXPECT_EQ(placed(), expected);
        // A failed call must leave the flag as it was. A chain cut at the limit still gives 1 and,
        // as the next check shows, marks no port.
        EXPECT_EQ(flag, c.rc == 0 ? 1 : 7);
        EXPECT_TRUE(bad_ports().empty());
    }
}

// Heads with their own expanders on uncatalogued adapters: model 5 (two controllers, each on its
// own adapter, two chains) and model 7 (board-location chain).
talvsim::Topology expander_head(int model, int controllers) {
    talvsim::Topology t;
    // Builds names such as "U05" and "U07", so the model must have a single digit.
    t.appliance.hw_version = "U0" + std::to_string(model);
    t.add_host("hba", "XYZ-HBA2308");
    // Each controller gets its own label, "head.1" and "head.2", and its own adapter. No expansion
    // units are added, so the caller cables those to the head.
    t.add_enclosure("head", model).controllers = controllers;
    t.cable("hba port 1", "head.1 phys 0-3");
    if (controllers == 2) {
        t.add_host("hbb", "XYZ-HBA2308");
        t.cable("hbb port 1", "head.2 phys 0-3");
    }
    return t;
}

TEST_F(ScenarioTest, TwoChainsBehindATwoControllerHead) {
    struct Case {
        const char *what;
        // When set, u1 port 1 goes to head.1 and u1 port 2 to head.2, while u2 exists without a
        // cable and must stay out of the list.
        bool shared;  // u1 cabled to both controllers
        std::vector<std::string> placed;
    };
    const std::vector<Case> cases = {
        {"two separate chains, the second behind the first", false, {"head.1", "u1", "head.2", "u2"}},
        {"a unit cabled to both controllers is placed once, in the first chain", true, {"head.1", "u1", "head.2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t = expander_head(5, 2);
        t.add_enclosure("u1", 6);
        t.add_enclosure("u2", 6);
        t.cable("head.1 port 1", "u1 port 1");
        if (c.shared) {
            t.cable("head.2 port 1", "u1 port 2");
        } else {
            t.cable("head.2 port 1", "u2 port 1");
        }
        build(t);
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        std::vector<uint64_t> expected;
        // The labels mix two forms: "head.2" names a controller and is looked up as it stands,
        // while "u1" gets ".1" added.
        for (const std::string &l : c.placed)
            expected.push_back(built_.addresses.at(l.find('.') == std::string::npos ? l + ".1" : l));
        EXPECT_EQ(placed(), expected);
        EXPECT_EQ(flag, 1);
        EXPECT_TRUE(bad_ports().empty());
        // Without multipath the shared unit is seen once per controller: its second record ends
        // the second chain.
        char line[128];
        snprintf(line, sizeof line, "find same enclosure %llx in first chain, probably unsupported topology",
                 static_cast<unsigned long long>(unique("u1")));
        // Checks both directions: the message must appear for the shared unit and must be absent
        // for two separate chains.
        EXPECT_EQ(log_contains(line), c.shared);
        // Cleared so that a message logged in this case cannot satisfy or break the log check of
        // the next.
        clear_log();
    }
}

TEST_F(ScenarioTest, BoardLocationChain) {
    struct Case {
        const char *what;
        const char *u2Location;
        int placedCount;
        int flag;
    };
    for (const Case &c : std::vector<Case>{{"all at location 1", "1", 3, 1}, {"u2 at location 2", "2", 2, 0}}) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t = expander_head(7, 1);
        t.add_enclosure("u1", 3);
        t.add_enclosure("u2", 3);
        t.cable("head port 1", "u1 port 1");
        t.cable("u1 port 2", "u2 port 1");
        // Set in both cases, so the runs differ only in the value: "1" keeps u2 in the chain, "2"
        // drops it.
        on_expander(t, "u2").ses["board_location"] = c.u2Location;
        build(t);
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        std::vector<uint64_t> all{unique("head"), unique("u1"), unique("u2")};
        EXPECT_EQ(placed(), std::vector<uint64_t>(all.begin(), all.begin() + c.placedCount));
        EXPECT_EQ(flag, c.flag);
        using Ports = std::vector<std::pair<uint64_t, int>>;
        // Flag 0 goes with the cut chain, where the list is head and u1 and the blamed port is u1
        // port 2, the one cabled to u2.
        const Ports expectedBad = c.flag == 0 ? Ports{{unique("u1"), 2}} : Ports{};
        EXPECT_EQ(bad_ports(), expectedBad);
    }
}

// The host side of a chain whose first unit hangs on an adapter without a catalogue row: both
// upstream ports of that unit must go straight to the adapter.
TEST_F(ScenarioTest, HostPortsOfTheChainHead) {
    struct Case {
        const char *what;
        std::vector<talvsim::Cable> cables;  // besides hba port 1 -> u1 port 1 and u1 -> u2
        // The verdict and not the return code: the check itself returns 0 in all three cases, even
        // when the ports are found wrong.
        int ok;
    };
    const std::vector<Case> cases = {
        {"both upstream ports on the adapter", {{"hba port 2", "u1 port 2"}}, 1},
        {"second upstream port uncabled", {}, 0},
        {"second upstream port to another unit's downstream port", {{"u3 port 3", "u1 port 2"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t;
        t.appliance.hw_version = "U15";
        t.add_host("hba", "SAS9200-8e");
        for (const char *name : {"u1", "u2", "u3"}) t.add_enclosure(name, 6);
        t.cable("hba port 1", "u1 port 1");
        t.cable("u1 port 3", "u2 port 1");
        for (const talvsim::Cable &k : c.cables) t.cable(k.from, k.to);
        build(t);
        // The host port check gets the list as enumerated, without order(), so the test holds this
        // list itself and frees it at the end of each round.
        ENCLOSURE_LIST *raw = nullptr;
        ASSERT_EQ(TALVEnclosureListEnum(&raw), 0) << log_text();
        int ok = -1;
        EXPECT_EQ(TALVEnclosureHostPortCheck(raw, &ok), 0);
        EXPECT_EQ(ok, c.ok);
        TALVEnclosureListFree(raw);
    }
}

// A multipath appliance: two external adapters, each unit cabled to the one before it over both
// of its upstream ports, so that every unit is seen through both adapters.
class MultipathScenarioTest : public ScenarioTest {
public:
    // `units` is every enclosure that exists and `order` is the sequence in which some of them are
    // cabled. `order` must not be empty, because its first entry is plugged into the adapters.
    static talvsim::Topology multipath_chain(const std::vector<std::string> &order,
                                             const std::vector<std::string> &units) {
        talvsim::Topology t;
        t.appliance.hw_version = "U15";
        t.appliance.multipath = true;
        t.add_host("hba", "SAS9300-8e_0");
        t.add_host("hbb", "SAS9300-8e_0");
        for (const std::string &u : units) t.add_enclosure(u, 2).all_disks().sas_address = address_of(u);
        // Ports 1 and 3 carry the path from hba, ports 2 and 4 the path from hbb, all the way
        // down. For {"u3", "u1"} that gives u3 port 3 to u1 port 1 and u3 port 4 to u1 port 2.
        t.cable("hba port 1", order[0] + " port 1");
        t.cable("hbb port 1", order[0] + " port 2");
        for (size_t i = 1; i < order.size(); ++i) {
            t.cable(order[i - 1] + " port 3", order[i] + " port 1");
            t.cable(order[i - 1] + " port 4", order[i] + " port 2");
        }
        return t;
    }

    // Fixed addresses, so that a unit keeps its identity whatever is cabled.
    static uint64_t address_of(const std::string &label) {
        // The label must be one character followed by a number, otherwise stoull throws. "u3"
        // gives 0x500e0ec0000d0000, three steps of 0x10000 above the base.
        return 0x500e0ec0000a0000ULL + std::stoull(label.substr(1)) * 0x10000;
    }

    std::vector<int> indexes(const std::vector<std::string> &labels) const {
        std::vector<int> out;
        for (const std::string &l : labels) {
            int idx = 0;
            // A failed lookup becomes 0, which the tests read as "not recorded".
            out.push_back(TALVEnclosureGetIndexFromRecordByUnique(address_of(l), &idx) == 0 ? idx : 0);
        }
        return out;
    }

    // Only hba is expected at the front: the second adapter gets no entry of its own in the list.
    std::vector<uint64_t> uniques_of(const std::vector<std::string> &labels) const {
        std::vector<uint64_t> out{host_unique()};
        for (const std::string &l : labels) out.push_back(address_of(l));
        return out;
    }
};

TEST_F(MultipathScenarioTest, IndexesSurviveRecablingAndNewUnitsFillHoles) {
    const std::vector<std::string> units = {"u1", "u2", "u3", "u4", "u5"};
    struct Step {
        const char *what;
        std::vector<std::string> cabling;
        std::vector<int> indexes;  // of u1..u5, 0 unrecorded
    };
    const std::vector<Step> steps = {
        {"first sight: chain order", {"u1", "u2", "u3"}, {1, 2, 3, 0, 0}},
        {"u3 moved to the front: every index kept", {"u3", "u1", "u2"}, {1, 2, 3, 0, 0}},
        {"a new unit at the end takes the next free index", {"u1", "u2", "u3", "u4"}, {1, 2, 3, 4, 0}},
    };
    // The steps depend on their order: each one starts from the indexes the previous one recorded.
    // Step two would prove nothing if u1 to u3 had not already been given 1 to 3.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        build(multipath_chain(step.cabling, units));
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        EXPECT_EQ(placed(), uniques_of(step.cabling));
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(indexes(units), step.indexes);
        // One merged record per unit, holding both paths.
        for (ENCLOSURE_LIST *n = list_->next; n != nullptr; n = n->next) {
            EXPECT_EQ(n->info->multipathRole, MULTIPATH_MERGED);
            EXPECT_EQ(n->info->pathCount, 2);
        }
    }

    // u2 leaves the record over both of its paths: index 2 becomes a hole below taken indexes.
    for (const std::string &name : built_.expanders.at("u2.1"))
        ASSERT_EQ(TALVEnclosureRemoveFromRecord(name.c_str()), 0);
    char map[258] = {};
    ASSERT_EQ(TALVEnclosureFaultyMapGet(map, sizeof map), 1);
    // Character positions follow the indexes from 0: position 2 reads 1 while index 2 is a hole,
    // and 2 in the map at the end, once u5 has taken it.
    EXPECT_STREQ(map, "021220000");

    // A new unit offered index 4 (taken by u4) is left out, and the chain goes on behind it.
    build(multipath_chain({"u1", "u3", "u5", "u4"}, units));
    int flag = 7;
    ASSERT_EQ(order(&flag), 0) << log_text();
    EXPECT_EQ(placed(), uniques_of({"u1", "u3", "u4"}));
    // u2 and u5 read 0 for different reasons: u2 was removed and is not cabled, while u5 is cabled
    // but got no index.
    EXPECT_EQ(indexes(units), (std::vector<int>{1, 0, 3, 4, 0}));

    // Offered the hole, it takes it.
    build(multipath_chain({"u1", "u5", "u3", "u4"}, units));
    ASSERT_EQ(order(&flag), 0) << log_text();
    EXPECT_EQ(placed(), uniques_of({"u1", "u5", "u3", "u4"}));
    // Only u5 changes. u3 and u4 keep 3 and 4 although they are now third and fourth behind a
    // different neighbour.
    EXPECT_EQ(indexes(units), (std::vector<int>{1, 0, 3, 4, 2}));
    ASSERT_EQ(TALVEnclosureFaultyMapGet(map, sizeof map), 1);
    EXPECT_STREQ(map, "022220000");
}

}  // namespace
