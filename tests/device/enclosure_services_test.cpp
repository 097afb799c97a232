// Enclosure services operations and the heartbeat, checked against the virtual device file.
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alloc.h"
#include "records.h"
#include "ses_results.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using talvtest::InfoPtr;
using talvtest::make_enclosure;

// Runs the enclosure operations against a device that is a text file of key=value lines. A test
// writes /dev/sg1, builds an enclosure record and makes the call; the operation picks the first
// master expander as its path and hands over to a platform call that reads or changes the file. A
// "fail." line makes the named platform call fail from the given use on, and a "uses." line counts
// its uses, so the tests read back both effects and calls. The error code, the log and the forced
// platform results are shared state, which tests reset before the calls they judge.
constexpr int kSentinelError = 0x7777;

// The device state of one expansion unit with four fans and two supplies.
const char kDevice[] =
    "temperature=41\n"
    "fan.count=4\n"
    "fan.1.speed=3\nfan.1.rpm=5100\nfan.1.status=1\n"
    "fan.2.speed=3\nfan.2.rpm=5200\nfan.2.status=1\n"
    "fan.3.speed=4\nfan.3.rpm=6100\nfan.3.status=2\n"
    "fan.4.speed=4\nfan.4.rpm=6200\nfan.4.status=1\n"
    "power.count=2\npower.1.status=1\npower.2.status=3\n"
    "board_location=2\nbutton=1\npartner_module=1\n"
    "heartbeat=7\nheartbeat.timer=30\n"
    "display=on\n"
    "eeprom=SN4711\n";

class EnclosureServicesTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        // The base class goes first because the device file is written under the root it prepares.
        RootedTest::SetUp();
        write_file("/dev/sg1", kDevice);
        // The forced results are globals that outlive a test, so they are cleared both here and in
        // TearDown; a leftover value would replace the device's answer in the next test.
        sestest::g_eeprom_read_result.reset();
        sestest::g_temperature_result.reset();
    }
    void TearDown() override {
        sestest::g_eeprom_read_result.reset();
        sestest::g_temperature_result.reset();
        // Repeated here for tests that leave early through a failed ASSERT while an allocation
        // failure is still armed.
        talv::testing::fail_allocation(0);
        RootedTest::TearDown();
    }

    // An expansion unit (four fans, two supplies) whose master expander is sg1.
    InfoPtr unit() const { return make_enclosure(2, 0x500143801f2a3b3fULL, {{1, "sg1", "expander-6:0"}}); }
    // The head unit's own enclosure, also handled through sg1.
    InfoPtr head() const { return make_enclosure(1, 0x500143800000000aULL, {{1, "sg1", "expander-6:1"}}); }
    // An expansion unit with slave expanders only.
    InfoPtr masterless() const {
        return make_enclosure(2, 0x500143801f2a3b3fULL, {{0, "sg1", "expander-6:0"}, {0, "sg2", "expander-6:1"}});
    }

    // key -> value of the device file.
    std::map<std::string, std::string> device(const std::string &node = "sg1") const {
        // Lines are split at the first '=', so "fan.1.rpm=5100" yields key "fan.1.rpm" and value
        // "5100". A line without '=' is skipped, and of two lines with the same key the later one
        // counts.
        std::map<std::string, std::string> out;
        std::istringstream in(read_file("/dev/" + node));
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }
    // Rewrites the whole file, so use counts and values left by earlier calls are gone. The knob
    // text may hold several lines separated by newlines.
    void set_knob(const std::string &line) const { write_file("/dev/sg1", std::string(kDevice) + line + "\n"); }
    // Plants a recognisable error code. If it is still there after a call, the call set none of
    // its own; it also appears in log tails as "[0x7777 sentinel:1]".
    static void set_sentinel() { TLIBCErrSetEx(kSentinelError, "sentinel", 1); }
};

// ---- handler selection

TEST_F(EnclosureServicesTest, HandlerSelectionNamesTheFirstMasterExpander) {
    struct Case {
        const char *desc;
        std::vector<talvtest::Expander> expanders;
        int size;
        int ret;
        const char *path;
    };
    const Case cases[] = {
        {"master behind a slave", {{0, "sg9", "expander-6:9"}, {1, "sg1", "expander-6:0"}}, 64, 0, "/dev/sg1"},
        {"two masters: the first in list order",
         {{1, "sg3", "expander-6:3"}, {1, "sg1", "expander-6:0"}},
         64,
         0,
         "/dev/sg3"},
        {"buffer shorter than the path", {{1, "sg12", "expander-6:0"}}, 7, 0, "/dev/s"},
        {"slaves only", {{0, "sg1", "expander-6:0"}, {0, "sg2", "expander-6:1"}}, 64, -1, ""},
        {"no expanders", {}, 64, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        InfoPtr info = make_enclosure(2, 1, {});
        talvtest::append_expanders(info.get(), c.expanders);
        char path[64] = {};
        set_sentinel();
        EXPECT_EQ(TALVEnclosureHandlerSelect(info.get(), path, c.size), c.ret);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(TLIBCErrGet(), kSentinelError) << "the selection sets no error code";
    }
    char path[64];
    InfoPtr info = unit();
    EXPECT_EQ(TALVEnclosureHandlerSelect(nullptr, path, 64), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    set_sentinel();
    EXPECT_EQ(TALVEnclosureHandlerSelect(info.get(), nullptr, 64), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// ---- the wrapper pattern, row by row

struct Row {
    const char *name;
    const char *unit;  // the source unit its log lines name
    // Also serves as the key suffix in the device file: "fail." plus this name injects a failure,
    // "uses." plus this name holds the count.
    const char *platformCall;
    // True where the operation turns down a record whose isInternal is non-zero, before it looks
    // for a handler.
    bool refusesInternal;
    const char *refusal;  // words of the refusal line
    // Takes just the record, with the remaining arguments fixed to valid values, so one loop can
    // drive every operation and the record alone decides the outcome.
    std::function<int(const ENCLOSURE_INFO *)> call;
};

const char kFans[] = "Internal expander shouldn't handle fans.";

std::vector<Row> rows() {
    static int ints[8];
    static char text[40];
    return {
        {"board location", "enclosure_board_loc_get", "TALVSESBoardLocGet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureBoardLocGet(i, ints); }},
        {"button", "enclosure_button_detect", "TALVSESButtonDetectGet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureButtonDetectGet(i, ints); }},
        {"buzzer mute", "enclosure_buzzer_mute", "TALVSESBuzzerMute", true,
         "Internal expander shouldn't handle buzzers.",
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureBuzzerMute(i, 1, 0); }},
        {"display off", "enclosure_display_disable", "TALVSESDisplayDisable", true,
         "Internal expander shouldn't handle display.",
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureDisplayDisable(i); }},
        {"eeprom read", "enclosure_eeprom_str_get", "TALVSESSendStrInDiag", false, nullptr,
         [](const ENCLOSURE_INFO *i) {
             int out = 0;
             return TALVEnclosureEepromStrGet(i, text, 40, &out);
         }},
        {"eeprom write", "enclosure_eeprom_str_set", "TALVSESSendStrOutDiag", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureEepromStrSet(i, "SN1", 3); }},
        {"fan speed read", "enclosure_fan_speed_get", "TALVSESFanSpeedGet", true, kFans,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureFanSpeedGet(i, ints, 8); }},
        {"fan rpm read", "enclosure_fan_speed_rpm_get", "TALVSESFanSpeedRPMGet", true, kFans,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureFanSpeedRPMGet(i, ints, 8); }},
        {"fan speed set", "enclosure_fan_speed_set", "TALVSESFanSpeedSet", true, kFans,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureFanSpeedSet(i, 2); }},
        {"fan status read", "enclosure_fan_status_get", "TALVSESFanStatusGet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureFanStatusGet(i, ints, 8); }},
        {"fan stop", "enclosure_fan_stop", "TALVSESFanStop", true, kFans,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureFanStop(i); }},
        {"faulty set", "enclosure_faulty_set", "TALVSESFaultySet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureFaultySet(i, 1); }},
        {"temperature", "enclosure_temperature_get", "TALVSESTempGet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureTempGet(i, ints); }},
        {"power status", "enclosure_power_status_get", "TALVSESRedundantPowerStatusGet", true,
         "Internal expander shouldn't handle power.",
         [](const ENCLOSURE_INFO *i) { return TALVEnclosurePowerStatusGet(i, ints, 8); }},
        {"partner module", "enclosure_module_type", "TALVSESCheckPartnerModuleGet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureCheckPartnerModuleGet(i, ints); }},
        {"heartbeat read", "enclosure_heartbeat_get", "TALVSESHeartbeatGet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureHeartbeatGet(i, ints); }},
        {"heartbeat send", "enclosure_heartbeat_set", "TALVSESHeartbeatSet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureHeartbeatSet(i); }},
        {"heartbeat timer read", "enclosure_heartbeat_timer_get", "TALVSESHeartbeatTimerGet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureHeartbeatTimerGet(i, ints); }},
        {"heartbeat timer set", "enclosure_heartbeat_timer_set", "TALVSESHeartbeatTimerSet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureHeartbeatTimerSet(i, 60); }},
        {"heartbeat timer reset", "enclosure_heartbeat_timer_set", "TALVSESHeartbeatTimerSet", false, nullptr,
         [](const ENCLOSURE_INFO *i) { return TALVEnclosureHeartbeatReest(i); }},
    };
}

// A null record must be caught before anything else: the bad-parameter code is set, nothing is
// logged and the device file stays as it was.
TEST_F(EnclosureServicesTest, NullRecordIsABadParameterForEveryOperation) {
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.name);
        clear_log();
        set_sentinel();
        EXPECT_EQ(r.call(nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(log_text(), "");
    }
    // Compares the complete file, so even an added use counter would show up.
    EXPECT_EQ(read_file("/dev/sg1"), kDevice);
}

// Runs each operation on the head unit's record. Refusing ones must log their words and stop short
// of the device; the others must succeed with exactly one platform call.
TEST_F(EnclosureServicesTest, HeadUnitIsRefusedOnlyWhereTheOperationSaysSo) {
    InfoPtr info = head();
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.name);
        // A knob above 1 counts every use that reaches the device without failing it.
        set_knob(std::string("fail.") + r.platformCall + "=1000");
        clear_log();
        set_sentinel();
        if (r.refusesInternal) {
            EXPECT_EQ(r.call(info.get()), -1);
            EXPECT_TRUE(log_contains(r.refusal)) << log_text();
            // A refusal is reported by return value and log line, and the error code is left as it
            // was.
            EXPECT_EQ(TLIBCErrGet(), kSentinelError);
            EXPECT_EQ(device().count(std::string("uses.") + r.platformCall), 0u) << "device touched";
        } else {
            EXPECT_EQ(r.call(info.get()), 0) << log_text();
            EXPECT_EQ(device()[std::string("uses.") + r.platformCall], "1");
        }
    }
}

TEST_F(EnclosureServicesTest, RecordWithoutMasterExpanderFailsAtTheHandlerSelection) {
    InfoPtr expansion = masterless();
    // The head unit's own enclosure without a master expander: refusals come before the selection.
    InfoPtr internal = make_enclosure(1, 0x500143800000000aULL, {{0, "sg1", "expander-6:1"}});
    // The log helper appends the current error to a line. As neither a refusal nor a failed
    // selection sets one, the planted sentinel must appear in this tail.
    const std::string tail = " [0x7777 sentinel:1]";
    for (const ENCLOSURE_INFO *info : {expansion.get(), internal.get()}) {
        for (const Row &r : rows()) {
            SCOPED_TRACE(std::string(r.name) + (info->isInternal != 0 ? ", head unit" : ", expansion unit"));
            // Only the head unit's record combined with a refusing operation ends early; the
            // remaining combinations go on to the handler selection and fail there for lack of a
            // master.
            const bool refused = info->isInternal != 0 && r.refusesInternal;
            clear_log();
            set_sentinel();
            EXPECT_EQ(r.call(info), -1);
            const std::string line = refused ? r.refusal + tail : "TALVEnclosureHandlerSelect() failed." + tail;
            EXPECT_TRUE(log_contains(std::string("<3> ") + r.unit + ":")) << log_text();
            EXPECT_TRUE(log_contains(line)) << log_text();
            // The selection may be mentioned exactly when there was no refusal. This fixes the
            // order: if the selection ran first, the head unit's rows would log its failure
            // instead.
            EXPECT_EQ(log_contains("TALVEnclosureHandlerSelect"), !refused) << log_text();
            EXPECT_EQ(TLIBCErrGet(), kSentinelError);
        }
    }
    EXPECT_EQ(read_file("/dev/sg1"), kDevice);
}

TEST_F(EnclosureServicesTest, PlatformFailureIsLoggedWithTheRowsMessage) {
    // An expansion unit is needed here, because the head unit would be refused before several of
    // the platform calls are reached.
    InfoPtr info = unit();
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.name);
        set_knob(std::string("fail.") + r.platformCall + "=1");
        clear_log();
        EXPECT_EQ(r.call(info.get()), -1);
        if (std::string(r.platformCall) == "TALVSESTempGet") {
            // The temperature read hands back the platform's own result and logs nothing about it.
            EXPECT_EQ(log_text(), "");
        } else {
            EXPECT_TRUE(log_contains(std::string("<3> ") + r.unit + ":")) << log_text();
            EXPECT_TRUE(log_contains(std::string(r.platformCall) + "() failed.")) << log_text();
            // The tail must carry the error raised inside the platform call, which shows that the
            // wrapper logs before anything replaces that error.
            EXPECT_TRUE(log_contains("[0x0400 talvses:")) << "error tail " << log_text();
        }
    }
}

// A failure line names the calling unit and the line of its source that makes the failed call,
// wherever the logging itself is written.
TEST_F(EnclosureServicesTest, FailureLineNamesTheLineOfTheCall) {
    InfoPtr info = unit();
    for (const Row &r : rows()) {
        if (std::string(r.platformCall) == "TALVSESTempGet") continue;  // logs nothing of its own
        SCOPED_TRACE(r.name);
        set_knob(std::string("fail.") + r.platformCall + "=1");
        clear_log();
        EXPECT_EQ(r.call(info.get()), -1);
        const std::string log = log_text();
        std::smatch m;
        const std::regex head("<3> " + std::string(r.unit) + ":([0-9]+) " + r.platformCall + "\\(\\) failed\\.");
        ASSERT_TRUE(std::regex_search(log, m, head)) << log;
        const int lineNo = std::stoi(m[1].str());
        std::ifstream source(std::string(TALV_SOURCE_DIR) + "/device/" + r.unit + ".cpp");
        ASSERT_TRUE(source.is_open()) << r.unit;
        std::string line;
        for (int n = 0; n < lineNo && std::getline(source, line); ++n) {
        }
        EXPECT_NE(line.find(r.platformCall), std::string::npos) << "line " << lineNo << ": " << line;
    }
}

TEST_F(EnclosureServicesTest, FailureLinesCarryThePathWhereTheyShouldAndTheErrorTail) {
    InfoPtr info = unit();
    struct Case {
        const char *desc;
        const char *knob;
        std::function<int()> call;
        const char *line;
    };
    const Case cases[] = {
        {"eeprom write names the path", "fail.TALVSESSendStrOutDiag=1",
         [&] { return TALVEnclosureEepromStrSet(info.get(), "x", 1); },
         "TALVSESSendStrOutDiag() failed. path:/dev/sg1[0x"},
        {"faulty set names path and value", "fail.TALVSESFaultySet=1",
         [&] { return TALVEnclosureFaultySet(info.get(), 3); }, "path:/dev/sg1 faulty:3"},
        {"heartbeat send names the path", "fail.TALVSESHeartbeatSet=1",
         [&] { return TALVEnclosureHeartbeatSet(info.get()); }, "TALVSESHeartbeatSet() failed. path:/dev/sg1[0x"},
        {"timer set names path and timeout", "fail.TALVSESHeartbeatTimerSet=1",
         [&] { return TALVEnclosureHeartbeatTimerSet(info.get(), 45); },
         "TALVSESHeartbeatTimerSet() failed. path:/dev/sg1 timeout:45[0x"},
        {"timer reset names the timeout 0", "fail.TALVSESHeartbeatTimerSet=1",
         [&] { return TALVEnclosureHeartbeatReest(info.get()); }, "path:/dev/sg1 timeout:0[0x"},
        {"board location", "fail.TALVSESBoardLocGet=1",
         [&] {
             int v;
             return TALVEnclosureBoardLocGet(info.get(), &v);
         },
         "enclosure_board_loc_get:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        set_knob(c.knob);
        clear_log();
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(log_contains(c.line)) << log_text();
    }
}

// ---- what reaches the device

TEST_F(EnclosureServicesTest, ActionsReachTheDevice) {
    InfoPtr info = unit();
    struct Case {
        const char *desc;
        std::function<int()> call;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"fan speed set, every fan",
         [&] { return TALVEnclosureFanSpeedSet(info.get(), 5); },
         {{"fan.1.level", "5"}, {"fan.2.level", "5"}, {"fan.3.level", "5"}, {"fan.4.level", "5"}}},
        {"fan stop, every fan",
         [&] { return TALVEnclosureFanStop(info.get()); },
         {{"fan.1.stopped", "1"}, {"fan.2.stopped", "1"}, {"fan.3.stopped", "1"}, {"fan.4.stopped", "1"}}},
        {"buzzer mute passes both integers",
         [&] { return TALVEnclosureBuzzerMute(info.get(), 5, -7); },
         {{"buzzer.mute", "5 -7"}}},
        {"display off", [&] { return TALVEnclosureDisplayDisable(info.get()); }, {{"display", "off"}}},
        {"faulty set", [&] { return TALVEnclosureFaultySet(info.get(), 2); }, {{"faulty", "2"}}},
        {"eeprom write", [&] { return TALVEnclosureEepromStrSet(info.get(), "SN0042", 6); }, {{"eeprom", "SN0042"}}},
        {"eeprom write of the first len bytes",
         [&] { return TALVEnclosureEepromStrSet(info.get(), "SN0042", 3); },
         {{"eeprom", "SN0"}}},
        {"heartbeat send", [&] { return TALVEnclosureHeartbeatSet(info.get()); }, {{"heartbeat", "8"}}},
        {"timer set", [&] { return TALVEnclosureHeartbeatTimerSet(info.get(), 90); }, {{"heartbeat.timer", "90"}}},
        {"timer reset sends 0", [&] { return TALVEnclosureHeartbeatReest(info.get()); }, {{"heartbeat.timer", "0"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_file("/dev/sg1", kDevice);
        EXPECT_EQ(c.call(), 0) << log_text();
        auto dev = device();
        for (const auto &[key, value] : c.expected) EXPECT_EQ(dev[key], value) << key;
    }
}

TEST_F(EnclosureServicesTest, ReadsReturnWhatTheDeviceHolds) {
    InfoPtr info = unit();
    int v = -1;
    EXPECT_EQ(TALVEnclosureTempGet(info.get(), &v), 0);
    EXPECT_EQ(v, 41);
    EXPECT_EQ(TALVEnclosureBoardLocGet(info.get(), &v), 0);
    EXPECT_EQ(v, 2);
    v = -1;
    EXPECT_EQ(TALVEnclosureButtonDetectGet(info.get(), &v), 0);
    EXPECT_EQ(v, 1);
    // The button read also returned 1, so without this reset a partner module read that stores
    // nothing would still pass.
    v = -1;
    EXPECT_EQ(TALVEnclosureCheckPartnerModuleGet(info.get(), &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(TALVEnclosureHeartbeatGet(info.get(), &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(TALVEnclosureHeartbeatTimerGet(info.get(), &v), 0);
    EXPECT_EQ(v, 30);

    struct Case {
        const char *desc;
        // The array reads share one signature of record, output array and entry count, which lets
        // a table hold them as plain function pointers.
        int (*call)(const ENCLOSURE_INFO *, int *, int);
        int count;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"fan speeds", TALVEnclosureFanSpeedGet, 4, {3, 3, 4, 4}},
        {"fan rpm", TALVEnclosureFanSpeedRPMGet, 4, {5100, 5200, 6100, 6200}},
        {"fan status", TALVEnclosureFanStatusGet, 4, {1, 1, 2, 1}},
        {"power status", TALVEnclosurePowerStatusGet, 2, {1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // The array has exactly as many entries as the record has fans or supplies, the smallest
        // count the reads accept.
        std::vector<int> got(static_cast<size_t>(c.count), -1);
        EXPECT_EQ(c.call(info.get(), got.data(), c.count), 0);
        EXPECT_EQ(got, c.expected);
    }

    char buf[40];
    int out = 0;
    EXPECT_EQ(TALVEnclosureEepromStrGet(info.get(), buf, sizeof buf, &out), 0);
    EXPECT_STREQ(buf, "SN4711");
    // The caller's length reaches the device: at most len bytes, the terminator included.
    out = 5;
    EXPECT_EQ(TALVEnclosureEepromStrGet(info.get(), buf, 4, &out), 0);
    // A length of 4 covers three characters and the terminator, so "SN4711" comes back as "SN4".
    EXPECT_STREQ(buf, "SN4");
    // The 5 planted before the call matches neither the length asked for, nor the 3 characters
    // returned, nor the 6 stored, so finding it again shows that a successful read leaves this
    // output alone.
    EXPECT_EQ(out, 5);
}

TEST_F(EnclosureServicesTest, FanArrayCountBelowFanCountIsRefusedAndLargerCountsPassThrough) {
    InfoPtr info = unit();
    int speeds[6];
    // The head unit's own enclosure with fans: a short array is a bad parameter before the refusal.
    InfoPtr internal = head();
    // Gives the head unit the same counts as the expansion unit, so that 3 fan entries and 1
    // supply entry are too few for it as well.
    internal->fanCount = 4;
    internal->powerCount = 2;
    struct Case {
        const char *desc;
        int (*call)(const ENCLOSURE_INFO *, int *, int);
        int count;
    };
    const Case cases[] = {
        {"fan speeds", TALVEnclosureFanSpeedGet, 3},
        {"fan rpm", TALVEnclosureFanSpeedRPMGet, 3},
        {"fan status", TALVEnclosureFanStatusGet, 3},
        {"power status", TALVEnclosurePowerStatusGet, 1},
    };
    for (const ENCLOSURE_INFO *record : {info.get(), internal.get()}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.desc) + (record->isInternal != 0 ? ", head unit" : ", expansion unit"));
            clear_log();
            set_sentinel();
            EXPECT_EQ(c.call(record, speeds, c.count), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            // The empty log settles the order for the head unit: a refusal would have written a
            // line, so the count must have been checked before it.
            EXPECT_EQ(log_text(), "");
        }
    }

    // A device reporting six fans fills as many entries as the caller's count allows: the count
    // reaches the device unchanged.
    std::string six(kDevice);
    // Both strings are 11 characters long, so the replacement touches nothing but the digit.
    six.replace(six.find("fan.count=4"), 11, "fan.count=6");
    write_file("/dev/sg1", six + "fan.5.speed=9\nfan.6.speed=8\n");
    for (int &s : speeds) s = -1;
    // The record still says four fans while caller and device say six. Entries 5 and 6 are filled
    // only if the wrapper passes on the caller's count instead of lowering it to the record's.
    EXPECT_EQ(TALVEnclosureFanSpeedGet(info.get(), speeds, 6), 0);
    EXPECT_EQ(speeds[4], 9);
    EXPECT_EQ(speeds[5], 8);
}

// Setting the speed and stopping work fan by fan, with one platform call each. A failure ends the
// loop, and fans already handled keep their new state; nothing is rolled back.
TEST_F(EnclosureServicesTest, PerFanCallsStopAtTheFirstFailingFan) {
    InfoPtr info = unit();
    struct Case {
        const char *desc;
        const char *platformCall;  // fails from its third use on: the third fan
        std::function<int()> call;
        const char *key;    // per-fan key the call writes
        const char *value;  // and its value
    };
    const Case cases[] = {
        {"speed set", "TALVSESFanSpeedSet", [&] { return TALVEnclosureFanSpeedSet(info.get(), 6); }, "level", "6"},
        {"stop", "TALVSESFanStop", [&] { return TALVEnclosureFanStop(info.get()); }, "stopped", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // With the value 3 the first two uses succeed and the third fails, so fans 1 and 2 change
        // while 3 and 4 do not.
        set_knob(std::string("fail.") + c.platformCall + "=3");
        clear_log();
        EXPECT_EQ(c.call(), -1);
        auto dev = device();
        EXPECT_EQ(dev[std::string("fan.1.") + c.key], c.value);
        EXPECT_EQ(dev[std::string("fan.2.") + c.key], c.value);
        EXPECT_EQ(dev.count(std::string("fan.3.") + c.key), 0u);
        EXPECT_EQ(dev.count(std::string("fan.4.") + c.key), 0u);
        // The count includes the failing call, so 3 means that fan 4 was not attempted.
        EXPECT_EQ(dev[std::string("uses.") + c.platformCall], "3") << "no call after the failing fan";
        const std::string line = std::string(c.platformCall) + "() failed.";
        std::string log = log_text();
        size_t first = log.find(line);
        ASSERT_NE(first, std::string::npos) << log;
        // Looks for a second occurrence behind the first one, because a plain contains check would
        // not notice a failure logged twice.
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once: " << log;
    }

    // Without fans nothing is called, even on a device that fails every call.
    info->fanCount = 0;
    set_knob("fail.TALVSESFanSpeedSet=1\nfail.TALVSESFanStop=1");
    EXPECT_EQ(TALVEnclosureFanSpeedSet(info.get(), 1), 0);
    EXPECT_EQ(TALVEnclosureFanStop(info.get()), 0);
}

TEST_F(EnclosureServicesTest, EepromReadSucceedsOnlyOnZero) {
    InfoPtr info = unit();
    char buf[40];
    int out = 0;
    // Forces a positive platform result. It counts as a failure like a negative one, and the
    // wrapper turns it into -1 with a log line.
    sestest::g_eeprom_read_result = 1;
    clear_log();
    EXPECT_EQ(TALVEnclosureEepromStrGet(info.get(), buf, sizeof buf, &out), -1);
    EXPECT_TRUE(log_contains("TALVSESSendStrInDiag() failed.")) << log_text();
    sestest::g_eeprom_read_result = 0;
    EXPECT_EQ(TALVEnclosureEepromStrGet(info.get(), buf, sizeof buf, &out), 0);
    EXPECT_STREQ(buf, "SN4711");
    // The caller's length reaches the device: at most len bytes, the terminator included.
    out = 5;
    EXPECT_EQ(TALVEnclosureEepromStrGet(info.get(), buf, 4, &out), 0);
    EXPECT_STREQ(buf, "SN4");
    EXPECT_EQ(out, 5);
}

TEST_F(EnclosureServicesTest, TemperatureReadReturnsThePlatformsOwnResult) {
    InfoPtr info = unit();
    int t = 0;
    // Here the wrapper does not turn results into 0 or -1: 5 and -3 come back as they are and
    // nothing is logged. Callers have to compare with 0, since a check for -1 would miss both.
    for (int result : {5, -3, 0}) {
        SCOPED_TRACE(result);
        sestest::g_temperature_result = result;
        clear_log();
        EXPECT_EQ(TALVEnclosureTempGet(info.get(), &t), result);
        EXPECT_EQ(log_text(), "");
    }
}

// ---- fan failure summary

TEST_F(EnclosureServicesTest, FanFailureSummary) {
    struct Case {
        const char *desc;
        const char *statuses;  // fan.N.status lines; nullptr: no device file
        int fanCount;
        int ret;
        int failed;
        const char *line;
    };
    // A status of 0 marks a failed fan; 1, 2 and 3 do not. The output is preset to -9, so the two
    // error rows also show that it stays unwritten when the call fails.
    const Case cases[] = {
        {"one failed fan", "fan.1.status=1\nfan.2.status=1\nfan.3.status=0\nfan.4.status=1\n", 4, 0, 1, nullptr},
        {"all fans report non-zero", "fan.1.status=1\nfan.2.status=2\nfan.3.status=1\nfan.4.status=3\n", 4, 0, 0,
         nullptr},
        {"no fans: no device call", nullptr, 0, 0, 0, nullptr},
        {"negative fan count", nullptr, -1, -1, -9, "Negative Fan number"},
        {"status read fails", "fail.TALVSESFanStatusGet=1\n", 4, -1, -9, "Get fan status fail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // Rows without statuses run with no device file, so a zero or negative fan count has to be
        // settled from the record alone.
        talvtest::remove_tree(path("/dev/sg1"));
        if (c.statuses != nullptr) write_file("/dev/sg1", std::string("fan.count=4\n") + c.statuses);
        InfoPtr info = unit();
        // Changed after the record is built, because the catalogue model itself brings four fans.
        info->fanCount = c.fanCount;
        int failed = -9;
        clear_log();
        EXPECT_EQ(TALVEnclosureIsFanFailed(info.get(), &failed), c.ret);
        EXPECT_EQ(failed, c.failed);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_contains(c.line)) << log_text();
        }
    }

    InfoPtr info = unit();
    int failed = -9;
    set_sentinel();
    EXPECT_EQ(TALVEnclosureIsFanFailed(nullptr, &failed), -1);
    EXPECT_EQ(TALVEnclosureIsFanFailed(info.get(), nullptr), -1);
    // Unlike the operations in the table above, this summary logs its bad parameters and sets no
    // error code.
    EXPECT_TRUE(log_contains("BAD PARAMETERS"));
    EXPECT_EQ(TLIBCErrGet(), kSentinelError) << "no error code";

    clear_log();
    // Armed after the record exists, so the first allocation to fail is the one inside the summary
    // and not one made while building the record.
    talv::testing::fail_allocation(1);
    EXPECT_EQ(TALVEnclosureIsFanFailed(info.get(), &failed), -1);
    talv::testing::fail_allocation(0);
    EXPECT_TRUE(log_contains("Fail to calloc")) << log_text();
}

// ---- heartbeat timer

TEST_F(EnclosureServicesTest, HeartbeatTimerAcceptsOnlyPositiveTimeouts) {
    InfoPtr info = unit();
    struct Case {
        const char *desc;
        bool record;
        int timeout;
        int error;  // error code afterwards
        const char *line;
    };
    // The timeout is checked before the record: a null record with timeout 0 gets the timeout
    // message and no error code, and with timeout 5 it gets the bad-parameter code. Zero is
    // refused here although the separate reset call sends exactly that value.
    const Case cases[] = {
        {"timeout 0", true, 0, kSentinelError, "Invalid timeout value"},
        {"negative timeout", true, -5, kSentinelError, "Invalid timeout value"},
        {"no record, timeout 0: timeout checked first", false, 0, kSentinelError, "Invalid timeout value"},
        {"no record, positive timeout", false, 5, TLIBC_ERR_BAD_PARAMETER, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // The high limit counts uses without failing them, so the missing counter below proves
        // that the platform call was not reached.
        set_knob("fail.TALVSESHeartbeatTimerSet=1000");
        clear_log();
        set_sentinel();
        EXPECT_EQ(TALVEnclosureHeartbeatTimerSet(c.record ? info.get() : nullptr, c.timeout), -1);
        EXPECT_EQ(TLIBCErrGet(), c.error);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_contains(c.line)) << log_text();
        }
        EXPECT_EQ(device().count("uses.TALVSESHeartbeatTimerSet"), 0u) << "no device call";
        // The original 30 must still be there, so a rejected timeout does not disturb the running
        // timer value.
        EXPECT_EQ(device()["heartbeat.timer"], "30");
    }
}

}  // namespace
