// The ordered chain with what the ordering left out: the chain TALVEnclosureEnumByValidLink
// orders, and exactly the discovered enclosures it did not place, in discovery order; every failed
// allocation fails the call with nothing handed out and nothing left behind.
#include <limits.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appliances.h"
#include "oom.h"
#include "talvtest.h"

#include "talvsas.h"

namespace {

class LeftOutTest : public talvtest::RootedTest {};

std::vector<uint64_t> uniques_of(const ENCLOSURE_LIST *list) {
    std::vector<uint64_t> out;
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        if (n->info != nullptr) out.push_back(n->info->unique);
    }
    return out;
}

TEST_F(LeftOutTest, TheChainAndTheEnclosuresItLeftOut) {
    struct Case {
        const char *example;
        size_t leftOut;  // how many the ordering leaves out there
    };
    const std::vector<Case> cases = {
        {"u08-multipath.json", 0},
        {"u05-dual-chain.json", 0},
        {"faults/u07-board-location-mismatch.json", 2},
        {"faults/u15-crossed-cables.json", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.example);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        talvtest::build_appliance(talvtest::load_example(c.example), root());

        ENCLOSURE_LIST *all = nullptr;
        ASSERT_EQ(TALVEnclosureListEnum(&all), 0) << log_text();
        const std::vector<uint64_t> discovered = uniques_of(all);
        TALVEnclosureListFree(all);
        ENCLOSURE_LIST *plain = nullptr;
        int plainValid = 7;
        ASSERT_EQ(TALVEnclosureEnumByValidLink(&plain, &plainValid), 0) << log_text();
        const std::vector<uint64_t> chain = uniques_of(plain);
        TALVEnclosureListFree(plain);

        ENCLOSURE_LIST *list = nullptr;
        uint64_t *leftOut = nullptr;
        int count = -1;
        int valid = 7;
        ASSERT_EQ(TALVEnclosureEnumByValidLinkLeftOut(&list, &valid, &leftOut, &count), 0) << log_text();
        EXPECT_EQ(uniques_of(list), chain);
        EXPECT_EQ(valid, plainValid);
        std::vector<uint64_t> want;
        for (uint64_t u : discovered) {
            if (std::find(chain.begin(), chain.end(), u) == chain.end()) want.push_back(u);
        }
        EXPECT_EQ(want.size(), c.leftOut);
        ASSERT_EQ(count, static_cast<int>(want.size()));
        EXPECT_EQ(leftOut == nullptr, want.empty());
        EXPECT_EQ(std::vector<uint64_t>(leftOut, leftOut + count), want);
        TALVEnclosureUniqueArrayFree(leftOut);
        TALVEnclosureListFree(list);
    }
}

TEST_F(LeftOutTest, EveryFailedAllocationFailsTheCall) {
    talvtest::build_appliance(talvtest::load_example("faults/u07-board-location-mismatch.json"), root());
    // The first log line of a process sets up the system logger once: not a leak of any call.
    EXPECT_EQ(TALVEnclosureEnumByValidLink(nullptr, nullptr), -1);
    EXPECT_EQ(TALVEnclosureEnumByValidLinkLeftOut(nullptr, nullptr, nullptr, nullptr), -1);
    // The runs start behind the enumeration, whose own failures its tests cover.
    ENCLOSURE_LIST *raw = nullptr;
    talv::testing::fail_allocation(LONG_MAX);
    ASSERT_EQ(TALVEnclosureListEnum(&raw), 0);
    const long first = talv::testing::allocations_attempted() + 1;
    talv::testing::fail_allocation(0);
    TALVEnclosureListFree(raw);
    bool finished = false;
    for (long n = first; n <= 100000 && !finished; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        int rc = 0, error = 0, count = -1;
        long attempted = 0;
        bool handedOut = false;
        long left = talvtest::heap_left_behind([&] {
            TLIBCErrSetEx(0, "", 0);
            ENCLOSURE_LIST *list = nullptr;
            uint64_t *leftOut = nullptr;
            int valid = 7;
            talv::testing::fail_allocation(n);
            rc = TALVEnclosureEnumByValidLinkLeftOut(&list, &valid, &leftOut, &count);
            attempted = talv::testing::allocations_attempted();
            talv::testing::fail_allocation(0);
            error = TLIBCErrGet();
            handedOut = list != nullptr || leftOut != nullptr;
            TALVEnclosureUniqueArrayFree(leftOut);
            TALVEnclosureListFree(list);
        });
        EXPECT_EQ(left, 0) << "bytes left behind";
        if (attempted < n) {
            // No allocation failed: the call ran to its end.
            EXPECT_EQ(rc, 0) << log_text();
            EXPECT_EQ(count, 2);
            finished = true;
            continue;
        }
        EXPECT_EQ(rc, -1) << "allocation " << n << " failed but the call reported success";
        EXPECT_FALSE(handedOut);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(error, TLIBC_ERR_OUT_OF_MEMORY);
    }
    EXPECT_TRUE(finished);
}

}  // namespace
