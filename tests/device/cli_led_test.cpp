// talvsas enum and talvsas led on example appliances: what they print and what reaches the devices.
#include <stdio.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

// Builds a simulated appliance from an example topology under the test's root, runs the talvsas
// program against it, and compares its exit status, its output and the state left in the device
// files. A test calls build first, because that fills topo_ and built_, from which addresses,
// enclosure-services nodes and disk nodes are then looked up by label. The address of a label,
// written in hexadecimal, names the enclosure on the command line, and the LED lines read back
// from a node show what a command did there. Refused commands must leave that node without an LED
// line.
class EnumLedCli : public talvtest::RootedTest {
protected:
    void build(const std::string &example) {
        topo_ = talvtest::load_example(example);
        built_ = talvtest::build_appliance(topo_, root());
    }
    // Gives sixteen zero-padded digits without a 0x prefix, which the JSON checks add themselves.
    // The lookup throws on an unknown label, so a mistyped one stops the test instead of yielding
    // address 0.
    std::string hex(const std::string &label) const {
        char b[32];
        snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(built_.addresses.at(label)));
        return b;
    }
    // "led.<element>" values of an enclosure-services device file.
    std::map<int, int> leds(const std::string &node) const {
        std::map<int, int> out;
        std::istringstream in(read_file("/dev/" + node));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("led.", 0) == 0) {
                auto eq = line.find('=');
                // For "led.12=2" eq is 6, so two characters from position 4 give element 12 and
                // the rest gives status 2. A repeated element keeps its last status.
                out[std::stoi(line.substr(4, eq - 4))] = std::stoi(line.substr(eq + 1));
            }
        }
        return out;
    }

    talvsim::Topology topo_;
    talvsim::BuildResult built_;
};

TEST_F(EnumLedCli, EnumListsEveryRecordAsJsonAndText) {
    build("u08-multipath.json");
    talvtest::ProgramResult r = run_talvsas({"--json", "enum"});
    // With exceptions off, output that is not JSON parses to a discarded value, which the object
    // check below turns into a plain test failure.
    nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(out.is_object()) << out;
    EXPECT_EQ(out["notReady"], false);
    ASSERT_EQ(out["enclosures"].size(), 3u);
    const auto &head = out["enclosures"][0];
    EXPECT_EQ(head["isPseudo"], true);
    EXPECT_EQ(head["isInternal"], true);
    EXPECT_EQ(head["hosts"].size(), 2u);
    const auto &unitA = out["enclosures"][1];
    EXPECT_EQ(unitA["unique"], "0x" + hex("unitA.1"));
    EXPECT_EQ(unitA["multipathRole"], "merged");
    ASSERT_EQ(unitA["paths"].size(), 2u);
    EXPECT_EQ(unitA["paths"][0]["role"], "primary");
    EXPECT_EQ(unitA["paths"][1]["role"], "secondary");
    // Dropping the first three characters of the holder's name leaves the disk number, so sas7
    // would give 7, which is what the slot entry has to hold.
    EXPECT_EQ(unitA["slots"][0], std::stoi(built_.holders.at("unitA slot 1").substr(3)));
    EXPECT_EQ(unitA["ports"].size(), 4u);
    EXPECT_EQ(unitA["ports"][2]["to"]["unique"], "0x" + hex("unitB.1"));

    r = run_talvsas({"enum"});
    const std::string &text = r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(text.find("Talvoryn-U08"), std::string::npos);
    EXPECT_NE(text.find("multipath: merged, 2 path(s)"), std::string::npos);
    EXPECT_NE(text.find("notReady: 0"), std::string::npos);
}

TEST_F(EnumLedCli, LedReachesTheSlotsElementOrTheDiskNode) {
    build("faults/u01-single-link-head.json");
    const std::string unitA = built_.ses_nodes.at("unitA.1").at(0);  // model 10 has forced codes
    const std::string unitB = built_.ses_nodes.at("unitB.1").at(0);
    EXPECT_EQ(run_talvsas({"led", hex("unitA.1"), "3", "on", "--force"}).status, 0);
    EXPECT_EQ(run_talvsas({"led", hex("unitB.1"), "3", "on"}).status, 0);
    // Comparing the whole map also shows that no other element was set. The forced command stores
    // 3 for on, the plain one 1.
    EXPECT_EQ(leds(unitA), (std::map<int, int>{{3, 3}}));
    EXPECT_EQ(leds(unitB), (std::map<int, int>{{3, 1}}));
    EXPECT_EQ(run_talvsas({"led", hex("unitB.1"), "all", "fault"}).status, 0);
    std::map<int, int> all;
    for (int e = 1; e <= 12; ++e) all[e] = 2;
    EXPECT_EQ(leds(unitB), all);
}

TEST_F(EnumLedCli, LedOnHostAttachedBaysGoesToTheDisk) {
    build("faults/u15-single-upstream.json");
    const std::string disk = built_.disks.at("head slot 2").at(0);
    EXPECT_EQ(run_talvsas({"led", hex("hba1"), "2", "fault"}).status, 0);
    EXPECT_NE(read_file("/dev/" + disk).find("ioctl=0x1293 2"), std::string::npos);
}

TEST_F(EnumLedCli, LedRefusesWhatItCannotDo) {
    build("faults/u15-single-upstream.json");
    const std::string unit = hex("unitA.1");
    const std::string head = hex("hba1");
    // An empty err means the message is not compared; the exit status and the untouched LEDs still
    // are.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string err;
    };
    // Several rows hold values that a careless conversion would turn into a valid one. 4294967298
    // is 2^32 + 2 and becomes slot 2 when cut to 32 bits, so the range has to be checked before
    // narrowing, and the 17-digit address does not fit in 64 bits.
    const std::vector<Case> cases = {
        {"no such enclosure", {"led", "1234", "1", "on"}, "talvsas: no enclosure with unique 0x0000000000001234\n"},
        {"not hexadecimal", {"led", "xyz", "1", "on"}, "talvsas: not an enclosure SAS address: xyz\n"},
        {"negative unique", {"led", "-1", "1", "on"}, "talvsas: not an enclosure SAS address: -1\n"},
        {"unique of 17 digits",
         {"led", "1" + unit, "1", "on"},
         "talvsas: not an enclosure SAS address: 1" + unit + "\n"},
        {"unique 0", {"led", "0x0", "1", "on"}, "talvsas: not an enclosure SAS address: 0x0\n"},
        {"blank in the unique",
         {"led", " " + unit, "1", "on"},
         "talvsas: not an enclosure SAS address:  " + unit + "\n"},
        {"slot 0", {"led", unit, "0", "on"}, "talvsas: slot 0 is out of range 1-12\n"},
        {"slot above the slot count", {"led", unit, "13", "on"}, "talvsas: slot 13 is out of range 1-12\n"},
        {"slot of the head above its 24", {"led", head, "25", "on"}, "talvsas: slot 25 is out of range 1-24\n"},
        {"slot that wraps to 2 as an int",
         {"led", unit, "4294967298", "fault"},
         "talvsas: slot 4294967298 is out of range 1-12\n"},
        {"slot beyond 64 bits",
         {"led", unit, "99999999999999999999999", "fault"},
         "talvsas: not a slot number: 99999999999999999999999\n"},
        {"negative slot", {"led", unit, "-1", "fault"}, "talvsas: not a slot number: -1\n"},
        {"slot with junk", {"led", unit, "2x", "fault"}, "talvsas: not a slot number: 2x\n"},
        {"state", {"led", unit, "1", "blink"}, ""},
    };
    const std::string node = built_.ses_nodes.at("unitA.1").at(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::ProgramResult r = run_talvsas(c.args);
        EXPECT_EQ(r.status, 2);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_TRUE(leds(node).empty()) << "an LED was set";
    }
    // A slot in range still reaches its element.
    EXPECT_EQ(run_talvsas({"led", unit, "12", "fault"}).status, 0);
    // Finding element 12 here proves that the empty results above came from the refusals and not
    // from looking at the wrong node.
    EXPECT_EQ(leds(node), (std::map<int, int>{{12, 2}}));
}

}  // namespace
