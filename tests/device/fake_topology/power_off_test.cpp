// The power-off request and the power-off task over the validated chain.
#include <string>

#include "device_state.h"
#include "fake_topology.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr std::uint64_t kHead = 0x5000ccab00000010ULL;

faketopo::Unit head_unit() {
    faketopo::Unit u;
    u.catalogueModel = 1;  // a head unit with its own expander
    u.unique = kHead;
    u.expanders = {{1, "sg0", 1, "expander-1:0"}};
    return u;
}

// An expansion unit of model 6 (accepts the request) or 2 (does not) on node `node`.
faketopo::Unit unit(std::uint64_t unique, int model, const std::string &node) {
    faketopo::Unit u;
    u.catalogueModel = model;
    u.unique = unique;
    u.expanders = {{1, node, model, "expander-6:" + node}};
    return u;
}

class PowerOffTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        for (const char *node : {"sg0", "sg1", "sg2", "sg3"})
            write_file(std::string("/dev/") + node, "temperature=30\n");
    }
    void TearDown() override {
        faketopo::clear();
        RootedTest::TearDown();
    }
    // The nodes that received the request, in node order.
    std::string switched_off() const {
        std::string out;
        for (const char *node : {"sg0", "sg1", "sg2", "sg3"}) {
            if (devtest::parse_state(read_file(std::string("/dev/") + node))["power_off"] == "1") out += node;
        }
        return out;
    }
};

TEST_F(PowerOffTest, TaskSwitchesUnitsOffInChainOrderUntilOneCannotBe) {
    struct Case {
        const char *desc;
        faketopo::Topology topology;
        const char *extra;  // extra device state of sg2
        int ret;
        const char *off;
        const char *logLine;  // expected in the log, or nullptr
    };
    const Case cases[] = {
        {"second unit does not support the request",
         {.units = {head_unit(), unit(0xa1, 6, "sg1"), unit(0xb2, 2, "sg2"), unit(0xc3, 6, "sg3")}},
         "",
         -1,
         "sg1",
         nullptr},
        {"every unit supports it",
         {.units = {head_unit(), unit(0xa1, 6, "sg1"), unit(0xb2, 6, "sg2")}},
         "",
         0,
         "sg1sg2",
         nullptr},
        {"second unit's request fails",
         {.units = {head_unit(), unit(0xa1, 6, "sg1"), unit(0xb2, 6, "sg2"), unit(0xc3, 6, "sg3")}},
         "fail.TALVSESPowerOffRequest=1\n",
         -1,
         "sg1",
         "TALVEnclosurePowerOffRequest() failed. unique:b2. [0x0400 "},
        {"only the head unit", {.units = {head_unit()}}, "", 0, "", nullptr},
        {"empty list", {}, "", 0, "", nullptr},
        {"enumeration fails",
         {.units = {head_unit(), unit(0xa1, 6, "sg1")}, .enumerationFails = 1},
         "",
         -1,
         "",
         "TALVEnclosureEnumByValidLink() failed. ["},
        {"a record without identity",
         {.units = {unit(0xa1, 6, "sg1"), unit(0, 6, "sg2")}},
         "",
         -1,
         "sg1",
         "TALVEnclosureGet() failed. unique:0. ["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        for (const char *node : {"sg0", "sg1", "sg2", "sg3"})
            write_file(std::string("/dev/") + node, "temperature=30\n");
        write_file("/dev/sg2", std::string("temperature=30\n") + c.extra);
        clear_log();
        faketopo::set(c.topology);
        EXPECT_EQ(TALVEnclosurePowerOffTaskMarrowfen(), c.ret);
        EXPECT_EQ(switched_off(), c.off);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log_contains(c.logLine)) << log_text();
        } else {
            EXPECT_FALSE(log_contains("failed")) << "an unsupported unit stops the task silently: " << log_text();
        }
    }
}

TEST_F(PowerOffTest, RequestNeedsAPlainHandlerNode) {
    write_file("/sg1", "temperature=30\n");  // where "/dev/../sg1" would lead
    struct Case {
        const char *desc;
        std::vector<faketopo::Expander> expanders;
        int ret;
        int error;  // expected error code, or 0 for "left alone"
        const char *logLine;
    };
    const Case cases[] = {
        {"handler", {{0, "sg2", 6, "expander-6:2"}, {1, "sg1", 6, "expander-6:1"}}, 0, 0, nullptr},
        {"slaves only", {{0, "sg1", 6, "expander-6:1"}}, -1, 0, "TALVEnclosureHandlerSelect() failed. ["},
        {"node climbing out of /dev",
         {{1, "../sg1", 6, "expander-6:1"}},
         -1,
         TLIBC_ERR_BAD_PARAMETER,
         "Refused device node \"../sg1\""},
        {"node without a terminator",
         {{1, std::string(32, 's'), 6, "expander-6:1"}},
         -1,
         TLIBC_ERR_BAD_PARAMETER,
         "Refused device node"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_file("/dev/sg1", "temperature=30\n");
        write_file("/dev/sg2", "temperature=30\n");
        clear_log();
        faketopo::Unit u = unit(0xa1, 6, "sg1");
        u.expanders = c.expanders;
        talv::Owned<ENCLOSURE_INFO, TALVEnclosureInfoFree> rec(faketopo::build_record(u));
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosurePowerOffRequest(rec.get()), c.ret);
        EXPECT_EQ(TLIBCErrGet(), c.error);
        EXPECT_EQ(switched_off(), c.ret == 0 ? "sg1" : "");
        EXPECT_EQ(read_file("/sg1"), "temperature=30\n");
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log_contains(c.logLine)) << log_text();
        }
    }
    EXPECT_EQ(TALVEnclosurePowerOffRequest(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
