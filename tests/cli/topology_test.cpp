// talvsas topology: every cable once, bad links and enclosures left out of the chain marked, in
// the table, the JSON and the Graphviz graph alike.
#include <unistd.h>

#include <iostream>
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

// Builds an example appliance under a fresh state for each case, then runs the topology verb three
// times: as JSON, as a table and as a Graphviz graph. The JSON is parsed, while the table and the
// graph are scanned line by line. Each form yields its own count of cables and bad links, which
// must equal the figures in the case, so the forms are compared through the case and not with each
// other. The units left out are checked in the same way.
class TopologyCli : public talvtest::RootedTest {};

// What the Graphviz graph of topology --dot shows, read from its lines.
struct DotFacts {
    size_t edges = 0;         // edge lines
    size_t cabledEdges = 0;   // the cables they stand for (an edge marked xN stands for N)
    size_t redCables = 0;     // of which on red edges
    size_t dualEdges = 0;     // edges marked x2
    size_t missingCells = 0;  // ports drawn red as not cabled
    size_t greyPorts = 0;     // unused ports drawn grey
    size_t adapterEdges = 0;  // edges leaving a cell of a head on host adapters ("hostN")
    size_t intoHostAdapter = 0;
    std::set<std::string> greyNodes;     // enclosures left out of the chain
    std::set<std::string> hostAdapters;  // host adapter nodes
    bool leftToRight = false;
};

DotFacts dot_facts(const std::string &text) {
    DotFacts f;
    const std::regex edge(
        R"re(^  "(0x[0-9a-f]{16})"(?::"([^"]+)")?:e -> "(0x[0-9a-f]{16})"(?::"[^"]+")?:w(?: \[(.*)\])?;$)re");
    const std::regex node(R"re(^  "(0x[0-9a-f]{16})" \[(.*)\];$)re");
    const std::regex times("label=\"\u00d7([0-9]+)\"");
    const std::regex greyPort(R"re(<TD PORT="p[0-9]+" BGCOLOR="grey95")re");
    std::vector<std::string> heads;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (line == "  rankdir=LR;") f.leftToRight = true;
        if (std::regex_match(line, m, edge)) {
            ++f.edges;
            const std::string attrs = m[4];
            std::smatch n;
            const size_t count = std::regex_search(attrs, n, times) ? std::stoul(n[1]) : 1;
            if (count == 2) ++f.dualEdges;
            f.cabledEdges += count;
            if (attrs.find("color=red") != std::string::npos) f.redCables += count;
            if (std::string(m[2]).rfind("host", 0) == 0) ++f.adapterEdges;
            heads.push_back(m[3]);
        } else if (std::regex_match(line, m, node)) {
            const std::string attrs = m[2];
            if (attrs.find("label=\"host adapter") != std::string::npos) f.hostAdapters.insert(m[1]);
            if (attrs.find("BGCOLOR=\"grey85\" COLOR=\"grey50\">") != std::string::npos) f.greyNodes.insert(m[1]);
            for (auto it = std::sregex_iterator(attrs.begin(), attrs.end(), greyPort); it != std::sregex_iterator();
                 ++it)
                ++f.greyPorts;
            for (size_t at = attrs.find(" not cabled</FONT>"); at != std::string::npos;
                 at = attrs.find(" not cabled</FONT>", at + 1))
                ++f.missingCells;
        }
    }
    for (const std::string &h : heads) f.intoHostAdapter += f.hostAdapters.count(h);
    return f;
}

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
        const DotFacts dot = dot_facts(r.out);
        // Every cable once: an edge (a dual link one edge marked x2) or, for a port without its
        // cable, a red cell; the bad ones red.
        EXPECT_EQ(dot.cabledEdges + dot.missingCells, c.cables);
        EXPECT_EQ(dot.redCables + dot.missingCells, c.bad);
        EXPECT_EQ(dot.greyNodes, c.leftOut);
    }
}

// The picture of every example, two faulty ones and a 16-unit chain: Graphviz renders it, and
// it shows what the JSON says: every cable once (dual links one edge marked x2), chains that
// start from their host adapters, unused ports grey, the multipath head's adapters two paths.
TEST_F(TopologyCli, PictureOfEveryApplianceRendersAndShowsTheCabling) {
    const bool haveDot = access("/usr/bin/dot", X_OK) == 0;
    if (!haveDot) std::cout << "graphviz is not installed (make deps installs it): the pictures are not rendered\n";
    struct Case {
        const char *what;
        talvsim::Topology topology;
        size_t dualEdges;     // dual links drawn as one edge
        size_t adapterEdges;  // edges from the cells of a head on host adapters
    } cases[] = {
        {"a head with a cache", talvtest::load_example("u01-cache-head.json"), 2, 0},
        {"two chains, the second from its own adapter", talvtest::load_example("u05-dual-chain.json"), 4, 0},
        {"board locations", talvtest::load_example("u07-board-location.json"), 3, 0},
        {"a multipath head: two adapters, two paths", talvtest::load_example("u08-multipath.json"), 1, 2},
        {"a head on host adapters, single links", talvtest::load_example("u15-dual-link.json"), 0, 1},
        {"an open upstream port mid-chain", talvtest::load_example("faults/u15-single-upstream.json"), 2, 1},
        {"crossed cables", talvtest::load_example("faults/u15-crossed-cables.json"), 0, 1},
        {"16 dual-linked units", talvtest::dual_link_chain(16), 15, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        talvtest::build_appliance(c.topology, root());
        const talvtest::ProgramResult json = run_talvsas({"--json", "topology"});
        ASSERT_EQ(json.status, 0) << json.err;
        const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << json.out;
        size_t cabled = 0, open = 0, bad = 0;
        for (const auto &k : doc["cables"]) {
            const bool hasFar = !k["to"]["unique"].is_null() || k["to"].contains("sasAddress");
            (hasFar ? cabled : open) += 1;
            if (hasFar && !k["linkOk"].get<bool>()) ++bad;
        }
        // The unused ports: of every enclosure but a head drawn by its adapters.
        const talvtest::ProgramResult listed = run_talvsas({"--json", "enum"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        const nlohmann::json all = nlohmann::json::parse(listed.out, nullptr, false);
        ASSERT_TRUE(all.is_object()) << listed.out;
        size_t unused = 0;
        for (const auto &e : all["enclosures"]) {
            if (e["isPseudo"].get<bool>() && !e["hosts"].empty()) continue;
            for (const auto &p : e["ports"]) {
                if (p["to"]["unique"].is_null() && !p["to"].contains("sasAddress") && p["isValid"].get<bool>() &&
                    p["linkOk"] == true)
                    ++unused;
            }
        }

        const talvtest::ProgramResult r = run_talvsas({"topology", "--dot"});
        ASSERT_EQ(r.status, 0) << r.err;
        const DotFacts dot = dot_facts(r.out);
        EXPECT_TRUE(dot.leftToRight);
        EXPECT_EQ(dot.cabledEdges, cabled);
        EXPECT_EQ(dot.missingCells, open);
        EXPECT_EQ(dot.redCables, bad);
        EXPECT_EQ(dot.dualEdges, c.dualEdges);
        EXPECT_EQ(dot.adapterEdges, c.adapterEdges);
        EXPECT_EQ(dot.intoHostAdapter, 0u) << r.out;
        EXPECT_EQ(dot.greyPorts, unused);
        EXPECT_EQ(r.out.find("not cabled\", style=dashed"), std::string::npos);

        if (!haveDot) continue;
        write_file("/picture.dot", r.out);
        const talvtest::ProgramResult svg = talvtest::run_program("/usr/bin/dot", {"-Tsvg", path("/picture.dot")});
        EXPECT_EQ(svg.status, 0) << svg.err;
        EXPECT_EQ(svg.err, "");
        EXPECT_NE(svg.out.find("<svg"), std::string::npos);
    }
}

// A cable end at a host adapter names the adapter by its SAS address (never as an enclosure's
// unique), in the ports of list and enum and in the cables and nodes of topology.
TEST_F(TopologyCli, HostAdapterEndsCarryTheirSasAddress) {
    talvtest::build_appliance(talvtest::load_example("u05-dual-chain.json"), root());
    const std::string adapter = "0x500605b000c10000";  // the second chain's adapter (hba1)
    struct Case {
        const char *what;
        std::vector<std::string> args;
        size_t ends;  // ends at the adapter
    } cases[] = {
        {"list's ports", {"--json", "list"}, 2},
        {"enum's ports", {"--json", "enum"}, 2},
        {"topology's cables and nodes", {"--json", "topology"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const talvtest::ProgramResult r = run_talvsas(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r.out;
        size_t ends = 0;
        // Every object with a sasAddress of the adapter has a null unique; no unique names it.
        std::vector<const nlohmann::json *> todo{&doc};
        while (!todo.empty()) {
            const nlohmann::json *j = todo.back();
            todo.pop_back();
            if (j->is_object()) {
                if (j->contains("unique") && (*j)["unique"] == adapter)
                    ADD_FAILURE() << "a unique names the adapter: " << *j;
                if (j->contains("sasAddress") && (*j)["sasAddress"] == adapter && !j->contains("hbaId")) {
                    ++ends;
                    EXPECT_TRUE((*j)["unique"].is_null()) << *j;
                }
            }
            if (j->is_structured()) {
                for (const auto &item : *j) todo.push_back(&item);
            }
        }
        EXPECT_EQ(ends, c.ends);
    }
}

}  // namespace
