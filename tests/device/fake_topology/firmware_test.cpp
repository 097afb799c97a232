// Firmware and configuration images: which expanders receive a download, in which order, and
// what is refused before any download.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "device_state.h"
#include "fake_topology.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using Record = talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree>;

class FirmwareTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // The image is the caller's own file; "123456789" has the CRC-32 check value cbf43926.
        image_ = root() + "/../image.bin";
        FILE *f = fopen(image_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("123456789", f);
        fclose(f);
        reset_devices();
    }
    void reset_devices(const std::string &sg2Extra = "") const {
        for (const char *node : {"sg1", "sg3"}) write_file(std::string("/dev/") + node, "temperature=30\n");
        write_file("/dev/sg2", "temperature=30\n" + sg2Extra);
    }
    // The downloads each device received, "node:kind" in node order, e.g. "sg1:0 sg2:0".
    std::string downloads() const {
        std::string out;
        for (const char *node : {"sg1", "sg2", "sg3"}) {
            auto state = devtest::parse_state(read_file(std::string("/dev/") + node));
            int count = state.count("firmware.count") != 0 ? std::stoi(state["firmware.count"]) : 0;
            for (int k = 1; k <= count; ++k) {
                const std::string &entry = state["firmware." + std::to_string(k)];
                EXPECT_EQ(entry.substr(1), " 9 cbf43926 " + image_) << "size, checksum and path of the image";
                if (!out.empty()) out += " ";
                out += std::string(node) + ":" + entry.substr(0, 1);
            }
        }
        return out;
    }
    static Record record(std::vector<faketopo::Expander> expanders) {
        faketopo::Unit u;
        u.catalogueModel = 6;
        u.unique = 0x5000ccab0000f100ULL;
        u.expanders = std::move(expanders);
        return Record(faketopo::build_record(u));
    }

    std::string image_;
};

const faketopo::Expander kMaster1 = {1, "sg1", 6, "expander-6:1"};
const faketopo::Expander kMaster2 = {1, "sg2", 6, "expander-6:2"};
const faketopo::Expander kSlave1 = {0, "sg1", 6, "expander-6:1"};
const faketopo::Expander kSlave2 = {0, "sg2", 6, "expander-6:2"};
const faketopo::Expander kSlave3 = {0, "sg3", 6, "expander-6:3"};

TEST_F(FirmwareTest, EnclosureFirmwareGoesToEveryExpanderInListOrderAndStopsAtAFailure) {
    struct Case {
        const char *desc;
        std::vector<faketopo::Expander> expanders;
        const char *sg2;  // extra device state of sg2
        int ret;
        const char *received;
    };
    const Case cases[] = {
        {"master and two slaves", {kMaster1, kSlave2, kSlave3}, "", 0, "sg1:0 sg2:0 sg3:0"},
        {"second download fails: the third is skipped",
         {kMaster1, kSlave2, kSlave3},
         "fail.TALVSESFirmwareUpdate=1\n",
         -1,
         "sg1:0"},
        {"list order, not masters first", {kSlave1, kMaster2, kSlave3}, "fail.TALVSESFirmwareUpdate=1\n", -1, "sg1:0"},
        {"slaves only", {kSlave1, kSlave2}, "", 0, "sg1:0 sg2:0"},
        {"no expanders", {}, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        reset_devices(c.sg2);
        clear_log();
        Record rec = record(c.expanders);
        EXPECT_EQ(TALVEnclosureFirmwareUpdate(rec.get(), image_.c_str()), c.ret);
        EXPECT_EQ(downloads(), c.received);
        if (c.ret != 0) {
            EXPECT_TRUE(log_contains("TALVSESFirmwareUpdate() failed. [0x0400 ")) << log_text();
        }
    }
}

TEST_F(FirmwareTest, ConfigurationGoesOnlyToTheHandler) {
    Record rec = record({kSlave1, kMaster2, kSlave3});
    EXPECT_EQ(TALVEnclosureConfigUpdate(rec.get(), image_.c_str()), 0);
    EXPECT_EQ(downloads(), "sg2:1");

    reset_devices();
    Record masterless = record({kSlave1, kSlave3});
    EXPECT_EQ(TALVEnclosureConfigUpdate(masterless.get(), image_.c_str()), -1);
    EXPECT_TRUE(log_contains("TALVEnclosureHandlerSelect() failed. ["));
    EXPECT_EQ(downloads(), "");
    EXPECT_EQ(TALVEnclosureFirmwareUpdate(masterless.get(), image_.c_str()), 0) << "its slaves are still updated";
    EXPECT_EQ(downloads(), "sg1:0 sg3:0");
}

TEST_F(FirmwareTest, OneExpander) {
    Record rec = record({kMaster1, kSlave2});
    EXPECT_EQ(TALVExpanderFirmwareUpdate(rec->expanderInfoList->next, image_.c_str()), 0);
    EXPECT_EQ(TALVExpanderConfigUpdate(rec->expanderInfoList->next, image_.c_str()), 0);
    EXPECT_EQ(downloads(), "sg2:0 sg2:1");
    reset_devices("fail.TALVSESFirmwareUpdate=1\n");
    EXPECT_EQ(TALVExpanderConfigUpdate(rec->expanderInfoList->next, image_.c_str()), -1);
    EXPECT_TRUE(log_contains("TALVSESFirmwareUpdate() failed. [0x0400 "));
}

TEST_F(FirmwareTest, BadImagesAndNodesAreRefusedBeforeAnyDownload) {
    const std::string folder = root() + "/..";
    const std::string fifo = root() + "/../image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = root() + "/../none.bin";
    std::string unterminated(PATH_MAX, 'a');  // no NUL inside the PATH_MAX bytes that are read
    unterminated[0] = '/';
    struct Case {
        const char *desc;
        std::vector<faketopo::Expander> expanders;
        const char *file;
        bool everyCall;  // refused by all four calls, not only by the one that reaches every expander
    };
    const Case cases[] = {
        {"missing image", {kMaster1, kSlave2}, missing.c_str(), true},
        {"a folder", {kMaster1, kSlave2}, folder.c_str(), true},
        {"a pipe", {kMaster1, kSlave2}, fifo.c_str(), true},
        {"empty path", {kMaster1, kSlave2}, "", true},
        {"path without a terminator", {kMaster1, kSlave2}, unterminated.c_str(), true},
        {"handler node empty", {{1, "", 6, "expander-6:1"}, kSlave2}, image_.c_str(), true},
        {"third node climbs out of /dev", {kMaster1, kSlave2, {0, "../sg3", 6, "expander-6:3"}}, image_.c_str(), false},
        {"second node without a terminator",
         {kMaster1, {0, std::string(32, 's'), 6, "expander-6:2"}},
         image_.c_str(),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        Record rec = record(c.expanders);
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosureFirmwareUpdate(rec.get(), c.file), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        // The refusal is the calling unit's, in the error state and in its log line.
        EXPECT_STREQ(TLIBCErrorGetFile(), "enclosure_firmware_update");
        EXPECT_TRUE(log_contains("enclosure_firmware_update:")) << log_text();
        if (c.everyCall) {
            TLIBCErrSetEx(0, "", 0);
            EXPECT_EQ(TALVEnclosureConfigUpdate(rec.get(), c.file), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_STREQ(TLIBCErrorGetFile(), "enclosure_config_update");
            EXPECT_TRUE(log_contains("enclosure_config_update:")) << log_text();
            TLIBCErrSetEx(0, "", 0);
            EXPECT_EQ(TALVExpanderFirmwareUpdate(rec->expanderInfoList, c.file), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_EQ(TALVExpanderConfigUpdate(rec->expanderInfoList, c.file), -1);
        }
        EXPECT_EQ(downloads(), "") << "nothing reached any device";
    }
    Record rec = record({kMaster1});
    for (auto call : {TALVEnclosureFirmwareUpdate, TALVEnclosureConfigUpdate}) {
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(call(nullptr, image_.c_str()), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(call(rec.get(), nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    for (auto call : {TALVExpanderFirmwareUpdate, TALVExpanderConfigUpdate}) {
        EXPECT_EQ(call(nullptr, image_.c_str()), -1);
        EXPECT_EQ(call(rec->expanderInfoList, nullptr), -1);
    }
    EXPECT_EQ(downloads(), "");
}

}  // namespace
