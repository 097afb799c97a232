// talvsas power, power-off, firmware, sn and led head on example appliances: what they print and
// what reaches the simulated devices.
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

// Runs the talvsas program against simulated appliances and checks its exit status, its output and
// the state text of the devices. Each test first calls build, which creates an example appliance
// under root() and fills built_; hex and dev then turn a label such as unitA.1 into an address for
// the command line and into the content of its device node. Requests that arrive are recorded in
// that node, so comparing its text before and after shows whether anything was sent. The refusals
// and failures tested here end with status 2.
class ControlCli : public talvtest::RootedTest {
protected:
    // Must run before hex and dev, which read built_. A second call in one test replaces built_,
    // so labels then refer to the new appliance.
    void build(const std::string &example) {
        built_ = talvtest::build_appliance(talvtest::load_example(example), root());
    }
    // Gives 16 lower-case digits padded with zeros and without 0x, which the expected messages add
    // themselves. An unknown label makes at() throw and so fails the test.
    std::string hex(const std::string &label) const {
        char b[32];
        snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(built_.addresses.at(label)));
        return b;
    }
    std::string dev(const std::string &label) const { return read_file("/dev/" + built_.ses_nodes.at(label).at(0)); }
    bool contains(const std::string &text, const std::string &what) const {
        return text.find(what) != std::string::npos;
    }

    talvsim::BuildResult built_;
};

TEST_F(ControlCli, PowerSaysPlainlyWhatAModelCannotDo) {
    build("faults/u15-single-upstream.json");
    const std::string unit = hex("unitA.1");
    const std::string before = dev("unitA.1");
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"power", unit, "1", "on"}, {"power", unit, "all", "off"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        talvtest::ProgramResult r = run_talvsas(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "talvsas: enclosure 0x" + unit + " (Talvoryn-U06): this model has no disk power control\n");
    }
    EXPECT_EQ(dev("unitA.1"), before) << "no device call";

    // With "all", a unit that lacks power control is reported and skipped with status 0, whereas
    // naming it directly was an error.
    talvtest::ProgramResult r = run_talvsas({"power", "all", "on", "--interval", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "enclosure 0x" + unit + " (Talvoryn-U06): no disk power control, skipped\n")) << r.out;
    r = run_talvsas({"--json", "power", "all", "off", "--yes"});
    EXPECT_EQ(r.status, 0);
    // The last two arguments mean no callback and no exceptions: text that is not JSON gives a
    // discarded value, which the is_object check turns into a readable failure.
    nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    EXPECT_EQ(out["done"], true);
    // No --interval was passed, so this is the default.
    EXPECT_EQ(out["interval"], 5);
    EXPECT_EQ(out["enclosures"].size(), 4u);
    EXPECT_EQ(out["enclosures"][1]["diskPowerControl"], false);

    // In order: an unknown state, a missing state, a malformed address, an interval of 601 and a
    // surplus argument.
    const std::vector<std::vector<std::string>> refused = {{"power", "all", "dim"},
                                                           {"power", unit, "1"},
                                                           {"power", "xyz", "1", "on"},
                                                           {"power", "all", "on", "--interval", "601"},
                                                           {"power", unit, "1", "on", "extra"}};
    for (const std::vector<std::string> &args : refused) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(run_talvsas(args).status, 2);
    }
}

TEST_F(ControlCli, PowerOffOneUnitOrTheChain) {
    build("faults/u15-single-upstream.json");
    talvtest::ProgramResult r = run_talvsas({"power-off", hex("unitB.1"), "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "power-off request sent to 0x" + hex("unitB.1") + "\n");
    EXPECT_TRUE(contains(dev("unitB.1"), "power_off=1\n"));
    EXPECT_FALSE(contains(dev("unitA.1"), "power_off"));

    r = run_talvsas({"--json", "power-off", "chain", "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    // Compared in order, from unit A to unit C. Unit B is named again although the first command
    // already switched it off.
    EXPECT_EQ(out["poweredOff"],
              nlohmann::json::array({"0x" + hex("unitA.1"), "0x" + hex("unitB.1"), "0x" + hex("unitC.1")}));
    // Unit B is left out because its power_off=1 dates from the first command and would prove
    // nothing about this one.
    for (const char *u : {"unitA.1", "unitC.1"}) EXPECT_TRUE(contains(dev(u), "power_off=1\n")) << u;

    build("faults/u01-single-link-head.json");  // models 10 and 9 do not accept the request
    r = run_talvsas({"power-off", "chain", "--yes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "the power-off task stopped")) << r.err;
    EXPECT_FALSE(contains(dev("unitA.1"), "power_off"));
}

TEST_F(ControlCli, FirmwareToEveryExpanderTheHandlerOrOne) {
    build("faults/u05-half-cabled.json");
    const std::string image = root() + "/image.bin";
    // The digits 1 to 9 are the usual check string for CRC-32, whose result is the cbf43926
    // expected below.
    write_file("/image.bin", "123456789");
    // The first expansion unit of the appliance and its expanders.
    nlohmann::json en = nlohmann::json::parse(run_talvsas({"--json", "enum"}).out, nullptr, false);
    ASSERT_TRUE(en.is_object());
    nlohmann::json unit;
    // Takes the first expansion unit that has an expander, since that expander's node and name are
    // needed below.
    for (const auto &r : en["enclosures"]) {
        if (r["isInternal"] == false && r["expanders"].size() >= 1) {
            unit = r;
            break;
        }
    }
    ASSERT_TRUE(unit.is_object()) << en;
    const std::string unique = unit["unique"];
    const std::string node = unit["expanders"][0]["devNode"];
    const std::string name = unit["expanders"][0]["name"];

    talvtest::ProgramResult r = run_talvsas({"firmware", unique, image, "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(read_file("/dev/" + node), "firmware.1=0 9 cbf43926 " + image + "\n"))
        << read_file("/dev/" + node);
    r = run_talvsas({"--json", "firmware", unique, image, "--config", "--expander", name, "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The second transfer to the same node is recorded as firmware.2, and --config changes the
    // value after the equals sign from 0 to 1. The length of 9 bytes and the checksum stay the
    // same.
    EXPECT_TRUE(contains(read_file("/dev/" + node), "firmware.2=1 9 cbf43926 " + image + "\n"));
    nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_EQ(out["kind"], "configuration");
    EXPECT_EQ(out["expanders"], nlohmann::json::array({name}));

    // Taken after both good transfers, so the missing image and the unknown expander must add
    // nothing to their records.
    const std::string before = read_file("/dev/" + node);
    r = run_talvsas({"firmware", unique, root() + "/none.bin", "--yes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "bad parameter")) << r.err;
    EXPECT_EQ(run_talvsas({"firmware", unique, image, "--expander", "expander-99:99", "--yes"}).status, 2);
    EXPECT_EQ(read_file("/dev/" + node), before) << "nothing sent";
}

// Standard input is /dev/null here, as under a script or ssh without -t: nobody can confirm, so
// every destructive step is refused without --yes and nothing reaches a device.
TEST_F(ControlCli, DestructiveStepsWithoutATerminalNeedYes) {
    build("u08-multipath.json");
    nlohmann::json en = nlohmann::json::parse(run_talvsas({"--json", "enum"}).out, nullptr, false);
    ASSERT_TRUE(en.is_object());
    std::string powered;  // a unit with disk power control
    std::string unit;     // any expansion unit
    for (const auto &r : en["enclosures"]) {
        if (r["isInternal"] == true) continue;
        const std::string u = r["unique"];
        if (unit.empty()) unit = u;
        // Finds a unit with power control by trying: switching a slot on needs no confirmation and
        // gives status 0 where it works. The probe can change device state, so it must stay ahead
        // of the snapshot in before.
        if (powered.empty() && run_talvsas({"power", u, "1", "on"}).status == 0) powered = u;
    }
    ASSERT_FALSE(unit.empty());
    write_file("/image.bin", "123456789");
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    std::vector<Case> cases = {
        {"power-off of one unit", {"power-off", unit}},
        {"power-off of the chain", {"power-off", "chain"}},
        {"power all off", {"power", "all", "off"}},
        {"firmware", {"firmware", unit, root() + "/image.bin"}},
        {"configuration", {"firmware", unit, root() + "/image.bin", "--config"}},
    };
    // These two cases need a unit with power control and are left out if the probe found none.
    if (!powered.empty()) {
        cases.push_back({"one slot off", {"power", powered, "1", "off"}});
        cases.push_back({"every slot off", {"power", powered, "all", "off"}});
    }
    // The enclosure-services nodes of every enclosure, and what they hold now.
    std::vector<std::string> nodes;
    for (const auto &r : en["enclosures"]) {
        for (const auto &e : r["expanders"]) nodes.push_back("/dev/" + e["devNode"].get<std::string>());
    }
    // Without nodes the comparison at the end would pass without checking anything.
    ASSERT_FALSE(nodes.empty());
    std::vector<std::string> before;
    for (const std::string &n : nodes) before.push_back(read_file(n));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::ProgramResult r = run_talvsas(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "refused without --yes, standard input is not a terminal")) << r.err;
    }
    // Compared once after all cases, so a difference names the node that was reached but not the
    // command that reached it.
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(read_file(nodes[i]), before[i]) << nodes[i] << ": nothing sent";
    // Runs last because this command may reach the devices and change the text compared above.
    EXPECT_EQ(run_talvsas({"power", "all", "on"}).status, 0) << "switching on needs no confirmation";
}

TEST_F(ControlCli, SerialNumbersComeFromTheCache) {
    build("faults/u15-single-upstream.json");
    talvtest::ProgramResult r = run_talvsas({"sn"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Skips the 7 characters of "vpd.sn=" and takes the next 16 as the expected module serial
    // number.
    const std::string moduleA = dev("unitA.1").substr(dev("unitA.1").find("vpd.sn=") + 7, 16);
    EXPECT_TRUE(contains(r.out, "0x" + hex("unitA.1") + "  Talvoryn-U06  TLVC0000A1  " + moduleA + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "TLVC0000C3")) << r.out;

    // A unit whose EEPROM changes keeps its cached value until a refresh.
    std::string state = dev("unitB.1");
    // The old text is 7 + 10 = 17 characters long and the new one is a character longer. If the
    // old text is not found, replace throws, so a changed example cannot go unnoticed.
    state.replace(state.find("eeprom=TLVC0000B2"), 17, "eeprom=TLVC0000NEW");
    write_file("/dev/" + built_.ses_nodes.at("unitB.1").at(0), state);
    // Without --refresh the old serial number must come back, although the node already holds the
    // new one.
    r = run_talvsas({"--json", "sn", hex("unitB.1")});
    nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    ASSERT_EQ(out["enclosures"].size(), 1u);
    EXPECT_EQ(out["enclosures"][0]["chassisSn"], "TLVC0000B2");
    r = run_talvsas({"--json", "sn", hex("unitB.1"), "--refresh"});
    out = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_EQ(out["enclosures"][0]["chassisSn"], "TLVC0000NEW");

    EXPECT_EQ(run_talvsas({"sn", hex("hba1")}).status, 2) << "the head unit has no serial numbers here";
}

TEST_F(ControlCli, LedHeadDrivesTheHeadUnitsBays) {
    build("faults/u15-single-upstream.json");
    talvtest::ProgramResult r = run_talvsas({"led", "head", "2", "fault"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "LED 2 of the head unit set fault\n");
    // "fault" reaches the disk as the value 2, and "off" below as 0.
    EXPECT_TRUE(contains(read_file("/dev/" + built_.disks.at("head slot 2").at(0)), "ioctl=0x1293 2\n"));
    EXPECT_EQ(run_talvsas({"led", "head", "all", "off"}).status, 0);
    EXPECT_TRUE(contains(read_file("/dev/" + built_.disks.at("head slot 24").at(0)), "ioctl=0x1293 0\n"));
    // A failing disk node: the library's own failure note stays off a JSON standard output.
    const std::string slot3 = "/dev/" + built_.disks.at("head slot 3").at(0);
    // Appending keeps the rest of the node's state and adds the line that makes its ioctl fail.
    write_file(slot3, read_file(slot3) + "fail.ioctl=1\n");
    r = run_talvsas({"--json", "led", "head", "3", "on"});
    EXPECT_EQ(r.status, 2);
    // Standard output holds only the JSON error document.
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.out;
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(doc["error"].get<std::string>().rfind("setting the head unit's LED failed", 0), 0u) << r.out;
    // The library's note and the program's own message both go to standard error, which leaves
    // standard output parseable.
    EXPECT_TRUE(contains(r.err, "TALVEnclosureDiskLedSetHostSingle() failed.\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "talvsas: setting the head unit's LED failed")) << r.err;
    EXPECT_EQ(run_talvsas({"led", "head", "25", "on"}).status, 2) << "the head has 24 slots";
    // Slot 1 is valid, so it is the extra option that is refused.
    EXPECT_EQ(run_talvsas({"led", "head", "1", "on", "--force"}).status, 2);
}

}  // namespace
