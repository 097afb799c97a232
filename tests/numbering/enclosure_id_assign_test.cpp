// The IDs an ordered list gets, on lists built by hand: counted along the list, or the recorded
// index of each expansion unit on appliances that support multipath cabling.
#include <stdio.h>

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

constexpr const char kFile[] = "/run/talvsas/mapping_under_test";

constexpr uint64_t H = 0x500605b000000100ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t B = 0x5000000000000b00ULL;
constexpr uint64_t C = 0x5000000000000c00ULL;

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

    void appliance(bool multipath) {
        write_file("/etc.defaults/talvinfo.conf",
                   std::string("sas_enclosure_max=\"4\"\nsupport_multipath=\"") + (multipath ? "yes" : "no") + "\"\n");
    }

    // The list in the order given: 'H' the head unit (its own expander sg1), 'A', 'B', 'C' units
    // whose master expander is sg10, sg11, sg12.
    void make_list(const std::string &order) {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        for (char c : order) {
            talvtest::InfoPtr rec = c == 'H'   ? make_enclosure(4, H, {{1, "sg1", "expander-1:0"}})
                                    : c == 'A' ? make_enclosure(2, A, {{1, "sg10", "expander-6:0"}})
                                    : c == 'B' ? make_enclosure(2, B, {{1, "sg11", "expander-6:1"}})
                                               : make_enclosure(2, C, {{1, "sg12", "expander-6:2"}});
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        appliance(c.multipath);
        make_list(c.order);
        ::remove(path(kFile).c_str());
        clear_log();
        EXPECT_EQ(talv::numbering::map_ordered_list(list_, kFile), c.rc) << log_text();
        EXPECT_EQ(read_file(kFile), c.mapping);
        EXPECT_EQ(read_file("/dev/sg1"), "temperature=30\n") << "the head unit is shown nothing";
        if (c.rc != 0) {
            EXPECT_TRUE(log_contains(" TALVSAS: fail to get pInfoHash from 5000000000000c00")) << log_text();
        }
    }
}

}  // namespace
