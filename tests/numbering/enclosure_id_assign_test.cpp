// The IDs an ordered list gets, on lists built by hand: counted along the list, or the recorded
// index of each expansion unit on appliances that support multipath cabling.
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "numbering/id_mapping.h"
#include "records.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using talvtest::make_enclosure;

// Runs map_ordered_list on hand-built enclosure lists and compares the mapping file it writes, one
// line per expansion unit. The fixture prepares device nodes and an index record, then sets per
// case whether the appliance supports multipath and in which order the enclosures are listed. That
// setting decides whether a unit's ID is its count along the list or its recorded index.
constexpr const char kFile[] = "/run/talvsas/mapping_under_test";

constexpr uint64_t H = 0x500605b000000100ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t B = 0x5000000000000b00ULL;
constexpr uint64_t C = 0x5000000000000c00ULL;
constexpr uint64_t D = 0x5000000000000d00ULL;

class IdAssignTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::make_dirs(path("/run/talvsas"));
        for (const char *node : {"/dev/sg1", "/dev/sg10", "/dev/sg11", "/dev/sg12"})
            write_file(node, "temperature=30\n");
        // Units A and B were recorded with indexes 3 and 1; C never was.
        write_file(TALV_PATH_INDEX_RECORD_CACHE,
                   "[Faulty_Section]\nfaulty_map=0202\n\n[5000000000000a00]\nenclosure_index=3\n\n"
                   "[5000000000000b00]\nenclosure_index=1\n");
    }
    void TearDown() override {
        TALVEnclosureListFree(list_);
        RootedTest::TearDown();
    }

    // Only the multipath answer varies. The index record is there in both modes, so the counted
    // cases also show that it is ignored without multipath.
    void appliance(bool multipath) {
        write_file("/etc.defaults/talvinfo.conf",
                   std::string("sas_enclosure_max=\"4\"\nsupport_multipath=\"") + (multipath ? "yes" : "no") + "\"\n");
    }

    // The list in the order given: 'H' the head unit (its own expander sg1), 'A', 'B', 'C' units
    // whose master expander is sg10, sg11, sg12, and 'D' a unit seen through sg10 as well.
    void make_list(const std::string &order) {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        for (char c : order) {
            talvtest::InfoPtr rec = c == 'H'   ? make_enclosure(4, H, {{1, "sg1", "expander-1:0"}})
                                    : c == 'A' ? make_enclosure(2, A, {{1, "sg10", "expander-6:0"}})
                                    : c == 'B' ? make_enclosure(2, B, {{1, "sg11", "expander-6:1"}})
                                    : c == 'C' ? make_enclosure(2, C, {{1, "sg12", "expander-6:2"}})
                                               : make_enclosure(2, D, {{1, "sg10", "expander-6:3"}});
            ENCLOSURE_LIST *node = nullptr;
            ASSERT_EQ(TALVEnclosureListInit(&node), 0);
            node->info = rec.release();
            ASSERT_EQ(TALVEnclosureListAdd(&list_, node), 0);
        }
    }

    ENCLOSURE_LIST *list_ = nullptr;
};

TEST_F(IdAssignTest, IdsOfAnOrderedList) {
    struct Case {
        const char *what;
        bool multipath;
        std::string order;
        int rc;
        std::string mapping;
    };
    const std::vector<Case> cases = {
        {"head first: units count 1, 2", false, "HAB", 0, "/dev/sg10=\"1\"\n/dev/sg11=\"2\"\n"},
        {"a list that starts with an expansion unit numbers it 1", false, "BA", 0,
         "/dev/sg11=\"1\"\n/dev/sg10=\"2\"\n"},
        {"a head unit further down takes 0 and is not counted", false, "AHB", 0, "/dev/sg10=\"1\"\n/dev/sg11=\"2\"\n"},
        {"multipath: the recorded indexes, whatever the position", true, "HAB", 0,
         "/dev/sg10=\"3\"\n/dev/sg11=\"1\"\n"},
        {"multipath: a unit without a recorded index stops the mapping there", true, "HACB", -1, "/dev/sg10=\"3\"\n"},
        {"a node mapped twice keeps its first place with the later ID", false, "HADB", 0,
         "/dev/sg10=\"2\"\n/dev/sg11=\"3\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        appliance(c.multipath);
        make_list(c.order);
        ::remove(path(kFile).c_str());
        clear_log();
        talv::numbering::MappingText mapping(kFile);
        EXPECT_EQ(talv::numbering::map_ordered_list(list_, &mapping), c.rc) << log_text();
        const std::string text(mapping.data(), mapping.size());
        EXPECT_EQ(text, c.mapping);
        EXPECT_NE(::access(path(kFile).c_str(), F_OK), 0) << "the mapping is built in memory: no file is written";
        EXPECT_EQ(read_file("/dev/sg1"), "temperature=30\n") << "the head unit is shown nothing";
        if (c.rc != 0) {
            EXPECT_TRUE(log_contains(" TALVSAS: fail to get pInfoHash from 5000000000000c00")) << log_text();
        }
    }
}

// The mapping built in memory holds the very bytes the core library's key/value writer leaves in a
// file that starts empty, after the same entries set one by one; what that writer refuses, it
// refuses with the same error.
TEST_F(IdAssignTest, MappingTextHoldsTheBytesOfTheKeyValueWriter) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> sets;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}},
        {"entries in the order set", {{"/dev/sg3", "1"}, {"/dev/sg1", "2"}, {"/dev/sg20", "3"}}},
        {"a key set again keeps its place", {{"/dev/sg1", "1"}, {"/dev/sg2", "2"}, {"/dev/sg1", "7"}}},
        {"a key that starts another", {{"/dev/sg10", "1"}, {"/dev/sg1", "2"}, {"/dev/sg1", "3"}, {"/dev/sg10", "4"}}},
        {"an empty value", {{"/dev/sg1", ""}, {"/dev/sg2", "5"}}},
        {"refused: a key with a line break", {{"/dev/sg1", "1"}, {"/dev/s\ng2", "2"}, {"/dev/sg3", "3"}}},
        {"refused: a key with '='", {{"/dev/sg=1", "1"}, {"/dev/sg3", "3"}}},
        {"refused: a value with a quote", {{"/dev/sg1", "1\""}, {"/dev/sg3", "3"}}},
        {"refused: an empty key", {{"", "1"}, {"/dev/sg3", "3"}}},
    };
    constexpr const char kKv[] = "/run/talvsas/key_value_under_test";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::remove(path(kKv).c_str());
        talv::numbering::MappingText mapping(kKv);
        for (const auto &[key, value] : c.sets) {
            TLIBCErrSetEx(0, "", 0);
            const bool fileOk = TLIBCFileSetKeyValue(kKv, key.c_str(), value.c_str(), 0) == 0;
            const int fileErr = TLIBCErrGet();
            TLIBCErrSetEx(0, "", 0);
            EXPECT_EQ(mapping.set(key.c_str(), value.c_str()), fileOk) << key;
            EXPECT_EQ(TLIBCErrGet(), fileErr) << key;
        }
        const std::string file = read_file(kKv);
        EXPECT_EQ(std::string(mapping.data(), mapping.size()), file);
    }
}

}  // namespace
