// Looking records up in a list: by identity, the head unit, by disk.
#include <string>

#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// Checks the three ways of finding a record in a list: by identity, by being the internal unit and
// by disk. The fixture links four stack nodes whose records hold deliberate traps, namely a node
// without a record, empty slots, a repeated identity, a repeated disk and a second internal
// record, so the first match in list order has to win. The outcomes differ in what happens to the
// out pointer: a search that finds nothing sets it to null, while a refused call leaves it alone.
// This sentinel shows whether the last error was touched.
constexpr int kUntouchedError = 0x7E57;

// A list of stack records: an empty node first, then three records.
class LookupTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // a: expansion unit, disks 11 and 12
        a.unique = 0x500a;
        a.diskMax = 3;
        a.diskIds = a_disks;
        // head: internal, disk 21, cache disk 31
        head.unique = 0x500b;
        head.isInternal = 1;
        head.diskMax = 2;
        head.diskIds = head_disks;
        head.cacheMax = 2;
        head.cacheIds = head_cache;
        // b: same identity as a (a later duplicate), disk 12 again, a second internal record
        b.unique = 0x500a;
        b.isInternal = 1;
        b.diskMax = 1;
        b.diskIds = b_disks;
        // The first node keeps its null record, so each search starting there has to step over it
        // before reading any fields.
        nodes[0].next = &nodes[1];
        nodes[1] = {&a, &nodes[2], 0, 0};
        nodes[2] = {&head, &nodes[3], 0, 0};
        nodes[3] = {&b, nullptr, 0, 0};
    }

    // The empty slot lies between two disks, so a search that stopped at the first 0 would miss
    // disk 12 here and find it only in b.
    int a_disks[3] = {11, 0, 12};
    int head_disks[2] = {0, 21};
    int head_cache[2] = {0, 31};
    int b_disks[1] = {12};
    ENCLOSURE_INFO a{}, head{}, b{};
    ENCLOSURE_LIST nodes[4] = {};
    // Its address is loaded into the out pointer before a lookup, which tells "set to null" apart
    // from "not written".
    ENCLOSURE_INFO stale{};
};

TEST_F(LookupTest, ByIdentity) {
    struct Case {
        const char *what;
        uint64_t unique;
        const ENCLOSURE_INFO *expected;
    };
    const Case cases[] = {
        {"the first record with it", 0x500a, &a},
        {"another", 0x500b, &head},
        {"none: not an error", 0x5999, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ENCLOSURE_INFO *found = &stale;
        // An identity that nobody has still gives 0, so callers must test the pointer and not just
        // the return value.
        EXPECT_EQ(TALVEnclosureGet(&nodes[0], &found, c.unique), 0);
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(LookupTest, HeadUnit) {
    ENCLOSURE_INFO *found = &stale;
    EXPECT_EQ(TALVEnclosureGetInternal(&nodes[0], &found), 0);
    EXPECT_EQ(found, &head);
    found = &stale;
    EXPECT_EQ(TALVEnclosureGetInternal(&nodes[1], &found), 0) << "from any node on";
    EXPECT_EQ(found, &head);
    found = &stale;
    // Cutting b off is needed as well as clearing the flag below: b is internal too and would
    // otherwise be found. What remains is the empty node, a, and a head no longer marked internal.
    nodes[2].next = nullptr;
    head.isInternal = 0;
    EXPECT_EQ(TALVEnclosureGetInternal(&nodes[0], &found), 0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(LookupTest, ByDisk) {
    struct Case {
        const char *what;
        int diskId;
        int rc;
        const ENCLOSURE_INFO *expected;
    };
    const Case cases[] = {
        {"a disk slot", 11, 0, &a},
        {"the first record holding it", 12, 0, &a},
        {"a disk slot of the head", 21, 0, &head},
        {"a cache slot", 31, 0, &head},
        {"no record holds it", 99, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the empty-log check below covers this lookup alone.
        clear_log();
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        ENCLOSURE_INFO *found = &stale;
        // Disk 99 gives -1, unlike an unknown identity, which gives 0. Even so it sets no error
        // and logs nothing; the return value and the null pointer are the only signs.
        EXPECT_EQ(TALVEnclosureGetByDiskId(&nodes[0], &found, c.diskId), c.rc);
        EXPECT_EQ(found, c.expected);
        EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
        EXPECT_EQ(log_text(), "");
    }
}

TEST_F(LookupTest, BadParameters) {
    struct Case {
        const char *what;
        int (*call)(ENCLOSURE_LIST *, ENCLOSURE_INFO **);
    };
    // Identity 0 is refused because it is what a freshly built record holds before enumeration
    // fills it in, so it identifies nothing.
    const Case cases[] = {
        {"identity without a list",
         [](ENCLOSURE_LIST *, ENCLOSURE_INFO **out) { return TALVEnclosureGet(nullptr, out, 0x500a); }},
        {"identity without out",
         [](ENCLOSURE_LIST *l, ENCLOSURE_INFO **) { return TALVEnclosureGet(l, nullptr, 0x500a); }},
        {"identity 0", [](ENCLOSURE_LIST *l, ENCLOSURE_INFO **out) { return TALVEnclosureGet(l, out, 0); }},
        {"head without a list",
         [](ENCLOSURE_LIST *, ENCLOSURE_INFO **out) { return TALVEnclosureGetInternal(nullptr, out); }},
        {"head without out", [](ENCLOSURE_LIST *l, ENCLOSURE_INFO **) { return TALVEnclosureGetInternal(l, nullptr); }},
        {"disk without a list",
         [](ENCLOSURE_LIST *, ENCLOSURE_INFO **out) { return TALVEnclosureGetByDiskId(nullptr, out, 11); }},
        {"disk without out",
         [](ENCLOSURE_LIST *l, ENCLOSURE_INFO **) { return TALVEnclosureGetByDiskId(l, nullptr, 11); }},
        // Empty slots hold 0: disk 0 must never match them.
        {"disk 0", [](ENCLOSURE_LIST *l, ENCLOSURE_INFO **out) { return TALVEnclosureGetByDiskId(l, out, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        ENCLOSURE_INFO *found = &stale;
        EXPECT_EQ(c.call(&nodes[0], &found), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        // Arguments are checked before the out pointer is cleared, so the caller's old value
        // survives a refusal.
        EXPECT_EQ(found, &stale) << "out written on a refused lookup";
    }
}

}  // namespace
