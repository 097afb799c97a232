// Pulling a disk out of a built appliance.
#include <dirent.h>
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvsas.h"
#include "talvsim.h"
#include "talvtest.h"

namespace {

// Every test starts from a built appliance and takes the names it pulls from the result kept in
// built_. A pull works on the tree alone and leaves built_ as it was, so the names of disks that
// are gone can still be looked up there afterwards.
class PullDisk : public talvtest::RootedTest {
protected:
    talvsim::BuildResult build(const std::string &example) {
        return built_ = talvtest::build_appliance(talvtest::load_example(example), root());
    }
    // lstat looks at the entry itself, so a link left behind with its target gone still counts as
    // existing. With stat such a leftover would look like a clean removal.
    bool exists(const std::string &kpath) const {
        struct stat st;
        return lstat(path(kpath).c_str(), &st) == 0;
    }
    // Links of the sysfs tree that lead nowhere.
    std::vector<std::string> dangling() const {
        std::vector<std::string> out;
        // A std::function, since the lambda has to call itself. Only real directories are entered;
        // a link is tested but never followed, which keeps the walk finite in a tree whose links
        // point back up. A directory that cannot be opened adds nothing.
        std::function<void(const std::string &)> walk = [&](const std::string &dir) {
            DIR *d = opendir(dir.c_str());
            if (d == nullptr) return;
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                std::string p = dir + "/" + n;
                struct stat st;
                if (lstat(p.c_str(), &st) != 0) continue;
                if (S_ISLNK(st.st_mode)) {
                    char real[PATH_MAX];
                    // realpath fails as soon as one component on the way is missing, so a link
                    // through a removed directory is caught as well as one to a removed file.
                    if (::realpath(p.c_str(), real) == nullptr) out.push_back(p);
                } else if (S_ISDIR(st.st_mode)) {
                    walk(p);
                }
            }
            closedir(d);
        };
        walk(path("/sys"));
        return out;
    }
    // Disk ids of the enumerated list, over every record.
    std::vector<int> listed_disks() const {
        std::vector<int> ids;
        ENCLOSURE_LIST *list = nullptr;
        EXPECT_EQ(TALVEnclosureListEnum(&list), 0);
        for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
            // The test of n->info stands in the loop condition so that it comes before diskMax is
            // read; a record without info adds no ids. An id of 0 is skipped, and ids that repeat
            // are kept, so the size of the result can be compared before and after a pull.
            for (int i = 0; n->info != nullptr && i < n->info->diskMax; ++i) {
                if (n->info->diskIds[i] != 0) ids.push_back(n->info->diskIds[i]);
            }
        }
        TALVEnclosureListFree(list);
        return ids;
    }
    // "sas12" has its first digit at index 3, which gives 12. A name without digits makes substr
    // throw.
    static int number(const std::string &block) { return std::stoi(block.substr(block.find_first_of("0123456789"))); }
    talvsim::BuildResult built_;
};

TEST_F(PullDisk, APlainDiskLeavesTheLiveTree) {
    build("faults/u15-single-upstream.json");
    const std::string sas = built_.disks.at("unitA slot 2").front();
    const std::string other = built_.disks.at("unitA slot 3").front();
    // Written before the pull and compared after it: a pull has to leave the published snapshot
    // untouched.
    write_file("/run/talvsas/.encSnapShot", "published\n");
    std::vector<int> before = listed_disks();
    // Without this the disk's absence from the second list would prove nothing.
    ASSERT_NE(std::find(before.begin(), before.end(), number(sas)), before.end());

    // The name is taken with or without "/dev/"; the second pull further down passes it bare. The
    // result lists each block device removed, just one for a disk without multipath.
    EXPECT_EQ(talvsim::pull_disk(root(), "/dev/" + sas), std::vector<std::string>{sas});
    EXPECT_FALSE(exists("/sys/block/" + sas));
    EXPECT_FALSE(exists("/sys/class/block/" + sas));
    EXPECT_FALSE(exists("/dev/" + sas));
    EXPECT_TRUE(exists("/sys/block/" + other));
    EXPECT_EQ(dangling(), std::vector<std::string>{});
    EXPECT_EQ(read_file("/run/talvsas/.encSnapShot"), "published\n");

    // Discovery no longer finds it in its slot; the other disks stay.
    std::vector<int> after = listed_disks();
    // Adding 1 on the left avoids a subtraction of unsigned sizes. Together with the next check it
    // shows that this disk left and no other did.
    EXPECT_EQ(after.size() + 1, before.size());
    EXPECT_EQ(std::find(after.begin(), after.end(), number(sas)), after.end());

    // The expander's phy that reached the disk reports nothing attached.
    const std::string exp = built_.expanders.at("unitA.1").front();
    // Model 6 places slot 2 on phy 17.
    EXPECT_NE(read_file("/dev/bsg/" + exp).find("phy.17=0 0 0\n"), std::string::npos) << read_file("/dev/bsg/" + exp);

    // Caught by hand, since EXPECT_THROW would not let the message be compared.
    try {
        talvsim::pull_disk(root(), sas);
        ADD_FAILURE() << "pulled twice";
    } catch (const talvsim::Error &e) {
        EXPECT_EQ(std::string(e.what()), sas + ": no such disk");
    }
}

TEST_F(PullDisk, AMultipathDiskTakesEveryPathAndItsHolder) {
    build("u08-multipath.json");
    // Copied, not referenced: the loop builds again and overwrites built_. The test therefore
    // relies on a rebuild giving the same disk names.
    const std::vector<std::string> paths = built_.disks.at("unitA slot 3");
    const std::string holder = built_.holders.at("unitA slot 3");
    ASSERT_EQ(paths.size(), 2u);
    // One of the paths and the holder are each used as the handle, on a fresh build each time, and
    // must take away the same three names.
    for (const std::string &device : {paths[1], holder}) {
        SCOPED_TRACE(device);
        build("u08-multipath.json");
        std::vector<std::string> names = talvsim::pull_disk(root(), device);
        std::vector<std::string> want = paths;
        want.push_back(holder);
        // The order in which the names are returned is left open, so both sides are sorted.
        std::sort(names.begin(), names.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want);
        for (const std::string &n : want) {
            EXPECT_FALSE(exists("/sys/block/" + n)) << n;
            EXPECT_FALSE(exists("/dev/" + n)) << n;
        }
        // The holder's own directory is here and /sys/block only links to it, so both places have
        // to be checked.
        EXPECT_FALSE(exists("/sys/devices/virtual/block/" + holder));
        EXPECT_TRUE(exists("/sys/block/" + built_.holders.at("unitA slot 4")));
        EXPECT_EQ(dangling(), std::vector<std::string>{});
    }
}

TEST_F(PullDisk, RefusedRootsAndNames) {
    struct Case {
        const char *what;
        std::string root;
        std::string device;
        std::string message;
    } cases[] = {
        {"not a build", root(), "sas1", root() + ": not a built appliance"},
        {"no such root", root() + "/nothing", "sas1", root() + "/nothing: not a built appliance"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            talvsim::pull_disk(c.root, c.device);
            ADD_FAILURE() << "accepted";
        } catch (const talvsim::Error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    build("faults/u15-single-upstream.json");
    // One build serves all these names, because a refused pull must change nothing; the check for
    // dangling links after the loop covers them together.
    for (const char *device : {"../sas1", "sg3", "", "/dev/", "sas1/..", "sas999"}) {
        SCOPED_TRACE(device);
        EXPECT_THROW(talvsim::pull_disk(root(), device), talvsim::Error);
    }
    EXPECT_EQ(dangling(), std::vector<std::string>{});
}

TEST_F(PullDisk, TheToolPullsToo) {
    build("faults/u15-single-upstream.json");
    const std::string sas = built_.disks.at("unitB slot 12").front();
    talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", {"pull", root(), sas});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first name is the one asked for, the second the list of what went. They are equal here
    // because the disk has a single path.
    EXPECT_EQ(r.out, "pulled " + sas + ": " + sas + "\n");
    EXPECT_FALSE(exists("/sys/block/" + sas));
    r = talvtest::run_program("talvsas-sim", {"pull", root(), sas});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "talvsas-sim: " + sas + ": no such disk\n");
}

// The disks of /sys/block that hang in a port and the disks of the patterns below every expander
// and host adapter (".../device/port-*/end_device-*/target*/*/block:*", or the one entry of
// "block/" on a current kernel) are the same disks, in both layouts, however the appliance
// changes: a disk pulled and put back, a cable unplugged and plugged back.
TEST_F(PullDisk, BlockLinksFollowTheTreeThroughEveryChange) {
    // A path that does not resolve keeps a text of its own, so a broken match of the patterns
    // stays in the set and shows up as a difference.
    auto real = [this](const std::string &host) {
        char buf[PATH_MAX];
        return ::realpath(host.c_str(), buf) != nullptr ? std::string(buf) : std::string("unresolved " + host);
    };
    auto matches = [](const std::string &pattern) {
        std::vector<std::string> out;
        glob_t g;
        if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
            globfree(&g);
        }
        return out;
    };
    auto by_pattern = [&] {
        std::set<std::string> out;
        for (const char *owners : {"/sys/class/sas_expander/*/device", "/sys/class/sas_host/*/device"}) {
            for (const std::string &scsi : matches(path(owners) + "/port-*/end_device-*/target*/*:*")) {
                std::vector<std::string> disks = matches(scsi + "/block:*");
                // Tried only when the first pattern finds nothing. A SCSI device with neither
                // entry adds no disk.
                if (disks.empty()) disks = matches(scsi + "/block/*");
                for (const std::string &d : disks) out.insert(real(d));
            }
        }
        return out;
    };
    auto by_links = [&] {
        std::set<std::string> out;
        for (const std::string &link : matches(path("/sys/block/*"))) {
            const std::string place = real(link);
            // Multipath holders live under /sys/devices/virtual/block, in no port, and are left
            // out here as the patterns cannot reach them either.
            if (place.find("/port-") != std::string::npos) out.insert(place);
        }
        return out;
    };
    for (talvsim::Kernel kernel : {talvsim::Kernel::Legacy, talvsim::Kernel::Current}) {
        const std::string layout = kernel == talvsim::Kernel::Legacy ? "legacy" : "current";
        // The force option is needed because the second round finds the first round's tree in the
        // same root. This build supplies the disk's name; the first step then builds the same
        // appliance through the program.
        built_ =
            talvsim::build(talvtest::load_example("u08-multipath.json"), root(), {.force = true, .kernel = kernel});
        const std::string disk = built_.disks.at("unitB slot 2").front();
        // Each step works on the tree the one before it left. The insert comes while only one of
        // the two cables is back, so the disk returns to a unit reached over a single cable and
        // gains the rest with the last plug.
        const std::vector<std::vector<std::string>> steps = {
            // The program keeps the topology that its recablings and inserts build again.
            {"build", "--force", "--kernel", layout, talvtest::example_path("u08-multipath.json"), root()},
            {"pull", root(), disk},
            {"cable", root(), "unitA port 3", "unitB port 1", "--unplug"},
            {"cable", root(), "unitA port 4", "unitB port 2", "--unplug"},
            {"cable", root(), "unitA port 3", "unitB port 1", "--plug"},
            {"insert", root(), disk},
            {"cable", root(), "unitA port 4", "unitB port 2", "--plug"},
        };
        std::vector<size_t> sizes;
        for (const std::vector<std::string> &step : steps) {
            SCOPED_TRACE(layout + ": after " + step[0] + " " + step.back());
            talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", step);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::set<std::string> links = by_links();
            EXPECT_EQ(by_pattern(), links);
            sizes.push_back(links.size());
        }
        // The changes show: the pulled disk leaves, the unit behind both cables leaves with them,
        // and everything is back at the end.
        ASSERT_EQ(sizes.size(), steps.size());
        // Index 0 is the full build, 1 the pull and 3 the state with both cables out. Index 2 is
        // not compared, since one cable still reaches the unit then.
        EXPECT_LT(sizes[1], sizes[0]);
        EXPECT_LT(sizes[3], sizes[1]);
        EXPECT_EQ(sizes.back(), sizes[0]);
    }
}

}  // namespace
