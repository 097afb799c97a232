// The orderings with their allocations failing one after the other: a failure is never taken for
// the end of the chain, what was placed is handed back, nothing is left behind (under
// AddressSanitizer the leak check at exit counts instead).
#include <functional>

#include "oom.h"
#include "records.h"

namespace {

using talvtest::ChainTest;

constexpr uint64_t H = 0x500605b000000100ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t B = 0x5000000000000b00ULL;
constexpr uint64_t C = 0x5000000000000c00ULL;
constexpr uint64_t D = 0x5000000000000d00ULL;

class OutOfMemoryTest : public ChainTest {};

struct Case {
    const char *what;
    std::function<void(OutOfMemoryTest &)> build;  // settings and list
    TALV_ENCLOSURE_LIST_SORT_FUNC sort;
    std::vector<uint64_t> chain;  // the placed chain when nothing fails
};

TEST_F(OutOfMemoryTest, EveryFailedAllocationFailsTheOrdering) {
    const std::vector<Case> cases = {
        {"dual-link on a multipath appliance, indexes recorded, a unit left over",
         [](OutOfMemoryTest &t) {
             t.configure(8, true);
             ENCLOSURE_INFO *prev = t.add_pseudo_head(15, H, 4);
             int port = 1;
             for (uint64_t u : {A, B, C}) {
                 const unsigned id = static_cast<unsigned>((u >> 8) & 0xff);
                 ENCLOSURE_INFO *rec =
                     t.add_merged_unit(9, u, "expander-6:" + std::to_string(id), "expander-7:" + std::to_string(id));
                 cable(prev, port, rec, 1);
                 prev = rec;
                 port = 2;
             }
             t.add_merged_unit(9, D, "expander-6:13", "expander-7:13");
         },
         TALVEnclosureListSortDualLink,
         {H, A, B, C}},
        {"dual-link with board locations read",
         [](OutOfMemoryTest &t) {
             t.configure(8, false, "U15");
             auto h = t.add_unit(1, H), a = t.add_unit(9, A), b = t.add_unit(9, B);
             cable(h, 1, a, 1);
             cable(a, 2, b, 1);
         },
         TALVEnclosureListSortDualLink,
         {H, A, B}},
        {"board-location ordering",
         [](OutOfMemoryTest &t) {
             t.configure(8, false);
             auto h = t.add_unit(7, H), a = t.add_unit(3, A), b = t.add_unit(3, B);
             cable(h, 1, a, 1);
             cable(a, 2, b, 1);
             t.add_unit(3, D);
         },
         TALVEnclosureListSortMarrowfen,
         {H, A, B}},
    };
    // The first log line of a process sets up the system logger once: not a leak of any call.
    EXPECT_EQ(TALVEnclosureListSortDualLink(nullptr, nullptr), -1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> placed;
        placed.reserve(c.chain.size() + 1);  // filled inside the measured run without allocating
        for (long n = 1; n <= 100000; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            int rc = 0;
            int flag = 7;
            long attempted = 0;
            long left = talvtest::heap_left_behind([&] {
                // A fresh appliance state and list for every run, built with allocations working.
                talvtest::remove_tree(path("/run/talvsas"));
                talvtest::remove_tree(path("/var/lib/talvsas"));
                c.build(*this);
                talv::testing::fail_allocation(n);
                rc = c.sort(&list_, &flag);
                attempted = talv::testing::allocations_attempted();
                talv::testing::fail_allocation(0);
                placed.clear();
                for (ENCLOSURE_LIST *node = list_; node != nullptr && placed.size() < placed.capacity();
                     node = node->next)
                    placed.push_back(node->info->unique);
                TALVEnclosureListFree(list_);
                list_ = nullptr;
            });
            EXPECT_EQ(left, 0) << "bytes left behind";
            if (rc == 0) {
                // Success only with the whole chain: a failure is never taken for its end.
                EXPECT_EQ(placed, c.chain);
                EXPECT_EQ(flag, 1);
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(flag, 7);
                // What was placed before the failure is handed back, in chain order.
                ASSERT_LE(placed.size(), c.chain.size());
                EXPECT_EQ(placed,
                          std::vector<uint64_t>(c.chain.begin(), c.chain.begin() + static_cast<long>(placed.size())));
            }
            if (attempted < n) {
                EXPECT_EQ(rc, 0) << "the ordering failed without an allocation failing";
                EXPECT_GT(n, 1);
                break;
            }
        }
    }
}

// The checks answered from a record: a failed allocation is a failure, never an answer.
TEST_F(OutOfMemoryTest, ChecksFailWhenAnAllocationFails) {
    // The first log line of a process sets up the system logger once: not a leak of any call.
    int warm = -1;
    EXPECT_EQ(TALVEnclosureAllLinkCheck(nullptr, &warm), -1);
    ENCLOSURE_INFO *head = add_unit(6, A);
    ENCLOSURE_INFO *unit = add_unit(9, B, "020A");
    cable_to_unknown_adapter(head, 1, 0x500605b000000001ULL);
    cable_to_unknown_adapter(head, 2, 0x500605b000000001ULL);
    cable(head, 3, unit, 1);
    struct Check {
        const char *what;
        std::function<int(int *)> call;
        int answer;  // the flag when nothing fails
    };
    const std::vector<Check> checks = {
        {"one link", [&](int *ok) { return TALVEnclosureLinkCheck(head, 3, ok); }, 0},
        {"all links", [&](int *ok) { return TALVEnclosureAllLinkCheck(unit, ok); }, 1},
        {"host ports", [&](int *ok) { return TALVEnclosureHostPortCheck(list_, ok); }, 1},
        {"firmware", [&](int *ok) { return TALVEnclosureExpanderFirmwareIsUpToDate(unit, ok); }, 0},
    };
    for (const Check &c : checks) {
        SCOPED_TRACE(c.what);
        int ok = -1;
        long made = talvtest::run_out_of_memory({
            .call =
                [&] {
                    ok = -1;
                    return c.call(&ok);
                },
            .failed = [&](long, int rc) { EXPECT_EQ(rc, -1); },
            .succeeded = [&](int) { EXPECT_EQ(ok, c.answer); },
        });
        EXPECT_GT(made, 0);
    }
}

}  // namespace
