// The expander listing read from the generic devices' class answers what a walk of each
// expander's folder answers, on every example appliance in both kernel layouts and after the
// running appliance changes (a disk pulled and put back, a cable unplugged and plugged back).
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "appliances.h"
#include "oom.h"
#include "ses_answers.h"
#include "talvtest.h"

namespace {

class SesListingTest : public talvtest::RootedTest {
protected:
    bool has_generic_class() const {
        struct stat st;
        return ::stat(path("/sys/class/scsi_generic").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // The generic devices' class lists exactly the generic device folders of the device tree.
    void check_generic_class() const {
        static std::set<std::string> *found = nullptr;
        std::set<std::string> inTree;
        found = &inTree;
        nftw(
            path("/sys/devices").c_str(),
            [](const char *p, const struct stat *, int type, struct FTW *) {
                // A folder whose parent is a scsi_generic folder.
                const std::string s = p;
                const std::string parent = s.substr(0, s.rfind('/'));
                const std::string kGeneric = "/scsi_generic";
                if (type == FTW_D && parent.size() > kGeneric.size() &&
                    parent.compare(parent.size() - kGeneric.size(), kGeneric.size(), kGeneric) == 0) {
                    found->insert(s);
                }
                return 0;
            },
            64, FTW_PHYS);
        found = nullptr;
        std::set<std::string> inClass;
        for (const std::string &e : talvtest::folder_entries(path("/sys/class/scsi_generic"))) {
            char real[PATH_MAX];
            if (::realpath(path("/sys/class/scsi_generic/" + e).c_str(), real) == nullptr) {
                ADD_FAILURE() << e << " leads nowhere";
                continue;
            }
            EXPECT_EQ(std::string(real).substr(std::string(real).rfind('/') + 1), e);
            inClass.insert(real);
        }
        char canon[PATH_MAX];
        ASSERT_NE(::realpath(root().c_str(), canon), nullptr);
        std::set<std::string> inTreeCanon;
        for (const std::string &f : inTree) inTreeCanon.insert(canon + f.substr(root().size()));
        EXPECT_FALSE(inClass.empty());
        EXPECT_EQ(inClass, inTreeCanon);
    }

    // The listing's answers, checked against the walk's; returned for further checks.
    talvtest::SesAnswers check_against_walk() const {
        EXPECT_TRUE(has_generic_class()) << "the tree has no generic devices' class: only the walk ran";
        check_generic_class();
        const talvtest::SesAnswers listed = talvtest::ses_answers(root());
        const talvtest::SesAnswers walked = talvtest::walked_answers(root());
        EXPECT_EQ(listed, walked);
        EXPECT_EQ(listed.listRc, 0);
        return listed;
    }

    // A disk of an expansion unit (its block device lies below an expander).
    std::string disk_below_an_expander() const {
        for (const std::string &d : talvtest::folder_entries(path("/sys/block"))) {
            char target[4096];
            ssize_t n = ::readlink(path("/sys/block/" + d).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)).find("/expander-") != std::string::npos) return d;
        }
        return "";
    }

    void sim(const std::vector<std::string> &args) const {
        const talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(SesListingTest, EveryExampleInBothLayoutsAnswersAsTheWalk) {
    std::vector<std::string> examples;
    for (const std::string &e : talvtest::folder_entries(talvtest::example_path(""))) {
        if (e.size() > 5 && e.compare(e.size() - 5, 5, ".json") == 0) examples.push_back(e);
    }
    ASSERT_GE(examples.size(), 5u);
    for (const std::string &example : examples) {
        for (talvsim::Kernel kernel : {talvsim::Kernel::Legacy, talvsim::Kernel::Current}) {
            SCOPED_TRACE(example + (kernel == talvsim::Kernel::Legacy ? " legacy" : " current"));
            const talvsim::BuildResult built =
                talvsim::build(talvtest::load_example(example), root(), {.force = true, .kernel = kernel});
            const talvtest::SesAnswers answers = check_against_walk();

            // And what the build made: every kernel name of an expander with an enclosure-services
            // target has its node, every other one has none.
            std::map<std::string, std::string> made;
            for (const auto &[label, names] : built.expanders) {
                const auto ses = built.ses_nodes.find(label);
                for (size_t i = 0; i < names.size(); ++i) {
                    made[names[i]] = ses != built.ses_nodes.end() && i < ses->second.size() ? ses->second[i] : "";
                }
            }
            ASSERT_FALSE(made.empty());
            size_t withNode = 0;
            for (const auto &[name, node] : made) {
                SCOPED_TRACE(name);
                if (node.empty()) {
                    EXPECT_EQ(answers.nodes.at(name).rfind("-1 ", 0), 0u) << answers.nodes.at(name);
                } else {
                    EXPECT_EQ(answers.nodes.at(name), node);
                    ++withNode;
                }
            }
            EXPECT_EQ(answers.listed.size(), withNode);
        }
    }
}

TEST_F(SesListingTest, ThroughPullsInsertsAndCablesInBothLayouts) {
    for (const char *kernel : {"legacy", "current"}) {
        SCOPED_TRACE(kernel);
        sim({"build", talvtest::example_path("u15-dual-link.json"), root(), "--force", "--kernel", kernel});
        const talvtest::SesAnswers built = check_against_walk();
        ASSERT_EQ(built.listed.size(), 3u) << built;
        const std::string disk = disk_below_an_expander();
        ASSERT_FALSE(disk.empty());

        struct Step {
            const char *what;
            std::vector<std::string> args;
            size_t listed;  // expanders listed afterwards
        } steps[] = {
            {"a disk pulled", {"pull", root(), disk}, 3},
            {"the last unit unplugged", {"cable", root(), "unitB port 2", "unitC port 1", "--unplug"}, 2},
            {"the disk put back", {"insert", root(), disk}, 2},
            {"the last unit plugged back", {"cable", root(), "unitB port 2", "unitC port 1", "--plug"}, 3},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            sim(s.args);
            const talvtest::SesAnswers now = check_against_walk();
            EXPECT_EQ(now.listed.size(), s.listed) << now;
        }
        EXPECT_EQ(check_against_walk(), built) << "the appliance as built again";
    }
}

}  // namespace

namespace {

class SesListingOutOfMemoryTest : public talvtest::RootedTest {};

TEST_F(SesListingOutOfMemoryTest, EveryFailedAllocationFailsTheListing) {
    talvsim::build(talvtest::load_example("u08-multipath.json"), root(), {.force = true});
    const talvtest::SesAnswers expected = talvtest::ses_answers(root());
    ASSERT_FALSE(expected.listed.empty());
    // Read from the class, then walked with the class hidden.
    for (const char *how : {"listed", "walked"}) {
        SCOPED_TRACE(how);
        const std::string cls = path("/sys/class/scsi_generic");
        const std::string away = path("/sys/class/.scsi_generic.hidden");
        const bool walked = std::string(how) == "walked";
        if (walked) {
            ASSERT_EQ(::rename(cls.c_str(), away.c_str()), 0);
        }
        std::vector<std::string> names;
        talvtest::OomCall c;
        c.call = [&] {
            PTLIBC_SZLIST list = TLIBCSzListAlloc(8);
            int rc = list == nullptr ? -1 : TALVSESExpanderEnum(&list);
            // The names of the run that succeeded (the runs that fail are checked for leaks).
            for (int i = 0; rc == 0 && i < list->nItem; ++i) names.emplace_back(TLIBCSzListGet(list, i));
            TLIBCSzListFree(list);
            return rc;
        };
        c.failed = [&](long, int rc) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
        };
        c.succeeded = [&](int) { EXPECT_EQ(names, expected.listed); };
        EXPECT_GT(talvtest::run_out_of_memory(c), 1);
        if (walked) {
            ASSERT_EQ(::rename(away.c_str(), cls.c_str()), 0);
        }
    }
}

}  // namespace
