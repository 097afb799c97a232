// Head and next lookups along the cabling, and the walk to the end of the secondary path.
#include "ordering/chain_ports.h"
#include "records.h"

namespace {

using talvtest::ChainTest;

constexpr uint64_t H = 0x5000000000000100ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t B = 0x5000000000000b00ULL;
constexpr uint64_t C = 0x5000000000000c00ULL;

class TraversalTest : public ChainTest {};

uint64_t unique_of(const ENCLOSURE_LIST *node) {
    return node != nullptr && node->info != nullptr ? node->info->unique : 0;
}

TEST_F(TraversalTest, HeadLookup) {
    // An expansion unit on an uncatalogued adapter, listed before the head unit, heads the chain.
    auto a = add_unit(9, A);
    add_unit(1, H);
    cable_to_unknown_adapter(a, 1, 0x500605b000000001ULL);
    EXPECT_EQ(unique_of(TALVEnclosureListHeadGet(list_, 0)), A);

    // Nodes without a record are passed over.
    ENCLOSURE_LIST *blank = nullptr;
    ASSERT_EQ(TALVEnclosureListInit(&blank), 0);
    blank->next = list_->next;
    list_->next = blank;
    a->widePorts[0].targetUnique = 0;
    EXPECT_EQ(unique_of(TALVEnclosureListHeadGet(list_, 1)), H);
}

TEST_F(TraversalTest, NoHeadIsQuiet) {
    auto a = add_unit(9, A), b = add_unit(9, B);
    cable(a, 2, b, 1);
    clear_log();
    EXPECT_EQ(TALVEnclosureListHeadGet(list_, 0), nullptr);
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(TALVEnclosureListHeadGet(nullptr, 0), nullptr);
    EXPECT_TRUE(log_contains("enclosure_list_head_get:"));
    EXPECT_TRUE(log_contains("Error parameter for EncHeadGet()"));
}

TEST_F(TraversalTest, NextLookup) {
    struct Case {
        const char *what;
        int fromPort;  // port of A cabled, 0 none
        int farPort;   // port of the far unit
        uint64_t expected;
    };
    // A is a model-6 unit: ports 1, 2 upstream, 3, 4 downstream; B and C model 6 too.
    const std::vector<Case> cases = {
        {"downstream to upstream", 3, 1, B},
        {"downstream to downstream is no link", 3, 3, 0},
        {"upstream port is never followed", 2, 3, 0},
        {"nothing cabled: end of chain", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        auto h = add_unit(1, H), a = add_unit(6, A), b = add_unit(6, B);
        cable(h, 1, a, 1);
        if (c.fromPort != 0) cable(a, c.fromPort, b, c.farPort);
        ENCLOSURE_LIST *head = TALVEnclosureListHeadGet(list_, 0);
        ENCLOSURE_LIST *nodeA = list_->next;
        EXPECT_EQ(unique_of(TALVEnclosureListNextGet(list_, head, head)), A);
        EXPECT_EQ(unique_of(TALVEnclosureListNextGet(list_, nodeA, head)), c.expected);
    }
}

TEST_F(TraversalTest, LowerPortDecidesBetweenTwoLinks) {
    auto h = add_unit(1, H), a = add_unit(6, A), b = add_unit(6, B), c = add_unit(6, C);
    cable(h, 1, a, 1);
    cable(a, 4, b, 1);
    cable(a, 3, c, 1);
    EXPECT_EQ(unique_of(TALVEnclosureListNextGet(list_, list_->next, list_)), C);
}

TEST_F(TraversalTest, NextOnlyAmongTheGivenList) {
    auto h = add_unit(1, H), a = add_unit(9, A);
    cable(h, 1, a, 1);
    ENCLOSURE_LIST *head = list_;
    ENCLOSURE_LIST *rest = list_->next;
    EXPECT_EQ(TALVEnclosureListNextGet(nullptr, head, head), nullptr);
    EXPECT_EQ(unique_of(TALVEnclosureListNextGet(rest, head, head)), A);
    EXPECT_EQ(TALVEnclosureListNextGet(list_, nullptr, head), nullptr);
    EXPECT_TRUE(log_contains("enclosure_list_next_get:"));
    EXPECT_TRUE(log_contains("Error parameter for EncListNextGet()."));
}

TEST_F(TraversalTest, SecondaryPathWalk) {
    // Upstream ports cabled to downstream ports: C -> B -> A, where A's upstream port is free.
    auto a = add_unit(9, A), b = add_unit(9, B), c = add_unit(9, C);
    cable(b, 1, a, 2);
    cable(c, 1, b, 2);
    EXPECT_EQ(talv::chain::secondary_path_end(c, list_), A);
    EXPECT_EQ(talv::chain::secondary_path_end(a, list_), A);
    EXPECT_FALSE(log_contains("loop"));
}

TEST_F(TraversalTest, SecondaryPathWalkStopsOnACablingLoop) {
    // Each unit's upstream port goes to the other's downstream port.
    auto a = add_unit(9, A), b = add_unit(9, B);
    cable(a, 1, b, 2);
    cable(b, 1, a, 2);
    EXPECT_EQ(talv::chain::secondary_path_end(a, list_), 0u);
    EXPECT_TRUE(log_contains("enclosure_list_next_get:"));
    EXPECT_TRUE(log_contains("Cabling loop on the secondary path"));
}

TEST_F(TraversalTest, SecondaryPathWalkToAMissingEnclosure) {
    auto a = add_unit(9, A);
    a->widePorts[0] = WIDE_PORT_INFO{2, C, 2, 1, 1};
    EXPECT_EQ(talv::chain::secondary_path_end(a, list_), 0u);
    EXPECT_TRUE(log_contains("Error unique(5000000000000c00) != 0, must have next enclosure, but not found."));
}

TEST_F(TraversalTest, SecondaryPathLookupArguments) {
    auto h = add_pseudo_head(15, H, 4), a = add_unit(9, A);
    cable(h, 1, a, 1);
    EXPECT_EQ(TALVEnclosureMpSecondaryPathLastUniqueGet(list_, nullptr), 0u);
    EXPECT_EQ(TALVEnclosureMpSecondaryPathLastUniqueGet(nullptr, list_), 0u);
    EXPECT_TRUE(log_contains("Error parameter for pEncHostHead."));
    EXPECT_EQ(TALVEnclosureMpSecondaryPathLastUniqueGet(list_->next, list_), 0u);
    EXPECT_TRUE(log_contains("Error! pEncHostHead is not host."));
    // Catalogued adapters all carry the primary path: no secondary path end.
    EXPECT_EQ(TALVEnclosureMpSecondaryPathLastUniqueGet(list_, list_), 0u);
}

}  // namespace
