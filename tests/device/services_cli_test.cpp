// talvsas status, fan, buzzer, display, heartbeat on a virtual appliance: what the tool prints
// and what reaches the enclosure's device file.
#include <stdio.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using talvtest::ProgramResult;

// Builds a virtual appliance from an example description, runs the talvsas program on it, and
// compares exit status and output with the key=value text in one external unit's device file. The
// fixture first enumerates the enclosures through the library to learn the head unit's address, an
// external unit's address and that unit's device path. The tests then hand those addresses to the
// tool as hexadecimal text and read the file back through device(), so the tool's output is
// checked against the device's own state.
struct ListDeleter {
    void operator()(ENCLOSURE_LIST *l) const { TALVEnclosureListFree(l); }
};

class ServicesCliTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::build_appliance(talvtest::load_example("faults/u15-single-upstream.json"), root());
        ENCLOSURE_LIST *raw = nullptr;
        ASSERT_EQ(TALVEnclosureListEnum(&raw), 0);
        list_.reset(raw);
        ENCLOSURE_INFO *head = nullptr;
        ASSERT_EQ(TALVEnclosureGetInternal(list_.get(), &head), 0);
        ASSERT_NE(head, nullptr);
        head_ = head->unique;
        for (ENCLOSURE_LIST *n = list_.get(); n != nullptr; n = n->next) {
            char path[64] = {};
            if (n->info != nullptr && n->info->isInternal == 0 && TALVEnclosureHandlerSelect(n->info, path, 64) == 0) {
                unit_ = n->info->unique;
                device_ = path;
                fanCount_ = n->info->fanCount;
                break;
            }
        }
        ASSERT_NE(unit_, 0u);
    }

    static std::string hex(uint64_t v) {
        char buf[32];
        snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
        return buf;
    }
    // Reads the file afresh on each call, so a map taken earlier is a snapshot. A line is split at
    // its first '=', lines without one are dropped, and a repeated key keeps its last value.
    std::map<std::string, std::string> device() const {
        std::map<std::string, std::string> out;
        std::istringstream in(read_file(device_));
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }

    std::unique_ptr<ENCLOSURE_LIST, ListDeleter> list_;
    uint64_t head_ = 0;
    uint64_t unit_ = 0;
    std::string device_;
    int fanCount_ = 0;
};

TEST_F(ServicesCliTest, StatusShowsWhatTheDeviceHolds) {
    ProgramResult r = run_talvsas({"--json", "status", hex(unit_)});
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json j = nlohmann::json::parse(r.out);
    auto dev = device();
    EXPECT_EQ(j["temperature"], std::stoi(dev["temperature"]));
    EXPECT_EQ(j["boardLocation"], std::stoi(dev["board_location"]));
    ASSERT_EQ(j["fans"].size(), static_cast<size_t>(fanCount_));
    for (int i = 1; i <= fanCount_; ++i) {
        SCOPED_TRACE(i);
        const auto &fan = j["fans"][static_cast<size_t>(i - 1)];
        const std::string key = "fan." + std::to_string(i) + ".";
        EXPECT_EQ(fan["rpm"], std::stoi(dev[key + "rpm"]));
        EXPECT_EQ(fan["speed"], std::stoi(dev[key + "speed"]));
        EXPECT_EQ(fan["statusRaw"], std::stoi(dev[key + "status"]));
        EXPECT_EQ(fan["status"], dev[key + "status"] == "0" ? "failed" : "ok");
    }

    // A read that fails is shown as such and makes the exit status 1.
    write_file(device_, read_file(device_) + "fail.TALVSESFanSpeedRPMGet=1\n");
    r = run_talvsas({"--json", "status", "0x" + hex(unit_)});
    EXPECT_EQ(r.status, 1);
    j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j["fans"][0]["rpm"].is_null());
    EXPECT_EQ(j["unavailable"]["fanRpm"], "failed");
    EXPECT_EQ(j["temperature"], std::stoi(dev["temperature"]));

    // The head unit of this appliance has no enclosure-services expander.
    r = run_talvsas({"--json", "status", hex(head_)});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(nlohmann::json::parse(r.out)["temperature"].is_null());
    EXPECT_EQ(nlohmann::json::parse(r.out)["unavailable"]["temperature"], "noHandler");
}

TEST_F(ServicesCliTest, ActionsReachTheDevice) {
    struct Case {
        const char *desc;
        std::vector<std::string> args;
        int status;
        std::map<std::string, std::string> expected;
    };
    const std::string u = hex(unit_);
    // The rows share one device and run in order without a reset. The refused timer row expects
    // the 0 left by the reset row before it, which had replaced the 20. A row with an empty map
    // checks the exit status alone.
    const Case cases[] = {
        {"fan speed", {"fan", u, "speed", "2"}, 0, {{"fan.1.level", "2"}, {"fan.4.level", "2"}}},
        {"fan stop", {"fan", u, "stop"}, 0, {{"fan.1.stopped", "1"}}},
        {"buzzer mute", {"buzzer", u, "mute", "1", "0"}, 0, {{"buzzer.mute", "1 0"}}},
        {"display off", {"display", u, "off"}, 0, {{"display", "off"}}},
        {"heartbeat timer", {"heartbeat", u, "timer", "20"}, 0, {{"heartbeat.timer", "20"}}},
        {"heartbeat reset", {"heartbeat", u, "reset"}, 0, {{"heartbeat.timer", "0"}}},
        {"heartbeat timer 0 refused", {"heartbeat", u, "timer", "0"}, 2, {{"heartbeat.timer", "0"}}},
        {"fan speed without level", {"fan", u, "speed"}, 2, {}},
        {"fans of the head unit", {"fan", hex(head_), "stop"}, 2, {}},
        {"unknown enclosure", {"status", "5000000000000001"}, 2, {}},
        {"not an address", {"status", "zz"}, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        ProgramResult r = run_talvsas(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        auto dev = device();
        // A key the device never wrote reads as an empty string here, so it shows up as a
        // mismatch.
        for (const auto &[key, value] : c.expected) EXPECT_EQ(dev[key], value) << key;
    }

    // The counter's starting value comes from the example, so only the step is checked. The timer
    // is still 0 from the reset row above.
    const int before = std::stoi(device()["heartbeat"]);
    EXPECT_EQ(run_talvsas({"heartbeat", u, "send"}).status, 0);
    ProgramResult r = run_talvsas({"--json", "heartbeat", u});
    ASSERT_EQ(r.status, 0);
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["heartbeat"], before + 1);
    EXPECT_EQ(j["timer"], 0);
}

}  // namespace
