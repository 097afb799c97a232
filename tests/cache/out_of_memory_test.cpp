// Serialization, publication and the cache reader with their allocations failing one after the
// other: each failure reported, nothing left behind, no file half-written.
#include <sys/stat.h>

#include "appliance.h"
#include "oom.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr const char kCache[] = TALV_PATH_LIST_CACHE;

class CacheOutOfMemoryTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // The head unit alone: its bays on host adapters, one record with its adapters.
        talvtest::build_appliance(cachetest::chain(0), root());
        // The first log line of a process sets up the system logger once: not a leak of any call.
        EXPECT_EQ(TALVEnclosureListGetFromFile(nullptr, nullptr), -1);
    }
};

TEST_F(CacheOutOfMemoryTest, SerializedListGet) {
    ENCLOSURE_LIST *block = nullptr;
    const int length = TALVEnclosureSerializedListGet(&block);
    ASSERT_GT(length, 0) << log_text();
    TALVEnclosureListFree(block);
    block = nullptr;
    const long made = talvtest::run_out_of_memory({
        .call = [&] { return TALVEnclosureSerializedListGet(&block); },
        .failed =
            [&](long, int rc) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(block, nullptr);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
            },
        .succeeded =
            [&](int) {
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(block->isSerialized, 1);
                TALVEnclosureListFree(block);
                block = nullptr;
            },
        .success = length,
    });
    EXPECT_GT(made, 1);
}

TEST_F(CacheOutOfMemoryTest, PublicationKeepsThePreviousCache) {
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string previous = read_file(kCache);
    talvtest::run_out_of_memory({
        .call = [] { return TALVEnclosureListCacheUpdate(); },
        .failed =
            [&](long, int rc) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(read_file(kCache), previous);
                struct stat st {};
                EXPECT_NE(::stat(path(TALV_PATH_LIST_CACHE_TMP).c_str(), &st), 0) << "temporary file left";
            },
    });
}

TEST_F(CacheOutOfMemoryTest, ReadingTheCache) {
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string current = read_file(kCache);
    ENCLOSURE_LIST *list = nullptr;
    talvtest::run_out_of_memory({
        .call = [&] { return TALVEnclosureListCacheGet(&list); },
        .failed =
            [&](long, int rc) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(list, nullptr);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
                EXPECT_EQ(read_file(kCache), current) << "the reader changed the file";
            },
        .succeeded =
            [&](int) {
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(list->isSerialized, 1);
                TALVEnclosureListCacheFree(list);
                list = nullptr;
            },
    });
}

}  // namespace
