// Link checks answered from the records: one port, all ports, the head's host ports.
#include "records.h"

namespace {

using talvtest::ChainTest;

constexpr uint64_t P = 0x5000000000000100ULL;
constexpr uint64_t A = 0x5000000000000a00ULL;
constexpr uint64_t N = 0x5000000000000b00ULL;

class LinkCheckTest : public ChainTest {
protected:
    std::vector<int> flags(const ENCLOSURE_INFO *rec) {
        std::vector<int> out;
        for (int i = 0; i < rec->widePortNumber; ++i) {
            int ok = -1;
            EXPECT_EQ(TALVEnclosureLinkCheck(rec, i, &ok), 0);
            out.push_back(ok);
        }
        return out;
    }
};

TEST_F(LinkCheckTest, PortFlags) {
    struct Case {
        const char *what;
        std::vector<talvtest::Port>
            cables;       // A's port -> far unit's port (far unit: P upstream side, N downstream side)
        int clearedPort;  // A's port whose isValid the ordering cleared, 0 none
        std::vector<int> expected;
        int all;
    };
    // A is a model-6 unit: ports 1 and 2 upstream, 3 and 4 downstream.
    const std::vector<Case> cases = {
        {"middle of the chain, one downstream port uncabled", {{1, 3}, {2, 4}, {3, 1}}, 0, {1, 1, 1, 0}, 0},
        {"middle of the chain, dual links both ways", {{1, 3}, {2, 4}, {3, 1}, {4, 2}}, 0, {1, 1, 1, 1}, 1},
        {"last of the chain", {{1, 3}, {2, 4}}, 0, {1, 1, 1, 1}, 1},
        {"nothing cabled", {}, 0, {1, 1, 1, 1}, 1},
        {"nothing cabled, one port cleared", {}, 2, {1, 0, 1, 1}, 0},
        {"a cabled port cleared by the ordering", {{1, 3}, {2, 4}, {3, 1}, {4, 2}}, 4, {1, 1, 1, 0}, 0},
        {"upstream uncabled under a cabled downstream port", {{1, 3}, {3, 1}, {4, 2}}, 0, {1, 0, 1, 1}, 0},
        // No far side occurs only once: the uncabled ports are not judged as missing links.
        {"both upstream ports uncabled under a dual downstream link", {{3, 1}, {4, 2}}, 0, {1, 1, 1, 1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        auto prev = add_unit(6, P), a = add_unit(6, A), next = add_unit(6, N);
        for (auto [port, farPort] : c.cables) cable(a, port, port <= 2 ? prev : next, farPort);
        if (c.clearedPort != 0) a->widePorts[c.clearedPort - 1].isValid = 0;
        EXPECT_EQ(flags(a), c.expected);
        int all = -1;
        EXPECT_EQ(TALVEnclosureAllLinkCheck(a, &all), 0);
        EXPECT_EQ(all, c.all);
    }
}

TEST_F(LinkCheckTest, NoPortsAndBadArguments) {
    auto a = add_unit(9, A);
    int ok = -1;
    EXPECT_EQ(TALVEnclosureLinkCheck(nullptr, 0, &ok), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TALVEnclosureLinkCheck(a, 0, nullptr), -1);
    EXPECT_EQ(TALVEnclosureLinkCheck(a, 2, &ok), -1);
    EXPECT_EQ(TALVEnclosureLinkCheck(a, -1, &ok), -1);
    EXPECT_TRUE(log_contains("enclosure_link_check:"));
    EXPECT_TRUE(log_contains("Error parameter for TALVEnclosureLinkCheck()"));
    EXPECT_EQ(TALVEnclosureAllLinkCheck(a, nullptr), -1);
    EXPECT_EQ(TALVEnclosureAllLinkCheck(nullptr, &ok), -1);
    EXPECT_TRUE(log_contains("Fail to TALVEnclosurePortCountGet() for TALVEnclosureLinkCheck()"));

    // A record without wide ports: every index is fine.
    a->widePortNumber = 0;
    for (int idx : {0, 5}) {
        ok = -1;
        EXPECT_EQ(TALVEnclosureLinkCheck(a, idx, &ok), 0);
        EXPECT_EQ(ok, 1);
    }
    ok = -1;
    EXPECT_EQ(TALVEnclosureAllLinkCheck(a, &ok), 0);
    EXPECT_EQ(ok, 1);
}

TEST_F(LinkCheckTest, HostPorts) {
    struct Case {
        const char *what;
        int farPort;  // far side of the head's second upstream port: 0 host adapter, 1..4 an expander port, -1 nothing
        int isValid;
        int ok;
    };
    const std::vector<Case> cases = {
        {"both upstream ports straight to a host adapter", 0, 1, 1},
        {"second upstream port to another expander's port 2", 2, 1, 0},
        {"second upstream port uncabled", -1, 1, 0},
        {"second upstream port to a host adapter, marked bad", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        // A model-6 unit (ports 1, 2 upstream) heads the chain when cabled to an uncatalogued
        // adapter; the head unit listed after it is not consulted.
        auto a = add_unit(6, A);
        add_unit(4, P);
        cable_to_unknown_adapter(a, 1, 0x500605b000000001ULL);
        if (c.farPort == 0) cable_to_unknown_adapter(a, 2, 0x500605b000000001ULL);
        if (c.farPort > 0) a->widePorts[1] = WIDE_PORT_INFO{c.farPort, N, 2, 1, 1};
        a->widePorts[1].isValid = c.isValid;
        int ok = -1;
        EXPECT_EQ(TALVEnclosureHostPortCheck(list_, &ok), 0);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST_F(LinkCheckTest, HostPortsOfAHeadWithoutUpstreamPorts) {
    auto h = add_unit(4, P), a = add_unit(9, A);
    cable(h, 1, a, 1);
    int ok = -1;
    EXPECT_EQ(TALVEnclosureHostPortCheck(list_, &ok), 0);
    EXPECT_EQ(ok, 1);
}

TEST_F(LinkCheckTest, HostPortCheckFailures) {
    int ok = -1;
    EXPECT_EQ(TALVEnclosureHostPortCheck(nullptr, nullptr), -1);
    EXPECT_EQ(TALVEnclosureHostPortCheck(nullptr, &ok), 0);
    EXPECT_EQ(ok, 1);
    add_unit(9, A);
    EXPECT_EQ(TALVEnclosureHostPortCheck(list_, &ok), -1);  // no head
    EXPECT_EQ(ok, 0);
    TALVEnclosureListFree(list_);
    list_ = nullptr;
    add_pseudo_head(15, P, 4);
    EXPECT_EQ(TALVEnclosureHostPortCheck(list_, &ok), -1);
    EXPECT_TRUE(log_contains("enclosure_enum_by_valid_link:"));
    EXPECT_TRUE(log_contains("There's no expanderInfoList: " + std::to_string(P)));
}

}  // namespace
