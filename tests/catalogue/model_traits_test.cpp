// The table of model traits covers every model the library can meet, once.
#include <set>

#include "catalogue/model_catalogue.h"
#include "catalogue/model_traits.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using namespace talv::catalogue;

// Checks the traits table for completeness and uniqueness, then the rules built on it. The lookup
// model_traits must return the table's own row for a known id and the shared kNoModelTraits for
// others. The later tests read location rules through that lookup and try may_follow and
// blocked_behind on chosen pairs of models.
TEST(ModelTraits, EveryModelIdHasExactlyOneRow) {
    std::set<int> ids;
    for (const ModelTraits &row : kModelTraits) {
        SCOPED_TRACE(row.id);
        EXPECT_TRUE(ids.insert(row.id).second) << "row given twice";
        // Comparing addresses, not contents, shows that the lookup lands on this very row.
        EXPECT_EQ(&model_traits(row.id), &row);
    }
    // Every catalogued model, and every id the expander and host adapter maps hand out.
    for (const ModelRow &m : kModels) EXPECT_EQ(ids.count(m.modelId), 1u) << m.modelName;
    // The range has no gaps, so ids that have traits but no catalogue row are required too.
    for (int id = 1; id <= 27; ++id) EXPECT_EQ(ids.count(id), 1u) << id;
    for (int id : {0, -1, 28, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(&model_traits(id), &kNoModelTraits);
        EXPECT_EQ(model_traits(id).ordering, kNoOrdering);
    }
}

TEST(ModelTraits, BoardLocationRulesFitTheKindOfUnit) {
    // Heads ask for the check; only expansion units are exempt from it.
    for (const ModelRow &m : kModels) {
        SCOPED_TRACE(m.modelName);
        // Both checks run one way: a head need not use kHeadChecksLocation, but a unit that uses
        // it must be a head.
        if (model_traits(m.modelId).location == kHeadChecksLocation) {
            EXPECT_EQ(m.isInternal, 1);
        }
        if (model_traits(m.modelId).location == kNoLocation) {
            EXPECT_EQ(m.isInternal, 0);
        }
    }
}

TEST(ModelTraits, MixAndBlockRules) {
    struct Case {
        const char *what;
        int model;
        int other;
        bool expected;
    };
    const std::vector<Case> follows = {
        {"same model", 6, 6, true},
        {"other model", 2, 6, false},
        {"mixable group", 25, 9, true},
        {"mixable behind a plain unit", 9, 6, false},
        {"plain behind a mixable unit", 6, 10, false},
    };
    for (const Case &c : follows) {
        SCOPED_TRACE(c.what);
        // The first argument is the unit behind, the second the one it follows, and order matters:
        // 25 may follow 9, but 9 may not follow 6.
        EXPECT_EQ(may_follow(c.model, c.other), c.expected);
    }
    const std::vector<Case> blocks = {
        {"model 2 behind head 4", 2, 4, true},
        {"model 2 behind another head", 2, 15, false},
        {"model 11 behind any head", 11, 16, true},
        {"ordinary unit", 6, 4, false},
    };
    for (const Case &c : blocks) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(blocked_behind(c.model, c.other), c.expected);
    }
}

}  // namespace
