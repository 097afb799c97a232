// Merging the path records of multipath enclosures, on lists put together by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// Builds enclosure lists in memory, merges them with TALVEnclosureMultipathEnclosureMerge and
// checks which records, roles, paths and disks come out. SetUp writes the hardware version and the
// board names of hosts 2 and 3 under the test's root, and each test adds the holder and daemon
// entries it needs. Records go into list_ through add(); the merge gets the address of list_ and
// may change the list, so tests read the result back with records(). TearDown frees whatever list_
// holds by then.
class MultipathMergeTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // A two-adapter head: both boards are catalogued on this appliance.
        write_file("/proc/sys/kernel/talv_hw_version", "U16\n");
        board(2, "TALVK16-12i4e_2");
        board(3, "TALVK16-12i4e_1");
    }
    void TearDown() override {
        TALVEnclosureListFree(list_);
        RootedTest::TearDown();
    }
    void board(int host, const std::string &name) const {
        write_file("/sys/class/scsi_host/host" + std::to_string(host) + "/board_name", name + "\n");
    }
    // The multipath device sasM standing on the native path nSasN.
    void holder(int native, int multipath) const {
        // The file stays empty because its name carries the answer: holder(7, 12) creates
        // /sys/block/nSas7/holders/sas12, which turns disk 7 into disk 12 in a merged record.
        write_file("/sys/block/nSas" + std::to_string(native) + "/holders/sas" + std::to_string(multipath), "");
    }
    void multipathd_running() const { make_link("/sbin/multipathd", "/proc/4242/exe"); }

    // Appends a record of that model, identity and host, with disks in slot order and one expander.
    ENCLOSURE_INFO *add(int modelId, unsigned long long unique, int hostId, const std::vector<int> &disks = {}) {
        ENCLOSURE_INFO *rec = nullptr;
        EXPECT_EQ(TALVEnclosureInfoInit(&rec, modelId), 0);
        if (rec == nullptr) return nullptr;
        rec->unique = unique;
        rec->hostId = hostId;
        // Index i is slot i + 1 and 0 means an empty slot, so {7, 0, 9} fills slots 1 and 3. IDs
        // beyond diskMax are dropped.
        for (size_t i = 0; i < disks.size() && static_cast<int>(i) < rec->diskMax; ++i) rec->diskIds[i] = disks[i];
        if (rec->isInternal == 0) {
            // Zeroed memory leaves next null, so this single entry also ends the expander list.
            auto *e = static_cast<EXPANDER_INFO *>(calloc(1, sizeof(EXPANDER_INFO)));
            e->isMaster = 1;
            e->sasAddress = unique;
            snprintf(e->name, sizeof e->name, "expander-%d:0", hostId);
            rec->expanderInfoList = e;
            // Each port gets a different nonzero value (0x100, 0x101, ...), so a copy that lost or
            // shifted the ports would show.
            for (int p = 0; p < rec->widePortNumber; ++p) rec->widePorts[p].targetUnique = 0x100 + p;
        }
        ENCLOSURE_LIST *node = nullptr;
        EXPECT_EQ(TALVEnclosureListInit(&node), 0);
        // From here the record is reached and freed through the list; the pointer returned to the
        // test is only borrowed.
        node->info = rec;
        EXPECT_EQ(TALVEnclosureListAdd(&list_, node), 0);
        return rec;
    }
    std::vector<ENCLOSURE_INFO *> records() const {
        std::vector<ENCLOSURE_INFO *> out;
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) out.push_back(n->info);
        return out;
    }
    static std::vector<int> slots(const ENCLOSURE_INFO *rec) { return {rec->diskIds, rec->diskIds + rec->diskMax}; }

    ENCLOSURE_LIST *list_ = nullptr;
};

// Four records go in and three come out: the head, one record for both 0xA0 paths, and one for
// 0xB0, which is wrapped as merged although it has a single path.
TEST_F(MultipathMergeTest, PathRecordsOfOneEnclosureBecomeOneMergedRecord) {
    multipathd_running();
    holder(7, 12);
    holder(8, 13);
    holder(21, 30);
    ENCLOSURE_INFO *head = add(16, 0x5000, 0);
    ENCLOSURE_INFO *a = add(11, 0xA0, 2, {7, 0, 9});
    ENCLOSURE_INFO *lone = add(11, 0xB0, 2, {21});
    ENCLOSURE_INFO *b = add(11, 0xA0, 3, {7, 8, 0});

    ASSERT_EQ(TALVEnclosureMultipathEnclosureMerge(&list_), 0) << log_text();
    auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0], head);
    EXPECT_EQ(head->multipathRole, SINGLE_PATH);

    const ENCLOSURE_INFO *pair = recs[1];
    EXPECT_EQ(pair->multipathRole, MULTIPATH_MERGED);
    EXPECT_EQ(pair->unique, 0xA0u);
    EXPECT_EQ(pair->pathCount, 2);
    EXPECT_EQ(pair->pathInfo[0], a);
    EXPECT_EQ(pair->pathInfo[1], b);
    EXPECT_EQ(a->multipathRole, PRIMARY_PATH);
    EXPECT_EQ(b->multipathRole, SECONDARY_PATH);
    // Slot 1 from the primary path, slot 2 only on the secondary, slot 3's disk has no holder.
    std::vector<int> want(12, 0);
    // nSas7 is held by sas12 and nSas8 by sas13; the merged slots carry the holders' numbers, not
    // those of the native disks.
    want[0] = 12;
    want[1] = 13;
    EXPECT_EQ(slots(pair), want);
    EXPECT_TRUE(log_contains("Holder path is not existed: /sys/block/nSas9/holders/")) << log_text();
    // Own copies of the source's lists and ports.
    ASSERT_NE(pair->expanderInfoList, nullptr);
    EXPECT_NE(pair->expanderInfoList, a->expanderInfoList);
    EXPECT_STREQ(pair->expanderInfoList->name, a->expanderInfoList->name);
    ASSERT_NE(pair->widePorts, a->widePorts);
    EXPECT_EQ(pair->widePorts[1].targetUnique, a->widePorts[1].targetUnique);
    // The merged record takes host 2 from the primary path, not host 3 from the secondary.
    EXPECT_EQ(pair->hostId, a->hostId);

    const ENCLOSURE_INFO *single = recs[2];
    EXPECT_EQ(single->multipathRole, MULTIPATH_MERGED);
    EXPECT_EQ(single->pathCount, 1);
    EXPECT_EQ(single->pathInfo[0], lone);
    EXPECT_EQ(single->pathInfo[1], nullptr);
    EXPECT_EQ(lone->multipathRole, PRIMARY_PATH);
    EXPECT_EQ(single->diskIds[0], 30);
}

// The holder of nSas7 exists, but no multipathd process does, so the merge succeeds with twelve
// empty slots while the path records keep their native disks.
TEST_F(MultipathMergeTest, WithoutTheMultipathDaemonMergedRecordsListNoDisks) {
    holder(7, 12);
    add(16, 0x5000, 0);
    add(11, 0xA0, 2, {7, 7, 7});
    add(11, 0xA0, 3, {7, 7, 7});
    ASSERT_EQ(TALVEnclosureMultipathEnclosureMerge(&list_), 0) << log_text();
    auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(slots(recs[1]), std::vector<int>(12, 0));
    EXPECT_EQ(recs[1]->pathInfo[0]->diskIds[0], 7);
}

TEST_F(MultipathMergeTest, ListsItCannotMerge) {
    struct Case {
        const char *what;
        bool withHead;
        int hostId;  // of the one expansion record
        const char *line;
    };
    // Host 2 has a board name, so only the missing head can fail the first case; host 5 has none,
    // which fails the second.
    const Case cases[] = {
        {"no head unit", false, 2, "Failed to find multiapth enclosure info head"},
        {"adapter without an HBA id", true, 5, "Failed to get model id: host5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a line logged by the previous case could satisfy the check.
        clear_log();
        TALVEnclosureListFree(list_);
        // The free gets the pointer by value, so list_ must be reset before add() appends to it
        // again.
        list_ = nullptr;
        if (c.withHead) add(16, 0x5000, 0);
        ENCLOSURE_INFO *rec = add(11, 0xA0, c.hostId);
        EXPECT_EQ(TALVEnclosureMultipathEnclosureMerge(&list_), -1);
        EXPECT_TRUE(log_contains(c.line)) << log_text();
        // Nothing replaced.
        EXPECT_EQ(records().back(), rec);
        EXPECT_EQ(rec->multipathRole, SINGLE_PATH);
    }
    // The log was last cleared at the start of the second case, so this line belongs to the
    // adapter failure.
    EXPECT_TRUE(log_contains("Failed to check multiapth enclosure info"));
}

// A head without expansion units is a valid list with nothing to merge, unlike an expansion unit
// without a head.
TEST_F(MultipathMergeTest, HeadUnitAloneStaysAsItIs) {
    ENCLOSURE_INFO *head = add(16, 0x5000, 0);
    ASSERT_EQ(TALVEnclosureMultipathEnclosureMerge(&list_), 0);
    EXPECT_EQ(records(), std::vector<ENCLOSURE_INFO *>{head});
    EXPECT_EQ(head->multipathRole, SINGLE_PATH);
}

TEST_F(MultipathMergeTest, MissingListIsABadParameter) {
    ENCLOSURE_LIST *empty = nullptr;
    // Covers both a null argument and a valid pointer to an empty list.
    for (ENCLOSURE_LIST **arg : {static_cast<ENCLOSURE_LIST **>(nullptr), &empty}) {
        // Clears the error state so that the code checked below must come from this call.
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosureMultipathEnclosureMerge(arg), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_TRUE(log_contains("Invaild Argument ((((void *)0) != ppEncList))=[0]"));
    EXPECT_TRUE(log_contains("Invaild Argument ((NULL != *ppEncList))=[0]"));
    EXPECT_EQ(TALVEnclosureMultipathPrimaryCheck(nullptr), -1);
}

}  // namespace
