// The dual-link ordering on chains built by hand.
#include <functional>
#include <map>

#include "records.h"
#include "state_paths.h"

namespace {

using talvtest::ChainTest;

// Chains of enclosure records are built and cabled by hand in `list_`, then ordered, and the tests
// compare the return value, the units placed, the flag and the ports marked bad.
// TALVEnclosureListSortDualLink replaces `list_` with the placed units, while the Get form hands
// them out in a second list and leaves the rest in the first. Cabling has to be finished before
// the ordering runs. Loops free and clear `list_` before each new chain, because new units are
// appended to whatever it holds.
constexpr uint64_t H = 0x5000000000000100ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t B = 0x5000000000000b00ULL;
constexpr uint64_t C = 0x5000000000000c00ULL;
constexpr uint64_t D = 0x5000000000000d00ULL;
constexpr uint64_t E = 0x5000000000000e00ULL;
// The ordering writes 0 or 1 in these tests, so 7 shows that it left the flag alone.
constexpr int kUntouched = 7;

class DualLinkTest : public ChainTest {
public:
    // head (model `headModel`, ports 1 and 2 downstream) -> units in order, each unit's first
    // downstream port to the next unit's first upstream port.
    std::vector<ENCLOSURE_INFO *> straight_chain(int headModel, const std::vector<std::pair<int, uint64_t>> &units) {
        std::vector<ENCLOSURE_INFO *> recs{add_unit(headModel, H)};
        for (auto [model, unique] : units) recs.push_back(add_unit(model, unique));
        // The head is always left through port 1, later units through their first downstream port,
        // and each unit is entered at port 1. Three model-9 units give head 1 to A 1, A 2 to B 1
        // and B 2 to C 1.
        for (size_t i = 1; i < recs.size(); ++i) cable(recs[i - 1], i == 1 ? 1 : first_down(recs[i - 1]), recs[i], 1);
        return recs;
    }
    // Gives the port number from 1, as `cable` expects, although `widePorts` is indexed from 0; 0
    // means that the record has no downstream port.
    static int first_down(const ENCLOSURE_INFO *rec) {
        for (int i = 0; i < rec->widePortNumber; ++i)
            if (rec->widePorts[i].encPortType == 2) return i + 1;
        return 0;
    }
};

// `build` receives the fixture, so each case fills an emptied `list_` with its own chain.
struct Case {
    const char *what;
    std::function<void(DualLinkTest &)> build;
    int rc;
    std::vector<uint64_t> placed;
    int flag;                                  // kUntouched: left as the caller set it
    std::vector<talvtest::Port> invalidPorts;  // over the placed records
};

TEST_F(DualLinkTest, OrdersChecksAndMarks) {
    // A chain that is cut short still returns 0; only the list without a head returns -1. How the
    // walk ended shows in the flag, which can be 1, 0 or untouched.
    const std::vector<Case> cases = {
        {"three units behind the head, one link each",
         [](DualLinkTest &t) {
             t.straight_chain(1, {{9, A}, {9, B}, {9, C}});
         },
         0,
         {H, A, B, C},
         1,
         {}},
        {"head model 4 refuses a model-2 unit",
         [](DualLinkTest &t) {
             // The refused unit leaves no mark: no port turns invalid and the flag stays as it
             // was.
             t.straight_chain(4, {{2, A}});
         },
         0,
         {H},
         kUntouched,
         {}},
        {"model 11 is blocked behind any head",
         [](DualLinkTest &t) {
             t.straight_chain(1, {{9, A}, {11, B}});
         },
         0,
         {H, A},
         kUntouched,
         {}},
        {"models 9, 10 and 25 mix",
         [](DualLinkTest &t) {
             t.straight_chain(1, {{9, A}, {10, B}, {25, C}, {9, D}});
         },
         0,
         {H, A, B, C, D},
         1,
         {}},
        {"a model-2 unit behind a model-6 unit stops the chain",
         [](DualLinkTest &t) {
             // Here the flag becomes 0 though no port is marked, unlike the refusals above, which
             // do not touch it.
             t.straight_chain(1, {{6, A}, {2, B}});
         },
         0,
         {H, A},
         0,
         {}},
        {"two downstream ports to two enclosures: the second is bad, the unit stays valid",
         [](DualLinkTest &t) {
             // A's port 3 comes first and decides the next unit, so B is placed and C is not. Port
             // 4 leads elsewhere and is marked, but the flag stays 1 because A still has a good
             // link onward.
             auto h = t.add_unit(1, H), a = t.add_unit(6, A), b = t.add_unit(6, B), c = t.add_unit(6, C);
             cable(h, 1, a, 1);
             cable(a, 3, b, 1);
             cable(a, 4, c, 1);
         },
         0,
         {H, A, B},
         1,
         {{A, 4}}},
        {"downstream ports to far ports 2 then 1: the second is bad",
         [](DualLinkTest &t) {
             // Near ports 3 and 4 reach far ports 2 and 1. The far ports have to rise with the
             // near ones, so port 4 is marked, while port 3 is enough to place B.
             auto h = t.add_unit(1, H), a = t.add_unit(6, A), b = t.add_unit(6, B);
             cable(h, 1, a, 1);
             cable(a, 3, b, 2);
             cable(a, 4, b, 1);
         },
         0,
         {H, A, B},
         1,
         {{A, 4}}},
        {"a dual link to far ports 1 then 2 is good",
         [](DualLinkTest &t) {
             auto h = t.add_unit(1, H), a = t.add_unit(6, A), b = t.add_unit(6, B);
             cable(h, 1, a, 1);
             cable(h, 2, a, 2);
             cable(a, 3, b, 1);
             cable(a, 4, b, 2);
         },
         0,
         {H, A, B},
         1,
         {}},
        {"the only downstream port cabled to a downstream port: placed, marked, chain ends",
         [](DualLinkTest &t) {
             // Model 9 has a single downstream port, so once that link is bad nothing leads on: A
             // is marked at port 2, B is dropped and the flag is 0.
             auto h = t.add_unit(1, H), a = t.add_unit(9, A), b = t.add_unit(9, B);
             cable(h, 1, a, 1);
             cable(a, 2, b, 2);
         },
         0,
         {H, A},
         0,
         {{A, 2}}},
        {"the head cabled to an uncatalogued adapter is an expansion unit",
         [](DualLinkTest &t) {
             // No head model is added. A starts the chain because its upstream port goes to the
             // adapter, and the adapter itself does not appear among the placed units.
             auto a = t.add_unit(9, A), b = t.add_unit(9, B);
             cable_to_unknown_adapter(a, 1, 0x500605b000000001ULL);
             cable(a, 2, b, 1);
         },
         0,
         {A, B},
         1,
         {}},
        {"a list without a head fails", [](DualLinkTest &t) { t.add_unit(9, A); }, -1, {}, kUntouched, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        c.build(*this);
        int flag = kUntouched;
        int rc = TALVEnclosureListSortDualLink(&list_, &flag);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(uniques(list_), c.placed);
        EXPECT_EQ(flag, c.flag);
        // Only ports of placed records can show up here, since dropped units are no longer in
        // `list_`.
        EXPECT_EQ(invalid_ports(list_), c.invalidPorts);
    }
}

TEST_F(DualLinkTest, EncMaxBoundsTheWalk) {
    struct Bound {
        int encMax;
        int rc;
        std::vector<uint64_t> placed;
        int flag;
    };
    // The limit counts units behind the head and not the head itself: 3 places H and three of the
    // five units. Reaching it is a normal end with flag 1. A value of 0 leaves the setting out,
    // and then the ordering fails and hands back an empty list.
    for (const Bound &b : std::vector<Bound>{{3, 0, {H, A, B, C}, 1}, {2, 0, {H, A, B}, 1}, {0, -1, {}, kUntouched}}) {
        SCOPED_TRACE("encMax " + std::to_string(b.encMax));
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        configure(b.encMax, false);
        straight_chain(1, {{9, A}, {9, B}, {9, C}, {9, D}, {9, E}});
        int flag = kUntouched;
        EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, &flag), b.rc);
        EXPECT_EQ(uniques(list_), b.placed);
        EXPECT_EQ(flag, b.flag);
    }
}

TEST_F(DualLinkTest, FirmwareMustMatchExactly) {
    struct Rev {
        const char *rev;
        std::vector<uint64_t> placed;
        int flag;
    };
    // One revision above and one below 0209 are both refused, so a newer one is no better than an
    // older one. The refusal ends the chain before B, with return value 0 and the flag untouched.
    for (const Rev &r :
         std::vector<Rev>{{"0209", {H, A, B}, 1}, {"020A", {H, A}, kUntouched}, {"0208", {H, A}, kUntouched}}) {
        SCOPED_TRACE(r.rev);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        auto h = add_unit(1, H), a = add_unit(9, A), b = add_unit(10, B, r.rev);
        cable(h, 1, a, 1);
        cable(a, 2, b, 1);
        int flag = kUntouched;
        EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, &flag), 0);
        EXPECT_EQ(uniques(list_), r.placed);
        EXPECT_EQ(flag, r.flag);
    }
}

TEST_F(DualLinkTest, BoardLocationOnHostAdapterHeads) {
    struct Loc {
        const char *what;
        const char *hw;
        int location;
        bool marker;
        std::vector<uint64_t> placed;
        int flag;
        bool aPortBad;
    };
    // Location 2 stops the chain only where the hardware version asks for the check and the marker
    // file is absent; A's port 2 is then marked and the flag is 0.
    const std::vector<Loc> cases = {
        {"location 1 on a U15 appliance", "U15", 1, false, {H, A, B}, 1, false},
        {"location 2 on a U15 appliance", "U15", 2, false, {H, A}, 0, true},
        {"location 2 on a U18-j appliance (suffix cut)", "U18-j", 2, false, {H, A}, 0, true},
        {"location 2 on an appliance that does not check", "U04", 2, false, {H, A, B}, 1, false},
        {"location 2 with the marker file", "U15", 2, true, {H, A, B}, 1, false},
    };
    for (const Loc &c : cases) {
        SCOPED_TRACE(c.what);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        configure(8, false, c.hw);
        if (c.marker) write_file(TALV_PATH_NO_LOCATION_CHECK, "");
        auto h = add_unit(1, H), a = add_unit(9, A), b = add_unit(9, B, "0209", c.location);
        cable(h, 1, a, 1);
        cable(a, 2, b, 1);
        int flag = kUntouched;
        EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, &flag), 0);
        EXPECT_EQ(uniques(list_), c.placed);
        EXPECT_EQ(flag, c.flag);
        // A is placed in every case, so its record is still alive in `list_` here. B's may have
        // been freed with the dropped units and must not be read.
        EXPECT_EQ(a->widePorts[1].isValid == 0, c.aPortBad);
        // A marker left behind would switch the location check off for any case that follows.
        talvtest::remove_tree(path(TALV_PATH_NO_LOCATION_CHECK));
    }
}

TEST_F(DualLinkTest, MarkerFileMeansNoLocationIsRead) {
    configure(8, false, "U15");
    auto h = add_unit(1, H), a = add_unit(9, A);
    cable(h, 1, a, 1);
    // Without enclosure-services devices a location read would fail the ordering.
    talvtest::remove_tree(path(std::string("/dev/") + a->expanderInfoList->devNode));
    int flag = kUntouched;
    ENCLOSURE_LIST *keep = nullptr;
    EXPECT_EQ(TALVEnclosureListSortDualLinkGet(&list_, &keep, &flag, 0), -1);
    EXPECT_EQ(uniques(keep), std::vector<uint64_t>{H});
    // After the Get form the caller owns two lists, the placed units and those left over, and
    // frees both.
    TALVEnclosureListFree(keep);
    TALVEnclosureListFree(list_);
    list_ = nullptr;

    write_file(TALV_PATH_NO_LOCATION_CHECK, "");
    h = add_unit(1, H);
    a = add_unit(9, A);
    cable(h, 1, a, 1);
    talvtest::remove_tree(path(std::string("/dev/") + a->expanderInfoList->devNode));
    // Drops the messages of the failed run, so that the skip message found below must come from
    // this one.
    clear_log();
    EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, &flag), 0);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H, A}));
    EXPECT_TRUE(log_contains("enclosure_list_sort_dual_link_get:"));
    EXPECT_TRUE(log_contains(" Skip board location check"));
}

TEST_F(DualLinkTest, FailureKeepsPlacedNodesAndFreesTheRest) {
    auto h = add_unit(1, H), a = add_unit(9, A), b = add_unit(9, B);
    cable(h, 1, a, 1);
    cable(a, 2, b, 1);
    // B's revision cannot be read: the ordering fails at B.
    talvtest::remove_tree(path(std::string("/sys/class/sas_expander/") + b->expanderInfoList->name));

    ENCLOSURE_LIST *sorted = nullptr;
    int flag = kUntouched;
    // The placed nodes are moved and not copied: H and A leave `list_`, and B, where the ordering
    // failed, stays in it.
    EXPECT_EQ(TALVEnclosureListSortDualLinkGet(&list_, &sorted, &flag, 0), -1);
    EXPECT_EQ(uniques(sorted), (std::vector<uint64_t>{H, A}));
    EXPECT_EQ(uniques(list_), std::vector<uint64_t>{B});
    EXPECT_TRUE(log_contains("Failed to check is firmware up to date: 5000000000000b00"));
    TALVEnclosureListFree(sorted);

    // The wrapper hands back the placed nodes and frees the rest (the sanitizer build checks).
    TALVEnclosureListFree(list_);
    list_ = nullptr;
    h = add_unit(1, H);
    a = add_unit(9, A);
    b = add_unit(9, B);
    cable(h, 1, a, 1);
    cable(a, 2, b, 1);
    // The rebuilt B has its own sysfs entry, so the removal above does not cover it.
    talvtest::remove_tree(path(std::string("/sys/class/sas_expander/") + b->expanderInfoList->name));
    EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, &flag), -1);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H, A}));
}

TEST_F(DualLinkTest, BadArguments) {
    int flag = kUntouched;
    // Starts as a pointer that is not null, so that the null seen after the failed call must have
    // been written by that call.
    ENCLOSURE_LIST *sorted = reinterpret_cast<ENCLOSURE_LIST *>(0x1);
    EXPECT_EQ(TALVEnclosureListSortDualLink(nullptr, &flag), -1);
    EXPECT_TRUE(log_contains("Error parameter for TALVEnclosureListSortDualLink()"));
    ENCLOSURE_LIST *empty = nullptr;
    EXPECT_EQ(TALVEnclosureListSortDualLink(&empty, &flag), -1);
    EXPECT_EQ(TALVEnclosureListSortDualLinkGet(&empty, &sorted, &flag, 0), -1);
    EXPECT_EQ(sorted, nullptr);
    EXPECT_TRUE(log_contains("Error parameter for TALVEnclosureListSortedDualLinkGet()"));
    // A missing flag: the list given is dropped and an empty one handed back.
    add_unit(1, H);
    // The caller's list pointer is cleared even though the call fails, so the unit added above
    // must not be used afterwards.
    EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, nullptr), -1);
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(flag, kUntouched);
}

}  // namespace
