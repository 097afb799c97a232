// The catalogue's lookups by model (the expanders and host adapters of one model), the slot-code
// ranges and the host adapter identification table, against the exported catalogue calls.
#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/expander_catalogue.h"
#include "catalogue/host_catalogue.h"
#include "catalogue/host_identification.h"
#include "catalogue/slot_codes.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// Checks the lookups from a model to its expanders and host adapters, the slot code ranges and the
// identification of a host adapter by appliance and board name. The ids helper copies the
// library's id list into a vector that can be compared with the expected one. After the fixed
// cases, a sweep over ids compares the internal lookups with the exported maps and spec getters,
// so that the two views cannot drift apart.
std::vector<int> ids(const talv::catalogue::IdList &list) { return {list.begin(), list.end()}; }

TEST(ModelLookup, ExpandersOfAModel) {
    struct Case {
        const char *what;
        int model;
        std::vector<int> expanders;
    } cases[] = {
        {"one expander, same number", 6, {6}},
        {"the edge expanders of the 60-bay head", 14, {11, 12, 13}},
        {"expander ids mapped to the model but without a row", 24, {}},
        {"the last row", 26, {22}},
        {"a head on host adapters has no expander", 15, {}},
        {"no model", 0, {}},
        {"a model id beyond the catalogue", 99, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The comparison includes the order, so the ids must come as 11, 12, 13. An id that is
        // mapped to the model but has no row must be left out.
        EXPECT_EQ(ids(talv::catalogue::expander_ids_of_model(c.model)), c.expanders);
    }
}

TEST(ModelLookup, HostAdaptersOfAModel) {
    struct Case {
        const char *what;
        int model;
        std::vector<int> hosts;
    } cases[] = {
        {"four adapters of one head", 15, {1, 2, 3, 4}},
        {"two adapters", 16, {9, 10}},
        {"ids mapped to the model but without a row", 18, {}},
        {"an expander-based model", 6, {}},
        {"no model", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Model 18 shows where map and rows differ: adapters 11 and 12 map to it, but neither has
        // a spec, so the list is empty.
        EXPECT_EQ(ids(talv::catalogue::host_ids_of_model(c.model)), c.hosts);
    }
}

// The lookups agree with the exported id maps and spec getters over every id they can name.
TEST(ModelLookup, AgreesWithTheExportedMaps) {
    for (int id = -1; id <= 70; ++id) {
        SCOPED_TRACE("id " + std::to_string(id));
        const int expanderModel = TALVEnclosureModelIdFromExpanderIDGet(id);
        EXPECT_EQ(talv::catalogue::expander_model_id(id), expanderModel);
        EXPANDER_SPEC *spec = nullptr;
        const bool hasRow = TALVEnclosureExpanderSpecGet(id, &spec) == 0;
        TALVEnclosureExpanderSpecFree(spec);
        const std::vector<int> of = ids(talv::catalogue::expander_ids_of_model(expanderModel));
        // The id must be listed exactly when it has both a row and a model. Model 0 stands for
        // none and has an empty list, which makes both sides false.
        EXPECT_EQ(hasRow && expanderModel != 0, std::find(of.begin(), of.end(), id) != of.end());

        const int hostModel = TALVEnclosureModelIdFromHBAIDGet(id);
        EXPECT_EQ(talv::catalogue::host_model_id(id), hostModel);
        // The spec is fetched only for the return code and freed on either outcome; a failed call
        // leaves null, which the free function accepts.
        HOST_CONTROLLER_SPEC *host = nullptr;
        const bool hasHost = TALVEnclosureHostControllerSpecGet(id, &host) == 0;
        TALVEnclosureHostControllerSpecFree(host);
        const std::vector<int> hosts = ids(talv::catalogue::host_ids_of_model(hostModel));
        // Id 9 has a row and model 16, so it is in the list 9, 10; id 11 has model 18 but no row,
        // so it is not listed.
        EXPECT_EQ(hasHost && hostModel != 0, std::find(hosts.begin(), hosts.end(), id) != hosts.end());
    }
}

TEST(SlotCodes, RangesAndConversions) {
    struct Case {
        const char *what;
        int code;
        bool disk, cache;
    } cases[] = {
        {"not connected", 6, false, false},    {"first disk slot", 7, true, false},
        {"last disk slot", 66, true, false},   {"between the ranges", 67, false, false},
        {"first cache slot", 68, false, true}, {"last cache slot", 71, false, true},
        {"beyond", 72, false, false},          {"wide port member", 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(talv::catalogue::is_disk_slot_code(c.code), c.disk);
        EXPECT_EQ(talv::catalogue::is_cache_slot_code(c.code), c.cache);
    }
    // Codes 7 to 66 make sixty disk slots. Slots count from 1 and indexes from 0, so the code of
    // slot 60 must give back slot 60 and index 59.
    for (int slot = 1; slot <= 60; ++slot) {
        const int code = talv::catalogue::code_of_disk_slot(slot);
        EXPECT_TRUE(talv::catalogue::is_disk_slot_code(code));
        EXPECT_EQ(talv::catalogue::disk_slot_of_code(code), slot);
        EXPECT_EQ(talv::catalogue::disk_index_of_code(code), slot - 1);
    }
    for (int slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(talv::catalogue::cache_index_of_code(talv::catalogue::code_of_cache_slot(slot)), slot - 1);
    }
}

TEST(HostIdentification, BoardsOnAppliances) {
    struct Case {
        const char *what;
        const char *appliance, *board;
        int hbaId;
        bool silent;
    } cases[] = {
        {"exact board", "U15", "SAS9300-8i_3", 3, false},
        {"board name with a tail", "U16", "TALVK16-12i4e_2 (rev 3)", 10, false},
        {"same board, other appliance", "U18", "TALVK16-12i4e_1", 15, false},
        {"board of another appliance", "U16", "SAS9300-8i_1", 0, false},
        {"known board on an uncatalogued appliance", "X1", "Eval Board 2", 0, true},
        {"known board on a catalogued appliance is not silent", "U08", "SAS9200-8e", 0, false},
        {"unknown board on an uncatalogued appliance", "X1", "Other", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 0 means no match. The board name alone does not decide: ids 9, 15 and 17 share
        // TALVK16-12i4e_1, and appliance U18 selects 15. A tail such as "(rev 3)" does not prevent
        // a match.
        EXPECT_EQ(talv::catalogue::host_id_by_board(c.appliance, c.board), c.hbaId);
        // Silence needs both a known board and an appliance outside the catalogue; id 0 alone does
        // not imply it.
        EXPECT_EQ(talv::catalogue::host_board_is_silent(c.appliance, c.board), c.silent);
    }
}

}  // namespace
