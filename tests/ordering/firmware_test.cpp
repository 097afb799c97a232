// Firmware revisions read from sysfs and their currency against the expander catalogue.
#include <stdlib.h>

#include "records.h"

namespace {

using talvtest::ChainTest;

class FirmwareTest : public ChainTest {
protected:
    void rev_file(const std::string &name, const std::string &text) {
        write_file("/sys/class/sas_expander/" + name + "/product_rev", text);
    }
    // The record is linked into a unit's expander list and freed with it, so it must come from the
    // heap. calloc leaves next null, which ends the list until the caller links it.
    static EXPANDER_INFO *slave(const char *name, int expanderId) {
        auto *e = static_cast<EXPANDER_INFO *>(calloc(1, sizeof(EXPANDER_INFO)));
        snprintf(e->name, sizeof e->name, "%s", name);
        e->expanderId = expanderId;
        // This differs from the units' unique addresses; with only this record left in a unit, the
        // tests expect no master to be found.
        e->sasAddress = 0x5000000000000f00ULL;
        return e;
    }
};

TEST_F(FirmwareTest, RevisionText) {
    struct Case {
        const char *text;
        unsigned long long version;
    };
    // Reading is hexadecimal and stops at the first other character, so 12g4 gives 0x12 and xyz
    // gives 0 without an error. Only the first seven characters count: 0209ABCDEF is read as
    // 0209ABC, which is 0x209abc.
    const std::vector<Case> cases = {
        {"0209\n", 0x209}, {"020A  \n", 0x20a}, {"20b", 0x20b}, {"xyz\n", 0}, {"12g4", 0x12}, {"0209ABCDEF", 0x209abc},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        rev_file("expander-6:9", c.text);
        // Starting at 1 shows that the 0 expected for xyz was really written.
        unsigned long long v = 1;
        EXPECT_EQ(TALVEnclosureExpanderFirmwareVersionGet("expander-6:9", &v), 0);
        EXPECT_EQ(v, c.version);
    }
}

TEST_F(FirmwareTest, RevisionArguments) {
    unsigned long long v = 0;
    rev_file("expander-6:9", "0209\n");
    // The third name would lead to the existing revision file if it were simply put into the path,
    // so its failure has to come from the check of the name.
    for (const char *name : {"", "..", "expander-6:9/../expander-6:9", "../expander-6:9"}) {
        SCOPED_TRACE(name);
        // Clearing the error keeps the code of the previous round from satisfying the check below.
        TLIBCErrSetEx(0, "test", 0);
        EXPECT_EQ(TALVEnclosureExpanderFirmwareVersionGet(name, &v), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TALVEnclosureExpanderFirmwareVersionGet(nullptr, &v), -1);
    EXPECT_EQ(TALVEnclosureExpanderFirmwareVersionGet("expander-6:9", nullptr), -1);
    EXPECT_EQ(TALVEnclosureExpanderFirmwareVersionGet("expander-6:8", &v), -1);  // no such expander
}

TEST_F(FirmwareTest, EnclosureRevisionIsTheMasters) {
    auto a = add_unit(9, 0xa00, "0207");
    EXPANDER_INFO *s = slave("expander-6:30", 8);
    rev_file(s->name, "0301");
    s->next = a->expanderInfoList;
    a->expanderInfoList = s;  // a slave listed first
    unsigned long long v = 0;
    EXPECT_EQ(TALVEnclosureFirmwareVersionGet(a, &v), 0);
    EXPECT_EQ(v, 0x207u);

    // The order matters: the master is taken from s->next before that link is cut, and the cut
    // keeps the slave from being freed along with the master.
    a->expanderInfoList = s->next;
    s->next = nullptr;
    TALVEnclosureExpanderListFree(a->expanderInfoList);
    a->expanderInfoList = s;  // only the slave left
    EXPECT_EQ(TALVEnclosureFirmwareVersionGet(a, &v), -1);
    EXPECT_TRUE(log_contains("enclosure_firmware_version_get:"));
    // The address is logged in decimal here: 2560 is 0xa00.
    EXPECT_TRUE(log_contains("failed to find enclosure's master expander chip 2560"));
    EXPECT_EQ(TALVEnclosureFirmwareVersionGet(nullptr, &v), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(FirmwareTest, Currency) {
    struct Case {
        const char *what;
        int model;
        const char *masterRev;
        const char *slaveRev;  // nullptr: no slave
        int upToDate;
    };
    // Currency is equality with the catalogue, so 0x20A fails as 0x208 does, and one outdated
    // slave is enough for 0. The text zz reads as revision 0: outdated for expander 9, but not an
    // error.
    const std::vector<Case> cases = {
        {"expander 8 at 0x209", 9, "0209", nullptr, 1},
        {"expander 8 at 0x20A", 9, "020A", nullptr, 0},
        {"expander 8 at 0x208", 9, "0208", nullptr, 0},
        {"expander 9 with a text that is not hexadecimal", 10, "zz", nullptr, 0},
        {"expander 6 accepts any revision", 6, "zz", nullptr, 1},
        {"current master, outdated slave", 9, "0209", "020A", 0},
        {"current master and slave", 9, "0209", "0209", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        auto a = add_unit(c.model, 0xa00, c.masterRev);
        if (c.slaveRev != nullptr) {
            EXPANDER_INFO *s = slave("expander-6:31", 8);
            rev_file(s->name, c.slaveRev);
            a->expanderInfoList->next = s;
        }
        // Neither valid answer, so a call that returned 0 without writing the flag would be
        // noticed.
        int flag = -1;
        EXPECT_EQ(TALVEnclosureExpanderFirmwareIsUpToDate(a, &flag), 0);
        EXPECT_EQ(flag, c.upToDate);
    }
}

TEST_F(FirmwareTest, CurrencyFailures) {
    int flag = -1;
    EXPECT_EQ(TALVEnclosureExpanderFirmwareIsUpToDate(nullptr, &flag), -1);
    EXPECT_TRUE(log_contains("enclosure_firmware_is_up_to_date:"));
    EXPECT_TRUE(log_contains("Bad parameter"));

    // A pseudo enclosure has no expander of its own: current.
    auto h = add_pseudo_head(15, 0x100, 4);
    EXPECT_EQ(TALVEnclosureExpanderFirmwareIsUpToDate(h, &flag), 0);
    EXPECT_EQ(flag, 1);
    // The same record without the pseudo mark turns the missing expander list from an accepted
    // state into a failure. The 256 in the message is 0x100 in decimal.
    h->isPseudo = 0;
    EXPECT_EQ(TALVEnclosureExpanderFirmwareIsUpToDate(h, &flag), -1);
    EXPECT_TRUE(log_contains("There's no expanderInfoList: 256"));

    // Even an expander that accepts any revision must have one that can be read.
    auto a = add_unit(6, 0xa00);
    talvtest::remove_tree(path(std::string("/sys/class/sas_expander/") + a->expanderInfoList->name));
    EXPECT_EQ(TALVEnclosureExpanderFirmwareIsUpToDate(a, &flag), -1);
    EXPECT_TRUE(log_contains("Failed to get firmware version from sysfs a00"));

    // An expander id without a catalogue row.
    auto b = add_unit(9, 0xb00);
    b->expanderInfoList->expanderId = 15;
    EXPECT_EQ(TALVEnclosureExpanderFirmwareIsUpToDate(b, &flag), -1);
    EXPECT_TRUE(log_contains("Failed to get model spec: 15"));
}

}  // namespace
