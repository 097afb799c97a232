// Expander and host adapter identification.
#include <stdio.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "log_match.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"
#include "tree.h"

namespace {

using discoverytest::has_line;

class ExpanderIds : public talvtest::RootedTest {};

TEST_F(ExpanderIds, ModelTextAndIdsPerProductAndHead) {
    struct Case {
        const char *what;
        std::string vendor;
        std::string product;  // as the expander reports it, blanks kept
        std::string head;     // hardware version file
        std::string model;
        int master;
        int slave;
    };
    const std::vector<Case> cases = {
        {"first master row", "Talvoryn", "U01             ", "U16", "Talvoryn-U01", 1, 0},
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
        {"another vendor", "LSI     ", "SAS3x40         ", "U16", "LSI-SAS3x40", 0, 0},
        {"maker prefix needs the dash", "TalvorynX", "U01", "U16", "TalvorynX-U01", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        discoverytest::Tree tree(root());
        tree.hw_version(c.head + "\n");
        tree.host(6, "0000:00:01.0");
        tree.expander("expander-6:0", "host6", c.vendor, c.product, 0x500605b000001000ULL);

        char model[64];
        ASSERT_EQ(TALVEnclosureExpanderModelGet("expander-6:0", model, sizeof model), 0);
        EXPECT_EQ(std::string(model), c.model);
        EXPECT_EQ(TALVMasterExpanderModelIdGet("expander-6:0"), c.master);
        EXPECT_EQ(TALVSlaveExpanderModelIdGet("expander-6:0"), c.slave);
        EXPECT_EQ(TALVAlExpanderModelIdGet("expander-6:0"), c.master != 0 ? c.master : c.slave);
        tree.clear();
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(ExpanderIds, ModelTextIsCutToTheBuffer) {
    discoverytest::Tree tree(root());
    tree.host(6, "0000:00:01.0");
    tree.expander("expander-6:0", "host6", "Talvoryn", "U23_S1", 1);
    char small[8];
    ASSERT_EQ(TALVEnclosureExpanderModelGet("expander-6:0", small, sizeof small), 0);
    EXPECT_STREQ(small, "Talvory");
}

TEST_F(ExpanderIds, ModelTextFailuresAreSilent) {
    discoverytest::Tree tree(root());
    tree.host(6, "0000:00:01.0");
    tree.expander("expander-6:0", "host6", "Talvoryn", "U01", 1);
    tree.remove("/sys/class/sas_expander/expander-6:0/product_id");
    char model[64];
    struct Case {
        const char *what;
        const char *name;
        char *buf;
        int size;
    };
    const Case cases[] = {
        {"no name", nullptr, model, 64},
        {"no buffer", "expander-6:0", nullptr, 64},
        {"size 0", "expander-6:0", model, 0},
        {"name leaving the class folder", "../../block", model, 64},
        {"unknown expander", "expander-9:0", model, 64},
        {"product id missing", "expander-6:0", model, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TALVEnclosureExpanderModelGet(c.name, c.buf, c.size), -1);
    }
    EXPECT_EQ(log_text().find("enclosure_expander_info_get"), std::string::npos) << log_text();
}

TEST_F(ExpanderIds, MissingHardwareVersionStopsMastersOnly) {
    discoverytest::Tree tree(root());
    tree.host(6, "0000:00:01.0");
    tree.expander("expander-6:0", "host6", "Talvoryn", "U01", 0x10);
    tree.expander("expander-6:1", "expander-6:0", "Talvoryn", "U24_S2", 0x20);

    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVMasterExpanderModelIdGet("expander-6:0"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get",
                         "TALVEnclosureFileContentGet() failed, path /proc/sys/kernel/talv_hw_version[0x0000 :0]"))
        << log_text();

    clear_log();
    EXPECT_EQ(TALVSlaveExpanderModelIdGet("expander-6:1"), 15);
    EXPECT_EQ(log_text(), "");  // slaves do not need the head

    // The any-kind lookup tries the master first, so it reads (and misses) the version, then
    // answers the slave id all the same.
    EXPECT_EQ(TALVAlExpanderModelIdGet("expander-6:1"), 15);
    EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get",
                         "TALVEnclosureFileContentGet() failed, path /proc/sys/kernel/talv_hw_version[0x0000 :0]"))
        << log_text();
    EXPECT_EQ(TALVAlExpanderModelIdGet("expander-6:0"), 0);
}

TEST_F(ExpanderIds, IdGettersAnswerZeroOnFailure) {
    discoverytest::Tree tree(root());
    tree.hw_version("U16\n");
    TLIBCErrSetEx(0x0D00, "elsewhere", 12);
    EXPECT_EQ(TALVMasterExpanderModelIdGet("expander-9:0"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get",
                         "TALVEnclosureExpanderModelGet() failed. expandername:expander-9:0 [0x0D00 elsewhere:12]"))
        << log_text();
    clear_log();
    EXPECT_EQ(TALVSlaveExpanderModelIdGet("expander-9:0"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get",
                         "TALVEnclosureExpanderModelGet() failed. expandername:expander-9:0 [0x0D00 elsewhere:12]"))
        << log_text();

    int (*getters[])(const char *) = {TALVMasterExpanderModelIdGet, TALVSlaveExpanderModelIdGet,
                                      TALVAlExpanderModelIdGet};
    for (auto getter : getters) {
        clear_log();
        EXPECT_EQ(getter(nullptr), 0);
        EXPECT_TRUE(has_line(log_text(), "enclosure_model_id_get", "Bad Parameter")) << log_text();
    }
}

// The platform error tail as it stands now: "[0x%04X %s:%d]".
std::string error_tail() {
    char tail[128];
    snprintf(tail, sizeof tail, "[0x%04X %s:%d]", TLIBCErrGet(), TLIBCErrorGetFile(), TLIBCErrorGetLine());
    return tail;
}

class ExpanderNode : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        tree_.emplace(root());
        tree_->hw_version("U16\n");
        tree_->host(6, "0000:00:01.0");
        tree_->expander("expander-6:0", "host6", "Talvoryn", "U01             ", 0x500605b000001000ULL, "sg3");
        tree_->expander("expander-6:1", "expander-6:0", "Talvoryn", "U24_S1", 0x500605b000002000ULL, "sg4");
        tree_->expander("expander-6:2", "host6", "Talvoryn", "U02", 0x500605b000003000ULL);
    }
    std::optional<discoverytest::Tree> tree_;
};

TEST_F(ExpanderNode, FilledFromSysfsAndEnclosureServices) {
    struct Case {
        const char *name;
        int isMaster;
        const char *devNode;
        uint64_t address;
        const char *model;
        int expanderId;
    };
    const Case cases[] = {
        {"expander-6:0", 1, "sg3", 0x500605b000001000ULL, "Talvoryn-U01", 1},
        {"expander-6:1", 0, "sg4", 0x500605b000002000ULL, "Talvoryn-U24_S1", 14},
        // The flag picks the lookup: a master product filled as a slave has no slave id.
        {"expander-6:0", 0, "sg3", 0x500605b000001000ULL, "Talvoryn-U01", 0},
        {"expander-6:1", 1, "sg4", 0x500605b000002000ULL, "Talvoryn-U24_S1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.isMaster ? " as master" : " as slave"));
        EXPANDER_INFO node;
        memset(&node, 0x5a, sizeof node);
        ASSERT_EQ(TALVEnclosureExpanderInfoGet(c.name, &node, c.isMaster), 0);
        EXPECT_EQ(node.isMaster, c.isMaster);
        EXPECT_STREQ(node.name, c.name);
        EXPECT_STREQ(node.devNode, c.devNode);
        EXPECT_EQ(node.sasAddress, c.address);
        EXPECT_STREQ(node.model, c.model);
        EXPECT_EQ(node.expanderId, c.expanderId);
        EXPECT_EQ(node.next, nullptr);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(ExpanderNode, MissingArguments) {
    EXPANDER_INFO node{};
    struct Case {
        const char *what;
        const char *name;
        EXPANDER_INFO *node;
    };
    const Case cases[] = {
        {"no name", nullptr, &node},
        {"no node", "expander-6:0", nullptr},
        {"name leaving the class folder", "../expander-6:0", &node},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosureExpanderInfoGet(c.name, c.node, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST_F(ExpanderNode, EachReaderFailureIsLoggedWithItsTail) {
    struct Case {
        const char *what;
        const char *name;
        const char *remove;  // kernel path removed first, or nullptr
        std::string failed;  // the call named in the line
    };
    const Case cases[] = {
        {"no enclosure-services target", "expander-6:2", nullptr, "TALVSESExpanderDevNodeGet()"},
        {"no SAS address", "expander-6:0", "/sys/class/sas_device/expander-6:0/sas_address",
         "TALVEnclosureSASAddressGet()"},
        {"no vendor", "expander-6:1", "/sys/class/sas_expander/expander-6:1/vendor_id",
         "TALVEnclosureExpanderModelGet()"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        if (c.remove != nullptr) tree_->remove(c.remove);
        TLIBCErrSetEx(0x0100, "earlier", 7);
        EXPANDER_INFO node{};
        EXPECT_EQ(TALVEnclosureExpanderInfoGet(c.name, &node, 1), -1);
        EXPECT_TRUE(has_line(log_text(), "enclosure_expander_info_get",
                             c.failed + " failed. expandername:" + std::string(c.name) + " " + error_tail()))
            << log_text();
    }
}

class HostIds : public talvtest::RootedTest {};

TEST_F(HostIds, BoardAndApplianceTogetherGiveTheId) {
    struct Case {
        const char *what;
        std::string version;
        std::string board;
        int id;
        bool logged;  // the unknown-controller line
    };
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
        clear_log();
        discoverytest::Tree tree(root());
        tree.hw_version(c.version + "\n");
        tree.host(3, "0000:00:01.0", c.board + "\n");
        EXPECT_EQ(TALVEnclosureHostControllerModelIdGet("host3"), c.id);
        std::string cut = c.version.substr(0, c.version.find("-j"));
        EXPECT_EQ(has_line(log_text(), "enclosure_direct_host_model_id_get",
                           "Unknown SAS controller at host3, board name: " + c.board + ", model:" + cut),
                  c.logged)
            << log_text();
        if (!c.logged) {
            EXPECT_EQ(log_text(), "");
        }
        tree.clear();
    }
}

TEST_F(HostIds, FailuresAnswerZero) {
    discoverytest::Tree tree(root());
    tree.host(3, "0000:00:01.0", "TALVK16-12i4e_1\n");
    EXPECT_EQ(TALVEnclosureHostControllerModelIdGet("host3"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_direct_host_model_id_get",
                         "Fail to get model name from /proc/sys/kernel/talv_hw_version."))
        << log_text();

    clear_log();
    tree.hw_version("U16\n");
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
    discoverytest::Tree tree(root());
    tree.host(3, "0000:00:01.0", "SAS9300-8e_0  \n");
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
    EXPECT_EQ(log_text(), "");
}

class HostList : public talvtest::RootedTest {};

TEST_F(HostList, OneEntryPerAdapter) {
    discoverytest::Tree tree(root());
    tree.host(6, "0000:00:01.0");
    tree.host(7, "0000:00:02.0");
    tree.host(12, "0000:00:03.0");
    PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(SASHostEnum(&list), 0);
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i) names.push_back(TLIBCSzListGet(list, i));
    TLIBCSzListFree(list);
    EXPECT_EQ(names, (std::vector<std::string>{"host12", "host6", "host7"}));  // the expansion's order
    EXPECT_EQ(log_text(), "");
}

TEST_F(HostList, NoAdapterIsAnEmptyList) {
    talvtest::make_dirs(path("/sys/class/sas_host"));
    PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(SASHostEnum(&list), 0);
    EXPECT_EQ(list->nItem, 0);
    TLIBCSzListFree(list);
    EXPECT_TRUE(has_line(log_text(), "enclosure_host_enum",
                         "failed to use glob to find disk path:/sys/class/sas_host/host*"))
        << log_text();

    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(SASHostEnum(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
