// Enclosure list nodes: building, appending, removing, freeing.
#include <stdlib.h>

#include <string>
#include <vector>

#include "oom.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// Exercises the life of enclosure list nodes: creation, linking, unlinking and release. Linking
// and unlinking are tested on stack nodes, since those calls only change pointers, while the
// release tests build heap nodes and measure what remains allocated. Add and remove report bad
// arguments through the log and leave the last error alone, so tests preload this sentinel and
// expect it to survive; init sets the error itself. Freeing has two modes, piece by piece for
// ordinary lists and as one block for serialized ones.
constexpr int kUntouchedError = 0x7E57;

class ListTest : public talvtest::RootedTest {};

// Returns the node addresses in list order, so comparisons check identity and not content. The
// limit of 100 ends the walk if faulty linking has made a cycle, turning an endless loop into a
// failed comparison.
std::vector<ENCLOSURE_LIST *> walk(ENCLOSURE_LIST *head) {
    std::vector<ENCLOSURE_LIST *> nodes;
    for (; head != nullptr && nodes.size() < 100; head = head->next) nodes.push_back(head);
    return nodes;
}

TEST_F(ListTest, InitGivesAnEmptyNode) {
    ENCLOSURE_LIST *node = nullptr;
    ASSERT_EQ(TALVEnclosureListInit(&node), 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->info, nullptr);
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->notReady, 0);
    EXPECT_EQ(node->isSerialized, 0);
    TALVEnclosureListFree(node);

    EXPECT_EQ(TALVEnclosureListInit(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ListTest, InitOutOfMemory) {
    // Only the address of this stack node matters: finding it in the out pointer after a failure
    // shows that nothing was written there.
    ENCLOSURE_LIST marker{};
    ENCLOSURE_LIST *node = nullptr;
    talvtest::run_out_of_memory({
        .call =
            [&] {
                // Set inside the callback so that each run starts from the marker and not from an
                // earlier result.
                node = &marker;
                return TALVEnclosureListInit(&node);
            },
        .failed =
            [&](long, int rc) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
                EXPECT_EQ(node, &marker);
            },
        .succeeded = [&](int) { TALVEnclosureListFree(node); },
    });
}

TEST_F(ListTest, AddAppendsBehindTheLastNodeWithWhatItCarries) {
    ENCLOSURE_LIST a{}, b{}, c{}, d{};
    ENCLOSURE_LIST *head = nullptr;
    // Adding to an empty list changes the caller's head pointer, which is why its address is
    // passed.
    ASSERT_EQ(TALVEnclosureListAdd(&head, &a), 0);
    EXPECT_EQ(head, &a);
    ASSERT_EQ(TALVEnclosureListAdd(&head, &b), 0);
    // c carries d behind it: both are appended.
    c.next = &d;
    ASSERT_EQ(TALVEnclosureListAdd(&head, &c), 0);
    EXPECT_EQ(head, &a);
    EXPECT_EQ(walk(head), (std::vector<ENCLOSURE_LIST *>{&a, &b, &c, &d}));
}

TEST_F(ListTest, AddWithSomethingMissingOnlyLogs) {
    ENCLOSURE_LIST a{};
    ENCLOSURE_LIST *head = nullptr;
    TLIBCErrSetEx(kUntouchedError, "test", 1);
    EXPECT_EQ(TALVEnclosureListAdd(nullptr, &a), -1);
    EXPECT_EQ(TALVEnclosureListAdd(&head, nullptr), -1);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
    std::string log = log_text();
    size_t first = log.find("enclosure_list_add:");
    ASSERT_NE(first, std::string::npos) << log;
    // The search restarts one character after the first hit, so it succeeds only if the second
    // refusal logged its own entry.
    EXPECT_NE(log.find("enclosure_list_add:", first + 1), std::string::npos) << "one line per refusal";
    EXPECT_TRUE(log_contains(" Error parameter for TALVEnclosureListAdd()\n")) << log;
}

TEST_F(ListTest, RemoveUnlinksWithoutFreeing) {
    struct Case {
        const char *what;
        int remove;  // index of the node to remove, -1 for a node outside the list
        std::vector<int> left;
    };
    const Case cases[] = {
        {"the head", 0, {1, 2}},
        {"a middle node", 1, {0, 2}},
        {"the last node", 2, {0, 1}},
        {"a node that is not in the list", -1, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because a removal changes the links.
        ENCLOSURE_LIST nodes[3] = {};
        ENCLOSURE_LIST outsider{};
        ENCLOSURE_LIST outsider_next{};
        // Giving the outsider a successor makes it visible if its link were cleared although it
        // was never found in the list.
        outsider.next = &outsider_next;
        nodes[0].next = &nodes[1];
        nodes[1].next = &nodes[2];
        ENCLOSURE_LIST *head = &nodes[0];
        ENCLOSURE_LIST *victim = c.remove >= 0 ? &nodes[c.remove] : &outsider;
        // Zero is expected for the outsider too: not finding the node in a non-empty list is no
        // failure.
        EXPECT_EQ(TALVEnclosureListRemove(&head, victim), 0);
        std::vector<ENCLOSURE_LIST *> expected;
        // Removing index 1, for example, leaves {0, 2}, so the walk must give the addresses of
        // nodes 0 and 2 in that order.
        for (int i : c.left) expected.push_back(&nodes[i]);
        EXPECT_EQ(walk(head), expected);
        if (c.remove >= 0) {
            // The link is cleared, so a removed node no longer leads into the list; freeing it
            // later as a list of its own cannot take the remaining nodes with it.
            EXPECT_EQ(victim->next, nullptr);
        } else {
            EXPECT_EQ(outsider.next, &outsider_next) << "a non-member is left as it was";
        }
    }
}

TEST_F(ListTest, RemoveWithSomethingMissingOnlyLogs) {
    ENCLOSURE_LIST a{};
    ENCLOSURE_LIST *head = &a;
    ENCLOSURE_LIST *empty = nullptr;
    TLIBCErrSetEx(kUntouchedError, "test", 1);
    EXPECT_EQ(TALVEnclosureListRemove(nullptr, &a), -1);
    // An empty list is refused, whereas a node missing from a non-empty list gives 0.
    EXPECT_EQ(TALVEnclosureListRemove(&empty, &a), -1);
    EXPECT_EQ(TALVEnclosureListRemove(&head, nullptr), -1);
    EXPECT_EQ(head, &a);
    EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
    EXPECT_TRUE(log_contains("enclosure_list_remove:")) << log_text();
    EXPECT_TRUE(log_contains(" Error parameter for TALVEnclosureListRemove()\n")) << log_text();
}

TEST_F(ListTest, FreeReleasesEveryNodeAndRecord) {
    long left = talvtest::heap_left_behind([] {
        ENCLOSURE_LIST *head = nullptr;
        for (int modelId : {1, 3, 14}) {
            ENCLOSURE_LIST *node = nullptr;
            TALVEnclosureListInit(&node);
            // The record is built directly into the node, which makes the node its owner; freeing
            // the list must release both.
            TALVEnclosureInfoInit(&node->info, modelId);
            TALVEnclosureListAdd(&head, node);
        }
        ENCLOSURE_LIST *empty = nullptr;  // a node without a record
        TALVEnclosureListInit(&empty);
        TALVEnclosureListAdd(&head, empty);
        TALVEnclosureListFree(head);
    });
    EXPECT_EQ(left, 0);
    TALVEnclosureListFree(nullptr);
}

TEST_F(ListTest, ASerializedListIsFreedAsOneBlock) {
    // Two nodes and their records in one block, linked inside it; freeing any inner piece on its
    // own would abort the test.
    struct Block {
        // The first member shares its address with the block, so freeing through node1 can hand
        // back the whole allocation. Moving another member in front of it would break that.
        ENCLOSURE_LIST node1;
        ENCLOSURE_INFO info1;
        int diskIds1[2];
        ENCLOSURE_LIST node2;
        ENCLOSURE_INFO info2;
    };
    long left = talvtest::heap_left_behind([] {
        auto *block = static_cast<Block *>(calloc(1, sizeof(Block)));
        block->node1 = {&block->info1, &block->node2, 0, 1};
        block->node2 = {&block->info2, nullptr, 0, 1};
        block->info1.isSerialized = 1;
        block->info1.diskMax = 2;
        block->info1.diskIds = block->diskIds1;
        block->info2.isSerialized = 1;
        // Only the first node is passed; the second node and both records must go with the block
        // and not be freed separately.
        TALVEnclosureListFree(&block->node1);
    });
    EXPECT_EQ(left, 0);
}

}  // namespace
