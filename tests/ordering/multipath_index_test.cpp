// Persistent enclosure indexes given by the dual-link ordering on a multipath appliance.
#include <stdio.h>

#include <map>

#include "records.h"

namespace {

using talvtest::ChainTest;

constexpr uint64_t H = 0x500605b000000100ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t B = 0x5000000000000b00ULL;
constexpr uint64_t C = 0x5000000000000c00ULL;
constexpr uint64_t D = 0x5000000000000d00ULL;
constexpr uint64_t S = 0x5000000000000500ULL;

class MultipathIndexTest : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        configure(8, true);
    }

    // A fresh list: the host-adapter head, then the units in cabling order (model 9, each
    // unit's downstream port to the next unit's upstream port), listed in `listed` order.
    void chain(const std::vector<uint64_t> &order) {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        ENCLOSURE_INFO *prev = add_pseudo_head(15, H, 4);
        std::map<uint64_t, ENCLOSURE_INFO *> made;
        for (uint64_t u : order) {
            char name[32];
            snprintf(name, sizeof name, "expander-6:%llu", static_cast<unsigned long long>((u >> 8) & 0xff));
            char second[32];
            snprintf(second, sizeof second, "expander-7:%llu", static_cast<unsigned long long>((u >> 8) & 0xff));
            ENCLOSURE_INFO *rec = add_merged_unit(9, u, name, second);
            cable(prev, prev == list_->info ? 1 : 2, rec, 1);
            prev = rec;
        }
    }

    int sort() {
        int flag = 7;
        EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, &flag), 0);
        return flag;
    }

    static int index_of(uint64_t unique) {
        int idx = 0;
        return TALVEnclosureGetIndexFromRecordByUnique(unique, &idx) == 0 ? idx : 0;
    }

    static std::string faulty_map() {
        char buf[258] = {};
        return TALVEnclosureFaultyMapGet(buf, sizeof buf) == 1 ? buf : "";
    }
};

TEST_F(MultipathIndexTest, IndexesFollowTheChainAndSurviveRecabling) {
    chain({A, B, C});
    EXPECT_EQ(sort(), 1);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H, A, B, C}));
    EXPECT_EQ((std::vector<int>{index_of(A), index_of(B), index_of(C)}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(faulty_map(), "022200000");

    // Recabled: C now first, A second, B last. Every recorded unit keeps its index.
    chain({C, A, B});
    EXPECT_EQ(sort(), 1);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H, C, A, B}));
    EXPECT_EQ((std::vector<int>{index_of(A), index_of(B), index_of(C)}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(faulty_map(), "022200000");

    // A new unit behind them takes the next free index.
    chain({A, B, C, D});
    EXPECT_EQ(sort(), 1);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H, A, B, C, D}));
    EXPECT_EQ(index_of(D), 4);
    EXPECT_EQ(faulty_map(), "022220000");
}

TEST_F(MultipathIndexTest, NewUnitTakesAHoleOrIsLeftOut) {
    chain({A, B, C});
    sort();
    // B leaves the record over both paths: index 2 becomes a hole below the taken index 3.
    ASSERT_EQ(TALVEnclosureRemoveFromRecord("expander-6:11"), 0);
    ASSERT_EQ(TALVEnclosureRemoveFromRecord("expander-7:11"), 0);
    ASSERT_EQ(faulty_map(), "021200000");

    struct Case {
        const char *what;
        std::vector<uint64_t> cabling;
        std::vector<uint64_t> placed;
        int dIndex;                       // 0: D not recorded
        std::vector<talvtest::Port> bad;  // over the placed records
        std::string map;
    };
    const std::vector<Case> cases = {
        {"offered a taken index: left out, its upstream link marked", {D, A, C}, {H, A, C}, 0, {{H, 1}}, "021200000"},
        {"offered a free index behind the hole: left out", {A, C, D}, {H, A, C}, 0, {{C, 2}}, "021200000"},
        {"offered the hole: takes it", {A, D, C}, {H, A, D, C}, 2, {}, "022200000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        chain(c.cabling);
        EXPECT_EQ(sort(), 1);
        EXPECT_EQ(uniques(list_), c.placed);
        EXPECT_EQ(index_of(D), c.dIndex);
        EXPECT_EQ(invalid_ports(list_), c.bad);
        EXPECT_EQ(faulty_map(), c.map);
        EXPECT_EQ((std::vector<int>{index_of(A), index_of(C)}), (std::vector<int>{1, 3}));
    }
}

TEST_F(MultipathIndexTest, UnrecordedSecondaryOnlyUnitIsSkipped) {
    ENCLOSURE_INFO *h = add_pseudo_head(15, H, 4);
    ENCLOSURE_INFO *a = add_merged_unit(9, A, "expander-6:10", "expander-7:10");
    ENCLOSURE_INFO *s = add_merged_unit(9, S, "expander-7:5", "", true);
    ENCLOSURE_INFO *b = add_merged_unit(9, B, "expander-6:11", "expander-7:11");
    cable(h, 1, a, 1);
    cable(a, 2, s, 1);
    cable(s, 2, b, 1);
    EXPECT_EQ(sort(), 1);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H, A, B}));
    EXPECT_EQ(invalid_ports(list_), (std::vector<talvtest::Port>{{A, 2}}));
    EXPECT_EQ((std::vector<int>{index_of(A), index_of(S), index_of(B)}), (std::vector<int>{1, 0, 2}));
}

TEST_F(MultipathIndexTest, UnrecordedSecondaryOnlyUnitCabledBackToTheHead) {
    // The head's second port goes to the secondary-only unit's downstream port, the loop's
    // second path back to the adapter: both links to the skipped unit are marked.
    ENCLOSURE_INFO *h = add_pseudo_head(1, H, 4);
    ENCLOSURE_INFO *a = add_merged_unit(9, A, "expander-6:10", "expander-7:10");
    ENCLOSURE_INFO *s = add_merged_unit(9, S, "expander-7:5", "", true);
    cable(h, 1, a, 1);
    cable(a, 2, s, 1);
    cable(h, 2, s, 2);
    EXPECT_EQ(sort(), 1);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H, A}));
    EXPECT_EQ(invalid_ports(list_), (std::vector<talvtest::Port>{{H, 2}, {A, 2}}));
    EXPECT_EQ((std::vector<int>{index_of(A), index_of(S)}), (std::vector<int>{1, 0}));
}

TEST_F(MultipathIndexTest, ExpansionUnitAsHeadIsOfferedIndexZero) {
    ENCLOSURE_INFO *a = add_merged_unit(9, A, "expander-6:10");
    cable_to_unknown_adapter(a, 1, 0x500605b000000001ULL);
    int flag = 7;
    EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, &flag), -1);
    EXPECT_EQ(list_, nullptr);
    EXPECT_TRUE(log_contains("some error occurred when index validation check, EncIdx=0, 5000000000000a00"));
}

}  // namespace
