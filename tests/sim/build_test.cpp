// Building, rebuilding and restarting appliances; what is refused; the lower-level overrides.
#include "sim_fixture.h"

#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvsas.h"
#include "talvses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

namespace {

using simtest::hex16;

// A small appliance: head U07 with its own expander, two model-3 units in a chain.
talvsim::Topology small() {
    // The refusal cases below name list positions in this topology: enclosures[0] is head, [1]
    // unit1 and [2] unit2, and the cables are numbered 0 to 2 in the order given here. Reordering,
    // adding or dropping an entry changes the indices in the expected messages; a case that adds
    // an enclosure expects enclosures[3], for instance.
    talvsim::Topology t;
    t.appliance.hw_version = "U07";
    t.add_host("hba0", "SAS9200-8e");
    t.add_enclosure("head", 7).disk(1).disk(2);
    t.add_enclosure("unit1", 3).disk(1).disk(12);
    t.add_enclosure("unit2", 3).disk(5);
    t.cable("hba0 phys 0-7", "head phys 0-7")
        .cable("head port 1", "unit1 port 1")
        .cable("unit1 port 2", "unit2 port 1");
    return t;
}

// The fixture of the tests here that work on a root folder. The two public wrappers exist for
// check lambdas that receive the fixture as a SimBuild &: C++ does not let a derived test class
// use inherited protected members through a reference to its base.
class SimBuild : public simtest::SimTest {
public:
    std::string file(const std::string &kpath) const { return read_file(kpath); }
    std::string host_path(const std::string &kpath) const { return path(kpath); }

protected:
    // Lets a refusal test show that a build stopped before it created even one folder.
    bool root_is_empty() const { return entries(root()).empty(); }
};

// Plants one file in the volatile state, one in the persistent state and one in the hardware tree,
// then rebuilds twice over the same root. The order of the cases matters: the plain rebuild keeps
// the two state files, which gives the clean rebuild something to remove. Run the other way round,
// the plain rebuild would find nothing left to keep.
TEST_F(SimBuild, RebuildKeepsStateFoldersUnlessClean) {
    build(small());
    write_file("/run/talvsas/.encList", "list");
    write_file("/var/lib/talvsas/enclosure_index_record", "record");
    write_file("/sys/stray", "old hardware");
    struct Case {
        const char *what;
        bool clean;
        bool kept;
    } cases[] = {{"rebuild", false, true}, {"clean rebuild", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::BuildOptions o;
        // The root holds a build already, and without force a build into it is refused, as
        // RootsThatAreRefused shows.
        o.force = true;
        o.clean = c.clean;
        talvsim::build(small(), root(), o);
        EXPECT_EQ(read_file("/run/talvsas/.encList"), c.kept ? "list" : "");
        EXPECT_EQ(read_file("/var/lib/talvsas/enclosure_index_record"), c.kept ? "record" : "");
        EXPECT_EQ(read_file("/sys/stray"), "");  // the hardware is replaced
        EXPECT_FALSE(read_file("/proc/sys/kernel/talv_hw_version").empty());
        struct stat st;
        // The folder itself has to exist after both kinds of rebuild; a clean one removes what was
        // in it but still leaves a place to write state to.
        EXPECT_EQ(stat(path("/run/talvsas").c_str(), &st), 0);
    }
}

TEST_F(SimBuild, RebootEmptiesOnlyTheVolatileState) {
    build(small());
    write_file("/run/talvsas/.encList", "list");
    // A file in a subfolder shows that the reboot empties the folder recursively and does not stop
    // at its direct entries.
    write_file("/run/talvsas/sub/file", "x");
    write_file("/var/lib/talvsas/enclosure_index_record", "record");
    talvsim::reboot(root());
    EXPECT_TRUE(entries(path("/run/talvsas")).empty());
    EXPECT_EQ(read_file("/var/lib/talvsas/enclosure_index_record"), "record");
    EXPECT_FALSE(read_file("/proc/sys/kernel/talv_hw_version").empty());
}

// The root gets a single file and no build, so it does not count as an appliance. The file lies in
// the very folder a reboot empties, so finding it unchanged shows that the check comes before the
// removal.
TEST_F(SimBuild, RebootRefusesWhatIsNotABuild) {
    write_file("/run/talvsas/keep", "x");
    EXPECT_THROW(talvsim::reboot(root()), talvsim::Error);
    EXPECT_EQ(read_file("/run/talvsas/keep"), "x");
    EXPECT_THROW(talvsim::reboot("/"), talvsim::Error);
}

// Every refused topology names the field, fits on one line and leaves the root untouched.
TEST_F(SimBuild, BadTopologiesAreRefusedBeforeAnythingIsWritten) {
    // Each change is applied to a fresh small(), and message is the whole error text. Two traces:
    // unit1 already has disks 1 and 12, so disk(13) becomes enclosures[1].disks[2]; a second cable
    // to unit1 port 1 becomes cables[3] and meets the phys that the head's port 1 took first,
    // which is why the message names head.1 phy 12.
    struct Case {
        const char *what;
        std::function<void(talvsim::Topology &)> change;
        const char *message;
    } cases[] = {
        {"unknown model", [](talvsim::Topology &t) { t.add_enclosure("unit3", 30); },
         "enclosures[3].model: unknown model 30"},
        {"model without a row", [](talvsim::Topology &t) { t.enclosures[1].model = 22; },
         "enclosures[1].model: unknown model 22"},
        {"cable to a port the model lacks", [](talvsim::Topology &t) { t.cables[2].to = "unit2 port 3"; },
         "cables[2].to: model 3 has no wide port 3"},
        {"host port the board lacks", [](talvsim::Topology &t) { t.cables[0].from = "hba0 port 3"; },
         "cables[0].from: hba0 (SAS9200-8e) has no wide port 3"},
        {"slot beyond the model's slots", [](talvsim::Topology &t) { t.enclosures[1].disk(13); },
         "enclosures[1].disks[2]: slot 13 beyond the model's 12 slots"},
        {"cache slot on a model without caches", [](talvsim::Topology &t) { t.enclosures[2].cache(1); },
         "enclosures[2].caches[0]: cache slot 1 beyond the model's 0 cache slots"},
        {"slot listed twice", [](talvsim::Topology &t) { t.enclosures[2].disk(5); },
         "enclosures[2].disks[1]: slot 5 listed twice"},
        {"cable to an unknown enclosure", [](talvsim::Topology &t) { t.cable("unit2 port 2", "unit9 port 1"); },
         "cables[3].to: no enclosure named unit9"},
        {"phy cabled twice", [](talvsim::Topology &t) { t.cable("unit2 port 2", "unit1 port 1"); },
         "cables[3].to: unit1.1 phy 0 is already cabled (to head.1 phy 12)"},
        {"phy beyond the chip", [](talvsim::Topology &t) { t.cable("unit2 phy 40", "unit1 phy 20"); },
         "cables[3].from: phy 40 beyond the 28 phys of unit2.1"},
        {"uneven cable", [](talvsim::Topology &t) { t.cable("unit2 port 2", "unit1 phy 20"); },
         "cables[3]: 4 phys cabled to 1 phys"},
        {"duplicate name", [](talvsim::Topology &t) { t.add_enclosure("unit1", 3); },
         "enclosures[3].name: duplicate name unit1"},
        {"bad PCI placement", [](talvsim::Topology &t) { t.hosts[0].pci = "0000:00:01.0/../../x"; },
         "hosts[0].pci: not a PCI address: \"..\""},
        {"override path leaving the root",
         [](talvsim::Topology &t) { t.add_override().remove = "/sys/../../etc/passwd"; },
         "overrides[0].remove: \"/sys/../../etc/passwd\" may not hold . or .. (it must stay under the root)"},
        {"override through an absolute link", [](talvsim::Topology &t) { t.add_override().write = "/proc/1/exe/x"; },
         "overrides[0].write: \"/proc/1/exe/x\" passes a link that leaves the tree"},
        {"override of a missing file",
         [](talvsim::Topology &t) { t.add_override().remove = "/sys/class/sas_host/host9"; },
         "overrides[0].remove: no such file /sys/class/sas_host/host9"},
        {"override of an unknown expander", [](talvsim::Topology &t) { t.add_override().expander = "unit1.3"; },
         "overrides[0].expander: unit1 has no expander 3 (it has 1)"},
        {"unknown protocol", [](talvsim::Topology &t) { t.enclosures[1].disks[0].protocol = "fc"; },
         "enclosures[1].disks[0].protocol: expected ssp, sata or stp"},
        {"firmware not in the kernel's form", [](talvsim::Topology &t) { t.hosts[0].firmware = "12.00"; },
         "hosts[0].firmware: expected four numbers of 0 to 255 such as \"12.00.00.00\", got \"12.00\""},
        {"firmware number above a byte", [](talvsim::Topology &t) { t.hosts[0].firmware = "12.0.0.256"; },
         "hosts[0].firmware: expected four numbers of 0 to 255 such as \"12.00.00.00\", got \"12.0.0.256\""},
    };
    // These builds run without force, so they rely on the root still being empty. A case that is
    // wrongly accepted leaves a tree behind, and the cases after it then fail too, with a message
    // about the root; look at the first failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t = small();
        c.change(t);
        try {
            build(t);
            // ADD_FAILURE records the failure and goes on, so the check on the root after the try
            // block still runs.
            ADD_FAILURE() << "accepted";
        } catch (const talvsim::Error &e) {
            // The std::string makes this a comparison of text; with two char pointers EXPECT_EQ
            // would compare addresses.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(root_is_empty());
    }
}

// The adapter firmware is shown as the kernel formats it, "%02d.%02d.%02d.%02d".
TEST_F(SimBuild, FirmwareInTheKernelForm) {
    struct Case {
        const char *what;
        const char *firmware;
        const char *version_fw;
    } cases[] = {
        {"already in form", "20.00.07.00", "20.00.07.00\n"},
        {"single digits padded", "9.0.1.0", "09.00.01.00\n"},
        {"leading zeros dropped", "012.000.003.004", "12.00.03.04\n"},
        {"a whole byte", "255.255.0.1", "255.255.00.01\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t = small();
        t.hosts[0].firmware = c.firmware;
        // Forced, because from the second case on the root holds the build of the case before.
        talvsim::BuildResult r = build(t, true);
        // The topology's name hba0 is not the name used in sysfs; the build result maps one to the
        // other.
        EXPECT_EQ(read_file("/sys/class/scsi_host/" + r.hosts.at("hba0") + "/version_fw"), c.version_fw);
    }
}

// The appliance stores its system settings in /etc/talvinfo.conf; a rebuild replaces them.
TEST_F(SimBuild, SystemSettingsCanBeStored) {
    // The settings calls work on the built tree, so a build has to come first: it provides the
    // configuration file that they change.
    build(small());
    ASSERT_GE(TLIBCINFOSetKeyValue("ac_recover_block", "yes"), 0);
    char value[16] = "";
    ASSERT_GT(TLIBCINFOGetKeyValue("ac_recover_block", value, sizeof value), 0);
    EXPECT_STREQ(value, "yes");
    // This rebuild is not a clean one, and the setting is dropped all the same. Settings differ in
    // this from the state folders, which a plain forced rebuild keeps.
    build(small(), true);
    EXPECT_EQ(read_file("/etc/talvinfo.conf"), "");
    // Setting a key once more shows that the file left by the rebuild can still be written through
    // the library.
    EXPECT_GE(TLIBCINFOSetKeyValue("ac_recover_block", "no"), 0);
}

TEST_F(SimBuild, BadJsonIsRefusedNamingTheField) {
    // Only the loader runs here, with no build and no root. The messages give the JSON path of the
    // field, with list positions counted from 0. The one for 1e999 carries the JSON library's own
    // text after its prefix, so a change of wording in that library shows up here. In the last row
    // the text holds a real NUL, which would cut what() short if it were not written out as \x00.
    struct Case {
        const char *what;
        const char *json;
        const char *message;
    } cases[] = {
        {"wrong type", R"({"enclosures":[{"name":"u","model":"3"}]})", "enclosures[0].model: expected an integer"},
        {"unknown field", R"({"hosts":[{"name":"h","board":"b","bord":"x"}]})", "hosts[0].bord: unknown field"},
        {"missing field", R"({"cables":[{"from":"a port 1"}]})", "cables[0].to: missing"},
        {"bad address", R"({"hosts":[{"name":"h","board":"b","sas_address":"0xZZ"}]})",
         "hosts[0].sas_address: not a SAS address: \"0xZZ\""},
        {"two kinds in one override", R"({"overrides":[{"remove":"/sys/a","write":"/sys/b"}]})",
         "overrides[0]: needs exactly one of expander, smp, remove, write, unreadable, faults"},
        {"disks neither all nor a list", R"({"enclosures":[{"name":"u","model":3,"disks":"some"}]})",
         "enclosures[0].disks: expected \"all\" or a list"},
        {"integer beyond the signed range", R"({"hosts":[{"name":"h","board":"b","host":18446744073709551615}]})",
         "hosts[0].host: out of range"},
        {"number beyond any double", R"({"comment":"x","appliance":{"enclosure_max":1e999}})",
         "(top): not valid JSON: [json.exception.out_of_range.406] number overflow parsing '1e999'"},
        // Control characters quoted from the topology keep the message one line.
        {"line break in a field name", R"({"appliance":{"hw_versio\n":"U15"}})",
         "appliance.hw_versio\\n: unknown field"},
        {"control characters in a text", R"({"hosts":[{"name":"h","board":"b","sas_address":"0x\u0001\t\u0000"}]})",
         "hosts[0].sas_address: not a SAS address: \"0x\\x01\\t\\x00\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            talvsim::load_topology(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const talvsim::Error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Only the exception type is checked, which keeps the parser's description of the syntax error
    // out of the test.
    EXPECT_THROW(talvsim::load_topology("{not json"), talvsim::Error);
}

// Settings given as JSON numbers are stored as text and must keep each digit. 18446744073709551615
// is the largest unsigned 64-bit value, which a signed integer cannot hold and a double would
// round; 9223372036854775807 is the largest signed one.
TEST_F(SimBuild, IntegerTextsAreWrittenAsGiven) {
    const talvsim::Topology t = talvsim::load_topology(
        R"({"appliance":{"settings":{"big":18446744073709551615,"signed":9223372036854775807,"negative":-5}}})");
    EXPECT_EQ(t.appliance.settings.at("big"), "18446744073709551615");
    EXPECT_EQ(t.appliance.settings.at("signed"), "9223372036854775807");
    EXPECT_EQ(t.appliance.settings.at("negative"), "-5");
}

TEST_F(SimBuild, RootsThatAreRefused) {
    EXPECT_THROW(talvsim::build(small(), ""), talvsim::Error);
    EXPECT_THROW(talvsim::build(small(), "/"), talvsim::Error);
    // Another spelling of the file system root, which a plain comparison with "/" would miss.
    EXPECT_THROW(talvsim::build(small(), "//."), talvsim::Error);
    // From here on the steps build on each other: a foreign file makes the root non-empty, force
    // builds around that file, and the last attempt then meets a previous build and gets a
    // different message from the first.
    write_file("/notes.txt", "mine");
    try {
        build(small());
        ADD_FAILURE() << "accepted a non-empty root";
    } catch (const talvsim::Error &e) {
        EXPECT_EQ(std::string(e.what()), root() + ": not empty; --force builds into it anyway");
    }
    EXPECT_EQ(entries(root()), std::vector<std::string>{"notes.txt"});
    build(small(), true);
    // Force replaces what belongs to a build but leaves a file it does not know at the top of the
    // root.
    EXPECT_EQ(read_file("/notes.txt"), "mine");
    try {
        build(small());
        ADD_FAILURE() << "rebuilt without --force";
    } catch (const talvsim::Error &e) {
        EXPECT_EQ(std::string(e.what()), root() + ": holds a previous build; --force rebuilds it");
    }
}

// The root's own folders are never followed out of it: a rebuild into a root whose kept folders
// are links or files is refused with one line before anything is removed or written.
TEST_F(SimBuild, RootFoldersLeadingOutsideAreRefusedWithNothingChanged) {
    // Beside the root and not in it, so that files written through a link would show up here and
    // the folder itself does not count among the root's entries.
    const std::string outside = root() + "/../outside";
    struct Case {
        const char *what;
        const char *folder;  // kernel path replaced before the rebuild
        bool link;           // a link to the outside folder, else a plain file
        bool clean;
    } cases[] = {
        {"state folder parent linked out", "/var", true, false},
        {"volatile state linked out", "/run/talvsas", true, false},
        {"volatile state linked out, clean rebuild", "/run/talvsas", true, true},
        {"tools folder linked out", "/usr", true, false},
        {"settings folder linked out", "/etc", true, false},
        {"settings folder is a file", "/etc", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty root, since the case before left a link or a plain file
        // where a folder belongs. That is also why the first build below needs no force.
        talvtest::remove_tree(root());
        talvtest::make_dirs(root());
        talvtest::remove_tree(outside);
        talvtest::make_dirs(outside);
        build(small());
        write_file("/var/lib/talvsas/enclosure_index_record", "record");
        // The real folder has to go first, because symlink fails when the path already exists.
        talvtest::remove_tree(path(c.folder));
        if (c.link) {
            ASSERT_EQ(symlink(outside.c_str(), path(c.folder).c_str()), 0);
        } else {
            write_file(c.folder, "not a folder");
        }
        // Taken after the folder was swapped, so the comparison below covers what the refused
        // rebuild did and not the test's own preparation.
        const std::vector<std::string> before = entries(root());
        talvsim::BuildOptions o;
        o.force = true;
        o.clean = c.clean;
        try {
            talvsim::build(small(), root(), o);
            ADD_FAILURE() << "accepted";
        } catch (const talvsim::Error &e) {
            std::string message = e.what();
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            // rfind with position 0 tests for a prefix. For the folder /etc the message has to
            // begin with the root's path followed by "/etc: "; the wording after that is left
            // open.
            EXPECT_EQ(message.rfind(root() + c.folder + ": ", 0), 0u) << message;
        }
        EXPECT_TRUE(entries(outside).empty());
        EXPECT_EQ(entries(root()), before);
        // The previous build is still whole.
        EXPECT_EQ(read_file("/proc/sys/kernel/talv_hw_version"), "U07\n");
        EXPECT_FALSE(entries(path("/sys/class/sas_expander")).empty());
        // With /var replaced, the record was deleted together with the folder by the test itself,
        // so there is nothing to compare.
        if (std::string(c.folder) != "/var") {
            EXPECT_EQ(read_file("/var/lib/talvsas/enclosure_index_record"), "record");
        }
    }
    // The folder lies beside the root, so removing the root would not take it along.
    talvtest::remove_tree(outside);
}

TEST_F(SimBuild, OverridesChangeOneThingEach) {
    // change adds one override to a fresh small(), and check looks at the result of building it.
    // Some checks read the files, others call the SES and SMP library functions, so that what
    // those callers see is tested as well as what was written.
    struct Case {
        const char *what;
        std::function<void(talvsim::Topology &)> change;
        std::function<void(SimBuild &, const talvsim::BuildResult &)> check;
    } cases[] = {
        {"outdated firmware",
         [](talvsim::Topology &t) {
             talvsim::Override &o = t.add_override();
             // An enclosure with one controller can be named without a number; in the build result
             // the same expander is listed as unit2.1.
             o.expander = "unit2";
             o.product_rev = "0208";
         },
         [](SimBuild &s, const talvsim::BuildResult &r) {
             EXPECT_EQ(s.file("/sys/class/sas_expander/" + r.expanders.at("unit2.1")[0] + "/product_rev"), "0208\n");
             // The neighbour keeps its default revision, which shows that the override is limited
             // to the expander it names.
             EXPECT_EQ(s.file("/sys/class/sas_expander/" + r.expanders.at("unit1.1")[0] + "/product_rev"), "0100\n");
         }},
        {"foreign expander",
         [](talvsim::Topology &t) {
             talvsim::Override &o = t.add_override();
             o.expander = "unit1";
             o.vendor_id = "ACME";
             o.product_id = "JBOD-9";
         },
         [](SimBuild &s, const talvsim::BuildResult &r) {
             std::string dir = "/sys/class/sas_expander/" + r.expanders.at("unit1.1")[0];
             // The strings are padded with blanks to the fixed widths of 8 and 16 characters: ACME
             // gets four blanks and JBOD-9 gets ten. The blanks are part of the expected text.
             EXPECT_EQ(s.file(dir + "/vendor_id"), "ACME    \n");
             EXPECT_EQ(s.file(dir + "/product_id"), "JBOD-9          \n");
         }},
        {"no enclosure-services target",
         [](talvsim::Topology &t) {
             talvsim::Override &o = t.add_override();
             o.expander = "unit2";
             o.ses_target = false;
         },
         [](SimBuild &, const talvsim::BuildResult &r) {
             PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
             ASSERT_EQ(TALVSESExpanderEnum(&list), 0);
             // Three expanders are built, those of head, unit1 and unit2, and one of them has no
             // SES target, which leaves two. The loop then makes sure that the missing one is
             // unit2.
             EXPECT_EQ(list->nItem, 2);
             for (int i = 0; i < list->nItem; ++i) EXPECT_NE(TLIBCSzListGet(list, i), r.expanders.at("unit2.1")[0]);
             TLIBCSzListFree(list);
             // An expander without a target has no key in the map at all, so a lookup with at()
             // would throw instead of giving an empty list.
             EXPECT_EQ(r.ses_nodes.count("unit2.1"), 0u);
         }},
        {"enclosure-services fault knob and board location",
         [](talvsim::Topology &t) {
             talvsim::Override &o = t.add_override();
             o.expander = "unit1";
             // A key of the form fail.NAME makes the library call NAME fail for this device. The
             // board location is set in the same override to show that other calls on the device
             // keep working and return the value given.
             o.ses["fail.TALVSESTempGet"] = "1";
             o.ses["board_location"] = "2";
         },
         [](SimBuild &, const talvsim::BuildResult &r) {
             std::string dev = "/dev/" + r.ses_nodes.at("unit1.1")[0];
             int v = 0;
             EXPECT_EQ(TALVSESTempGet(dev.c_str(), &v), -1);
             EXPECT_EQ(TALVSESBoardLocGet(dev.c_str(), &v), 0);
             EXPECT_EQ(v, 2);
         }},
        {"one SMP phy entry",
         [](talvsim::Topology &t) {
             talvsim::Override &o = t.add_override();
             o.smp = "unit1 phy 1";
             o.attached = 0x5000000000000abcULL;
             o.attached_phy = 9;
             o.type = 2;
         },
         [](SimBuild &, const talvsim::BuildResult &r) {
             TALV_SMP_PHY *phys = nullptr;
             ASSERT_EQ(TALVSMPExpanderPhyEnum(r.addresses.at("unit1.1"), &phys), 0);
             // The enumeration hands back a linked list, which is searched by phyId. The search
             // uses its own pointer, because the list has to be freed from its head in phys.
             const TALV_SMP_PHY *p = phys;
             while (p != nullptr && p->phyId != 1) p = p->next;
             // Stops the check when phy 1 is not listed, before the lines below follow a null
             // pointer.
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->attachedSasAddress, 0x5000000000000abcULL);
             EXPECT_EQ(p->attachedPhyId, 9);
             EXPECT_EQ(p->attachedDeviceType, 2);
             TALVSMPExpanderPhyFree(phys);
         }},
        {"SMP fault knob",
         [](talvsim::Topology &t) {
             talvsim::Override &o = t.add_override();
             o.expander = "unit1";
             o.bsg["fail.TALVSMPExpanderPhyEnum"] = "1";
         },
         [](SimBuild &, const talvsim::BuildResult &r) {
             TALV_SMP_PHY *phys = nullptr;
             EXPECT_EQ(TALVSMPExpanderPhyEnum(r.addresses.at("unit1.1"), &phys), -1);
         }},
        {"missing file",
         [](talvsim::Topology &t) { t.add_override().remove = "/sys/class/scsi_host/host1/board_name"; },
         [](SimBuild &s, const talvsim::BuildResult &) {
             // stat is used because the file has to be absent, which a look at its text would not
             // tell apart from an empty file. The version_fw check then shows that the rest of the
             // host's folder is still there.
             struct stat st;
             EXPECT_NE(stat(s.host_path("/sys/class/scsi_host/host1/board_name").c_str(), &st), 0);
             EXPECT_EQ(s.file("/sys/class/scsi_host/host1/version_fw"), "12.00.00.00\n");
         }},
        {"unreadable file",
         [](talvsim::Topology &t) { t.add_override().unreadable = "/proc/sys/kernel/talv_hw_version"; },
         [](SimBuild &, const talvsim::BuildResult &) {
             FILE *f = talv::root::fopen("/proc/sys/kernel/talv_hw_version", "r");
             char line[64];
             // Two outcomes pass: the open fails, or it succeeds and no line can be read.
             if (f != nullptr) {
                 EXPECT_EQ(fgets(line, sizeof line, f), nullptr);
                 fclose(f);
             }
         }},
        {"file written",
         [](talvsim::Topology &t) {
             talvsim::Override &o = t.add_override();
             // Written through the sas_host path and read back through /sys/class/scsi_host, which
             // lead to the same file. An override may thus pass links that stay inside the tree,
             // while the refusal test above covers one that leaves it.
             o.write = "/sys/class/sas_host/host1/device/scsi_host/host1/host_sas_address";
             o.content = "garbage\n";
         },
         [](SimBuild &s, const talvsim::BuildResult &) {
             EXPECT_EQ(s.file("/sys/class/scsi_host/host1/host_sas_address"), "garbage\n");
         }},
        {"fault knob without a device",
         [](talvsim::Topology &t) { t.add_override().faults["fail.TALVSESExpanderEnum"] = "1"; },
         [](SimBuild &s, const talvsim::BuildResult &) {
             EXPECT_EQ(s.file("/dev/talvsim.faults"), "fail.TALVSESExpanderEnum=1\n");
             PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
             EXPECT_EQ(TALVSESExpanderEnum(&list), -1);
             TLIBCSzListFree(list);
         }},
        {"expander address",
         [](talvsim::Topology &t) {
             talvsim::Override &o = t.add_override();
             o.expander = "unit2.1";
             o.sas_address = 0x500e0ec0000000aaULL;
         },
         [](SimBuild &s, const talvsim::BuildResult &r) {
             EXPECT_EQ(s.file("/sys/class/sas_device/" + r.expanders.at("unit2.1")[0] + "/sas_address"),
                       "0x500e0ec0000000aa\n");
         }},
    };
    // Each case has its own topology, so overrides do not add up, and its own forced rebuild, so
    // changes made to the tree by one case are gone in the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t = small();
        c.change(t);
        talvsim::BuildResult r = build(t, true);
        c.check(*this, r);
    }
}

// Wrong cabling is written phy by phy; the kernel view and the SMP tables follow it.
TEST_F(SimBuild, WrongCablingIsLaidOutAsWritten) {
    // The cables of a case are added to two fixed ones, from the host to the head and from the
    // head to unit1. In the smp rows a key is an expander label and a phy number, and the value is
    // the number of the unit expected at the other end. In the loop, unit3 port 2 starts at phy 4
    // and goes to unit1 phys 20-23, so unit3.1 phy 4 expects unit 1 and unit1.1 phy 20 expects
    // unit 3.
    struct Case {
        const char *what;
        std::vector<talvsim::Cable> cables;
        std::map<std::string, std::uint64_t> smp;  // "unit1 phy 5" -> attached address label
    } cases[] = {
        {"one wide port to two devices",
         {{"unit1 phys 4-5", "unit2 phys 0-1"}, {"unit1 phys 6-7", "unit3 phys 0-1"}},
         {{"unit1.1 4", 2}, {"unit1.1 6", 3}}},
        {"downstream to downstream", {{"unit1 port 2", "unit2 port 2"}}, {{"unit1.1 4", 2}, {"unit2.1 4", 1}}},
        {"a loop",
         {{"unit1 port 2", "unit2 port 1"}, {"unit2 port 2", "unit3 port 1"}, {"unit3 port 2", "unit1 phys 20-23"}},
         {{"unit3.1 4", 1}, {"unit1.1 20", 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t;
        t.appliance.hw_version = "U07";
        t.add_host("hba0", "SAS9200-8e");
        t.add_enclosure("head", 7);
        for (const char *u : {"unit1", "unit2", "unit3"}) t.add_enclosure(u, 3).disk(1);
        t.cable("hba0 phys 0-7", "head phys 0-7").cable("head port 1", "unit1 port 1");
        for (const talvsim::Cable &k : c.cables) t.cable(k.from, k.to);
        talvsim::BuildResult r = build(t, true);
        for (const auto &[phy, unit] : c.smp) {
            // Splits the key at the blank: "unit1.1 20" gives the label unit1.1 and phy 20.
            std::string label = phy.substr(0, phy.find(' '));
            int n = std::stoi(phy.substr(phy.find(' ') + 1));
            TALV_SMP_PHY *phys = nullptr;
            ASSERT_EQ(TALVSMPExpanderPhyEnum(r.addresses.at(label), &phys), 0);
            const TALV_SMP_PHY *p = phys;
            while (p != nullptr && p->phyId != n) p = p->next;
            ASSERT_NE(p, nullptr);
            // The unit number becomes a label again, 2 giving unit2.1, and the address is taken
            // from the build result, so no address is fixed in the test.
            EXPECT_EQ(p->attachedSasAddress, r.addresses.at("unit" + std::to_string(unit) + ".1")) << phy;
            // The neighbour in each of these rows is another unit's expander, so the type is the
            // same throughout.
            EXPECT_EQ(p->attachedDeviceType, 2);
            TALVSMPExpanderPhyFree(phys);
        }
        // Each expander reachable from the host appears once below it, whatever the loops.
        for (const auto &[label, names] : r.expanders) EXPECT_EQ(names.size(), 1u) << label;
    }
}

TEST_F(SimBuild, UnitWithTwoControllers) {
    talvsim::Topology t;
    t.appliance.hw_version = "U07";
    t.add_host("hba0", "SAS9200-8e");
    t.add_host("hba1", "SAS9200-8e");
    t.add_enclosure("head", 7);
    talvsim::Enclosure &u = t.add_enclosure("unit", 3);
    u.controllers = 2;
    u.disk(3);
    t.cable("hba0 phys 0-7", "head phys 0-7")
        .cable("head port 1", "unit.A port 1")
        .cable("hba1 port 1", "unit.B port 1");
    talvsim::BuildResult r = build(t);
    ASSERT_EQ(r.expanders.count("unit.1"), 1u);
    ASSERT_EQ(r.expanders.count("unit.2"), 1u);
    // The two controllers are separate expanders, so they must not share an address.
    EXPECT_NE(r.addresses.at("unit.1"), r.addresses.at("unit.2"));
    int locations[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        std::string dev = "/dev/" + r.ses_nodes.at(i == 0 ? "unit.1" : "unit.2").at(0);
        EXPECT_EQ(TALVSESBoardLocGet(dev.c_str(), &locations[i]), 0);
        // Starts at 0 so that the 1 expected below has to come from the call.
        int partner = 0;
        EXPECT_EQ(TALVSESCheckPartnerModuleGet(dev.c_str(), &partner), 0);
        EXPECT_EQ(partner, 1);
    }
    // The board location tells the two controllers apart and follows their order, 1 for A and 2
    // for B.
    EXPECT_EQ(locations[0], 1);
    EXPECT_EQ(locations[1], 2);
    // The dual-ported disk is seen once through each controller, on its two port addresses.
    const std::vector<std::string> &paths = r.disks.at("unit slot 3");
    // Stops here unless there are exactly two paths, since both are indexed below.
    ASSERT_EQ(paths.size(), 2u);
    // The address listed for a slot is that of the disk's first port. The path through controller
    // A shows it as it is, and the path through B shows the next one up.
    std::uint64_t a = r.addresses.at("unit slot 3");
    EXPECT_EQ(read_file("/sys/block/" + paths[0] + "/device/sas_address"), hex16(a) + "\n");
    EXPECT_EQ(read_file("/sys/block/" + paths[1] + "/device/sas_address"), hex16(a + 1) + "\n");
}

// The program: one-line refusals on stderr, exit status 1, nothing written.
TEST_F(SimBuild, ProgramRefusesWithOneLine) {
    // These paths lie beside the root, so the topology file and the outside folder do not disturb
    // the comparison of the root's entries.
    const std::string topo = path("/../topology.json");
    const std::string outside = path("/../outside");
    // The name holds a blank and both kinds of quote and no such file is created; the program has
    // to repeat it unchanged in its message.
    const std::string unreadable = path("/../no such 'topology\".json");
    // A head U07 with one model-3 unit; each case changes one thing.
    auto unit = [](const std::string &disks, const std::string &to) {
        // Both arguments are pasted into the JSON as they stand: disks is a complete JSON list
        // such as [1, 13], and to is the far end of the cable from the head.
        return R"({"appliance":{"hw_version":"U07"},"hosts":[{"name":"hba0","board":"SAS9200-8e"}],)"
               R"("enclosures":[{"name":"head","model":7},{"name":"u","model":3,"disks":)" +
               disks +
               "}],"
               R"("cables":[{"from":"hba0 phys 0-7","to":"head phys 0-7"},{"from":"head port 1","to":")" +
               to + R"("}]})";
    };
    const std::string good = unit("[1]", "u port 1");
    // Status 1 stands for a refused request and 2 for wrong usage. An empty err means that the
    // text is not compared, which the usage case relies on.
    struct Case {
        const char *what;
        std::string topology;  // written to `topo` first, when not empty
        std::function<std::vector<std::string>()> args;
        bool run_link_outside;  // ROOT/run leads outside ROOT (after a first good build)
        int status;
        std::string err;
    } cases[] = {
        {"unknown model", R"({"enclosures":[{"name":"a","model":3},{"name":"b","model":3},{"name":"c","model":30}]})",
         [&] {
             return std::vector<std::string>{"build", topo, root()};
         },
         false, 1, "talvsas-sim: enclosures[2].model: unknown model 30\n"},
        {"cable to a port the model lacks", unit("[1]", "u port 3"),
         [&] {
             return std::vector<std::string>{"build", topo, root()};
         },
         false, 1, "talvsas-sim: cables[1].to: model 3 has no wide port 3\n"},
        {"slot beyond the model's slots", unit("[1, 13]", "u port 1"),
         [&] {
             return std::vector<std::string>{"build", topo, root()};
         },
         false, 1, "talvsas-sim: enclosures[1].disks[1]: slot 13 beyond the model's 12 slots\n"},
        {"check refuses the same way", unit("[0]", "u port 1"),
         [&] {
             return std::vector<std::string>{"check", topo};
         },
         false, 1, "talvsas-sim: enclosures[1].disks[0]: slot 0 beyond the model's 12 slots\n"},
        {"root /", "",
         [&] {
             // Uses one of the example topologies, so that the refusal comes from the root
             // argument and not from the topology.
             return std::vector<std::string>{"build", simtest::example_path("faults/u15-single-upstream.json"), "/"};
         },
         false, 1, "talvsas-sim: /: the root folder / is refused\n"},
        {"root whose state folder leads outside", good,
         [&] {
             // Forced, because otherwise the previous build in the root would be the reason for
             // the refusal and the link would not be reached.
             return std::vector<std::string>{"build", topo, root(), "--force"};
         },
         true, 1,
         "talvsas-sim: " + root() + "/run: is a link; a build writes only into real folders inside the root\n"},
        {"reboot of a folder that is no build", "",
         [&] {
             return std::vector<std::string>{"reboot", root()};
         },
         false, 1, "talvsas-sim: " + root() + ": not a built appliance\n"},
        {"topology file that cannot be read, named with a space and quotes", "",
         [&] {
             return std::vector<std::string>{"check", unreadable};
         },
         false, 1, "talvsas-sim: " + unreadable + ": cannot read the topology file\n"},
        {"usage", "", [&] { return std::vector<std::string>{"build"}; }, false, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::remove_tree(root());
        talvtest::make_dirs(root());
        talvtest::remove_tree(outside);
        talvtest::make_dirs(outside);
        // The good build has to exist before its run folder is swapped for a link. The link's
        // target is relative to the folder that holds the link, which is the root, so ../outside
        // is the folder beside it.
        if (c.run_link_outside) {
            talvsim::build(talvsim::load_topology(good), root());
            talvtest::remove_tree(path("/run"));
            ASSERT_EQ(symlink("../outside", path("/run").c_str()), 0);
        }
        if (!c.topology.empty()) {
            FILE *f = fopen(topo.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(c.topology.c_str(), f);
            fclose(f);
        }
        // Recorded after the preparation, so that a difference afterwards can only come from the
        // program.
        const std::vector<std::string> before = entries(root());
        talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", c.args());
        // A negative status means that the program did not exit by itself; a crash is reported as
        // such and not as a wrong exit status.
        ASSERT_GE(r.status, 0) << "killed";
        EXPECT_EQ(r.status, c.status);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(entries(root()), before);
        EXPECT_TRUE(entries(outside).empty());
        // The refusal must leave the earlier build in place, although force allowed it to be
        // replaced.
        if (c.run_link_outside) {
            EXPECT_EQ(read_file("/proc/sys/kernel/talv_hw_version"), "U07\n");
        }
    }
    unlink(topo.c_str());
    talvtest::remove_tree(outside);
}

}  // namespace

namespace {

// Every verb of the program explains itself.
TEST(SimProgram, HelpOfEveryVerb) {
    for (const char *verb : {"build", "check", "reboot"}) {
        SCOPED_TRACE(verb);
        talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", {verb, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
        // The help has to name an argument of its verb: check works on a topology alone, while
        // build and reboot take a root.
        EXPECT_NE(r.out.find(std::string(verb) == "check" ? "TOPOLOGY" : "ROOT"), std::string::npos) << r.out;
    }
    talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *verb : {"build", "check", "reboot"}) EXPECT_NE(r.out.find(verb), std::string::npos) << r.out;
    // An unknown option counts as wrong usage, hence 2 and not the 1 given for a topology that
    // cannot be read.
    EXPECT_EQ(talvtest::run_program("talvsas-sim", {"build", "a.json", "root", "--bogus"}).status, 2);
}

}  // namespace
