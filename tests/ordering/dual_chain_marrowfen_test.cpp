// The two orderings built on the dual-link walk and on board locations.
#include "records.h"

namespace {

using talvtest::ChainTest;

// The tests compare lists by these unique addresses, and one log check spells A out as
// 5000000000000a00, so a change to A must be made there too.
constexpr uint64_t H1 = 0x5000000000000100ULL;
constexpr uint64_t H2 = 0x5000000000000200ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t B = 0x5000000000000b00ULL;
constexpr uint64_t C = 0x5000000000000c00ULL;
constexpr uint64_t D = 0x5000000000000d00ULL;
// Neither 0 nor 1, so a later match with either value proves that the ordering wrote the flag.
constexpr int kUntouched = 7;

class DualChainTest : public ChainTest {};

TEST_F(DualChainTest, SecondChainFollowsTheFirst) {
    auto h1 = add_unit(5, H1), a = add_unit(9, A), b = add_unit(9, B);
    auto h2 = add_unit(5, H2), c = add_unit(9, C), d = add_unit(9, D);
    // No cable joins the two groups, so C and D can only be reached from H2.
    cable(h1, 1, a, 1);
    cable(a, 2, b, 1);
    cable(h2, 1, c, 1);
    cable(c, 2, d, 1);
    int flag = kUntouched;
    EXPECT_EQ(TALVEnclosureListSortDualChain(&list_, &flag), 0);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H1, A, B, H2, C, D}));
    EXPECT_EQ(flag, 1);
}

TEST_F(DualChainTest, SingleChainAndLeftovers) {
    struct Case {
        const char *what;
        bool leftover;  // an uncabled unit that no head reaches
    };
    for (const Case &c : std::vector<Case>{{"one chain, nothing left", false}, {"one chain and a stray unit", true}}) {
        SCOPED_TRACE(c.what);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        auto h1 = add_unit(5, H1), a = add_unit(9, A);
        cable(h1, 1, a, 1);
        // D has no cable, so the walk from H1 cannot reach it. Both cases expect {H1, A}, return 0
        // and flag 1: a leftover unit is dropped without counting as an error.
        if (c.leftover) add_unit(9, D);
        int flag = kUntouched;
        EXPECT_EQ(TALVEnclosureListSortDualChain(&list_, &flag), 0);
        EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H1, A}));
        EXPECT_EQ(flag, 1);
    }
}

TEST_F(DualChainTest, EnclosureInBothChainsCutsTheSecond) {
    auto h1 = add_unit(5, H1), a = add_unit(9, A), b = add_unit(9, B);
    // Two records carry the address A, one in each chain. The first chain gives H1, A, B; the
    // second gets through H2 and C, meets A again and stops before it, which also loses D behind
    // it. The call still returns 0.
    auto h2 = add_unit(5, H2), c = add_unit(9, C), again = add_unit(9, A), d = add_unit(9, D);
    cable(h1, 1, a, 1);
    cable(a, 2, b, 1);
    cable(h2, 1, c, 1);
    cable(c, 2, again, 1);
    cable(again, 2, d, 1);
    int flag = kUntouched;
    EXPECT_EQ(TALVEnclosureListSortDualChain(&list_, &flag), 0);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H1, A, B, H2, C}));
    EXPECT_TRUE(log_contains("enclosure_list_sort_dual_chain:"));
    EXPECT_TRUE(log_contains("find same enclosure 5000000000000a00 in first chain, probably unsupported topology"));
}

TEST_F(DualChainTest, SecondChainBadLinkClearsTheFlag) {
    auto h1 = add_unit(5, H1), a = add_unit(9, A);
    auto h2 = add_unit(5, H2), c = add_unit(9, C), d = add_unit(9, D);
    cable(h1, 1, a, 1);
    cable(h2, 1, c, 1);
    cable(c, 2, d, 2);  // downstream to downstream
    int flag = kUntouched;
    EXPECT_EQ(TALVEnclosureListSortDualChain(&list_, &flag), 0);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H1, A, H2, C}));
    // The first chain is sound and would give 1 on its own. The bad link behind C turns the result
    // to 0, so the one flag answers for both chains.
    EXPECT_EQ(flag, 0);
}

TEST_F(DualChainTest, Failures) {
    int flag = kUntouched;
    EXPECT_EQ(TALVEnclosureListSortDualChain(nullptr, &flag), -1);
    EXPECT_TRUE(log_contains("Error parameter for TALVEnclosureListSortDualChain()"));
    add_unit(5, H1);
    EXPECT_EQ(TALVEnclosureListSortDualChain(&list_, nullptr), -1);
    // A missing flag costs the caller the list as well: the pointer comes back null.
    EXPECT_EQ(list_, nullptr);
    // The first run's failure is the result; everything is freed.
    configure(0, false);
    add_unit(5, H1);
    EXPECT_EQ(TALVEnclosureListSortDualChain(&list_, &flag), -1);
    EXPECT_EQ(list_, nullptr);
}

class MarrowfenTest : public ChainTest {
protected:
    // Head model 7 (two downstream ports), units model 3 (port 1 up, port 2 down), at the
    // board locations given (the head first).
    std::vector<ENCLOSURE_INFO *> chain(const std::vector<int> &locations) {
        std::vector<ENCLOSURE_INFO *> recs;
        // Five addresses, so the locations may hold at most five entries; a sixth would read past
        // the array.
        const uint64_t uniques[] = {H1, A, B, C, D};
        for (size_t i = 0; i < locations.size(); ++i)
            recs.push_back(add_unit(i == 0 ? 7 : 3, uniques[i], "0209", locations[i]));
        for (size_t i = 1; i < recs.size(); ++i) cable(recs[i - 1], i == 1 ? 1 : 2, recs[i], 1);
        return recs;
    }
};

TEST_F(MarrowfenTest, BoardLocationsAndLinks) {
    struct Case {
        const char *what;
        std::vector<int> locations;
        int encMax;
        std::vector<uint64_t> placed;
        int flag;
        std::vector<talvtest::Port> bad;
    };
    // In {2, 2, 1, 2} unit B sits at 1 and the head at 2, so the chain ends at A, whose port 2 is
    // marked. C is lost although its location matches, because it hangs behind B. With encMax 2
    // the head is not counted: H1, A and B stay, and reaching the limit neither marks a port nor
    // clears the flag.
    const std::vector<Case> cases = {
        {"all at the head's location", {2, 2, 2}, 8, {H1, A, B}, 1, {}},
        {"a unit at another location ends the chain before it", {2, 2, 1, 2}, 8, {H1, A}, 0, {{A, 2}}},
        {"encMax 2 and four units", {1, 1, 1, 1, 1}, 2, {H1, A, B}, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        configure(c.encMax, false);
        chain(c.locations);
        int flag = kUntouched;
        EXPECT_EQ(TALVEnclosureListSortMarrowfen(&list_, &flag), 0);
        EXPECT_EQ(uniques(list_), c.placed);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(invalid_ports(list_), c.bad);
    }
}

TEST_F(MarrowfenTest, DownstreamToDownstreamEndsBehindTheUnit) {
    auto recs = chain({1, 1});
    auto b = add_unit(3, B);
    cable(recs[1], 2, b, 2);
    int flag = kUntouched;
    EXPECT_EQ(TALVEnclosureListSortMarrowfen(&list_, &flag), 0);
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H1, A}));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(invalid_ports(list_), (std::vector<talvtest::Port>{{A, 2}}));
}

TEST_F(MarrowfenTest, NoHeadDropsEverything) {
    // Here a missing head gives return 0 and flag 1 with an empty list, while the dual-link
    // ordering returns -1 for it. Callers have to look at the list itself.
    add_unit(3, A);
    int flag = kUntouched;
    EXPECT_EQ(TALVEnclosureListSortMarrowfen(&list_, &flag), 0);
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(flag, 1);
}

TEST_F(MarrowfenTest, Failures) {
    int flag = kUntouched;
    EXPECT_EQ(TALVEnclosureListSortMarrowfen(nullptr, &flag), -1);
    EXPECT_TRUE(log_contains("enclosure_list_sort_marrowfen:"));
    EXPECT_TRUE(log_contains("Error parameter for TALVEnclosureListSort()"));

    // A location that cannot be read: the placed part is kept, the rest freed.
    auto recs = chain({1, 1, 1});
    // recs[2] is B. Its record has to be read before the ordering, which frees it.
    talvtest::remove_tree(path(std::string("/dev/") + recs[2]->expanderInfoList->devNode));
    EXPECT_EQ(TALVEnclosureListSortMarrowfen(&list_, &flag), -1);
    // Despite the -1 the caller still owns a list, which is why it is freed below before the next
    // setup.
    EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H1, A}));
    EXPECT_TRUE(log_contains("Failed to TALVEnclosureBoardLocGet of 5000000000000b00"));

    TALVEnclosureListFree(list_);
    list_ = nullptr;
    configure(0, false);
    chain({1, 1});
    EXPECT_EQ(TALVEnclosureListSortMarrowfen(&list_, &flag), -1);
    EXPECT_EQ(list_, nullptr);
}

}  // namespace
