// The whole road from the kernel's objects to the ordered list with its allocations failing one
// after the other: each failure fails the call with the out-of-memory error, hands out no list and
// leaves nothing behind; the run where no allocation fails gives the list of an unhindered run.
#include <limits.h>

#include <string>
#include <utility>
#include <vector>

#include "appliances.h"
#include "oom.h"
#include "talvtest.h"

#include "talvsas.h"

namespace {

class EnumOutOfMemoryTest : public talvtest::RootedTest {
public:
    void reset_state() {
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
    }
};

// Unique address and model of every record of the list, in list order.
using Listed = std::vector<std::pair<uint64_t, int>>;

void take(ENCLOSURE_LIST *list, Listed &out) {
    out.clear();
    for (ENCLOSURE_LIST *n = list; n != nullptr && out.size() < out.capacity(); n = n->next)
        out.emplace_back(n->info->unique, n->info->modelId);
}

talvsim::Topology head_only(const char *file) {
    talvsim::Topology t = talvtest::load_example(file);
    std::vector<talvsim::Enclosure> kept;
    for (const talvsim::Enclosure &e : t.enclosures)
        if (e.name == "head") kept.push_back(e);
    t.enclosures = kept;
    t.cables.clear();
    return t;
}

TEST_F(EnumOutOfMemoryTest, EveryFailedAllocationFailsTheCall) {
    struct Case {
        const char *what;
        talvsim::Topology appliance;
        // Whether the runs start behind the enumeration (whose own failures the enumeration's
        // tests cover), keeping the larger appliances quick.
        bool behindEnumeration;
    };
    const std::vector<Case> cases = {
        {"U15 head alone", head_only("faults/u15-single-upstream.json"), false},
        {"faults/u01-single-link-head.json", talvtest::load_example("faults/u01-single-link-head.json"), true},
        {"faults/u05-half-cabled.json", talvtest::load_example("faults/u05-half-cabled.json"), true},
        {"faults/u07-single-link-head.json", talvtest::load_example("faults/u07-single-link-head.json"), true},
        {"u08-multipath.json", talvtest::load_example("u08-multipath.json"), true},
        {"faults/u15-single-upstream.json", talvtest::load_example("faults/u15-single-upstream.json"), true},
    };
    // The first log line of a process sets up the system logger once: not a leak of any call.
    EXPECT_EQ(TALVEnclosureEnumByValidLink(nullptr, nullptr), -1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_state();
        talvtest::build_appliance(c.appliance, root());
        // The run where nothing fails.
        Listed expected;
        expected.reserve(64);
        {
            ENCLOSURE_LIST *list = nullptr;
            int flag = 7;
            ASSERT_EQ(TALVEnclosureEnumByValidLink(&list, &flag), 0) << log_text();
            take(list, expected);
            TALVEnclosureListFree(list);
        }
        ASSERT_FALSE(expected.empty());
        long first = 1;
        if (c.behindEnumeration) {
            reset_state();
            ENCLOSURE_LIST *raw = nullptr;
            talv::testing::fail_allocation(LONG_MAX);
            ASSERT_EQ(TALVEnclosureListEnum(&raw), 0);
            first = talv::testing::allocations_attempted() + 1;
            talv::testing::fail_allocation(0);
            TALVEnclosureListFree(raw);
        }
        Listed got;
        got.reserve(64);
        for (long n = first; n <= 100000; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            reset_state();
            int rc = 0;
            int error = 0;
            long attempted = 0;
            ENCLOSURE_LIST *list = nullptr;
            bool listed = false;
            long left = talvtest::heap_left_behind([&] {
                TLIBCErrSetEx(0, "", 0);
                talv::testing::fail_allocation(n);
                int flag = 7;
                rc = TALVEnclosureEnumByValidLink(&list, &flag);
                attempted = talv::testing::allocations_attempted();
                talv::testing::fail_allocation(0);
                error = TLIBCErrGet();
                listed = list != nullptr;
                take(list, got);
                TALVEnclosureListFree(list);
            });
            EXPECT_EQ(left, 0) << "bytes left behind";
            if (attempted < n) {
                // No allocation failed: the call ran to its end.
                EXPECT_EQ(rc, 0) << log_text();
                EXPECT_EQ(got, expected);
                break;
            }
            EXPECT_EQ(rc, -1) << "allocation " << n << " failed but the call reported success";
            EXPECT_FALSE(listed);
            EXPECT_EQ(error, TLIBC_ERR_OUT_OF_MEMORY);
        }
    }
}

}  // namespace
