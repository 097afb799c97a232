// The ID mapping rebuilt from the ordered chain of virtual appliances: IDs by position or by
// recorded index, what leaves the mapping alone, what is refused, and allocations failing.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "oom.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr const char kMapping[] = TALV_PATH_ID_MAPPING;
constexpr const char kTmp[] = TALV_PATH_ID_MAPPING_TMP;
constexpr const char kOldMapping[] = "/dev/sg99=\"4\"\n";

class IdMappingTest : public talvtest::RootedTest {
protected:
    void load(const std::string &example) { topo_ = talvtest::load_example(example); }
    void build() { built_ = talvtest::build_appliance(topo_, root()); }

    // The entries of a mapping file, in file order.
    std::vector<std::pair<std::string, std::string>> entries(const char *kpath = kMapping) const {
        std::vector<std::pair<std::string, std::string>> out;
        std::istringstream in(read_file(kpath));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
            out.emplace_back(line.substr(0, eq), value);
        }
        return out;
    }

    // What the mapping should hold: every expander of the enclosures named, with its ID.
    std::vector<std::pair<std::string, std::string>> expected(
        const std::vector<std::pair<std::string, int>> &ids) const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto &[label, id] : ids) {
            for (const auto &[expander, nodes] : built_.ses_nodes) {
                if (expander.rfind(label + ".", 0) != 0) continue;
                for (const std::string &node : nodes) out.emplace_back("/dev/" + node, std::to_string(id));
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::pair<std::string, std::string>> sorted_entries() const {
        auto e = entries();
        std::sort(e.begin(), e.end());
        return e;
    }

    // The ID shown by every enclosure-services node of an enclosure ("" where none was shown).
    std::vector<std::string> shown(const std::string &label) const {
        std::vector<std::string> out;
        for (const auto &[expander, nodes] : built_.ses_nodes) {
            if (expander.rfind(label + ".", 0) != 0) continue;
            for (const std::string &node : nodes) {
                std::istringstream in(read_file("/dev/" + node));
                std::string id;
                for (std::string line; std::getline(in, line);)
                    if (line.rfind("id=", 0) == 0) id = line.substr(3);
                out.push_back(id);
            }
        }
        return out;
    }

    bool exists(const char *kpath) const {
        struct stat st;
        return ::stat(path(kpath).c_str(), &st) == 0;
    }

    // The ordered chain, for lookups by ID.
    ENCLOSURE_LIST *ordered() {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        int flag = 0;
        EXPECT_EQ(TALVEnclosureEnumByValidLink(&list_, &flag), 0) << log_text();
        return list_;
    }

    void TearDown() override {
        TALVEnclosureListFree(list_);
        RootedTest::TearDown();
    }

    talvsim::Topology topo_;
    talvsim::BuildResult built_;
    ENCLOSURE_LIST *list_ = nullptr;
};

TEST_F(IdMappingTest, WithoutMultipathUnitsCountFromOneAlongTheChain) {
    load("faults/u15-single-upstream.json");
    build();
    write_file(kTmp, "/dev/sg99=\"7\"\n");  // left behind by a rebuild that failed
    ASSERT_EQ(TALVEnclosureIdMappingUpdate(), 0) << log_text();
    EXPECT_EQ(sorted_entries(), expected({{"unitA", 1}, {"unitB", 2}, {"unitC", 3}}));
    EXPECT_FALSE(exists(kTmp));
    EXPECT_EQ(shown("unitA"), std::vector<std::string>{"1"});
    EXPECT_EQ(shown("unitC"), std::vector<std::string>{"3"});

    ENCLOSURE_LIST *list = ordered();
    ASSERT_NE(list, nullptr);
    std::vector<int> ids;
    for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        int id = -7;
        EXPECT_EQ(TALVEnclosureIdGet(n->info, &id), 0);
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3}));
    ENCLOSURE_INFO *found = nullptr;
    ASSERT_EQ(TALVEnclosureGetByEnclosureId(list, 2, 0, &found), 0);
    EXPECT_EQ(found, list->next->next->info) << "ID 2 is the second expansion unit";
    ASSERT_EQ(TALVEnclosureGetByEnclosureId(list, 0, 0, &found), 0);
    EXPECT_EQ(found, list->info);
}

TEST_F(IdMappingTest, HeadWithItsOwnExpanderHasNoEntry) {
    load("faults/u01-single-link-head.json");
    build();
    ASSERT_EQ(TALVEnclosureIdMappingUpdate(), 0) << log_text();
    EXPECT_EQ(sorted_entries(), expected({{"unitA", 1}, {"unitB", 2}}));
    EXPECT_EQ(shown("head"), std::vector<std::string>{""});
}

TEST_F(IdMappingTest, WithMultipathUnitsTakeTheirRecordedIndex) {
    load("u08-multipath.json");
    build();
    // unit A was recorded with index 2 and unit B with 1 on an earlier boot.
    char record[256];
    snprintf(record, sizeof record,
             "[Faulty_Section]\nfaulty_map=022000000\n\n[%llx]\nenclosure_index=2\n\n[%llx]\nenclosure_index=1\n",
             static_cast<unsigned long long>(built_.addresses.at("unitA.1")),
             static_cast<unsigned long long>(built_.addresses.at("unitB.1")));
    write_file(TALV_PATH_INDEX_RECORD_CACHE, record);
    write_file(TALV_PATH_INDEX_RECORD, record);
    ASSERT_EQ(TALVEnclosureIdMappingUpdate(), 0) << log_text();
    // Both paths' expanders of each unit are mapped.
    EXPECT_EQ(sorted_entries(), expected({{"unitA", 2}, {"unitB", 1}}));
    EXPECT_EQ(expected({{"unitA", 2}}).size(), 2u);
    EXPECT_EQ(shown("unitA"), (std::vector<std::string>{"2", ""})) << "shown once, through the first master";
    EXPECT_EQ(shown("unitB"), (std::vector<std::string>{"1", ""}));
}

TEST_F(IdMappingTest, RebuildsThatLeaveTheMappingAlone) {
    struct Case {
        const char *what;
        std::function<void(talvsim::Topology &)> change;
        int rc;
        std::vector<std::string> lines;  // logged
    };
    const std::vector<Case> cases = {
        {"the head unit alone",
         [](talvsim::Topology &t) {
             t.enclosures.resize(1);
             t.cables.clear();
         },
         0,
         {}},
        {"no enclosure at all: enumeration finds no head, a failure",
         [](talvsim::Topology &t) {
             t.enclosures.clear();
             t.hosts.clear();
             t.cables.clear();
         },
         -1,
         {"enclosure_enum_by_valid_link:"}},
        {"a list that is not ready",
         [](talvsim::Topology &t) {
             auto &o = t.add_override();
             o.expander = "unitB";
             o.bsg["fail.TALVSMPExpanderPhyEnum"] = "1";
         },
         -1,
         {"enclosure_id_update:", " Enclosure is not totally ready, retry next run!"}},
        {"a unit that cannot show its ID",
         [](talvsim::Topology &t) {
             for (auto &e : t.enclosures)
                 if (e.name == "unitB") e.ses["fail.TALVSESIDSet"] = "1";
         },
         -1,
         {"enclosure_id_set:", " TALVSESIDSet() failed. path:/dev/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        load("faults/u15-single-upstream.json");
        c.change(topo_);
        build();
        write_file(kMapping, kOldMapping);
        EXPECT_EQ(TALVEnclosureIdMappingUpdate(), c.rc) << log_text();
        EXPECT_EQ(read_file(kMapping), kOldMapping);
        for (const std::string &line : c.lines) EXPECT_TRUE(log_contains(line)) << line << "\n" << log_text();
        talvtest::remove_tree(path("/run/talvsas"));
    }
}

TEST_F(IdMappingTest, LeftoverThatCannotBeRemovedFailsTheRebuild) {
    // Entries would otherwise be added to what a failed rebuild left and published with it.
    load("faults/u15-single-upstream.json");
    build();
    write_file(kMapping, kOldMapping);
    write_file(std::string(kTmp) + "/stale", "x");  // a folder with something in it
    EXPECT_EQ(TALVEnclosureIdMappingUpdate(), -1);
    EXPECT_TRUE(log_contains(" TALVSAS: Fail to remove /run/talvsas/sas_enclosure_id_mapping.tmp. err=")) << log_text();
    EXPECT_EQ(read_file(kMapping), kOldMapping);
    EXPECT_EQ(shown("unitA"), std::vector<std::string>{""}) << "nothing shown either";
}

TEST_F(IdMappingTest, HeldLockRefusesTheRebuild) {
    load("faults/u15-single-upstream.json");
    build();
    write_file(kMapping, kOldMapping);
    int held = TALVEnclosureReadWriteLockGet(TALV_PATH_ID_MAPPING_LOCK);
    ASSERT_GE(held, 0);
    EXPECT_EQ(TALVEnclosureIdMappingUpdate(), -1);
    TALVEnclosureLockRelease(&held);
    EXPECT_TRUE(log_contains(" TALVSAS: lock error")) << log_text();
    EXPECT_EQ(read_file(kMapping), kOldMapping);
    EXPECT_EQ(TALVEnclosureIdMappingUpdate(), 0) << "the lock is given back on every path";
}

TEST_F(IdMappingTest, EveryFailedAllocationKeepsTheOldMapping) {
    // The first log line of a process sets up the system logger once: not a leak of any call.
    EXPECT_EQ(TALVEnclosureACRecoverBlock(nullptr), -1);
    for (const char *example : {"faults/u15-single-upstream.json", "u08-multipath.json"}) {
        SCOPED_TRACE(example);
        load(example);
        build();
        // Indexes are recorded by a first ordering, as on a running appliance; from then on the
        // rebuild's own ordering allocates exactly as much as this one.
        ordered();
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        talv::testing::fail_allocation(0);
        ordered();
        const long ordering = talv::testing::allocations_attempted();
        write_file(kMapping, kOldMapping);
        talvtest::OomCall call;
        call.call = [] { return TALVEnclosureIdMappingUpdate(); };
        call.failed = [this](long, int rc) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(read_file(kMapping), kOldMapping);
        };
        call.succeeded = [this, example](int) {
            const bool multipath = std::string(example) == "u08-multipath.json";
            EXPECT_EQ(sorted_entries(), multipath ? expected({{"unitA", 1}, {"unitB", 2}})
                                                  : expected({{"unitA", 1}, {"unitB", 2}, {"unitC", 3}}));
        };
        // Failures inside the enumeration and ordering are the ordering tests' own; these runs
        // start at its last few allocations and go on through the lookups, shows and writes.
        call.first = ordering > 20 ? ordering - 20 : 1;
        call.limit = ordering + 2000;
        EXPECT_GT(talvtest::run_out_of_memory(call), ordering);
        talvtest::remove_tree(path("/run/talvsas"));
    }
}

}  // namespace
