// Chains deeper than sysfs can show. The virtual appliance refuses a tree whose paths or relative
// class links would reach PATH_MAX, as the kernel's layout cannot hold it; and where the kernel
// shows an expander it cannot resolve (its class link answers "File name too long"), the
// enumeration fails with a log line instead of answering a list that silently ends above it.
#include <unistd.h>

#include <string>

#include "appliances.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

class DeepChainTest : public talvtest::RootedTest {};

TEST_F(DeepChainTest, TreeBeyondPathMaxIsRefusedAndNothingWritten) {
    talvsim::Topology t = talvtest::dual_link_chain(4);
    ASSERT_NO_THROW(talvsim::check(t));
    // The same chain behind 300 PCI bridges: its deepest paths pass PATH_MAX.
    std::string pci = "0000:00:1c.0";
    for (int i = 0; i < 300; ++i) pci += "/0000:07:00.0";
    for (talvsim::Host &h : t.hosts)
        if (h.name == "hba4") h.pci = pci;
    std::string what;
    try {
        talvsim::build(t, root() + "/deep");
    } catch (const talvsim::Error &e) {
        what = e.what();
    }
    EXPECT_NE(what.find("too deep for the kernel's sysfs layout"), std::string::npos) << what;
    EXPECT_NE(what.find("PATH_MAX"), std::string::npos) << what;
    EXPECT_NE(access((root() + "/deep").c_str(), F_OK), 0) << "a refused build wrote into its root";
}

TEST_F(DeepChainTest, ExpanderTheKernelCannotResolveFailsTheList) {
    talvsim::BuildResult r = talvtest::build_appliance(talvtest::dual_link_chain(4), root());
    ASSERT_EQ(r.expanders["unit3.1"].size(), 1u);
    const std::string last = r.expanders["unit3.1"][0];

    ENCLOSURE_LIST *list = nullptr;
    ASSERT_EQ(TALVEnclosureListEnum(&list), 0);
    int records = 0;
    for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) ++records;
    TALVEnclosureListFree(list);
    EXPECT_EQ(records, 5);

    // What the kernel shows of an expander too deep for it: the class entry is there, and
    // following it answers ENAMETOOLONG (here: a link through a name longer than NAME_MAX).
    const std::string klink = "/sys/class/sas_expander/" + last;
    ASSERT_EQ(unlink(path(klink).c_str()), 0);
    make_link("../../devices/" + std::string(300, 'x'), klink);

    clear_log();
    list = nullptr;
    EXPECT_EQ(TALVEnclosureListEnum(&list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(log_contains(klink + " lies too deep in the chain for sysfs (File name too long)")) << log_text();
    int allValid = 0;
    list = nullptr;
    EXPECT_EQ(TALVEnclosureEnumByValidLink(&list, &allValid), -1);
    EXPECT_EQ(list, nullptr);

    talvtest::ProgramResult shown = run_talvsas({"list"});
    EXPECT_NE(shown.status, 0) << shown.out;
    EXPECT_EQ(shown.out.find("Talvoryn-U06"), std::string::npos) << "a shorter list was shown";
}

}  // namespace
