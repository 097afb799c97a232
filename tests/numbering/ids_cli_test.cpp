// talvsas ids and ac-recover-block, and the enclosure IDs in list and enum, as a person and a
// script read them.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "state_paths.h"
#include "talvtest.h"

namespace {

using talvtest::ProgramResult;

constexpr const char kMapping[] = TALV_PATH_ID_MAPPING;

class IdsCliTest : public talvtest::RootedTest {
protected:
    void build(const std::string &example) {
        built_ = talvtest::build_appliance(talvtest::load_example(example), root());
    }

    // The enclosure-services node of an enclosure's first expander, as "/dev/sgN".
    std::string node_of(const std::string &label) const { return "/dev/" + built_.ses_nodes.at(label + ".1").at(0); }

    // The words of the first output line that starts with `first`.
    static std::vector<std::string> row(const std::string &text, const std::string &first) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            // Compares the whole first word, so asking for /dev/sg1 does not return the line of
            // /dev/sg10.
            if (!w.empty() && w[0] == first) return w;
        }
        // With no matching line, a comparison fails against the empty vector, and at(4) throws
        // instead of reading past the end.
        return {};
    }

    talvsim::BuildResult built_;
};

TEST_F(IdsCliTest, UpdateShowAndClear) {
    build("faults/u15-single-upstream.json");
    ProgramResult r = run_talvsas({"ids"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "no enclosure ID mapping (talvsas ids update builds it)\n");

    r = run_talvsas({"ids", "update"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(row(r.out, node_of("unitA")), (std::vector<std::string>{node_of("unitA"), "1"})) << r.out;
    EXPECT_EQ(row(r.out, node_of("unitC")), (std::vector<std::string>{node_of("unitC"), "3"})) << r.out;
    EXPECT_NE(read_file(node_of("unitB")).find("\nid=2\n"), std::string::npos) << "unit B shows its ID";

    r = run_talvsas({"--json", "ids", "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["mapping"], true);
    ASSERT_EQ(j["entries"].size(), 3u);
    EXPECT_EQ(j["entries"][1]["devNode"], node_of("unitB"));
    EXPECT_EQ(j["entries"][1]["id"], 2);

    // list and enum show the IDs the mapping gives.
    r = run_talvsas({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(row(r.out, "POS").at(4), "ID");
    EXPECT_EQ(row(r.out, "0").at(4), "0");
    EXPECT_EQ(row(r.out, "2").at(4), "2");
    r = run_talvsas({"--json", "list"});
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["enclosures"][3]["id"], 3);
    r = run_talvsas({"--json", "enum"});
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["enclosures"][0]["id"], 0);
    EXPECT_EQ(j["enclosures"][1]["id"], 1);

    r = run_talvsas({"ids", "clear"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "enclosure ID mapping deleted\n");
    EXPECT_EQ(read_file(kMapping), "");
    r = run_talvsas({"--json", "ids", "clear"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["existed"], false);

    // Without a mapping only the head unit's ID is known.
    r = run_talvsas({"--json", "list"});
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["enclosures"][0]["id"], 0);
    EXPECT_TRUE(j["enclosures"][1]["id"].is_null());
}

TEST_F(IdsCliTest, FailedUpdateKeepsTheMappingAndExits2) {
    talvsim::Topology t = talvtest::load_example("faults/u15-single-upstream.json");
    auto &o = t.add_override();
    o.expander = "unitB";
    o.bsg["fail.TALVSMPExpanderPhyEnum"] = "1";
    built_ = talvtest::build_appliance(t, root());
    write_file(kMapping, "/dev/sg99=\"4\"\n");
    ProgramResult r = run_talvsas({"ids", "update"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "talvsas: cannot rebuild the enclosure ID mapping; the previous one is kept (-v shows the log)\n");
    r = run_talvsas({"ids"});
    EXPECT_EQ(row(r.out, "/dev/sg99"), (std::vector<std::string>{"/dev/sg99", "4"}));
}

TEST_F(IdsCliTest, AcRecoverBlock) {
    struct Case {
        const char *example;
        std::string text;
        nlohmann::json json;
    };
    const std::vector<Case> cases = {
        {"faults/u01-single-link-head.json",
         "ac_recover_block: yes (an expansion unit is not a Talvoryn-U02)\n",
         {{"acRecoverBlock", true}, {"done", true}}},
        {"faults/u15-single-upstream.json",
         "ac_recover_block: untouched (the head unit is not a Talvoryn-U01)\n",
         {{"acRecoverBlock", nullptr}, {"done", false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.example);
        build(c.example);
        ProgramResult r = run_talvsas({"ac-recover-block"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.text);
        r = run_talvsas({"--json", "ac-recover-block"});
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json got = nlohmann::json::parse(r.out);
        EXPECT_EQ(got["version"], 2);
        EXPECT_EQ(got["command"], "ac-recover-block");
        got.erase("version");
        got.erase("command");
        EXPECT_EQ(got, c.json);
    }
}

}  // namespace
