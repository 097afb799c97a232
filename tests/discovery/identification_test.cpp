// Expander and host adapter identification on virtual appliances.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "alloc.h"
#include "appliance.h"
#include "log_match.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

using discoverytest::error_tail;
using discoverytest::has_line;

// Checks how the library recognises expanders and host adapters: model text, master and slave ids,
// the filled EXPANDER_INFO node, the device above an expander, and the id that a board and an
// appliance version give together. The tests lay out a virtual appliance, call the library
// directly, and check the answer along with the log or the platform error state. Both outlast a
// single call, so a test clears the log or presets the error where a later check depends on it.
// Some tests build twice, first to learn the expander names or the normal answer, then again with
// a file removed.
class ExpanderIds : public discoverytest::ApplianceTest {};

TEST_F(ExpanderIds, ModelTextAndIdsPerProductAndHead) {
    struct Case {
        const char *what;
        std::string vendor;  // as the expander reports them, blanks kept
        std::string product;
        std::string head;  // hardware version of the appliance
        std::string model;
        int master;
        int slave;
    };
    const std::vector<Case> cases = {
        {"first master row, padded product", "Talvoryn", "U01             ", "U16", "Talvoryn-U01", 1, 0},
        {"longer model text still begins with the row", "Talvoryn", "U01B", "U16", "Talvoryn-U01B", 1, 0},
        {"shared product on its own head", "Talvoryn", "U04", "U04", "Talvoryn-U04", 4, 0},
        {"shared product on the U05 head", "Talvoryn", "U04", "U05", "Talvoryn-U04", 5, 0},
        {"shared product on the U07 head", "Talvoryn", "U04", "U07", "Talvoryn-U04", 7, 0},
        {"shared product on another head", "Talvoryn", "U04", "U16", "Talvoryn-U04", 0, 0},
        {"head text is read raw, suffix kept", "Talvoryn", "U04", "U05-j", "Talvoryn-U04", 5, 0},
        {"head text only begins with the model", "Talvoryn", "U04", "U07X", "Talvoryn-U04", 7, 0},
        {"shared product never falls through", "Talvoryn", "U04_S1", "U16", "Talvoryn-U04_S1", 0, 0},
        {"U05 master", "Talvoryn", "U05", "U16", "Talvoryn-U05", 5, 0},
        {"U09 is id 8", "Talvoryn", "U09", "U16", "Talvoryn-U09", 8, 0},
        {"U11 is id 10", "Talvoryn", "U11", "U16", "Talvoryn-U11", 10, 0},
        {"U_21 master", "Talvoryn", "U_21", "U16", "Talvoryn-U_21", 21, 0},
        {"U22 master", "Talvoryn", "U22", "U16", "Talvoryn-U22", 22, 0},
        {"U23 exact is a master", "Talvoryn", "U23             ", "U16", "Talvoryn-U23", 17, 0},
        {"U23 with more text is neither", "Talvoryn", "U23X", "U16", "Talvoryn-U23X", 0, 0},
        {"U23_S1 is a slave only", "Talvoryn", "U23_S1", "U16", "Talvoryn-U23_S1", 0, 18},
        {"U23_S2 is a slave only", "Talvoryn", "U23_S2", "U16", "Talvoryn-U23_S2", 0, 19},
        {"U23_S3 with more text is neither", "Talvoryn", "U23_S3A", "U16", "Talvoryn-U23_S3A", 0, 0},
        {"U24_S1 slave by beginning", "Talvoryn", "U24_S1 rev2", "U16", "Talvoryn-U24_S1 rev2", 0, 14},
        {"U24_S3 slave", "Talvoryn", "U24_S3", "U16", "Talvoryn-U24_S3", 0, 16},
        {"edge expander of the 60-bay unit", "AIC 12G ", "4U60: Edge-C    ", "U16", "AIC 12G-4U60: Edge-C", 0, 12},
        {"another vendor", "XYZCORP ", "SAS3x40         ", "U16", "XYZCORP-SAS3x40", 0, 0},
        {"maker prefix needs the dash", "TalvorynX", "U01", "U16", "TalvorynX-U01", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::BuildResult r = build(one_unit(c.head, c.vendor, c.product));
        const std::string name = r.expanders.at("unitA.1").at(0);

        char model[64];
        ASSERT_EQ(TALVEnclosureExpanderModelGet(name.c_str(), model, sizeof model), 0);
        EXPECT_EQ(std::string(model), c.model);
        EXPECT_EQ(TALVMasterExpanderModelIdGet(name.c_str()), c.master);
        EXPECT_EQ(TALVSlaveExpanderModelIdGet(name.c_str()), c.slave);
        EXPECT_EQ(TALVAlExpanderModelIdGet(name.c_str()), c.master != 0 ? c.master : c.slave);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(ExpanderIds, ModelTextIsCutToTheBuffer) {
    talvsim::BuildResult r = build(one_unit("U16", "Talvoryn", "U23_S1"));
    char small[8];
    ASSERT_EQ(TALVEnclosureExpanderModelGet(r.expanders.at("unitA.1").at(0).c_str(), small, sizeof small), 0);
    // Eight bytes hold seven characters of "Talvoryn-U23_S1" and the terminator. Cutting the text
    // still counts as success.
    EXPECT_STREQ(small, "Talvory");
}

TEST_F(ExpanderIds, ModelTextFailuresAreSilent) {
    talvsim::Topology t = one_unit("U16", "Talvoryn", "U01");
    talvsim::BuildResult r = build(t);
    const std::string name = r.expanders.at("unitA.1").at(0);
    // The path contains the expander's name, which is known only after a first build; the second
    // build then lays out the tree without this file.
    remove_file(t, "/sys/class/sas_expander/" + name + "/product_id");
    build(t);

    char model[64];
    struct Case {
        const char *what;
        const char *name;
        char *buf;
        int size;
    };
    const Case cases[] = {
        {"no name", nullptr, model, 64},
        {"no buffer", name.c_str(), nullptr, 64},
        {"size 0", name.c_str(), model, 0},
        {"name leaving the class folder", "../../block", model, 64},
        {"unknown expander", "expander-9:0", model, 64},
        {"product id missing", name.c_str(), model, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TALVEnclosureExpanderModelGet(c.name, c.buf, c.size), -1);
    }
    // Only lines from this function are ruled out; the check does not ask for an empty log.
    EXPECT_EQ(log_text().find("enclosure_expander_info_get"), std::string::npos) << log_text();
}

// A master unit with a slave unit cabled behind it.
talvsim::Topology master_and_slave() {
    talvsim::Topology t;
    t.appliance.hw_version = "U15";
    talvsim::Host &h = t.add_host("hba", "SAS9300-8e_0");
    h.host_no = 6;
    t.add_enclosure("unitA", 2);
    t.add_enclosure("unitB", 2);
    t.cable("hba port 1", "unitA port 1");
    t.cable("unitA port 3", "unitB port 1");
    talvsim::Override &a = t.add_override();
    a.expander = "unitA";
    a.product_id = "U01";
    talvsim::Override &b = t.add_override();
    b.expander = "unitB";
    // This product has slave id 15, which does not come from the U15 head: the id stays the same
    // when the version file is gone.
    b.product_id = "U24_S2";
    return t;
}

TEST_F(ExpanderIds, MissingHardwareVersionStopsMastersOnly) {
    talvsim::Topology t = master_and_slave();
    remove_file(t, "/proc/sys/kernel/talv_hw_version");
    talvsim::BuildResult r = build(t);
    const std::string master = r.expanders.at("unitA.1").at(0);
    const std::string slave = r.expanders.at("unitB.1").at(0);
    const std::string missing =
        "TALVEnclosureFileContentGet() failed, path /proc/sys/kernel/talv_hw_version[0x0000 :0]";

    // The logged line ends with the current error state, so it is preset here to make the tail
    // exactly "[0x0000 :0]" whatever ran before.
    TLIBCErrSetEx(0, "", 0);
    // A master lookup needs the version even for U01, which is not the shared product, so the
    // answer drops from 1 to 0.
    EXPECT_EQ(TALVMasterExpanderModelIdGet(master.c_str()), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get", missing)) << log_text();

    // The slave check below expects an empty log, so the line from the master lookup has to go
    // first.
    clear_log();
    EXPECT_EQ(TALVSlaveExpanderModelIdGet(slave.c_str()), 15);
    EXPECT_EQ(log_text(), "");  // slaves do not need the head

    // The any-kind lookup tries the master first, so it reads (and misses) the version, then
    // answers the slave id all the same.
    EXPECT_EQ(TALVAlExpanderModelIdGet(slave.c_str()), 15);
    EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get", missing)) << log_text();
    // The master lookup fails for want of the version and U01 has no slave id, so neither half
    // gives an answer.
    EXPECT_EQ(TALVAlExpanderModelIdGet(master.c_str()), 0);
}

TEST_F(ExpanderIds, IdGettersAnswerZeroOnFailure) {
    build(one_unit("U16", "Talvoryn", "U01"));
    // A recognisable earlier error is planted because the log line must carry it unchanged: a
    // failed model read sets no error of its own here.
    TLIBCErrSetEx(0x0D00, "elsewhere", 12);
    const std::string line = "TALVEnclosureExpanderModelGet() failed. expandername:expander-9:0 [0x0D00 elsewhere:12]";
    EXPECT_EQ(TALVMasterExpanderModelIdGet("expander-9:0"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get", line)) << log_text();
    clear_log();
    EXPECT_EQ(TALVSlaveExpanderModelIdGet("expander-9:0"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get", line)) << log_text();

    // The three getters share one signature, so one loop can check that each answers 0 for a null
    // name and logs the same complaint.
    int (*getters[])(const char *) = {TALVMasterExpanderModelIdGet, TALVSlaveExpanderModelIdGet,
                                      TALVAlExpanderModelIdGet};
    for (auto getter : getters) {
        clear_log();
        EXPECT_EQ(getter(nullptr), 0);
        EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get", "Bad Parameter")) << log_text();
    }
}

class ExpanderNode : public discoverytest::ApplianceTest {
protected:
    // The base set-up runs before build() writes anything under the test's root. The layout is
    // master_and_slave() plus a third unit on another port of unitA.
    void SetUp() override {
        ApplianceTest::SetUp();
        topology_ = master_and_slave();
        topology_.enclosures.push_back({});
        topology_.enclosures.back().name = "unitC";
        topology_.enclosures.back().model = 2;
        topology_.cable("unitA port 4", "unitC port 1");
        talvsim::Override &c = topology_.add_override();
        c.expander = "unitC";
        // unitC exists for the failure test: its expander is present, but looking up its device
        // node must fail.
        c.ses_target = false;
        result_ = build(topology_);
    }
    // The references point into result_, which is assigned only in SetUp. Tests that rebuild drop
    // the new result, so these names and nodes stay those of the first build. An unknown label
    // throws from at().
    const std::string &name(const char *expander) const { return result_.expanders.at(expander).at(0); }
    const std::string &node(const char *expander) const { return result_.ses_nodes.at(expander).at(0); }

    // Kept so that a test can add overrides to the same layout and build it again.
    talvsim::Topology topology_;
    talvsim::BuildResult result_;
};

TEST_F(ExpanderNode, FilledFromSysfsAndEnclosureServices) {
    struct Case {
        const char *expander;
        int isMaster;
        const char *model;
        int expanderId;
    };
    const Case cases[] = {
        {"unitA.1", 1, "Talvoryn-U01", 1},
        {"unitB.1", 0, "Talvoryn-U24_S2", 15},
        // The flag picks the lookup: a master product filled as a slave has no slave id.
        {"unitA.1", 0, "Talvoryn-U01", 0},
        {"unitB.1", 1, "Talvoryn-U24_S2", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.expander) + (c.isMaster ? " as master" : " as slave"));
        EXPANDER_INFO info;
        // Filling the node with a non-zero pattern first exposes any checked field the call leaves
        // unwritten, above all next, which must come back null without the caller clearing it.
        memset(&info, 0x5a, sizeof info);
        ASSERT_EQ(TALVEnclosureExpanderInfoGet(name(c.expander).c_str(), &info, c.isMaster), 0);
        EXPECT_EQ(info.isMaster, c.isMaster);
        EXPECT_EQ(std::string(info.name), name(c.expander));
        EXPECT_EQ(std::string(info.devNode), node(c.expander));
        EXPECT_EQ(info.sasAddress, result_.addresses.at(c.expander));
        EXPECT_STREQ(info.model, c.model);
        EXPECT_EQ(info.expanderId, c.expanderId);
        EXPECT_EQ(info.next, nullptr);
    }
    // Asking with the wrong flag is no failure either: the call succeeds with id 0 and logs
    // nothing.
    EXPECT_EQ(log_text(), "");
}

TEST_F(ExpanderNode, MissingArguments) {
    EXPANDER_INFO info{};
    struct Case {
        const char *what;
        std::string name;
        EXPANDER_INFO *node;
    };
    const Case cases[] = {
        {"no node", name("unitA.1"), nullptr},
        {"name leaving the class folder", "../" + name("unitA.1"), &info},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The error is reset for each case, so a bad-parameter code can only come from the call
        // just made.
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosureExpanderInfoGet(c.name.c_str(), c.node, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // The null name is tested outside the table because Case holds a std::string, which cannot be
    // made from a null pointer.
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureExpanderInfoGet(nullptr, &info, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ExpanderNode, EachReaderFailureIsLoggedWithItsTail) {
    struct Case {
        const char *what;
        const char *expander;
        const char *attribute;  // class file removed first (NAME: the expander's), or nullptr
        std::string failed;     // the call named in the line
    };
    const Case cases[] = {
        {"no enclosure-services target", "unitC.1", nullptr, "TALVSESExpanderDevNodeGet()"},
        {"no SAS address", "unitA.1", "/sys/class/sas_device/NAME/sas_address", "TALVEnclosureSASAddressGet()"},
        {"no vendor", "unitB.1", "/sys/class/sas_expander/NAME/vendor_id", "TALVEnclosureExpanderModelGet()"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        const std::string n = name(c.expander);
        if (c.attribute != nullptr) {
            std::string kpath = c.attribute;
            kpath.replace(kpath.find("NAME"), 4, n);
            remove_file(topology_, kpath);
            build(topology_);
        }
        TLIBCErrSetEx(0x0100, "earlier", 7);
        EXPANDER_INFO info{};
        EXPECT_EQ(TALVEnclosureExpanderInfoGet(n.c_str(), &info, 1), -1);
        EXPECT_TRUE(has_line(log_text(), "enclosure_expander_info_get",
                             c.failed + " failed. expandername:" + n + " " + error_tail()))
            << log_text();
    }
}

// Where expanders hang and where their host adapters sit.
class Chain : public discoverytest::ApplianceTest {};

TEST_F(Chain, UpperLayerDeviceIsTheHostOrTheParentExpander) {
    talvsim::BuildResult r = build(master_and_slave());
    struct Case {
        const char *expander;
        std::string upper;
    };
    const Case cases[] = {
        {"unitA.1", "host6"},
        {"unitB.1", r.expanders.at("unitA.1").at(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expander);
        char buf[64];
        ASSERT_EQ(TALVEnclosureUpperLayerDeviceNameGet(r.expanders.at(c.expander).at(0).c_str(), buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), c.upper);
    }
    char small[4];
    // Four bytes leave room for three characters and the terminator, so "host6" becomes "hos" and
    // the call still succeeds.
    ASSERT_EQ(TALVEnclosureUpperLayerDeviceNameGet(r.expanders.at("unitA.1").at(0).c_str(), small, sizeof small), 0);
    EXPECT_STREQ(small, "hos");
    // Both units count, the one on the adapter and the one cabled behind the other unit.
    EXPECT_EQ(TALVEnclosureCount(), 2);
    EXPECT_EQ(log_text(), "");
}

TEST_F(Chain, PciExtensionOfEachAdapter) {
    talvsim::Topology t;
    t.appliance.hw_version = "U15";
    t.add_host("inner", "SAS9300-8i_1").host_no = 1;
    talvsim::Host &outer = t.add_host("outer", "SAS9300-8e_0");
    outer.host_no = 6;
    outer.extension = true;
    talvsim::BuildResult r = build(t);
    EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(1), 0);
    EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(6), 1);
    EXPECT_EQ(log_text(), "");

    // Without the ports file nothing is on an extension, and nothing is said.
    remove_file(t, "/etc.defaults/extensionPorts");
    build(t);
    EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(6), 0);
    // No adapter with number 9 was built; an unknown host gets the same silent 0.
    EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(9), 0);
    EXPECT_EQ(log_text(), "");
}

class HostIds : public discoverytest::ApplianceTest {};

TEST_F(HostIds, BoardAndApplianceTogetherGiveTheId) {
    struct Case {
        const char *what;
        std::string version;
        std::string board;
        int id;
        // The line is wanted for boards that have no id on this appliance, except for certain
        // boards on an unlisted appliance, which give 0 in silence.
        bool logged;  // the unknown-controller line
    };
    // The id needs both columns: TALVK16-12i4e_1 is 9 on U16 but 15 on U18. The version must match
    // in full once its suffix is cut, so U16X gives 0, while the board only has to begin with the
    // listed name, so "TALVK16-12i4e_1 rev B" is still 9. The U08 row lists the plain name and
    // therefore takes the numbered board too.
    const std::vector<Case> cases = {
        {"U15 first internal board", "U15", "SAS9300-8i_1", 1, false},
        {"U15 third internal board", "U15", "SAS9300-8i_3", 3, false},
        {"U15 external board", "U15", "SAS9300-8e_0", 4, false},
        {"same board on U16", "U16", "TALVK16-12i4e_1", 9, false},
        {"same board on U18", "U18", "TALVK16-12i4e_1", 15, false},
        {"second board on U16", "U16", "TALVK16-12i4e_2", 10, false},
        {"second board on U18", "U18", "TALVK16-12i4e_2", 16, false},
        {"U08 by prefix, numbered board", "U08", "TALVK16-12i4e_1", 5, false},
        {"U08 by prefix, plain board", "U08", "TALVK16-12i4e", 5, false},
        {"board name only begins with the row", "U16", "TALVK16-12i4e_1 rev B", 9, false},
        {"suffix of the version is cut", "U18-j", "TALVK16-12i4e_1", 15, false},
        {"longer version is another appliance", "U16X", "TALVK16-12i4e_1", 0, true},
        {"board of another appliance", "U15", "TALVK16-12i4e_1", 0, true},
        {"unnumbered board on U16", "U16", "TALVK16-12i4e", 0, true},
        {"evaluation board elsewhere is silent", "U04", "Eval Board", 0, false},
        {"old external board elsewhere is silent", "U04", "SAS9200-8e rev1", 0, false},
        {"evaluation board on a listed appliance is logged", "U16", "Eval Board", 0, true},
        {"unknown board elsewhere", "U04", "SAS9300-8i_1", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvsim::Topology t;
        t.appliance.hw_version = c.version;
        t.add_host("hba", c.board).host_no = 3;
        build(t);
        // Drops the lines of the previous case and of the build, so the checks below see this
        // lookup alone.
        clear_log();
        EXPECT_EQ(TALVEnclosureHostControllerModelIdGet("host3"), c.id);
        // The log names the version without its suffix, so "U18-j" is expected as "U18". Where
        // there is no suffix, find() returns npos and substr() keeps the whole text.
        std::string cut = c.version.substr(0, c.version.find("-j"));
        // Comparing with the flag checks both directions: the line must be there when wanted and
        // absent when not.
        EXPECT_EQ(has_line(log_text(), "enclosure_direct_host_model_id_get",
                           "Unknown SAS controller at host3, board name: " + c.board + ", model:" + cut),
                  c.logged)
            << log_text();
        // A silent case must log nothing at all, not merely lack the unknown-controller line.
        if (!c.logged) {
            EXPECT_EQ(log_text(), "");
        }
    }
}

TEST_F(HostIds, FailuresAnswerZero) {
    talvsim::Topology t;
    t.appliance.hw_version = "U16";
    t.add_host("hba", "TALVK16-12i4e_1").host_no = 3;
    remove_file(t, "/proc/sys/kernel/talv_hw_version");
    build(t);
    EXPECT_EQ(TALVEnclosureHostControllerModelIdGet("host3"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_direct_host_model_id_get",
                         "Fail to get model name from /proc/sys/kernel/talv_hw_version."))
        << log_text();

    // Dropping the overrides brings the version file back, so the next failure comes only from
    // asking for host4, which was never built.
    t.overrides.clear();
    build(t);
    clear_log();
    // Two lines follow from one failure: the board name reader reports the file it could not read,
    // and the id lookup reports the call that failed.
    EXPECT_EQ(TALVEnclosureHostControllerModelIdGet("host4"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_direct_host_model_get",
                         "Fail to read from /sys/class/scsi_host/host4/board_name"))
        << log_text();
    EXPECT_TRUE(has_line(log_text(), "enclosure_direct_host_model_id_get",
                         "TALVEnclosureHostControllerModelGet() failed. host name:host4 "))
        << log_text();

    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureHostControllerModelIdGet(nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(HostIds, BoardName) {
    talvsim::Topology t;
    t.add_host("hba", "SAS9300-8e_0").host_no = 3;
    t.add_override().write = "/sys/class/scsi_host/host3/board_name";
    // Replaces the file's usual content with one that has trailing blanks and a newline; both must
    // be gone from the returned name.
    t.overrides.back().content = "SAS9300-8e_0  \n";
    build(t);
    char board[64];
    ASSERT_EQ(TALVEnclosureHostControllerModelGet("host3", board, sizeof board), 0);
    EXPECT_STREQ(board, "SAS9300-8e_0");
    char small[4];
    ASSERT_EQ(TALVEnclosureHostControllerModelGet("host3", small, sizeof small), 0);
    EXPECT_STREQ(small, "SAS");
    EXPECT_EQ(log_text(), "");

    struct Case {
        const char *what;
        const char *host;
        char *buf;
        int size;
    };
    // The last row's path would lead back to the existing host3 folder, so it must be refused for
    // its form and not for a missing file.
    const Case bad[] = {
        {"no host", nullptr, board, 64},
        {"no buffer", "host3", nullptr, 64},
        {"size 0", "host3", board, 0},
        {"host name leaving the class folder", "../scsi_host/host3", board, 64},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosureHostControllerModelGet(c.host, c.buf, c.size), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // Bad arguments are reported through the error state alone, unlike in the expander id getters,
    // which log them.
    EXPECT_EQ(log_text(), "");
}

class HostList : public discoverytest::ApplianceTest {};

TEST_F(HostList, OneEntryPerAdapter) {
    talvsim::Topology t;
    t.add_host("a", "SAS9300-8i_1").host_no = 6;
    t.add_host("b", "SAS9300-8i_2").host_no = 7;
    // A two-digit number shows that the order is by text and not by value: "host12" sorts before
    // "host6" because 1 comes before 6.
    t.add_host("c", "SAS9300-8e_0").host_no = 12;
    build(t);
    PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
    ASSERT_NE(list, nullptr);
    // The call takes the address of the list pointer and may change it, so the list must be used
    // and freed through this variable afterwards.
    ASSERT_EQ(SASHostEnum(&list), 0);
    std::vector<std::string> names;
    // The names are copied into strings because the list is freed before they are compared.
    for (int i = 0; i < list->nItem; ++i) names.push_back(TLIBCSzListGet(list, i));
    TLIBCSzListFree(list);
    EXPECT_EQ(names, (std::vector<std::string>{"host12", "host6", "host7"}));  // the expansion's order
    EXPECT_EQ(log_text(), "");
}

TEST_F(HostList, FailedAppendIsAFailure) {
    talvsim::Topology t;
    t.add_host("a", "SAS9300-8i_1").host_no = 6;
    t.add_host("b", "SAS9300-8i_2").host_no = 7;
    build(t);
    // Makes the first allocation fail, then the second, and so on, until a run needs fewer than
    // nth allocations and succeeds. Every earlier run must have reported its failure.
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        // Starting from null makes the creation of the list itself one of the allocations that can
        // fail.
        PTLIBC_SZLIST list = nullptr;
        talv::testing::fail_allocation(nth);
        int rc = SASHostEnum(&list);
        // Failing is switched off straight after the call, before the test's own code and the
        // assertions allocate again.
        talv::testing::fail_allocation(0);
        // After a failure the list may still be null or hold only some names, and the count has to
        // be read before the list is freed.
        int count = list != nullptr ? list->nItem : 0;
        TLIBCSzListFree(list);
        if (rc == 0) {
            EXPECT_EQ(count, 2);
            // Success on the first round would mean that no allocation had been made to fail, and
            // the loop would have proved nothing.
            EXPECT_GT(nth, 1);
            break;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_LT(count, 2);
        // Bounds the loop: without it, a call that kept failing would never let the test end.
        ASSERT_LT(nth, 50);
    }
}

TEST_F(HostList, ApplianceWithoutAdapters) {
    talvsim::Topology t;
    t.appliance.hw_version = "U16";
    build(t);
    PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(SASHostEnum(&list), 0);
    EXPECT_EQ(list->nItem, 0);
    TLIBCSzListFree(list);
    EXPECT_TRUE(
        has_line(log_text(), "enclosure_host_enum", "failed to use glob to find disk path:/sys/class/sas_host/host*"))
        << log_text();
    EXPECT_EQ(TALVEnclosureCount(), 0);

    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(SASHostEnum(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
