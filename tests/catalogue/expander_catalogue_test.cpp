// The expander catalogue: every row's scalars, phy codes, element order and port types; the model
// id map; phy mapping and disk order to element index.
#include <string>
#include <vector>

#include "guards.h"
#include "oom.h"
#include "range_notation.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using talvtest::kUntouchedError;
using talvtest::parse_list;
using talvtest::parse_ranges;

// One expected row. The three strings at the end are expanded by parse_list and parse_ranges
// before they are compared. In range notation "0-7: 0; 8-11: 1" puts code 0 on phys 0 to 7 and
// code 1 on phys 8 to 11, while a list is dealt out one by one: "16-27: 7, 8, 9, 68" and so on
// puts 68 on phy 19.
struct ExpanderCase {
    int expanderId;
    const char *modelName;
    // The scalar sheet, column for column.
    int phyCount, diskMax, widePortNumber, isInternal, diskOrderCount, cacheMax;
    unsigned long long requiredFirmwareVersion;
    int fanCount, fanModuleCount, expansionUnitFlag, powerCount, powerOffSupported;
    // One entry for each wide port, so the length has to equal widePortNumber.
    const char *encPortType;
    const char *phyUsage;   // as the phy sheet writes it
    const char *diskOrder;  // as the order sheet describes it, in the same range notation
};

// Describes 12 entries and leaves the other 8 at 0, although each edge expander has 20 disks. It
// is the same for all three of them, so it cannot tell which slots an expander carries; their
// phyUsage does.
const char *const kEdgeOrder = "0-11: 7 to 18 ascending; 12-19: 0";
const char *const kOrder12 = "0-11: 7 to 18 ascending";
const char *const kOrder24 = "0-23: 7 to 30 ascending";

// Codes from 7 upwards stand for disk slots as slot + 6, so slot 1 is code 7 and slot 24 is code
// 30. Expander 1 places 68 and 69 among its disks; by the same sum they are orders 62 and 63. Ids
// 14 to 20 have no row here although the model map below knows them.
const ExpanderCase kExpanderSheet[] = {
    {1, "Talvoryn-U01", 28, 10, 2, 1, 12, 2, 0, 0, 0, 0, 0, 0, "2, 2",
     "0-7: 0; 8-11: 1; 12-15: 2; 16-27: 7, 8, 9, 68, 10, 11, 12, 69, 13, 14, 15, 16",
     "0-11: 7, 8, 9, 68, 10, 11, 12, 69, 13, 14, 15, 16"},
    {2, "Talvoryn-U02", 28, 12, 4, 0, 12, 0, 0, 4, 0, 1, 2, 0, "1, 1, 2, 2",
     "0-3: 1; 4-7: 2; 8-11: 3; 12-15: 4; 16-27: 7 to 18 ascending", kOrder12},
    {3, "Talvoryn-U03", 28, 12, 2, 0, 12, 0, 0, 8, 4, 1, 2, 1, "1, 2",
     "0-3: 1; 4-7: 2; 8-19: 7 to 18 ascending; 20-27: 6", kOrder12},
    {4, "Talvoryn-U04", 28, 12, 2, 1, 12, 0, 0, 0, 0, 0, 0, 0, "2, 2",
     "0-7: 0; 8-11: 2; 12-15: 1; 16-27: 7 to 18 ascending", kOrder12},
    {5, "Talvoryn-U05", 28, 12, 2, 1, 12, 0, 0, 0, 0, 0, 0, 0, "2, 2",
     "0-7: 0; 8-11: 2; 12-15: 1; 16-27: 7 to 18 ascending", kOrder12},
    {6, "Talvoryn-U06", 28, 12, 4, 0, 12, 0, 0, 4, 0, 1, 2, 1, "1, 1, 2, 2",
     "0-3: 1; 4-7: 2; 8-11: 3; 12-15: 4; 16-27: 7 to 18 ascending", kOrder12},
    {7, "Talvoryn-U07", 28, 12, 2, 1, 12, 0, 0, 0, 0, 0, 0, 0, "2, 2",
     "0-7: 0; 8-11: 2; 12-15: 1; 16-27: 7 to 18 ascending", kOrder12},
    {8, "Talvoryn-U09", 36, 12, 2, 0, 12, 0, 0x209, 8, 4, 1, 2, 0, "1, 2",
     "0-15: 6; 16-19: 1; 20-23: 2; 24-35: 16, 11, 15, 7, 17, 10, 14, 18, 12, 8, 13, 9", kOrder12},
    {9, "Talvoryn-U10", 36, 24, 2, 0, 24, 0, 0x209, 8, 4, 1, 2, 0, "1, 2",
     "0-11: 20, 19, 21, 23, 22, 24, 25, 26, 27, 28, 29, 30; 12-15: 6; 16-19: 1; 20-23: 2; "
     "24-35: 16, 11, 15, 7, 17, 10, 14, 18, 12, 8, 13, 9",
     kOrder24},
    {10, "Talvoryn-U11", 36, 12, 2, 0, 12, 0, 0, 8, 4, 1, 2, 0, "1, 2",
     "0-15: 6; 16-19: 1; 20-23: 2; 24-35: 16, 11, 15, 7, 17, 10, 14, 18, 12, 8, 13, 9", kOrder12},
    {11, "AIC 12G-4U60: Edge-L", 28, 20, 1, 1, 20, 0, 0, 0, 0, 0, 0, 0, "3",
     "0-19: 7, 8, 9, 10, 11, 22, 23, 24, 25, 26, 37, 38, 39, 40, 41, 52, 53, 54, 55, 56; 20-23: 70; 24-27: 6",
     kEdgeOrder},
    {12, "AIC 12G-4U60: Edge-C", 28, 20, 1, 1, 20, 0, 0, 0, 0, 0, 0, 0, "3",
     "0-19: 12, 13, 14, 15, 16, 27, 28, 29, 30, 31, 42, 43, 44, 45, 46, 57, 58, 59, 60, 61; 20-23: 70; 24-27: 6",
     kEdgeOrder},
    {13, "AIC 12G-4U60: Edge-R", 28, 20, 1, 1, 20, 0, 0, 0, 0, 0, 0, 0, "3",
     "0-19: 17, 18, 19, 20, 21, 32, 33, 34, 35, 36, 47, 48, 49, 50, 51, 62, 63, 64, 65, 66; 20-23: 70; 24-27: 6",
     kEdgeOrder},
    {21, "Talvoryn-U_21", 36, 24, 2, 0, 24, 0, 0, 4, 0, 1, 2, 0, "1, 2",
     "0-11: 21, 22, 20, 19, 25, 26, 24, 23, 29, 30, 28, 27; 12-15: 1; 16-19: 2; 20-23: 6; "
     "24-35: 9, 10, 8, 7, 17, 18, 16, 15, 13, 14, 12, 11",
     kOrder24},
    {22, "Talvoryn-U22", 36, 12, 2, 0, 12, 0, 0, 4, 0, 1, 2, 0, "1, 2",
     "0-11: 6; 12-15: 1; 16-19: 2; 20-23: 6; 24-35: 15, 11, 8, 7, 18, 14, 10, 9, 17, 16, 13, 12", kOrder12},
};

// Expander id to model id, as the map sheet groups them.
const std::vector<std::pair<std::vector<int>, int>> kModelMapSheet = {
    {{1}, 1},
    {{2}, 2},
    {{3}, 3},
    {{4}, 4},
    {{5}, 5},
    {{6}, 6},
    {{7}, 7},
    {{8}, 9},
    {{9}, 10},
    {{10}, 11},
    {{11, 12, 13}, 14},
    {{14, 15, 16}, 22},
    {{17, 18, 19, 20}, 24},
    {{21}, 25},
    {{22}, 26},
};

// A null result means the library must not know the id either, which the tests on missing rows
// rely on.
const ExpanderCase *sheet_row(int id) {
    for (const ExpanderCase &c : kExpanderSheet) {
        if (c.expanderId == id) return &c;
    }
    return nullptr;
}

using SpecHolder = talv::Owned<EXPANDER_SPEC, TALVEnclosureExpanderSpecFree>;

// A null array becomes an empty vector, so it shows up as a failed comparison and not as a read
// through a null pointer.
std::vector<int> as_vector(const int *values, int count) {
    return values == nullptr ? std::vector<int>() : std::vector<int>(values, values + count);
}

class ExpanderCatalogueTest : public talvtest::RootedTest {};

TEST_F(ExpanderCatalogueTest, EveryRowAsTheSheetsGiveIt) {
    for (const ExpanderCase &c : kExpanderSheet) {
        SCOPED_TRACE(::testing::Message() << "expander " << c.expanderId);
        SpecHolder spec;
        ASSERT_EQ(TALVEnclosureExpanderSpecGet(c.expanderId, spec.out()), 0);
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->expanderId, c.expanderId);
        EXPECT_STREQ(spec->modelName, c.modelName);
        EXPECT_EQ(spec->phyCount, c.phyCount);
        EXPECT_EQ(spec->diskMax, c.diskMax);
        EXPECT_EQ(spec->widePortNumber, c.widePortNumber);
        EXPECT_EQ(spec->isInternal, c.isInternal);
        EXPECT_EQ(spec->diskOrderCount, c.diskOrderCount);
        EXPECT_EQ(spec->cacheMax, c.cacheMax);
        EXPECT_EQ(spec->requiredFirmwareVersion, c.requiredFirmwareVersion);
        EXPECT_EQ(spec->fanCount, c.fanCount);
        EXPECT_EQ(spec->fanModuleCount, c.fanModuleCount);
        EXPECT_EQ(spec->expansionUnitFlag, c.expansionUnitFlag);
        EXPECT_EQ(spec->powerCount, c.powerCount);
        EXPECT_EQ(spec->powerOffSupported, c.powerOffSupported);
        // The length comes from the library's own count, so a wrong widePortNumber fails here as
        // well as a wrong type.
        EXPECT_EQ(as_vector(spec->encPortType, spec->widePortNumber), parse_list(c.encPortType));
        std::vector<int> phys = parse_ranges(c.phyUsage, c.phyCount);
        EXPECT_EQ(as_vector(spec->phyUsage, spec->phyCount), phys);
        EXPECT_EQ(as_vector(spec->diskOrder, spec->diskOrderCount), parse_ranges(c.diskOrder, c.diskOrderCount));
        // The lookup by phy has to agree with the array in the spec, so both are held against the
        // same parsed list.
        for (int phy = 0; phy < c.phyCount; ++phy) {
            EXPECT_EQ(TALVEnclosureExpanderPhyMapping(c.expanderId, phy), phys[static_cast<size_t>(phy)])
                << "phy " << phy;
        }
    }
}

TEST_F(ExpanderCatalogueTest, IdsWithoutARowFailSilently) {
    // Ids 14 to 20 matter most here: they map to a model but have no spec, so a known model id
    // does not promise that the spec lookup succeeds.
    const int ids[] = {0, 14, 15, 16, 17, 18, 19, 20, 23, 24, 100, -1};
    for (int id : ids) {
        SCOPED_TRACE(::testing::Message() << "expander " << id);
        // Keeps this list honest: once a row is added for one of these ids, the test stops here
        // until the id is taken out.
        ASSERT_EQ(sheet_row(id), nullptr);
        // An error value is planted first, so finding it unchanged at the end proves that none of
        // the three lookups set an error.
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        EXPANDER_SPEC marker{};
        // The pointer starts out non-null, so the null seen after the call proves that a failed
        // lookup clears it.
        EXPANDER_SPEC *spec = &marker;
        EXPECT_EQ(TALVEnclosureExpanderSpecGet(id, &spec), -1);
        EXPECT_EQ(spec, nullptr);
        EXPECT_EQ(TALVEnclosureExpanderPhyMapping(id, 0), -1);
        EXPECT_EQ(TALVEnclosureDiskOrderToArrayElementIndex(id, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
    }
    // Sweeps a wider range in both directions: an id with a row has to succeed and an id without
    // one has to fail, so an extra row in the library is noticed too.
    for (int id = -2; id <= 30; ++id) {
        SCOPED_TRACE(::testing::Message() << "expander " << id);
        SpecHolder spec;
        EXPECT_EQ(TALVEnclosureExpanderSpecGet(id, spec.out()), sheet_row(id) != nullptr ? 0 : -1);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(ExpanderCatalogueTest, ModelIdMap) {
    // Indexed by the id itself, which leaves entry 0 unused and takes 23 entries for ids up to 22.
    // An id left out of the sheet would stay 0, the value for no model.
    std::vector<int> expected(23, 0);
    for (const auto &[ids, model] : kModelMapSheet) {
        for (int id : ids) expected[static_cast<size_t>(id)] = model;
    }
    for (int id = 1; id <= 22; ++id) {
        SCOPED_TRACE(::testing::Message() << "expander " << id);
        EXPECT_EQ(TALVEnclosureModelIdFromExpanderIDGet(id), expected[static_cast<size_t>(id)]);
    }
    // Covers both neighbours of the valid range and both ends of int. The lowest int is written as
    // a subtraction because 2147483648 does not fit an int before the minus is applied.
    const int outside[] = {0, 23, -1, -2147483647 - 1, 2147483647};
    for (int id : outside) EXPECT_EQ(TALVEnclosureModelIdFromExpanderIDGet(id), 0) << id;
}

TEST_F(ExpanderCatalogueTest, PhyMapping) {
    struct Case {
        int expanderId, phy, code;
        bool bad_parameter;
    };
    const Case cases[] = {
        {1, 19, 68, false}, {1, 23, 69, false}, {1, 28, -1, true},   {1, -1, -1, true},
        {8, 35, 9, false},  {8, 36, -1, true},  {4, 8, 2, false},    {4, 12, 1, false},
        {9, 0, 20, false},  {9, 24, 16, false}, {11, 20, 70, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "expander " << c.expanderId << " phy " << c.phy);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        EXPECT_EQ(TALVEnclosureExpanderPhyMapping(c.expanderId, c.phy), c.code);
        EXPECT_EQ(TLIBCErrGet(), c.bad_parameter ? TLIBC_ERR_BAD_PARAMETER : kUntouchedError);
    }
}

TEST_F(ExpanderCatalogueTest, ExpanderNineCarriesDisksThirteenToTwentyFourOnItsFirstPhys) {
    for (int phy = 0; phy < 12; ++phy) {
        // Taking 6 off the code gives the slot: phy 0 holds 20, which is slot 14. A failed lookup
        // would give -7 and so fall outside the range as well.
        int slot = TALVEnclosureExpanderPhyMapping(9, phy) - 6;
        EXPECT_TRUE(slot >= 13 && slot <= 24) << "phy " << phy << " slot " << slot;
    }
    // Phys 12 to 23 are passed over because they hold the codes 6, 1 and 2, which are not disk
    // slots.
    for (int phy = 24; phy < 36; ++phy) {
        int slot = TALVEnclosureExpanderPhyMapping(9, phy) - 6;
        EXPECT_TRUE(slot >= 1 && slot <= 12) << "phy " << phy << " slot " << slot;
    }
}

TEST_F(ExpanderCatalogueTest, DiskOrderToElement) {
    struct Case {
        const char *what;
        int expanderId, order, element;
    };
    // The element is the 1-based position of code order + 6. On expander 1 order 4 is code 10,
    // which comes fifth after 7, 8, 9 and 68, hence element 5. Order 6 on expander 12 is code 12,
    // found on phy 0, hence element 1. The huge order has to give -1 although adding 6 to it does
    // not fit an int.
    const Case cases[] = {
        {"cache slot 1 shifts disk 4 behind it", 1, 4, 5},
        {"cache slot 1 is addressed as order 62", 1, 62, 4},
        {"cache slot 2", 1, 63, 8},
        {"last listed disk", 2, 12, 12},
        {"past the listed disks", 2, 13, -1},
        {"order 0", 2, 0, -1},
        {"a 24-slot unit", 9, 24, 24},
        {"the left edge expander's first slot", 11, 1, 1},
        {"slot 6 is the centre edge expander's", 11, 6, -1},
        {"the centre edge expander's first slot", 12, 6, 1},
        {"slot 13 is not on the left edge expander", 11, 13, -1},
        {"huge order", 2, 2147483647, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        EXPECT_EQ(TALVEnclosureDiskOrderToArrayElementIndex(c.expanderId, c.order), c.element);
        // An order that is not found is an ordinary answer, so -1 comes back here without an error
        // being set.
        EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
    }
}

TEST_F(ExpanderCatalogueTest, EachSlotOfTheSixtyBayHeadHasOneEdgeExpander) {
    const int edges[] = {11, 12, 13};
    // Runs past both ends on purpose. Slots 0 and 64 correspond to codes 6 and 70, which these
    // expanders carry on phys 24 to 27 and 20 to 23, so a search that went beyond the 20 disk phys
    // would wrongly find an owner for them.
    for (int order = 0; order <= 64; ++order) {
        SCOPED_TRACE(::testing::Message() << "slot " << order);
        int owners = 0;
        for (int id : edges) {
            int element = TALVEnclosureDiskOrderToArrayElementIndex(id, order);
            if (element == -1) continue;
            ++owners;
            // The element is the disk phy that carries the slot, counted from 1.
            ASSERT_GE(element, 1);
            ASSERT_LE(element, 20);
            // Checks the way back: element 1 is phy 0, and on expander 12 that phy holds code 12,
            // which is slot 6 plus 6.
            EXPECT_EQ(TALVEnclosureExpanderPhyMapping(id, element - 1), order + 6) << "expander " << id;
        }
        // Exactly one owner for slots 1 to 60 shows that the three sets of 20 neither overlap nor
        // leave a hole.
        EXPECT_EQ(owners, order >= 1 && order <= 60 ? 1 : 0);
    }
}

TEST_F(ExpanderCatalogueTest, MissingOutIsABadParameter) {
    EXPECT_EQ(TALVEnclosureExpanderSpecGet(1, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TALVEnclosureExpanderSpecFree(nullptr);
    // Arrays already gone are skipped.
    auto *partial = static_cast<EXPANDER_SPEC *>(calloc(1, sizeof(EXPANDER_SPEC)));
    // calloc leaves the other array pointers null, so just this one has to be released along with
    // the struct. The call below takes over both blocks, and the test must not free them again.
    partial->phyUsage = static_cast<int *>(calloc(4, sizeof(int)));
    TALVEnclosureExpanderSpecFree(partial);
}

TEST_F(ExpanderCatalogueTest, OutOfMemoryStoresNothingAndLeaksNothing) {
    const int ids[] = {1, 9, 11};
    for (int id : ids) {
        SCOPED_TRACE(::testing::Message() << "expander " << id);
        EXPANDER_SPEC *spec = nullptr;
        long allocations = talvtest::run_out_of_memory({
            .call =
                [&] {
                    spec = reinterpret_cast<EXPANDER_SPEC *>(&spec);
                    return TALVEnclosureExpanderSpecGet(id, &spec);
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
                    EXPECT_EQ(spec->expanderId, id);
                    TALVEnclosureExpanderSpecFree(spec);
                },
        });
        // Allocations were made to fail (each failed run was checked above and left nothing).
        EXPECT_GE(allocations, 1);
    }
}

// These lookups return a code or an element and not a status, so each callback turns the known
// right answer into 0 and anything else into -1. They hand nothing to the caller, so there is no
// result to release after success.
TEST_F(ExpanderCatalogueTest, LookupsThatRunOutOfMemoryFail) {
    talvtest::run_out_of_memory({
        .call = [] { return TALVEnclosureExpanderPhyMapping(1, 19) == 68 ? 0 : -1; },
        .failed = [](long, int) { EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY); },
    });
    talvtest::run_out_of_memory({
        .call = [] { return TALVEnclosureDiskOrderToArrayElementIndex(12, 6) == 1 ? 0 : -1; },
        .failed = [](long, int) { EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY); },
    });
}

}  // namespace
