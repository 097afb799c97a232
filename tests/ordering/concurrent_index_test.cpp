// The dual-link ordering on a multipath appliance while another process records the same units:
// the ordering takes the index lock several times per unit (lookup, index check, recording), and
// whatever another process records between two of them, a unit that is recorded keeps its index
// and stays in the chain.
#include <string.h>

#include <string>
#include <vector>

#include "io_fault.h"
#include "records.h"
#include "state_paths.h"

namespace {

using talvtest::ChainTest;

constexpr uint64_t H = 0x500605b000000100ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t B = 0x5000000000000b00ULL;

// What the other process does, and when: before the `at`-th opening of the index lock file
// by the ordering, it records `unit` at `index`; with `forget`, it removes both of the unit's
// names again before the next opening.
struct Other {
    long at = 0;
    bool forget = false;
    const ENCLOSURE_INFO *unit = nullptr;
    int index = 0;
    long opens = 0;
    bool acted = false;
    int result = 0;
};
Other g_other;

void other_process(const char *call, const char *path) {
    if (strcmp(call, "open") != 0 || !std::string(path).ends_with(TALV_PATH_INDEX_LOCK)) return;
    ++g_other.opens;
    if (g_other.opens == g_other.at) {
        g_other.acted = true;
        g_other.result = TALVEnclosureAddIndexToRecord(g_other.unit, g_other.index);
    } else if (g_other.forget && g_other.opens == g_other.at + 1) {
        g_other.result |=
            TALVEnclosureRemoveFromRecord("expander-6:11") | TALVEnclosureRemoveFromRecord("expander-7:11");
    }
}

class ConcurrentIndexTest : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        configure(8, true);
    }

    // The host-adapter head, then unit A and unit B behind it, each seen over two paths.
    void chain() {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        ENCLOSURE_INFO *head = add_pseudo_head(15, H, 4);
        ENCLOSURE_INFO *a = add_merged_unit(9, A, "expander-6:10", "expander-7:10");
        ENCLOSURE_INFO *b = add_merged_unit(9, B, "expander-6:11", "expander-7:11");
        cable(head, 1, a, 1);
        cable(a, 2, b, 1);
    }

    void sort() {
        int flag = 7;
        EXPECT_EQ(TALVEnclosureListSortDualLink(&list_, &flag), 0) << log_text();
    }

    static int index_of(uint64_t unique) {
        int idx = 0;
        return TALVEnclosureGetIndexFromRecordByUnique(unique, &idx) == 0 ? idx : 0;
    }
};

// Unit B was forgotten (both its names removed) and another process records it again at every
// point of the ordering's walk in turn, and in the second case forgets it again at the next
// point: B is placed each time, at its index when it is recorded.
TEST_F(ConcurrentIndexTest, AUnitRecordedOrForgottenMeanwhileKeepsItsPlace) {
    chain();
    sort();
    ASSERT_EQ(index_of(A), 1);
    ASSERT_EQ(index_of(B), 2);
    ASSERT_EQ(TALVEnclosureRemoveFromRecord("expander-6:11"), 0) << log_text();
    ASSERT_EQ(TALVEnclosureRemoveFromRecord("expander-7:11"), 0) << log_text();
    const std::string working = read_file(TALV_PATH_INDEX_RECORD_CACHE);
    const std::string saved = read_file(TALV_PATH_INDEX_RECORD);
    talvtest::InfoPtr other =
        talvtest::make_merged(B, {{PRIMARY_PATH, "expander-6:11"}, {SECONDARY_PATH, "expander-7:11"}});

    const struct {
        const char *name;
        bool forget;
    } cases[] = {
        {"recorded meanwhile", false},
        {"recorded and forgotten again meanwhile", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long points = 0;
        for (long at = 1;; ++at) {
            SCOPED_TRACE(::testing::Message()
                         << "B recorded before the ordering's opening " << at << " of the index lock");
            ASSERT_LT(at, 200) << "the ordering never ran out of index lock openings";
            write_file(TALV_PATH_INDEX_RECORD_CACHE, working);
            write_file(TALV_PATH_INDEX_RECORD, saved);
            ASSERT_EQ(index_of(B), 0);
            chain();
            g_other = Other{.at = at, .forget = c.forget, .unit = other.get(), .index = 2};
            iofault::arm_hook(other_process);
            sort();
            iofault::arm(0, 0);
            if (!g_other.acted) break;
            ++points;
            EXPECT_EQ(g_other.result, 0) << log_text();
            EXPECT_EQ(uniques(list_), (std::vector<uint64_t>{H, A, B})) << log_text();
            const int idx = index_of(B);
            EXPECT_TRUE(idx == 2 || (c.forget && idx == 0)) << "B at index " << idx;
            if (::testing::Test::HasFailure()) return;
        }
        // The walk looks B up, checks its index and records it: each of those is a point above.
        EXPECT_GE(points, 3);
    }
}

}  // namespace
