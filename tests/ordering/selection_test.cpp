// Which ordering a head model selects, and the enumeration road's own failures.
#include <stdlib.h>

#include <map>

#include "records.h"

namespace {

using talvtest::ChainTest;

// These tests check which sort function the head of an enclosure list leads to, and what
// enumeration hands back when no enclosure is there. A list is built by hand or with add_unit(),
// the library is called, and the returned pointer is compared together with the logged text. The
// log collects across calls, so a test that needs a message to be absent clears it first.
class SelectionTest : public ChainTest {};

TEST_F(SelectionTest, HeadModelSelectsTheOrdering) {
    const std::map<int, TALV_ENCLOSURE_LIST_SORT_FUNC> table = {
        {1, TALVEnclosureListSortDualLink},  {4, TALVEnclosureListSortDualLink},  {8, TALVEnclosureListSortDualLink},
        {12, TALVEnclosureListSortDualLink}, {13, TALVEnclosureListSortDualLink}, {14, TALVEnclosureListSortDualLink},
        {15, TALVEnclosureListSortDualLink}, {16, TALVEnclosureListSortDualLink}, {18, TALVEnclosureListSortDualLink},
        {19, TALVEnclosureListSortDualLink}, {20, TALVEnclosureListSortDualLink}, {21, TALVEnclosureListSortDualLink},
        {22, TALVEnclosureListSortDualLink}, {23, TALVEnclosureListSortDualLink}, {27, TALVEnclosureListSortDualLink},
        {3, TALVEnclosureListSortMarrowfen}, {7, TALVEnclosureListSortMarrowfen}, {5, TALVEnclosureListSortDualChain},
    };
    // The range goes past both ends of the table and through its gaps: -1, 2, 17 and 30 have no
    // row and must give a null function.
    for (int model = -1; model <= 30; ++model) {
        SCOPED_TRACE("head model " + std::to_string(model));
        // A bare head record: ids without a catalogue row are heads too in a list built elsewhere.
        auto *rec = static_cast<ENCLOSURE_INFO *>(calloc(1, sizeof(ENCLOSURE_INFO)));
        rec->isInternal = 1;
        rec->modelId = model;
        ENCLOSURE_LIST *node = nullptr;
        ASSERT_EQ(TALVEnclosureListInit(&node), 0);
        node->info = rec;
        // log_contains() looks for a piece of text, and the message for model 10 also contains the
        // one for model 1, so each round starts from an empty log.
        clear_log();
        auto it = table.find(model);
        EXPECT_EQ(TALVEnclosureListSortFunctionGet(node), it == table.end() ? nullptr : it->second);
        // The message must appear exactly when no ordering is found, so a known model must not log
        // it.
        EXPECT_EQ(log_contains("Unknown model id as head " + std::to_string(model)), it == table.end());
        TALVEnclosureListFree(node);
    }
}

TEST_F(SelectionTest, NoHead) {
    add_unit(9, 0xa00);
    EXPECT_EQ(TALVEnclosureListSortFunctionGet(list_), nullptr);
    EXPECT_TRUE(log_contains("enclosure_list_sort_func_get:"));
    EXPECT_TRUE(log_contains("Can not find enclosure list's head"));
    EXPECT_EQ(TALVEnclosureListSortFunctionGet(nullptr), nullptr);
}

TEST_F(SelectionTest, EnumerationFailuresLeaveAnEmptyList) {
    // An arbitrary start value: the last check finds it again only if no call wrote the flag.
    int flag = 7;
    EXPECT_EQ(TALVEnclosureEnumByValidLink(nullptr, &flag), -1);
    // A non-null junk pointer, so that a null afterwards proves the call wrote it. It must not be
    // followed.
    ENCLOSURE_LIST *out = reinterpret_cast<ENCLOSURE_LIST *>(0x1);
    EXPECT_EQ(TALVEnclosureEnumByValidLink(&out, nullptr), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log_contains("Error parameter for TALVEnclosureEnumByValidLink()."));

    // A single-controller appliance without any enclosure: enumeration fails.
    out = reinterpret_cast<ENCLOSURE_LIST *>(0x1);
    EXPECT_EQ(TALVEnclosureEnumByValidLink(&out, &flag), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log_contains("enclosure_enum_by_valid_link:"));
    EXPECT_TRUE(log_contains("Fail to TALVEnclosureListEnum()."));

    // A two-controller appliance without any enclosure: nothing to order, the flag untouched.
    write_file("/etc.defaults/talvinfo.conf", "sas_enclosure_max=\"8\"\nsupport_dual_head=\"yes\"\n");
    out = reinterpret_cast<ENCLOSURE_LIST *>(0x1);
    EXPECT_EQ(TALVEnclosureEnumByValidLink(&out, &flag), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(flag, 7);
}

}  // namespace
