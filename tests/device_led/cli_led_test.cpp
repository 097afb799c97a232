// talvsas enum and talvsas led on example appliances: what they print and what reaches the devices.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "talvsim.h"
#include "talvtest.h"

namespace {

class EnumLedCli : public talvtest::RootedTest {
protected:
    void build(const std::string &example) {
        try {
            topo_ = talvsim::load_topology_file(std::string(TALV_SOURCE_DIR) + "/examples/" + example);
            built_ = talvsim::build(topo_, root(), {.force = true});
        } catch (const talvsim::Error &e) {
            FAIL() << e.what();
        }
    }
    // Runs the tool; its standard output, and the exit status in status_.
    std::string run(const std::string &args) {
        const char *bin = getenv("TALV_BIN_DIR");
        std::string dir = bin != nullptr ? bin : TALV_BINARY_DIR "/bin";
        std::string cmd = "'" + dir + "/talvsas' --root '" + root() + "' " + args + " 2>/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) return "";
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int st = pclose(p);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return out;
    }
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
                out[std::stoi(line.substr(4, eq - 4))] = std::stoi(line.substr(eq + 1));
            }
        }
        return out;
    }

    talvsim::Topology topo_;
    talvsim::BuildResult built_;
    int status_ = -1;
};

TEST_F(EnumLedCli, EnumListsEveryRecordAsJsonAndText) {
    build("u08-multipath.json");
    nlohmann::json out = nlohmann::json::parse(run("--json enum"), nullptr, false);
    ASSERT_EQ(status_, 0);
    ASSERT_TRUE(out.is_object()) << out;
    EXPECT_EQ(out["notReady"], 0);
    ASSERT_EQ(out["enclosures"].size(), 3u);
    const auto &head = out["enclosures"][0];
    EXPECT_EQ(head["pseudo"], true);
    EXPECT_EQ(head["internal"], true);
    EXPECT_EQ(head["hosts"].size(), 2u);
    const auto &unitA = out["enclosures"][1];
    EXPECT_EQ(unitA["unique"], "0x" + hex("unitA.1"));
    EXPECT_EQ(unitA["multipathRole"], "merged");
    ASSERT_EQ(unitA["paths"].size(), 2u);
    EXPECT_EQ(unitA["paths"][0]["role"], "primary");
    EXPECT_EQ(unitA["paths"][1]["role"], "secondary");
    EXPECT_EQ(unitA["slots"][0], std::stoi(built_.holders.at("unitA slot 1").substr(3)));
    EXPECT_EQ(unitA["widePorts"].size(), 4u);
    EXPECT_EQ(unitA["widePorts"][2]["targetUnique"], "0x" + hex("unitB.1"));

    std::string text = run("enum");
    EXPECT_EQ(status_, 0);
    EXPECT_NE(text.find("Talvoryn-U08"), std::string::npos);
    EXPECT_NE(text.find("multipath: merged, 2 path(s)"), std::string::npos);
    EXPECT_NE(text.find("notReady: 0"), std::string::npos);
}

TEST_F(EnumLedCli, LedReachesTheSlotsElementOrTheDiskNode) {
    build("u01-cache-head.json");
    const std::string unitA = built_.ses_nodes.at("unitA.1").at(0);  // model 10 has forced codes
    const std::string unitB = built_.ses_nodes.at("unitB.1").at(0);
    run("led " + hex("unitA.1") + " 3 on --force");
    EXPECT_EQ(status_, 0);
    run("led " + hex("unitB.1") + " 3 on");
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(leds(unitA), (std::map<int, int>{{3, 3}}));
    EXPECT_EQ(leds(unitB), (std::map<int, int>{{3, 1}}));
    run("led " + hex("unitB.1") + " all fault");
    EXPECT_EQ(status_, 0);
    std::map<int, int> all;
    for (int e = 1; e <= 12; ++e) all[e] = 2;
    EXPECT_EQ(leds(unitB), all);
}

TEST_F(EnumLedCli, LedOnHostAttachedBaysGoesToTheDisk) {
    build("u15-dual-link.json");
    const std::string disk = built_.disks.at("head slot 2").at(0);
    run("led " + hex("hba1") + " 2 fault");
    EXPECT_EQ(status_, 0);
    EXPECT_NE(read_file("/dev/" + disk).find("ioctl=0x1293 2"), std::string::npos);
}

TEST_F(EnumLedCli, LedRefusesWhatItCannotDo) {
    build("u15-dual-link.json");
    for (const std::string &args : std::vector<std::string>{"led 1234 1 on", "led xyz 1 on", "led " + hex("unitA.1") + " 0 on",
                                   "led " + hex("unitA.1") + " 13 on", "led " + hex("unitA.1") + " 1 blink"}) {
        SCOPED_TRACE(args);
        run(args);
        EXPECT_NE(status_, 0);
    }
}

}  // namespace
