// Which enclosure holds a disk, on every example appliance: a disk of every enclosure asked live,
// then pulled and asked again from the list snapshot.
#include <string>
#include <vector>

#include "disk_fixture.h"
#include "guards.h"
#include "state_paths.h"
#include "talvses.h"

namespace {

using disktest::DiskTest;

constexpr const char *kMapping = TALV_PATH_ID_MAPPING;

class LookupScenario : public DiskTest, public ::testing::WithParamInterface<const char *> {
protected:
    struct Asked {
        std::string live;   // the device asked while present (a native path on multipath units)
        std::string gone;   // the device asked after the pull (the disk id's sasN)
        std::string bare;   // the display name without the ID
        std::string named;  // with the ID
    };

    // Publishes the enclosure IDs as the appliance does (the ID mapping rebuilt from the ordered
    // chain) and picks the first disk of every enclosure, with the names its record gives.
    std::vector<Asked> publish() {
        std::vector<Asked> out;
        EXPECT_EQ(TALVEnclosureIdMappingUpdate(), 0);
        talv::EncList list;
        int allValid = 0;
        EXPECT_EQ(TALVEnclosureEnumByValidLink(list.out(), &allValid), 0);
        for (ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
            const ENCLOSURE_INFO *r = n->info;
            if (r == nullptr) continue;
            int id = -1;
            EXPECT_EQ(TALVEnclosureIdGet(r, &id), 0) << r->model;
            int disk = 0;
            for (int i = 0; i < r->diskMax && disk == 0; ++i) disk = r->diskIds[i];
            if (disk == 0) continue;
            std::string model = r->model;
            Asked a;
            a.gone = "sas" + std::to_string(disk);
            a.live = a.gone;
            for (const auto &[label, holder] : built_.holders) {
                if (holder == a.gone) a.live = built_.disks.at(label).front();
            }
            a.bare = model.substr(model.find('-') + 1);
            a.named = r->isInternal ? a.bare : a.bare + "-" + std::to_string(id);
            out.push_back(a);
        }
        return out;
    }
    static std::string by_dev(const std::string &dev, bool withId) {
        char buf[64] = "";
        int rc = withId ? TALVEnclosureGetByDev(dev.c_str(), buf, sizeof buf)
                        : TALVEnclosureGetByDevWithoutIndex(dev.c_str(), buf, sizeof buf);
        return rc == 0 ? std::string(buf) : "failed";
    }
};

TEST_P(LookupScenario, LiveThenFromTheSnapshot) {
    build(talvtest::load_example(GetParam()));
    std::vector<Asked> asked = publish();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.front().named, asked.front().bare) << "the head unit comes first, without an ID";
    EXPECT_NE(asked.back().named, asked.back().bare) << "an expansion unit has an ID";
    for (const Asked &a : asked) {
        SCOPED_TRACE(a.live);
        EXPECT_EQ(by_dev("/dev/" + a.live, true), a.named);
        EXPECT_EQ(by_dev(a.live, false), a.bare);
    }
    ASSERT_EQ(TALVEnclosureListShapShotUpdate(), 0);
    for (const Asked &a : asked) talvsim::pull_disk(root(), a.live);
    talvtest::remove_tree(path(kMapping));
    for (const Asked &a : asked) {
        SCOPED_TRACE(a.gone);
        EXPECT_EQ(by_dev("/dev/" + a.gone, true), a.named);
        EXPECT_EQ(by_dev(a.gone, false), a.named);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, LookupScenario,
                         ::testing::Values("faults/u15-single-upstream.json", "u08-multipath.json",
                                           "faults/u05-half-cabled.json", "faults/u07-single-link-head.json",
                                           "faults/u01-single-link-head.json"));

}  // namespace
