// The host controller catalogue: every row, the external port index, phy mapping, model id map.
#include <string>
#include <vector>

#include "catalogue/host_catalogue.h"
#include "guards.h"
#include "oom.h"
#include "range_notation.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using talvtest::kUntouchedError;
using talvtest::parse_ranges;

// Compares the host controller catalogue with a table of expected rows, whose phy codes stay in
// the sheets' range notation until parse_ranges expands them. sheet_row tells which ids have a
// row, so the ids outside the table serve as failure cases. Further tests cover the phy bounds,
// the map from controller id to model id, the external port index and failing allocations. Several
// tests plant a known error code or pointer first, so that a call which changed it, or failed to,
// is noticed.
struct HostCase {
    int hbaId;
    const char *boardName;
    const char *firmwareVersion;
    int phyCount, diskMax, widePortNumber;
    int widePortIdx;  // -1 for NULL
    const char *phyUsage;
};

// Shared by rows 5, 13 and 14, so an edit here changes the expected codes of all three.
const char *const kPhys5 = "0-7: 13, 17, 8, 12, 16, 15, 7, 11; 8-11: 1; 12-15: 14, 18, 10, 9";
const char *const kPhys9 = "0-7: 25, 26, 24, 23, 29, 30, 28, 27; 8-11: 6; 12-15: 21, 22, 20, 19";
const char *const kPhys10 = "0-7: 13, 14, 12, 11, 17, 18, 16, 15; 8-11: 1; 12-15: 9, 10, 8, 7";

// Rows are filled by position, in the member order of HostCase. Ids 11 and 12 have no row although
// kModelMapSheet gives them a model, so a missing spec does not mean a missing model.
const HostCase kHostSheet[] = {
    {1, "SAS9300-8i_1", "12.00.00.00", 8, 8, 0, -1, "0-7: 23 to 30 ascending"},
    {2, "SAS9300-8i_2", "12.00.00.00", 8, 8, 0, -1, "0-7: 7 to 14 ascending"},
    {3, "SAS9300-8i_3", "12.00.00.00", 8, 8, 0, -1, "0-7: 15 to 22 ascending"},
    {4, "SAS9300-8e_0", "12.00.00.00", 8, 0, 1, 0, "0-3: 6; 4-7: 1"},
    {5, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, 0, kPhys5},
    {6, "TALVK24-16i4e", "14.00.01.00", 24, 16, 1, 0,
     "0-7: 14, 13, 12, 11, 18, 17, 16, 15; 8-11: 1; 12-15: 10, 9, 8, 7; 16-19: 6; 20-23: 0"},
    {7, "TALVK24-16i4e", "15.00.03.00", 24, 12, 1, 0,
     "0-7: 14, 13, 12, 11, 18, 17, 16, 15; 8-11: 1; 12-15: 10, 9, 8, 7; 16-19: 22, 21, 20, 19; 20-23: 6"},
    {8, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, 0,
     "0-7: 14, 13, 12, 11, 18, 17, 16, 15; 8-11: 1; 12-15: 10, 9, 8, 7"},
    {9, "TALVK16-12i4e_1", "15.00.03.00", 16, 12, 0, -1, kPhys9},
    {10, "TALVK16-12i4e_2", "15.00.03.00", 16, 12, 1, 0, kPhys10},
    {13, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, 0, kPhys5},
    {14, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, 0, kPhys5},
    {15, "TALVK16-12i4e_1", "15.00.03.00", 16, 12, 0, -1, kPhys9},
    {16, "TALVK16-12i4e_2", "15.00.03.00", 16, 12, 1, 0, kPhys10},
    {17, "TALVK16-12i4e_1", "15.00.03.00", 16, 12, 0, -1, kPhys9},
    {18, "TALVK16-12i4e_2", "15.00.03.00", 16, 12, 1, 0, kPhys10},
    {19, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, 0, "0-7: 71; 8-11: 1; 12-15: 71"},
};

// Controller ids and the model they share. Ids 1 to 24 occur once each, including those without a
// row in kHostSheet.
const std::vector<std::pair<std::vector<int>, int>> kModelMapSheet = {
    {{1, 2, 3, 4}, 15}, {{5}, 8},       {{6}, 17},      {{7, 8}, 23}, {{9, 10}, 16}, {{11, 12}, 18}, {{13}, 12},
    {{14}, 13},         {{15, 16}, 19}, {{17, 18}, 20}, {{19}, 14},   {{20}, 21},    {{21, 22}, 22}, {{23, 24}, 27},
};

const HostCase *sheet_row(int id) {
    for (const HostCase &c : kHostSheet) {
        if (c.hbaId == id) return &c;
    }
    return nullptr;
}

using SpecHolder = talv::Owned<HOST_CONTROLLER_SPEC, TALVEnclosureHostControllerSpecFree>;

class HostCatalogueTest : public talvtest::RootedTest {};

TEST_F(HostCatalogueTest, EveryRowAsTheSheetsGiveIt) {
    for (const HostCase &c : kHostSheet) {
        SCOPED_TRACE(::testing::Message() << "HBA " << c.hbaId);
        SpecHolder spec;
        ASSERT_EQ(TALVEnclosureHostControllerSpecGet(c.hbaId, spec.out()), 0);
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->hbaId, c.hbaId);
        EXPECT_STREQ(spec->boardName, c.boardName);
        EXPECT_STREQ(spec->firmwareVersion, c.firmwareVersion);
        EXPECT_EQ(spec->phyCount, c.phyCount);
        EXPECT_EQ(spec->diskMax, c.diskMax);
        // The sheet has no column for diskPhyNumber; it must equal diskMax, for example 12 on id 5
        // and 0 on id 4.
        EXPECT_EQ(spec->diskPhyNumber, c.diskMax);
        EXPECT_EQ(spec->widePortNumber, c.widePortNumber);
        EXPECT_EQ(spec->multipathRole, 1);
        // Rows without a wide port must give a null array, not an array holding -1.
        if (c.widePortIdx < 0) {
            EXPECT_EQ(spec->widePortIdx, nullptr);
        } else {
            ASSERT_NE(spec->widePortIdx, nullptr);
            EXPECT_EQ(spec->widePortIdx[0], c.widePortIdx);
        }
        // parse_ranges adds a failure unless each phy below phyCount is given exactly once. For id
        // 1, "23 to 30 ascending" makes phy 0 code 23 and phy 7 code 30.
        std::vector<int> phys = parse_ranges(c.phyUsage, c.phyCount);
        EXPECT_EQ(std::vector<int>(spec->phyUsage, spec->phyUsage + spec->phyCount), phys);
        for (int phy = 0; phy < c.phyCount; ++phy) {
            EXPECT_EQ(TALVEnclosureHostControllerPhyMapping(c.hbaId, phy), phys[static_cast<size_t>(phy)])
                << "phy " << phy;
        }
    }
}

TEST_F(HostCatalogueTest, IdsWithoutARowFailSilently) {
    // Of these 33 ids the 17 with a row are skipped, which leaves -2 to 0, 11, 12 and 20 to 30.
    for (int id = -2; id <= 30; ++id) {
        if (sheet_row(id) != nullptr) continue;
        SCOPED_TRACE(::testing::Message() << "HBA " << id);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        HOST_CONTROLLER_SPEC marker{};
        // Starts non-null, so a null afterwards must have been stored by the failing call.
        HOST_CONTROLLER_SPEC *spec = &marker;
        EXPECT_EQ(TALVEnclosureHostControllerSpecGet(id, &spec), -1);
        EXPECT_EQ(spec, nullptr);
        EXPECT_EQ(TALVEnclosureHostControllerPhyMapping(id, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(HostCatalogueTest, PhyMappingBounds) {
    struct Case {
        int hbaId, phy, code;
        bool bad_parameter;
    };
    // On id 4 the code changes from 6 to 1 between phys 3 and 4. A phy of -1, or one equal to
    // phyCount (8 on id 1, 24 on id 6), gives -1. Code 0 on phy 20 of id 6 is a valid answer, not
    // a failure.
    const Case cases[] = {
        {4, 3, 6, false},  {4, 4, 1, false},   {1, 8, -1, true},  {1, -1, -1, true},
        {6, 20, 0, false}, {7, 16, 22, false}, {6, 24, -1, true}, {19, 15, 71, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "HBA " << c.hbaId << " phy " << c.phy);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        EXPECT_EQ(TALVEnclosureHostControllerPhyMapping(c.hbaId, c.phy), c.code);
        // A phy out of range on an existing row sets an error, unlike an id without a row, which
        // leaves the error state as it was.
        EXPECT_EQ(TLIBCErrGet(), c.bad_parameter ? TLIBC_ERR_BAD_PARAMETER : kUntouchedError);
    }
}

TEST_F(HostCatalogueTest, ModelIdMap) {
    std::vector<int> expected(25, 0);
    for (const auto &[ids, model] : kModelMapSheet) {
        for (int id : ids) expected[static_cast<size_t>(id)] = model;
    }
    for (int id = 1; id <= 24; ++id) {
        SCOPED_TRACE(::testing::Message() << "HBA " << id);
        EXPECT_EQ(TALVEnclosureModelIdFromHBAIDGet(id), expected[static_cast<size_t>(id)]);
    }
    // Both neighbours of the range 1 to 24, then -1 and the smallest int, written as a subtraction
    // because 2147483648 does not fit an int.
    const int outside[] = {0, 25, -1, -2147483647 - 1};
    for (int id : outside) EXPECT_EQ(TALVEnclosureModelIdFromHBAIDGet(id), 0) << id;
    // 23 maps to a model the model catalogue has no row for.
    EXPECT_EQ(TALVEnclosureModelMaxDiskGet(TALVEnclosureModelIdFromHBAIDGet(23)), -1);
}

TEST_F(HostCatalogueTest, ExternalPortIndexFromThePhys) {
    struct Case {
        const char *what;
        std::vector<int> phys;
        int widePortNumber;
        int rc, index;
        bool logged;
    };
    // The index is the port's code less one, so code 3 gives index 2. Codes such as 0, 6, 7 and 8
    // name no port. Repeats of one port count once, but codes 1 and 2 together are two ports where
    // widePortNumber allows one.
    const Case cases[] = {
        {"port 1 on a run of phys", {6, 6, 1, 1, 1, 1}, 1, 0, 0, false},
        {"port 3", {7, 3, 3, 8}, 1, 0, 2, false},
        {"the first port phy names it", {2, 2, 0, 2}, 1, 0, 1, false},
        {"a second port is one more than there is room for", {1, 1, 2, 2}, 1, -1, -1, true},
        {"no port phy at all", {7, 8, 6}, 1, -1, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        int index = -1;
        EXPECT_EQ(talv::catalogue::host_wide_port_index(c.phys.data(), static_cast<int>(c.phys.size()),
                                                        c.widePortNumber, &index),
                  c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(index, c.index);
        }
        // Only the case with too many ports logs this line; finding no port fails without it.
        EXPECT_EQ(log_contains("enclosure_direct_host_spec_get:") && log_contains(" wideIdx(1) >= widePortNumber(1)\n"),
                  c.logged)
            << log_text();
    }
}

TEST_F(HostCatalogueTest, MissingOutIsABadParameter) {
    EXPECT_EQ(TALVEnclosureHostControllerSpecGet(1, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TALVEnclosureHostControllerSpecFree(nullptr);
}

TEST_F(HostCatalogueTest, OutOfMemoryStoresNothingAndLeaksNothing) {
    struct Case {
        int hbaId;
    };
    // Without and with an external port (whose index is one more array).
    const Case cases[] = {{1}, {5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "HBA " << c.hbaId);
        HOST_CONTROLLER_SPEC *spec = nullptr;
        long allocations = talvtest::run_out_of_memory({
            .call =
                [&] {
                    // Seeds spec with a non-null value each time the call is made, so a null in
                    // the failed handler proves that the call cleared it.
                    spec = reinterpret_cast<HOST_CONTROLLER_SPEC *>(&spec);
                    return TALVEnclosureHostControllerSpecGet(c.hbaId, &spec);
                },
            .failed =
                [&](long, int rc) {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
                    EXPECT_EQ(spec, nullptr);
                },
            .succeeded =
                [&](int) {
                    ASSERT_NE(spec, nullptr);
                    EXPECT_EQ(spec->hbaId, c.hbaId);
                    // spec is a raw pointer here, so the successful run has to free it.
                    TALVEnclosureHostControllerSpecFree(spec);
                },
        });
        // Allocations were made to fail (each failed run was checked above and left nothing).
        EXPECT_GE(allocations, 1);
    }
}

}  // namespace
