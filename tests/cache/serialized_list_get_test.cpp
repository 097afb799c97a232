// Enumerating and serializing in one step on virtual appliances: exact sizing, not-ready retries.
#include <string>

#include "appliance.h"
#include "cache/list_block.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

class SerializedListGetTest : public talvtest::RootedTest {
protected:
    void TearDown() override {
        // The call under test hands over a block that is released like an ordinary list. After a
        // failed call the pointer is still null.
        TALVEnclosureListFree(block_);
        block_ = nullptr;
        RootedTest::TearDown();
    }
    // Counts matches in one copy of the log, resuming one character after each hit, so overlapping
    // matches count too.
    int count(const std::string &text) const {
        const std::string log = log_text();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    ENCLOSURE_LIST *block_ = nullptr;
};

TEST_F(SerializedListGetTest, AChainWellAbove10KiBIsSerializedInOneBlockOfItsExactSize) {
    talvtest::build_appliance(cachetest::chain(20), root());
    const std::vector<uint64_t> want = cachetest::ordered_uniques();
    ASSERT_EQ(want.size(), 21u) << "the head and 20 units\n" << log_text();

    const int length = TALVEnclosureSerializedListGet(&block_);
    ASSERT_GT(length, 12 * 1024) << log_text();
    ASSERT_NE(block_, nullptr);
    EXPECT_EQ(block_->isSerialized, 1);
    EXPECT_EQ(cachetest::uniques(block_), want);
    EXPECT_EQ(static_cast<size_t>(length), talv::cache::serialized_length(block_));
    // The trailer is the last 32 bytes, so it is found by stepping back from the end. A length
    // that is off by even one byte would make this comparison read the wrong place.
    EXPECT_EQ(TALVEnclosureCacheVerInfoCmp(reinterpret_cast<const ENC_CACHE_VER_INFO *>(
                  reinterpret_cast<const unsigned char *>(block_) + length - 32)),
              0);
}

TEST_F(SerializedListGetTest, ANotReadyEnumerationIsRetriedNineTimesThenTheTenthIsSerialized) {
    talvsim::Topology t = talvtest::load_example("faults/u15-single-upstream.json");
    auto &o = t.add_override();
    o.expander = "unitC.1";
    o.bsg["fail.TALVSMPExpanderPhyEnum"] = "1";
    talvtest::build_appliance(t, root());

    const int length = TALVEnclosureSerializedListGet(&block_);
    ASSERT_GT(length, 0) << log_text();
    EXPECT_EQ(block_->notReady, 1);
    for (int i = 1; i <= 9; ++i) {
        SCOPED_TRACE(::testing::Message() << "retry " << i);
        EXPECT_EQ(count("Enclosure list not ready yet. Retry after 500ms. Count:" + std::to_string(i) + "\n"), 1)
            << log_text();
    }
    EXPECT_EQ(count("Enclosure list not ready yet."), 9);
    EXPECT_EQ(count("<3> enclosure_serialized_list_get:"), 10);
    EXPECT_EQ(count(" Enclosure enumernation retry up to limit. Be aware of incompelete information."), 1);
}

TEST_F(SerializedListGetTest, FailuresOfTheEnumerationAndAnEmptyList) {
    TLIBCErrSetEx(0, "test", 1);
    EXPECT_EQ(TALVEnclosureSerializedListGet(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // No appliance at all: nothing to serialize.
    talvtest::make_dirs(path("/run"));
    EXPECT_EQ(TALVEnclosureSerializedListGet(&block_), -1);
    EXPECT_EQ(block_, nullptr);

    // No maximum enclosure count: the ordering fails.
    talvsim::Topology t = talvtest::load_example("faults/u15-single-upstream.json");
    t.appliance.enclosure_max = -1;
    talvtest::build_appliance(t, root());
    clear_log();
    EXPECT_EQ(TALVEnclosureSerializedListGet(&block_), -1);
    EXPECT_TRUE(log_contains("<3> enclosure_serialized_list_get:")) << log_text();
    EXPECT_TRUE(log_contains(" failed to enum enclosure lists")) << log_text();
}

}  // namespace
