// Reading enclosure IDs: from the mapping file by the record's handler device, and from the
// serialized block a record was read from.
#include <string.h>

#include <string>
#include <vector>

#include "../discovery/log_match.h"
#include "records.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using discoverytest::has_line;
using talvtest::make_enclosure;

constexpr const char kMapping[] = TALV_PATH_ID_MAPPING;
constexpr const char kOther[] = "/run/talvsas/other_mapping";

// Gives each test four entries: sg3 and sg4 share ID 2, sg7 has 5, and sg9 holds text that is no
// number. sg8 has no line, which makes it the node for the missing-entry cases. The tests preset
// id to -7, a value no case expects to be written, so an untouched out parameter can be told from
// a written one.
class IdGetTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        write_file(kMapping, "/dev/sg3=\"2\"\n/dev/sg4=\"2\"\n/dev/sg7=\"5\"\n/dev/sg9=\"junk\"\n");
    }
};

TEST_F(IdGetTest, HeadUnitIsZeroWithoutAnyMappingFile) {
    ::remove(path(kMapping).c_str());
    // The head unit's expander would have an entry if it were looked up.
    talvtest::InfoPtr head = make_enclosure(4, 0x5001, {{1, "sg3", "expander-1:0"}});
    ASSERT_TRUE(head);
    // With the mapping file gone a lookup could only fail, so the 0 expected below rests on this
    // flag being set in the record.
    ASSERT_EQ(head->isInternal, 1);
    int id = -7;
    EXPECT_EQ(TALVEnclosureIdGet(head.get(), &id), 0);
    EXPECT_EQ(id, 0);
    // Without this reset the 0 left by the first call would hide a second call that wrote nothing.
    id = -7;
    EXPECT_EQ(TALVEnclosureIdGetByPath(head.get(), &id, "/run/talvsas/none"), 0);
    EXPECT_EQ(id, 0);
}

TEST_F(IdGetTest, ExpansionUnitReadsTheEntryOfItsFirstMasterExpander) {
    struct Case {
        const char *what;
        std::vector<talvtest::Expander> expanders;
        int rc;
        int id;  // -7: left alone
    };
    const std::vector<Case> cases = {
        {"one master", {{1, "sg7", "expander-6:0"}}, 0, 5},
        {"a slave ahead of the master is not the handler",
         {{0, "sg3", "expander-6:1"}, {1, "sg7", "expander-6:0"}},
         0,
         5},
        {"of two masters the first", {{1, "sg4", "expander-6:0"}, {1, "sg7", "expander-7:0"}}, 0, 2},
        {"no entry for the node", {{1, "sg8", "expander-6:0"}}, -1, -7},
        {"a value that is no number", {{1, "sg9", "expander-6:0"}}, -1, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::InfoPtr rec = make_enclosure(2, 0, {});
        ASSERT_TRUE(rec);
        talvtest::append_expanders(rec.get(), c.expanders);
        int id = -7;
        EXPECT_EQ(TALVEnclosureIdGet(rec.get(), &id), c.rc);
        EXPECT_EQ(id, c.id);
    }
    EXPECT_TRUE(has_line(log_text(), "enclosure_id_get",
                         "TALVSAS: bad enclosure id \"junk\" of /dev/sg9 in /run/talvsas/sas_enclosure_id_mapping"))
        << log_text();
}

TEST_F(IdGetTest, MissingEntryIsQuietMissingFileIsLogged) {
    talvtest::InfoPtr rec = make_enclosure(2, 0x5002, {{1, "sg8", "expander-6:0"}});
    ASSERT_TRUE(rec);
    TLIBCErrSetEx(0x1234, "test", 1);
    int id = -7;
    EXPECT_EQ(TALVEnclosureIdGetByPath(rec.get(), &id, kMapping), -1);
    EXPECT_EQ(id, -7);
    EXPECT_EQ(TLIBCErrGet(), 0x1234);
    EXPECT_EQ(log_text(), "");

    EXPECT_EQ(TALVEnclosureIdGetByPath(rec.get(), &id, kOther), -1);
    EXPECT_EQ(id, -7);
    EXPECT_NE(log_text().find("enclosure_id_get:"), std::string::npos) << log_text();
    EXPECT_NE(
        log_text().find(" TLIBCFileGetKeyValue() failed. file:/run/talvsas/other_mapping, dev node:/dev/sg8[0x0400 "),
        std::string::npos)
        << log_text();

    // The same entry read from the file named.
    write_file(kOther, "/dev/sg8=\"11\"\n");
    EXPECT_EQ(TALVEnclosureIdGetByPath(rec.get(), &id, kOther), 0);
    EXPECT_EQ(id, 11);
}

TEST_F(IdGetTest, EnclosureWithoutMasterExpanderHasNoId) {
    for (bool slaveOnly : {false, true}) {
        SCOPED_TRACE(slaveOnly ? "only a slave expander" : "no expander");
        clear_log();
        talvtest::InfoPtr rec =
            slaveOnly ? make_enclosure(2, 0x5003, {{0, "sg3", "expander-6:1"}}) : make_enclosure(2, 0x5003, {});
        ASSERT_TRUE(rec);
        int id = -7;
        EXPECT_EQ(TALVEnclosureIdGet(rec.get(), &id), -1);
        EXPECT_EQ(id, -7);
        EXPECT_NE(log_text().find("enclosure_id_get:"), std::string::npos) << log_text();
        EXPECT_NE(log_text().find(" TALVEnclosureHandlerSelect() failed. [0x"), std::string::npos) << log_text();
    }
}

TEST_F(IdGetTest, NullArgumentsAreBadParameters) {
    talvtest::InfoPtr rec = make_enclosure(2, 0x5004, {{1, "sg3", "expander-6:0"}});
    ASSERT_TRUE(rec);
    int id = -7;
    struct Case {
        const char *what;
        int rc;
    };
    // The calls run while this table is being built; the loop below only compares the stored
    // return codes.
    const std::vector<Case> cases = {
        {"get: no record", TALVEnclosureIdGet(nullptr, &id)},
        {"get: no ID out", TALVEnclosureIdGet(rec.get(), nullptr)},
        {"by path: no record", TALVEnclosureIdGetByPath(nullptr, &id, kMapping)},
        {"by path: no ID out", TALVEnclosureIdGetByPath(rec.get(), nullptr, kMapping)},
        {"by path: no file", TALVEnclosureIdGetByPath(rec.get(), &id, nullptr)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, -1);
    }
    // Checked once after all five calls, so it shows the code left by the latest call that set
    // one. The id check covers the three calls that were given a valid out parameter.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(id, -7);
}

// A node block of a serialized list as the block format lays it out, built by hand: the record
// image, its arrays, host adapter and expander images, then the ID.
struct Block {
    // The record's pointers lead back into this same buffer. Moving a Block keeps them valid, but
    // copying it or growing the vector would leave them pointing at the old storage.
    std::vector<unsigned char> bytes;
    ENCLOSURE_INFO *record() { return reinterpret_cast<ENCLOSURE_INFO *>(bytes.data()); }
};

Block serialized_record(int diskMax, int cacheMax, int ports, int hbas, int expanders, int id) {
    // Offset of the ID behind all the images. For 12 disks, 2 ports and 2 expanders: 224 + 48 + 64
    // + 384 = 720.
    const size_t idAt = 224 + 4 * static_cast<size_t>(diskMax + cacheMax) + 32 * static_cast<size_t>(ports) +
                        96 * static_cast<size_t>(hbas) + 192 * static_cast<size_t>(expanders);
    Block b;
    // The filler is not zero, so a read at a wrong offset that lands on unwritten bytes cannot
    // pass for an ID of 0.
    b.bytes.assign(idAt + 4, 0xee);
    ENCLOSURE_INFO rec{};
    rec.modelId = 2;
    rec.diskMax = diskMax;
    rec.cacheMax = cacheMax;
    rec.widePortNumber = ports;
    rec.isSerialized = 1;
    unsigned char *base = b.bytes.data();
    size_t at = 224;
    // An array with a count of 0 keeps a null pointer rather than the address of whatever section
    // comes next.
    if (diskMax > 0) rec.diskIds = reinterpret_cast<int *>(base + at);
    at += 4 * static_cast<size_t>(diskMax);
    if (cacheMax > 0) rec.cacheIds = reinterpret_cast<int *>(base + at);
    at += 4 * static_cast<size_t>(cacheMax);
    if (ports > 0) rec.widePorts = reinterpret_cast<WIDE_PORT_INFO *>(base + at);
    at += 32 * static_cast<size_t>(ports);
    for (int i = 0; i < hbas; ++i, at += 96) {
        HBA_INFO h{};
        h.hostId = i;
        // Links each image to the place where the next one will be copied; the last keeps the null
        // from its initialization.
        if (i + 1 < hbas) h.next = reinterpret_cast<HBA_INFO *>(base + at + 96);
        if (i == 0) rec.HBAInfoList = reinterpret_cast<HBA_INFO *>(base + at);
        memcpy(base + at, &h, sizeof h);
    }
    for (int i = 0; i < expanders; ++i, at += 192) {
        EXPANDER_INFO e{};
        // Every expander is a master, so sg3 becomes the handler once a test clears isSerialized.
        e.isMaster = 1;
        snprintf(e.devNode, sizeof e.devNode, "sg%d", 3 + i);
        if (i + 1 < expanders) e.next = reinterpret_cast<EXPANDER_INFO *>(base + at + 192);
        if (i == 0) rec.expanderInfoList = reinterpret_cast<EXPANDER_INFO *>(base + at);
        memcpy(base + at, &e, sizeof e);
    }
    // The record goes in last because the loops above are what set its two list heads.
    memcpy(base, &rec, sizeof rec);
    memcpy(base + idAt, &id, sizeof id);
    return b;
}

TEST_F(IdGetTest, SerializedRecordCarriesItsIdInTheBlock) {
    struct Case {
        const char *what;
        int diskMax, cacheMax, ports, hbas, expanders;
        int id;
    };
    // The mapping file says 2 for sg3 and sg4: a record of a block never reads it.
    const std::vector<Case> cases = {
        {"12 disks, 2 ports, 2 expanders (ID 720 bytes in)", 12, 0, 2, 0, 2, 9},
        {"cache slots and host adapters count too", 24, 2, 4, 3, 1, 4},
        {"head unit of host adapters, no expander", 12, 0, 1, 2, 0, 0},
        {"nothing but the record", 0, 0, 0, 0, 0, 31},
        {"odd counts leave the images unaligned", 15, 1, 3, 2, 3, 12},
        {"a negative ID stays what the block says", 16, 0, 4, 0, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Block b = serialized_record(c.diskMax, c.cacheMax, c.ports, c.hbas, c.expanders, c.id);
        int id = -7;
        // Success and ID are separate: the row storing -1 must still return 0 and deliver -1
        // through id.
        EXPECT_EQ(TALVEnclosureIdGet(b.record(), &id), 0);
        EXPECT_EQ(id, c.id);
    }
    // Ties the builder's own arithmetic to a fixed figure, since the rows above would also pass if
    // builder and reader shared a wrong size.
    EXPECT_EQ(serialized_record(12, 0, 2, 0, 2, 0).bytes.size() - 4, 720u);
    EXPECT_EQ(log_text(), "");
}

TEST_F(IdGetTest, SerializedFlagIsWhatSendsTheReadToTheBlock) {
    Block b = serialized_record(12, 0, 2, 0, 2, 9);
    // The block still ends in 9 and everything else matches the first row of the test above, so
    // the changed result comes from the flag alone.
    b.record()->isSerialized = 0;
    int id = -7;
    EXPECT_EQ(TALVEnclosureIdGet(b.record(), &id), 0);
    EXPECT_EQ(id, 2) << "an ordinary record reads the mapping entry of its first master expander, sg3";
}

}  // namespace
