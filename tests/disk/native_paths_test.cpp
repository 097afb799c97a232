// The native paths of a multipath disk and the disk id a device name stands for, and the published
// list read as it stands.
#include <algorithm>
#include <vector>

#include "disk_fixture.h"

namespace {

using disktest::DiskTest;

class NativePaths : public DiskTest {
protected:
    // The native paths the library gives for `dev`; `rc` receives its result.
    static std::vector<std::string> paths_of(const std::string &dev, int *rc) {
        std::vector<std::string> out;
        PTLIBC_SZLIST list = TLIBCSzListAlloc(4);  // smaller than some answers: the list grows
        *rc = TALVEnclosureDiskNativePathEnum(dev.c_str(), &list);
        for (int i = 0; list != nullptr && i < list->nItem; ++i) out.emplace_back(TLIBCSzListGet(list, i));
        TLIBCSzListFree(list);
        return out;
    }
};

TEST_F(NativePaths, EveryNameOfAMultipathDiskGivesItsPathsAndItsId) {
    build(talvtest::load_example("u08-multipath.json"));
    int checked = 0;
    for (const auto &[slot, holder] : built_.holders) {
        const std::vector<std::string> &paths = built_.disks.at(slot);
        ASSERT_GE(paths.size(), 2u) << slot;
        std::vector<std::string> sorted = paths;
        std::sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
            return std::stoi(a.substr(4)) < std::stoi(b.substr(4));
        });
        const int id = std::stoi(holder.substr(3));
        std::vector<std::string> names = {holder, "/dev/" + holder};
        names.insert(names.end(), paths.begin(), paths.end());
        for (const std::string &name : names) {
            SCOPED_TRACE(slot + " asked as " + name);
            int rc = -2;
            EXPECT_EQ(paths_of(name, &rc), sorted);
            EXPECT_EQ(rc, 0);
            int got = 0;
            ASSERT_EQ(TALVEnclosureDiskIdGetByDev(name.c_str(), &got), 0);
            EXPECT_EQ(got, id);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(NativePaths, PlainDisksLonePathsAndOtherNames) {
    build(chain());
    const std::string plain = disk("unitA slot 3");
    struct Case {
        const char *what;
        std::string dev;
        int pathsRc;
        std::vector<std::string> paths;
        int idRc;
        int id;
    };
    const std::vector<Case> cases = {
        {"a plain disk has no native paths", plain, 0, {}, 0, std::stoi(plain.substr(3))},
        {"a disk gone from sysfs keeps the id of its name", "sas999", 0, {}, 0, 999},
        {"a native path without a holder is its own path", "nSas77", 0, {"nSas77"}, -1, 0},
        {"a name of another kind", "sdb", 0, {}, -1, 0},
        {"a name that climbs", "..", -1, {}, -1, 0},
        {"a pattern", "sas*", -1, {}, -1, 0},
        {"a path", "/dev/x/sas1", -1, {}, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -2;
        EXPECT_EQ(paths_of(c.dev, &rc), c.paths);
        EXPECT_EQ(rc, c.pathsRc);
        int id = -5;
        EXPECT_EQ(TALVEnclosureDiskIdGetByDev(c.dev.c_str(), &id), c.idRc);
        EXPECT_EQ(id, c.idRc == 0 ? c.id : -5);
    }
    PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
    int id = 0;
    TLIBCErrSetEx(0, "test", __LINE__);
    EXPECT_EQ(TALVEnclosureDiskNativePathEnum(nullptr, &list), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TALVEnclosureDiskNativePathEnum(plain.c_str(), nullptr), -1);
    EXPECT_EQ(TALVEnclosureDiskIdGetByDev(nullptr, &id), -1);
    EXPECT_EQ(TALVEnclosureDiskIdGetByDev(plain.c_str(), nullptr), -1);
    TLIBCSzListFree(list);
    PTLIBC_SZLIST none = nullptr;
    EXPECT_EQ(TALVEnclosureDiskNativePathEnum(plain.c_str(), &none), -1);
}

// The published list is read as it stands: none before a publication (and none made by asking),
// the published one after it.
TEST_F(NativePaths, PublishedListIsReadNeverPublished) {
    build(chain());
    ENCLOSURE_LIST *list = reinterpret_cast<ENCLOSURE_LIST *>(this);
    EXPECT_EQ(TALVEnclosureListPublishedGet(&list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(TALVEnclosureListPublishedGet(&list), -1) << "asking published a list";
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0);
    ASSERT_EQ(TALVEnclosureListPublishedGet(&list), 0);
    ENCLOSURE_INFO *rec = nullptr;
    EXPECT_EQ(TALVEnclosureGetByDiskId(list, &rec, std::stoi(disk("unitB slot 1").substr(3))), 0);
    EXPECT_NE(rec, nullptr);
    TALVEnclosureListCacheFree(list);
    EXPECT_EQ(TALVEnclosureListPublishedGet(nullptr), -1);
}

}  // namespace
