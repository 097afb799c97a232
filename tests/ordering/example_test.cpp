// The bundled example appliances, ordered and validated end to end.
#include <glob.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

#include "talvsas.h"

namespace {

class ExampleTest : public talvtest::RootedTest {
public:
    void TearDown() override {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        RootedTest::TearDown();
    }

    void build(const talvsim::Topology &t) { talvtest::build_appliance(t, root()); }

    int order(int *flag) {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        return TALVEnclosureEnumByValidLink(&list_, flag);
    }

    std::vector<int> models() const {
        std::vector<int> out;
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) out.push_back(n->info->modelId);
        return out;
    }

    // Persistent index of every expansion unit in list order, 0 where none is recorded.
    std::vector<int> indexes() const {
        std::vector<int> out;
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) {
            if (n->info->isInternal != 0) continue;
            int idx = 0;
            out.push_back(TALVEnclosureGetIndexFromRecordByUnique(n->info->unique, &idx) == 0 ? idx : 0);
        }
        return out;
    }

    ENCLOSURE_LIST *list_ = nullptr;
};

TEST_F(ExampleTest, EveryExampleOrdersAlongItsCabling) {
    struct Case {
        const char *file;
        std::vector<int> models;   // chain order, head first
        std::vector<int> indexes;  // of the expansion units
    };
    const std::vector<Case> cases = {
        {"u01-cache-head.json", {1, 2, 2}, {0, 0}},           {"u05-dual-chain.json", {5, 6, 6, 6, 6}, {0, 0, 0, 0}},
        {"u07-board-location.json", {7, 6, 6, 6}, {0, 0, 0}}, {"u08-multipath.json", {8, 2, 2}, {1, 2}},
        {"u15-dual-link.json", {15, 10, 9, 9}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        build(talvtest::load_example(c.file));
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        EXPECT_EQ(models(), c.models);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(indexes(), c.indexes);
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next)
            for (int i = 0; i < n->info->widePortNumber; ++i)
                EXPECT_NE(n->info->widePorts[i].isValid, 0) << std::hex << n->info->unique << " port " << i + 1;
        int hostsOk = -1;
        ENCLOSURE_LIST *raw = nullptr;
        ASSERT_EQ(TALVEnclosureListEnum(&raw), 0);
        // Heads with their own expanders have no upstream ports: nothing to miss.
        if (raw->info->expanderInfoList != nullptr) {
            EXPECT_EQ(TALVEnclosureHostPortCheck(raw, &hostsOk), 0);
            EXPECT_EQ(hostsOk, 1);
        }
        TALVEnclosureListFree(raw);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
    }
}

TEST_F(ExampleTest, MultipathIndexesSurviveRecabling) {
    talvsim::Topology t = talvtest::load_example("u08-multipath.json");
    build(t);
    int flag = 7;
    ASSERT_EQ(order(&flag), 0) << log_text();
    ASSERT_EQ(list_->next->next->next, nullptr);
    const uint64_t a = list_->next->info->unique, b = list_->next->next->info->unique;
    EXPECT_EQ(indexes(), (std::vector<int>{1, 2}));

    // Recabled: unit B now hangs on the adapters and unit A behind it.
    for (talvsim::Cable &k : t.cables) {
        for (std::string *end : {&k.from, &k.to}) {
            if (end->rfind("unitA", 0) == 0) {
                end->replace(0, 5, "unitB");
            } else if (end->rfind("unitB", 0) == 0) {
                end->replace(0, 5, "unitA");
            }
        }
    }
    build(t);
    ASSERT_EQ(order(&flag), 0) << log_text();
    ASSERT_NE(list_->next, nullptr);
    EXPECT_EQ(list_->next->info->unique, b);
    EXPECT_EQ(list_->next->next->info->unique, a);
    EXPECT_EQ(indexes(), (std::vector<int>{2, 1}));

    // A new unit is offered the index after the unit in front of it. Behind unit A (index 1)
    // that is 2, taken by unit B: it is left out and A's links to it are marked bad.
    t.add_enclosure("unitC", 2).all_disks();
    t.cable("unitA port 3", "unitC port 1");
    t.cable("unitA port 4", "unitC port 2");
    build(t);
    ASSERT_EQ(order(&flag), 0) << log_text();
    EXPECT_EQ(indexes(), (std::vector<int>{2, 1}));
    EXPECT_EQ(flag, 1);
    ASSERT_NE(list_->next->next, nullptr);
    const WIDE_PORT_INFO *aPorts = list_->next->next->info->widePorts;
    EXPECT_EQ((std::vector<int>{aPorts[2].isValid, aPorts[3].isValid}), (std::vector<int>{0, 0}));

    // Between B (index 2) and A it is offered 3, free with no hole before it: it takes it.
    t.cables = {{"hba1 port 1", "unitB port 1"},  {"hba2 port 1", "unitB port 2"},  {"unitB port 3", "unitC port 1"},
                {"unitB port 4", "unitC port 2"}, {"unitC port 3", "unitA port 1"}, {"unitC port 4", "unitA port 2"}};
    build(t);
    ASSERT_EQ(order(&flag), 0) << log_text();
    EXPECT_EQ(indexes(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(flag, 1);
}

// Every example of examples/ is cabled as an installed appliance is: the whole chain is ordered
// and every port of every enclosure passes the link check, in the library and in the CLI.
TEST_F(ExampleTest, EveryExamplePassesTheLinkCheck) {
    glob_t g{};
    ASSERT_EQ(glob((std::string(TALV_SOURCE_DIR) + "/examples/*.json").c_str(), 0, nullptr, &g), 0);
    std::vector<std::string> files(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    globfree(&g);
    ASSERT_GE(files.size(), 5u);
    for (const std::string &file : files) {
        const std::string name = file.substr(file.rfind('/') + 1);
        SCOPED_TRACE(name);
        build(talvtest::load_example(name));
        int flag = 7;
        ASSERT_EQ(order(&flag), 0) << log_text();
        EXPECT_EQ(flag, 1);
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) {
            int ok = -1;
            EXPECT_EQ(TALVEnclosureAllLinkCheck(n->info, &ok), 0);
            EXPECT_EQ(ok, 1) << std::hex << n->info->unique;
        }
        talvtest::ProgramResult r = run_talvsas({"check", "links"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("verdict: ok"), std::string::npos) << r.out;
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
    }
}

// Every fault of examples/faults/ is found by the link check as its README says: exit 1 and the
// verdict line of the README's table, for every file there (and no row without a file).
TEST_F(ExampleTest, EveryFaultIsFoundAsItsReadmeSays) {
    std::ifstream in(std::string(TALV_SOURCE_DIR) + "/examples/faults/README.md");
    ASSERT_TRUE(in.good());
    const std::regex row(R"re(^\| `([a-z0-9-]+\.json)` \|[^|]*\| "([^"]*)" \|$)re");
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) rows.emplace_back(m[1], m[2]);
    }
    glob_t g{};
    ASSERT_EQ(glob((std::string(TALV_SOURCE_DIR) + "/examples/faults/*.json").c_str(), 0, nullptr, &g), 0);
    const size_t files = g.gl_pathc;
    globfree(&g);
    EXPECT_EQ(rows.size(), files)
        << "a fault file without its line in examples/faults/README.md, or a line without a file";
    for (const auto &[file, verdict] : rows) {
        SCOPED_TRACE(file);
        build(talvtest::load_example("faults/" + file));
        talvtest::ProgramResult r = run_talvsas({"check", "links"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(verdict + "\n"), std::string::npos) << r.out;
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
    }
}

}  // namespace
