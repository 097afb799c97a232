// Building and freeing enclosure records.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "guards.h"
#include "oom.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// Covers how enclosure records are built from a model number and how they are released. Building
// is compared field by field with the model's specification, then repeated with refused arguments
// and failing allocations, where the out pointer must keep its old value. Freeing is checked by
// measuring the heap around it and by hanging stack records where the free must not go. Which
// paths are followed depends on the record's role and path count together, and serialized records
// are left to the block that holds them. This sentinel shows when a refusal leaves the last error
// alone.
constexpr int kUntouchedError = 0x7E57;

using InfoHolder = talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree>;
using ModelSpecHolder = talv::Owned<ENCLOSURE_MODEL_SPEC, TALVEnclosureModelSpecFree>;

class RecordTest : public talvtest::RootedTest {};

TEST_F(RecordTest, EveryModelBuildsARecordOfItsSpec) {
    // Numbers without a specification, such as 18, are skipped, so gaps in the range are no
    // failure.
    for (int modelId = 1; modelId <= 30; ++modelId) {
        ModelSpecHolder spec;
        if (TALVEnclosureModelSpecGet(modelId, spec.out()) != 0) continue;
        SCOPED_TRACE(::testing::Message() << "model " << modelId);
        InfoHolder info;
        // These checks have to stop the test, because the lines after them read through the
        // pointer.
        ASSERT_EQ(TALVEnclosureInfoInit(info.out(), modelId), 0);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->modelId, modelId);
        EXPECT_EQ(info->isInternal, spec->isInternal);
        EXPECT_EQ(info->fanCount, spec->fanCount);
        EXPECT_EQ(info->fanModuleCount, spec->fanModuleCount);
        EXPECT_EQ(info->powerCount, spec->powerCount);
        EXPECT_EQ(info->powerOffSupported, spec->powerOffSupported);
        EXPECT_EQ(info->expansionUnitFlag, spec->expansionUnitFlag);
        EXPECT_STREQ(info->model, spec->modelName);
        EXPECT_EQ(info->diskMax, spec->diskMax);
        EXPECT_EQ(info->cacheMax, spec->cacheMax);
        EXPECT_EQ(info->widePortNumber, spec->widePortNumber);
        // The array is null exactly when the model has no cache slots; both directions are
        // checked.
        EXPECT_EQ(info->cacheIds == nullptr, spec->cacheMax == 0);
        ASSERT_NE(info->diskIds, nullptr);
        for (int i = 0; i < info->diskMax; ++i) EXPECT_EQ(info->diskIds[i], 0) << "slot " << i + 1;
        for (int i = 0; i < info->cacheMax; ++i) EXPECT_EQ(info->cacheIds[i], 0) << "cache slot " << i + 1;
        ASSERT_NE(info->widePorts, nullptr);
        for (int i = 0; i < info->widePortNumber; ++i) {
            SCOPED_TRACE(::testing::Message() << "port " << i + 1);
            // Ports start out marked valid although they have no target yet: the other fields are
            // all zero.
            EXPECT_EQ(info->widePorts[i].isValid, 1);
            EXPECT_EQ(info->widePorts[i].targetPhyUsage, 0);
            EXPECT_EQ(info->widePorts[i].targetUnique, 0u);
            EXPECT_EQ(info->widePorts[i].targetPortType, 0);
            EXPECT_EQ(info->widePorts[i].encPortType, 0);
        }
        // Left for enumeration to fill.
        EXPECT_EQ(info->unique, 0u);
        EXPECT_EQ(info->HBAInfoList, nullptr);
        EXPECT_EQ(info->expanderInfoList, nullptr);
        EXPECT_EQ(info->hostId, 0);
        EXPECT_EQ(info->chainId, 0);
        EXPECT_EQ(info->isPseudo, 0);
        EXPECT_EQ(info->diskLedSet, nullptr);
        EXPECT_EQ(info->diskLedSetAll, nullptr);
        EXPECT_EQ(info->multipathRole, SINGLE_PATH);
        EXPECT_EQ(info->pathCount, 0);
        EXPECT_EQ(info->pathInfo[0], nullptr);
        EXPECT_EQ(info->pathInfo[1], nullptr);
        // A record built this way is not serialized, so TALVEnclosureInfoFree releases its parts
        // one by one.
        EXPECT_EQ(info->isSerialized, 0);
    }
}

TEST_F(RecordTest, RefusedBuilds) {
    struct Case {
        const char *what;
        bool with_out;
        int modelId;
        int error;
    };
    // Only the missing out reference sets an error here. An unknown model fails with -1 and leaves
    // the error as it was, so a caller cannot rely on the error to explain it.
    const Case cases[] = {
        {"no out reference", false, 1, TLIBC_ERR_BAD_PARAMETER},
        {"a model without a row", true, 18, kUntouchedError},
        {"model 0", true, 0, kUntouchedError},
        {"a negative model", true, -3, kUntouchedError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        // A stack record used for its address alone; it must still be in the out pointer after the
        // refusal.
        ENCLOSURE_INFO marker{};
        ENCLOSURE_INFO *info = &marker;
        EXPECT_EQ(TALVEnclosureInfoInit(c.with_out ? &info : nullptr, c.modelId), -1);
        EXPECT_EQ(info, &marker) << "out written";
        EXPECT_EQ(TLIBCErrGet(), c.error);
    }
}

TEST_F(RecordTest, OutOfMemoryLeavesOutAloneAndFreesThePartialRecord) {
    // The two models take different allocation paths, since only the first has a cache array to
    // allocate and to undo.
    const int models[] = {1, 2};  // with and without cache slots
    for (int modelId : models) {
        SCOPED_TRACE(::testing::Message() << "model " << modelId);
        ENCLOSURE_INFO marker{};
        ENCLOSURE_INFO *info = nullptr;
        long allocations = talvtest::run_out_of_memory({
            .call =
                [&] {
                    // Each run starts from the marker again, so a write during an earlier run
                    // cannot hide one in this run.
                    info = &marker;
                    return TALVEnclosureInfoInit(&info, modelId);
                },
            .failed =
                [&](long, int rc) {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
                    EXPECT_EQ(info, &marker) << "out written";
                },
            .succeeded =
                [&](int) {
                    // Must stop here if it fails, as the marker lives on the stack and must not
                    // reach the free below.
                    ASSERT_NE(info, &marker);
                    EXPECT_EQ(info->modelId, modelId);
                    TALVEnclosureInfoFree(info);
                },
        });
        // Allocations were made to fail (each failed run was checked above and left nothing).
        EXPECT_GE(allocations, 1);
    }
}

TEST_F(RecordTest, LongModelNamesAreCut) {
    // The record's text holds 63 characters and the terminator; names of the catalogue fit.
    InfoHolder info;
    ASSERT_EQ(TALVEnclosureInfoInit(info.out(), 14), 0);
    // "Talvoryn-U14" has 12 characters. The bounded length never reads past the array, and a
    // missing terminator would give the array's full size and fail the comparison.
    EXPECT_EQ(strnlen(info->model, sizeof info->model), strlen("Talvoryn-U14"));
}

// A record owning a disk array, two expanders and two host adapters, all on the heap.
ENCLOSURE_INFO *full_record(int modelId) {
    ENCLOSURE_INFO *info = nullptr;
    if (TALVEnclosureInfoInit(&info, modelId) != 0) return nullptr;
    for (int i = 0; i < 2; ++i) {
        auto *exp = static_cast<EXPANDER_INFO *>(calloc(1, sizeof(EXPANDER_INFO)));
        exp->next = info->expanderInfoList;
        // Each new entry goes in front, so after two rounds both lists hold two nodes and the free
        // has to follow the links beyond the first.
        info->expanderInfoList = exp;
        auto *hba = static_cast<HBA_INFO *>(calloc(1, sizeof(HBA_INFO)));
        hba->next = info->HBAInfoList;
        info->HBAInfoList = hba;
    }
    return info;
}

TEST_F(RecordTest, FreeingReleasesEverythingARecordOwns) {
    struct Case {
        const char *what;
        int pathCount;  // path records hung on a merged record; -1 for a plain record
    };
    const Case cases[] = {
        {"a plain record with its arrays and lists", -1},
        {"a merged record with one path", 1},
        {"a merged record with two paths", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        long left = talvtest::heap_left_behind([&] {
            ENCLOSURE_INFO *info = full_record(1);
            if (c.pathCount > 0) {
                // The role has to be set along with the count, because the free follows pathInfo
                // only for a merged record.
                info->multipathRole = MULTIPATH_MERGED;
                info->pathCount = c.pathCount;
                for (int i = 0; i < c.pathCount; ++i) {
                    // Each path is a complete record with its own arrays and lists, so releasing
                    // the merged record must release these in full too. With two paths, index 0
                    // becomes the primary and index 1 the secondary.
                    info->pathInfo[i] = full_record(1);
                    info->pathInfo[i]->multipathRole = i == 0 ? PRIMARY_PATH : SECONDARY_PATH;
                }
            }
            TALVEnclosureInfoFree(info);
        });
        EXPECT_EQ(left, 0);
    }
    // Null is accepted by all three free functions and needs no check by the caller.
    TALVEnclosureInfoFree(nullptr);
    TALVEnclosureExpanderListFree(nullptr);
    TALVEnclosureHBAListFree(nullptr);
}

TEST_F(RecordTest, FreeingFollowsOnlyThePathsTheRecordOwns) {
    // What pathInfo reaches without the record owning it lies on the stack here: freeing it would
    // abort the test. What the record owns must all be given back.
    struct Case {
        const char *what;
        int multipathRole, pathCount;
    };
    // Role and count are varied separately: the first case has neither a merged role nor paths,
    // the second has a count of 2 that the role must overrule, and the third has the right role
    // but a count that covers only the first entry.
    const Case cases[] = {
        {"a path record does not recurse", PRIMARY_PATH, 0},
        {"a plain record ignores a stray path count", SINGLE_PATH, 2},
        {"a merged record with one path leaves the second entry", MULTIPATH_MERGED, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        long left = talvtest::heap_left_behind([&] {
            ENCLOSURE_INFO foreign[2] = {};
            ENCLOSURE_INFO *info = full_record(2);
            info->multipathRole = c.multipathRole;
            info->pathCount = c.pathCount;
            // Only the merged case has a count of 1, so only there does entry 0 hold a heap record
            // that must be freed. In the other cases both entries point to the stack.
            info->pathInfo[0] = c.pathCount == 1 ? full_record(2) : &foreign[0];
            info->pathInfo[1] = &foreign[1];
            TALVEnclosureInfoFree(info);
        });
        // Zero shows the other half: what the record does own, including the one real path, was
        // released and not skipped along with the foreign entries.
        EXPECT_EQ(left, 0);
    }
}

TEST_F(RecordTest, ASerializedRecordIsLeftToItsBlock) {
    // Inside a serialized block every reference points into the block itself.
    struct Block {
        ENCLOSURE_INFO info;
        int diskIds[2];
    };
    auto *block = static_cast<Block *>(calloc(1, sizeof(Block)));
    block->info.isSerialized = 1;
    block->info.diskMax = 2;
    // The disk array lies inside the block, so it was never allocated separately and cannot be
    // freed separately.
    block->info.diskIds = block->diskIds;
    TALVEnclosureInfoFree(&block->info);
    // Reading the field after the free is valid because the call must leave a serialized record
    // entirely alone, without clearing its pointers.
    EXPECT_EQ(block->info.diskIds, block->diskIds);
    // The test owns the block and releases it through the pointer that calloc returned, which
    // covers the record and its array together.
    free(block);
}

}  // namespace
