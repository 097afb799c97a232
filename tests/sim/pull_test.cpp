// Pulling a disk out of a built appliance.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvsas.h"
#include "talvsim.h"
#include "talvtest.h"

namespace {

class PullDisk : public talvtest::RootedTest {
protected:
    talvsim::BuildResult build(const std::string &example) {
        return built_ = talvtest::build_appliance(talvtest::load_example(example), root());
    }
    bool exists(const std::string &kpath) const {
        struct stat st;
        return lstat(path(kpath).c_str(), &st) == 0;
    }
    // Links of the sysfs tree that lead nowhere.
    std::vector<std::string> dangling() const {
        std::vector<std::string> out;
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
            for (int i = 0; n->info != nullptr && i < n->info->diskMax; ++i) {
                if (n->info->diskIds[i] != 0) ids.push_back(n->info->diskIds[i]);
            }
        }
        TALVEnclosureListFree(list);
        return ids;
    }
    static int number(const std::string &block) { return std::stoi(block.substr(block.find_first_of("0123456789"))); }
    talvsim::BuildResult built_;
};

TEST_F(PullDisk, APlainDiskLeavesTheLiveTree) {
    build("faults/u15-single-upstream.json");
    const std::string sas = built_.disks.at("unitA slot 2").front();
    const std::string other = built_.disks.at("unitA slot 3").front();
    write_file("/run/talvsas/.encSnapShot", "published\n");
    std::vector<int> before = listed_disks();
    ASSERT_NE(std::find(before.begin(), before.end(), number(sas)), before.end());

    EXPECT_EQ(talvsim::pull_disk(root(), "/dev/" + sas), std::vector<std::string>{sas});
    EXPECT_FALSE(exists("/sys/block/" + sas));
    EXPECT_FALSE(exists("/sys/class/block/" + sas));
    EXPECT_FALSE(exists("/dev/" + sas));
    EXPECT_TRUE(exists("/sys/block/" + other));
    EXPECT_EQ(dangling(), std::vector<std::string>{});
    EXPECT_EQ(read_file("/run/talvsas/.encSnapShot"), "published\n");

    // Discovery no longer finds it in its slot; the other disks stay.
    std::vector<int> after = listed_disks();
    EXPECT_EQ(after.size() + 1, before.size());
    EXPECT_EQ(std::find(after.begin(), after.end(), number(sas)), after.end());

    // The expander's phy that reached the disk reports nothing attached.
    const std::string exp = built_.expanders.at("unitA.1").front();
    // Model 6 places slot 2 on phy 17.
    EXPECT_NE(read_file("/dev/bsg/" + exp).find("phy.17=0 0 0\n"), std::string::npos) << read_file("/dev/bsg/" + exp);

    try {
        talvsim::pull_disk(root(), sas);
        ADD_FAILURE() << "pulled twice";
    } catch (const talvsim::Error &e) {
        EXPECT_EQ(std::string(e.what()), sas + ": no such disk");
    }
}

TEST_F(PullDisk, AMultipathDiskTakesEveryPathAndItsHolder) {
    build("u08-multipath.json");
    const std::vector<std::string> paths = built_.disks.at("unitA slot 3");
    const std::string holder = built_.holders.at("unitA slot 3");
    ASSERT_EQ(paths.size(), 2u);
    for (const std::string &device : {paths[1], holder}) {
        SCOPED_TRACE(device);
        build("u08-multipath.json");
        std::vector<std::string> names = talvsim::pull_disk(root(), device);
        std::vector<std::string> want = paths;
        want.push_back(holder);
        std::sort(names.begin(), names.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want);
        for (const std::string &n : want) {
            EXPECT_FALSE(exists("/sys/block/" + n)) << n;
            EXPECT_FALSE(exists("/dev/" + n)) << n;
        }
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
    EXPECT_EQ(r.out, "pulled " + sas + ": " + sas + "\n");
    EXPECT_FALSE(exists("/sys/block/" + sas));
    r = talvtest::run_program("talvsas-sim", {"pull", root(), sas});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "talvsas-sim: " + sas + ": no such disk\n");
}

}  // namespace
