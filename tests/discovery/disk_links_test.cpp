// An enumeration whose /sys/block cannot tell where a disk hangs: the disk is still found in its
// slot, by the walk of the folders below its expander or host adapter. (A disk straight on an
// adapter also has its phy read through its /sys/block entry: where that leads nowhere, the disk
// is left out with its log line, as it always was.)
#include <limits.h>
#include <unistd.h>

#include <map>
#include <string>

#include "appliances.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

class DiskLinksTest : public talvtest::RootedTest {
protected:
    // Each disk of the list with the enclosure and slot that hold it; "notReady" for an incomplete list.
    std::map<std::string, std::string> placements() {
        ENCLOSURE_LIST *list = nullptr;
        if (TALVEnclosureListEnum(&list) != 0) return {{"enumeration", "failed"}};
        std::map<std::string, std::string> out;
        for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
            const ENCLOSURE_INFO *r = n->info;
            if (r == nullptr) continue;
            char unique[32];
            snprintf(unique, sizeof unique, "%llx", static_cast<unsigned long long>(r->unique));
            for (int i = 0; r->diskIds != nullptr && i < r->diskMax; ++i) {
                if (r->diskIds[i] != 0)
                    out["sas" + std::to_string(r->diskIds[i])] +=
                        std::string(unique) + " slot " + std::to_string(i + 1);
            }
            for (int i = 0; r->cacheIds != nullptr && i < r->cacheMax; ++i) {
                if (r->cacheIds[i] != 0)
                    out["sas" + std::to_string(r->cacheIds[i])] +=
                        std::string(unique) + " cache " + std::to_string(i + 1);
            }
        }
        if (list->notReady != 0) out["notReady"] = "1";
        TALVEnclosureListFree(list);
        return out;
    }

    std::string link_of(const std::string &klink) const {
        char target[PATH_MAX];
        ssize_t n = readlink(path(klink).c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    }
};

TEST_F(DiskLinksTest, ADiskWhoseLinkCannotTellIsFoundByTheWalk) {
    const talvsim::BuildResult built = talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    const std::map<std::string, std::string> intact = placements();
    struct Disk {
        const char *label;
        bool onHost;  // its phy is read through /sys/block
    };
    for (const Disk &d : {Disk{"unitB slot 3", false}, Disk{"head slot 2", true}}) {
        ASSERT_EQ(built.disks.count(d.label), 1u) << d.label;
        const std::string disk = built.disks.at(d.label).at(0);
        ASSERT_EQ(intact.count(disk), 1u) << d.label << " is not in the list";
        std::map<std::string, std::string> without = intact;
        without.erase(disk);
        const std::string klink = "/sys/block/" + disk;
        const std::string target = link_of(klink);
        const std::string devices = "../devices/";
        ASSERT_EQ(target.compare(0, devices.size(), devices), 0) << target;
        const std::string below = target.substr(devices.size());
        const std::string scsi = target.substr(0, target.find("/block/"));

        struct Case {
            const char *what;
            std::string target;  // "" for a folder in place of the link
            bool leadsToTheDisk;
        };
        const Case cases[] = {
            {"an entry that is no link", "", false},
            {"an absolute link", "/sys/devices/" + below, false},
            {"a link through another folder than /sys/devices",
             "../bus/scsi/devices/" + scsi.substr(scsi.rfind('/') + 1) + "/block/" + disk, true},
            {"a climb behind a name", devices + below.substr(0, below.find('/')) + "/../" + below, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(d.label) + ": " + c.what);
            ASSERT_EQ(unlink(path(klink).c_str()), 0);
            if (c.target.empty()) {
                talvtest::make_dirs(path(klink));
            } else {
                make_link(c.target, klink);
            }
            clear_log();
            if (d.onHost && !c.leadsToTheDisk) {
                EXPECT_EQ(placements(), without);
                EXPECT_TRUE(log_contains("failed to use glob to find disk path:" + klink + "/device/../../../phy-*"))
                    << log_text();
            } else {
                EXPECT_EQ(placements(), intact);
            }
            talvtest::remove_tree(path(klink));
            make_link(target, klink);
        }
    }
}

}  // namespace
