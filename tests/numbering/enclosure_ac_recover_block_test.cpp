// The "ac_recover_block" setting decided from the enclosures of virtual appliances.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// Builds virtual appliances under the test's root and checks that TALVEnclosureACRecoverBlock
// hands its caller the same decision it stores. One test runs a table of topologies, each loaded
// from an example, altered in memory and built before the call; the setting is then read back
// through the fixture. The other drives the failing paths, where the return code, the caller's
// value and the log are compared.
class AcRecoverBlockTest : public talvtest::RootedTest {
protected:
    // The stored setting, "" when there is none.
    static std::string setting() {
        char buf[16] = {};
        return TLIBCINFOGetKeyValue("ac_recover_block", buf, sizeof buf) > 0 ? buf : "";
    }
};

TEST_F(AcRecoverBlockTest, DecidedByTheHeadAndTheExpansionModels) {
    struct Case {
        const char *what;
        const char *example;
        std::function<void(talvsim::Topology &)> change;
        int blocked;  // after the call; 7 is the caller's value left alone
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"U01 head with units of other models", "faults/u01-single-link-head.json", [](talvsim::Topology &) {}, 1,
         "yes"},
        {"U01 head with only U02 units", "faults/u01-single-link-head.json",
         [](talvsim::Topology &t) {
             t.enclosures[1].model = 2;
             t.enclosures[2].model = 2;
             t.cables[2].from = "unitA port 3";
         },
         0, "no"},
        {"U01 head with one U02 unit and one other", "faults/u01-single-link-head.json",
         [](talvsim::Topology &t) {
             t.enclosures[1].model = 2;
             t.cables[2].from = "unitA port 3";
         },
         1, "yes"},
        {"U01 head alone", "faults/u01-single-link-head.json",
         [](talvsim::Topology &t) {
             t.enclosures.resize(1);
             t.cables.resize(1);
         },
         0, "no"},
        {"another head model: nothing stored", "faults/u15-single-upstream.json", [](talvsim::Topology &) {}, 7, ""},
        {"another head model with its own expander", "faults/u07-single-link-head.json", [](talvsim::Topology &) {}, 7,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t = talvtest::load_example(c.example);
        c.change(t);
        talvtest::build_appliance(t, root());
        int blocked = 7;
        EXPECT_EQ(TALVEnclosureACRecoverBlock(&blocked), 0) << log_text();
        EXPECT_EQ(blocked, c.blocked);
        EXPECT_EQ(setting(), c.stored);
        // The decision saw every enclosure of the appliance.
        ENCLOSURE_LIST *list = nullptr;
        ASSERT_EQ(TALVEnclosureListEnum(&list), 0);
        size_t seen = 0;
        for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) seen += n->info != nullptr ? 1 : 0;
        TALVEnclosureListFree(list);
        EXPECT_EQ(seen, t.enclosures.size());
        ::remove(path("/etc/talvinfo.conf").c_str());
    }
}

TEST_F(AcRecoverBlockTest, FailuresAreLogged) {
    EXPECT_EQ(TALVEnclosureACRecoverBlock(nullptr), -1);
    EXPECT_TRUE(log_contains("enclosure_ac_recover_block:")) << log_text();
    EXPECT_TRUE(log_contains(" Wrong param")) << log_text();

    // No appliance at all: the enumeration fails.
    int blocked = 7;
    EXPECT_EQ(TALVEnclosureACRecoverBlock(&blocked), -1);
    EXPECT_TRUE(log_contains(" TALVEnclosureListEnum() failed.")) << log_text();
    EXPECT_EQ(blocked, 7);

    // The setting cannot be stored: the decision is made, the call fails.
    talvtest::build_appliance(talvtest::load_example("faults/u01-single-link-head.json"), root());
    talvtest::make_dirs(path("/etc/talvinfo.conf"));
    EXPECT_EQ(TALVEnclosureACRecoverBlock(&blocked), -1);
    EXPECT_EQ(blocked, 1);
}

}  // namespace
