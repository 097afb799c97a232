// The enclosure model catalogue: every row, ids without a row, the name lookup's buffer rules.
#include <string.h>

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

// Compares the enclosure model catalogue with a table that repeats its rows, through three
// exported lookups: the whole spec, the disk maximum and the name. sheet_row decides which ids
// should succeed. Failures are told apart by what they leave behind: a missing row is silent, a
// null out pointer or buffer sets an error, and a buffer that is too short is logged. The last
// test makes allocations of the spec lookup fail.
struct ModelCase {
    int modelId;
    const char *modelName;
    int isInternal, diskMax, widePortNumber, cacheMax, fanCount, fanModuleCount, expansionUnitFlag, powerCount,
        powerOffSupported;
};

// The model sheet, column for column.
const ModelCase kModelSheet[] = {
    {1, "Talvoryn-U01", 1, 10, 2, 2, 0, 0, 0, 0, 0},  {2, "Talvoryn-U02", 0, 12, 4, 0, 4, 0, 1, 2, 0},
    {3, "Talvoryn-U03", 0, 12, 2, 0, 8, 4, 1, 2, 1},  {4, "Talvoryn-U04", 1, 12, 2, 0, 0, 0, 0, 0, 0},
    {5, "Talvoryn-U05", 1, 12, 2, 0, 0, 0, 0, 0, 0},  {6, "Talvoryn-U06", 0, 12, 4, 0, 4, 0, 1, 2, 1},
    {7, "Talvoryn-U07", 1, 12, 2, 0, 0, 0, 0, 0, 0},  {8, "Talvoryn-U08", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {9, "Talvoryn-U09", 0, 12, 2, 0, 8, 4, 1, 2, 0},  {10, "Talvoryn-U10", 0, 24, 2, 0, 8, 4, 1, 2, 0},
    {11, "Talvoryn-U11", 0, 12, 2, 0, 8, 4, 1, 2, 0}, {12, "Talvoryn-U12", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {13, "Talvoryn-U13", 1, 12, 1, 0, 0, 0, 0, 0, 0}, {14, "Talvoryn-U14", 1, 60, 1, 0, 0, 0, 0, 0, 0},
    {15, "Talvoryn-U15", 1, 24, 1, 0, 0, 0, 0, 0, 0}, {16, "Talvoryn-U16", 1, 24, 1, 0, 0, 0, 0, 0, 0},
    {17, "Talvoryn-U17", 1, 12, 1, 0, 0, 0, 0, 0, 0}, {19, "Talvoryn-U18", 1, 24, 1, 0, 0, 0, 0, 0, 0},
    {20, "Talvoryn-U19", 1, 24, 1, 0, 0, 0, 0, 0, 0}, {23, "Talvoryn-U20", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {25, "Talvoryn-U21", 0, 24, 2, 0, 4, 0, 1, 2, 0}, {26, "Talvoryn-U22", 0, 12, 2, 0, 4, 0, 1, 2, 0},
};

// Null means that the id has no row; otherwise the pointer refers to the static table and must not
// be freed.
const ModelCase *sheet_row(int modelId) {
    for (const ModelCase &c : kModelSheet) {
        if (c.modelId == modelId) return &c;
    }
    return nullptr;
}

using SpecHolder = talv::Owned<ENCLOSURE_MODEL_SPEC, TALVEnclosureModelSpecFree>;

class ModelCatalogueTest : public talvtest::RootedTest {};

TEST_F(ModelCatalogueTest, EveryRowAsTheSheetGivesIt) {
    for (const ModelCase &c : kModelSheet) {
        SCOPED_TRACE(::testing::Message() << "model " << c.modelId);
        SpecHolder spec;
        ASSERT_EQ(TALVEnclosureModelSpecGet(c.modelId, spec.out()), 0);
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->modelId, c.modelId);
        EXPECT_STREQ(spec->modelName, c.modelName);
        EXPECT_EQ(spec->isInternal, c.isInternal);
        EXPECT_EQ(spec->diskMax, c.diskMax);
        EXPECT_EQ(spec->widePortNumber, c.widePortNumber);
        EXPECT_EQ(spec->cacheMax, c.cacheMax);
        EXPECT_EQ(spec->fanCount, c.fanCount);
        EXPECT_EQ(spec->fanModuleCount, c.fanModuleCount);
        EXPECT_EQ(spec->expansionUnitFlag, c.expansionUnitFlag);
        EXPECT_EQ(spec->powerCount, c.powerCount);
        EXPECT_EQ(spec->powerOffSupported, c.powerOffSupported);
        // Every expansion unit, and only they, carry the flag.
        EXPECT_EQ(spec->expansionUnitFlag, spec->isInternal == 0 ? 1 : 0);

        // The disk maximum and the name also have lookups of their own, which must agree with the
        // spec.
        EXPECT_EQ(TALVEnclosureModelMaxDiskGet(c.modelId), c.diskMax);
        char name[64];
        // Fatal, because name is not initialised and would be read as a string after a failed
        // call.
        ASSERT_EQ(TALVEnclosureModelNameGetByID(c.modelId, name, sizeof name), 0);
        EXPECT_STREQ(name, c.modelName);
    }
}

TEST_F(ModelCatalogueTest, IdsWithoutARowFailSilently) {
    // The gaps in the sheet (18, 21, 22, 24), ids just past its end (27, 28), zero, negative ids
    // and a large one.
    const int ids[] = {18, 21, 22, 24, 27, 0, 28, -1, -25, 1000};
    for (int id : ids) {
        SCOPED_TRACE(::testing::Message() << "model " << id);
        // Guards the list itself: if one of these ids gains a row, the test stops here instead of
        // blaming the lookup.
        ASSERT_EQ(sheet_row(id), nullptr);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        ENCLOSURE_MODEL_SPEC marker{};
        ENCLOSURE_MODEL_SPEC *spec = &marker;
        EXPECT_EQ(TALVEnclosureModelSpecGet(id, &spec), -1);
        EXPECT_EQ(spec, nullptr);
        EXPECT_EQ(TALVEnclosureModelMaxDiskGet(id), -1);
        // Known text, to show that a failed name lookup leaves the caller's buffer alone.
        char name[64] = "untouched";
        EXPECT_EQ(TALVEnclosureModelNameGetByID(id, name, sizeof name), -1);
        EXPECT_STREQ(name, "untouched");
        // Covers all three lookups, as the error was planted before the first of them.
        EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(ModelCatalogueTest, EveryIdUpToThirtyIsEitherARowOrNone) {
    // The row set is exactly the sheet's: no extra ids answer.
    for (int id = -2; id <= 30; ++id) {
        SCOPED_TRACE(::testing::Message() << "model " << id);
        SpecHolder spec;
        EXPECT_EQ(TALVEnclosureModelSpecGet(id, spec.out()), sheet_row(id) != nullptr ? 0 : -1);
    }
}

TEST_F(ModelCatalogueTest, OnlyModelOneHasCacheSlotsOrTenDisks) {
    for (const ModelCase &c : kModelSheet) {
        SCOPED_TRACE(::testing::Message() << "model " << c.modelId);
        SpecHolder spec;
        ASSERT_EQ(TALVEnclosureModelSpecGet(c.modelId, spec.out()), 0);
        // Comparing two booleans checks both directions: model 1 must have cache slots and the
        // other rows must have none.
        EXPECT_EQ(spec->cacheMax > 0, c.modelId == 1);
        EXPECT_EQ(spec->diskMax == 10, c.modelId == 1);
    }
    EXPECT_EQ(TALVEnclosureModelMaxDiskGet(14), 60);
}

TEST_F(ModelCatalogueTest, MissingOutIsABadParameter) {
    // Model 1 exists, so the failure can only come from the null out pointer.
    EXPECT_EQ(TALVEnclosureModelSpecGet(1, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TALVEnclosureModelSpecFree(nullptr);
}

TEST_F(ModelCatalogueTest, NameBufferMustHoldTheTerminator) {
    struct Case {
        const char *what;
        int modelId;
        bool null_buffer;
        unsigned size;
        int rc;
        int error;  // expected error code, or kUntouchedError
        bool logged;
    };
    const std::string name = "Talvoryn-U14";
    // The length without the terminator, 12 for this name, so 13 is the smallest size that works.
    const unsigned exact = static_cast<unsigned>(name.size());
    // Sizes 1 and 12 are too short, which is logged and leaves the error state alone. Size 0 or a
    // null buffer sets the bad parameter error instead, without that log line.
    const Case cases[] = {
        {"exactly the name's length", 14, false, exact, -1, kUntouchedError, true},
        {"one byte more", 14, false, exact + 1, 0, kUntouchedError, false},
        {"one byte", 14, false, 1, -1, kUntouchedError, true},
        {"size 0", 14, false, 0, -1, TLIBC_ERR_BAD_PARAMETER, false},
        {"no buffer", 14, true, 64, -1, TLIBC_ERR_BAD_PARAMETER, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        char buf[64];
        // Fills the buffer with a letter the name does not start with, so that even a truncated
        // copy shows in buf[0].
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(TALVEnclosureModelNameGetByID(c.modelId, c.null_buffer ? nullptr : buf, c.size), c.rc);
        EXPECT_EQ(TLIBCErrGet(), c.error);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(buf), name);
        } else {
            EXPECT_EQ(buf[0], 'x') << "buffer written on failure";
        }
        std::string line = "enclosure_model_name_get_by_id:";
        // The message repeats the size passed in, so the first case expects "larger than 12".
        std::string tail = " " + name + " length is larger than " + std::to_string(c.size) + "\n";
        bool logged = log_contains(line) && log_contains(tail);
        EXPECT_EQ(logged, c.logged) << log_text();
    }
}

TEST_F(ModelCatalogueTest, OutOfMemoryStoresNothing) {
    ENCLOSURE_MODEL_SPEC *spec = nullptr;
    long allocations = talvtest::run_out_of_memory({
        .call =
            [&] {
                spec = reinterpret_cast<ENCLOSURE_MODEL_SPEC *>(&spec);  // anything but NULL
                return TALVEnclosureModelSpecGet(3, &spec);
            },
        .failed =
            [&](long, int rc) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
                // Returning -1 is not enough: the call must also clear the pointer, so that the
                // caller is not left with a stale address.
                EXPECT_EQ(spec, nullptr);
            },
        .succeeded =
            [&](int) {
                ASSERT_NE(spec, nullptr);
                EXPECT_EQ(spec->modelId, 3);
                // Only the successful run hands over a spec, so it is freed here and not in the
                // failed handler.
                TALVEnclosureModelSpecFree(spec);
            },
    });
    // Without at least one allocation the failed handler would have checked nothing.
    EXPECT_GE(allocations, 1);
}

}  // namespace
