// The head unit's own bay LEDs, found by a fresh enumeration: through the head's expander, or
// through the disk driver when its bays hang on host adapters.
#include <gtest/gtest.h>

#include <string>

#include "appliances.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

class HeadLedTest : public talvtest::RootedTest {
protected:
    void build(const talvsim::Topology &t) { built_ = talvtest::build_appliance(t, root()); }
    std::string dev(const std::string &label) const { return read_file("/dev/" + built_.ses_nodes.at(label).at(0)); }
    std::string disk(const std::string &slot) const { return read_file("/dev/" + built_.disks.at(slot).at(0)); }

    talvsim::BuildResult built_;
};

TEST_F(HeadLedTest, HeadWithItsOwnExpanderTakesTheEnclosureServicesPath) {
    build(talvtest::load_example("faults/u01-single-link-head.json"));
    // The head's element of a slot, as its expander (catalogue id 1) numbers them.
    auto element = [](int slot) { return std::to_string(TALVEnclosureDiskOrderToArrayElementIndex(1, slot)); };
    EXPECT_EQ(TALVEnclosureDiskLedSetHostSingle(4, 1), 0);
    EXPECT_NE(dev("head.1").find("led." + element(4) + "=1\n"), std::string::npos);
    EXPECT_EQ(TALVEnclosureDiskLedSetHostAll(2), 0);
    for (int slot = 1; slot <= 10; ++slot) {
        EXPECT_NE(dev("head.1").find("led." + element(slot) + "=2\n"), std::string::npos) << slot;
    }
    EXPECT_EQ(dev("unitA.1").find("led."), std::string::npos) << "only the head's bays";
}

TEST_F(HeadLedTest, HeadOnHostAdaptersTakesTheDiskDriverPath) {
    build(talvtest::load_example("faults/u15-single-upstream.json"));
    EXPECT_EQ(TALVEnclosureDiskLedSetHostSingle(2, 1), 0);
    EXPECT_NE(disk("head slot 2").find("ioctl=0x1293 1\n"), std::string::npos);
    EXPECT_EQ(TALVEnclosureDiskLedSetHostAll(2), 0);
    for (const char *slot : {"head slot 1", "head slot 24"}) {
        EXPECT_NE(disk(slot).find("ioctl=0x1293 2\n"), std::string::npos) << slot;
    }
    EXPECT_EQ(dev("unitA.1").find("led."), std::string::npos);
}

TEST_F(HeadLedTest, FailuresOfTheHeadsLeds) {
    talvsim::Topology t = talvtest::load_example("faults/u01-single-link-head.json");
    talvsim::Override &o = t.add_override();
    o.expander = "head";
    o.ses["fail.TALVSESDiskLedSet"] = "1";
    build(t);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TALVEnclosureDiskLedSetHostSingle(4, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TALVEnclosureDiskLedSetHostSingle() failed.");
    EXPECT_EQ(TALVEnclosureDiskLedSetHostAll(1), -1);
    char line[64];
    snprintf(line, sizeof line, "TALVEnclosureDiskLedSetAll() failed. unique:%llx",
             static_cast<unsigned long long>(built_.addresses.at("head.1")));
    EXPECT_TRUE(log_contains(line)) << log_text();

    talvsim::Override &f = t.add_override();
    f.faults["fail.TALVSESExpanderEnum"] = "1";
    build(t);
    clear_log();
    EXPECT_EQ(TALVEnclosureDiskLedSetHostAll(1), -1);
    EXPECT_EQ(TALVEnclosureDiskLedSetHostSingle(1, 1), -1);
    EXPECT_TRUE(log_contains("TALVEnclosureListEnum() failed."));
}

TEST_F(HeadLedTest, WithoutAHeadUnitNothingIsTouched) {
    // Units cabled to an adapter the catalogue does not know: no head unit record.
    talvsim::Topology t;
    t.appliance.hw_version = "U07";
    t.add_host("hba0", "XX-ADAPTER-9");
    t.add_enclosure("unit1", 3).disk(1);
    t.cable("hba0 phys 0-3", "unit1 port 1");
    build(t);
    EXPECT_EQ(TALVEnclosureDiskLedSetHostAll(2), 0);
    EXPECT_EQ(TALVEnclosureDiskLedSetHostSingle(1, 2), 0);
    EXPECT_EQ(dev("unit1.1").find("led."), std::string::npos);
}

}  // namespace
