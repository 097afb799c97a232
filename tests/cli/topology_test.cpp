// talvsas topology: every cable once, bad links and enclosures left out of the chain marked, in
// the table, the JSON and the Graphviz graph alike.
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "state_paths.h"
#include "talvtest.h"

namespace {

class TopologyCli : public talvtest::RootedTest {};

TEST_F(TopologyCli, CablesBadLinksAndLeftOutUnitsAgreeAcrossTheForms) {
    struct Case {
        const char *what;
        const char *example;
        const char *faultyMap;  // "" leaves the index record alone
        std::set<std::string> leftOut;
        size_t cables;  // table rows, JSON cables and graph edges
        size_t bad;     // of which bad (red)
    } cases[] = {
        {"a complete chain", "u08-multipath.json", "", {}, 4, 0},
        {"an open upstream port mid-chain", "faults/u15-single-upstream.json", "", {}, 6, 1},
        {"a unit offered a taken index is left out", "u08-multipath.json", "002000000", {"0x500e0ec000030000"}, 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        talvtest::build_appliance(talvtest::load_example(c.example), root());
        if (*c.faultyMap != '\0') {
            const std::string record = std::string("[Faulty_Section]\nfaulty_map=") + c.faultyMap + "\n";
            write_file(TALV_PATH_INDEX_RECORD_CACHE, record);
            write_file(TALV_PATH_INDEX_RECORD, record);
        }
        talvtest::ProgramResult r = run_talvsas({"--json", "topology"});
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(out.is_object()) << r.out;
        std::set<std::string> leftOut;
        for (const auto &e : out["enclosures"]) {
            if (!e["inChain"].get<bool>() && !e["isHostAdapter"].get<bool>())
                leftOut.insert(e["unique"].get<std::string>());
        }
        EXPECT_EQ(leftOut, c.leftOut);
        size_t bad = 0;
        std::set<std::set<std::string>> cables;
        for (const auto &k : out["cables"]) {
            if (!k["linkOk"].get<bool>()) ++bad;
            // No cable is listed twice, from either of its ends.
            std::set<std::string> ends;
            for (const char *side : {"from", "to"})
                ends.insert(k[side]["unique"].dump() + ":" + k[side]["port"].dump());
            EXPECT_TRUE(cables.insert(ends).second) << k;
        }
        EXPECT_EQ(out["cables"].size(), c.cables);
        EXPECT_EQ(bad, c.bad);

        r = run_talvsas({"topology"});
        ASSERT_EQ(r.status, 0) << r.err;
        size_t rows = 0, badRows = 0;
        std::istringstream table(r.out);
        std::string line;
        while (std::getline(table, line)) {
            if (line.rfind("0x", 0) != 0) continue;
            ++rows;
            if (line.size() >= 3 && line.compare(line.size() - 3, 3, "bad") == 0) ++badRows;
        }
        EXPECT_EQ(rows, c.cables);
        EXPECT_EQ(badRows, c.bad);
        for (const std::string &u : c.leftOut) EXPECT_NE(r.out.find("left out of the chain: " + u), std::string::npos);

        r = run_talvsas({"topology", "--dot"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("digraph talvsas {\n", 0), 0u);
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
        const std::regex edge(R"re(^  "[^"]+" -> "[^"]+" \[.*\];$)re");
        const std::regex grey(R"re(^  "(0x[0-9a-f]{16})" \[.*fillcolor=grey85.*\];$)re");
        size_t edges = 0, red = 0;
        std::set<std::string> greyNodes;
        std::istringstream graph(r.out);
        std::smatch m;
        while (std::getline(graph, line)) {
            if (std::regex_match(line, edge)) {
                ++edges;
                if (line.find("color=red") != std::string::npos) ++red;
            } else if (std::regex_match(line, m, grey)) {
                greyNodes.insert(m[1]);
            }
        }
        EXPECT_EQ(edges, c.cables);
        EXPECT_EQ(red, c.bad);
        EXPECT_EQ(greyNodes, c.leftOut);
    }
}

}  // namespace
