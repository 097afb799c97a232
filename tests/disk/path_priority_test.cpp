// Native multipath paths: the controller role of their host and their priority.
#include <string>
#include <vector>

#include "../discovery/log_match.h"
#include "disk/path_priority.h"
#include "disk_fixture.h"
#include "oom.h"

namespace {

using discoverytest::has_line;
using disktest::DiskTest;

// Checks the priority of native multipath paths, first as plain arithmetic on layers, slot code,
// slot count and role, then through the public calls on simulated appliances. By the values
// expected here, a score starts at 200, loses 10 for each expander layer, and loses 1 more when
// role 1 meets the upper half of the slots or role 2 the lower half. The public call gives that
// score for a native path, 0 where a priority does not apply or the score is negative, and -1 on
// failure.
TEST(PathPriorityScore, WorkedValues) {
    // Slot codes are slot + 6; a 12-slot unit has its lower half in slots 1 to 6.
    struct Case {
        const char *what;
        int layers, slot, slots, role, want;
    } cases[] = {
        {"slot 3, one expander, primary", 1, 3, 12, 1, 190},
        {"slot 3, one expander, secondary", 1, 3, 12, 2, 189},
        {"slot 9, one expander, primary", 1, 9, 12, 1, 189},
        {"slot 9, one expander, secondary", 1, 9, 12, 2, 190},
        {"slot 3, two expanders, primary", 2, 3, 12, 1, 180},
        {"slot 3, two expanders, secondary", 2, 3, 12, 2, 179},
        {"slot 9, two expanders, primary", 2, 9, 12, 1, 179},
        {"slot 9, two expanders, secondary", 2, 9, 12, 2, 180},
        {"slot equal to half is lower, primary", 1, 6, 12, 1, 190},
        {"slot equal to half is lower, secondary", 1, 6, 12, 2, 189},
        {"first slot of the upper half", 1, 7, 12, 1, 189},
        {"odd slot count rounds the half down", 1, 7, 15, 1, 190},
        {"odd slot count, upper half", 1, 8, 15, 1, 189},
        {"20 layers, lower half", 20, 3, 12, 1, 0},
        {"20 layers, upper half", 20, 9, 12, 1, -1},
        {"21 layers", 21, 3, 12, 1, -10},
        {"21 layers, upper half", 21, 9, 12, 1, -11},
        {"no role decreases nothing", 1, 9, 12, 0, 190},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The helper gets the slot code, not the slot, so the 6 has to come off before the
        // comparison with half the slot count. Slot 7 of 15: half is 7, the slot is in the lower
        // half, role 1 loses nothing, 200 - 10 = 190; slot 8 gives 189. Negative scores come back
        // as they are: 21 layers give 200 - 210 = -10.
        EXPECT_EQ(talv::disk::path_priority(c.layers, c.slot + 6, c.slots, c.role), c.want);
    }
}

class PathPriority : public DiskTest {
protected:
    // Multipath U08: both adapters (host 1, host 2) cabled to unit A (model 2, 12 slots), unit B
    // behind it; every unit disk is seen over both hosts as native paths.
    static talvsim::Topology multipath() {
        talvsim::Topology t = talvtest::load_example("u08-multipath.json");
        for (auto &e : t.enclosures) {
            if (e.name == "unitB") {
                // Unit B keeps one disk on each side of the half, so the score for two layers is
                // seen with and without the role's deduction: 180 for slot 3, 179 for slot 9.
                e.disks.clear();
                e.disk(3).disk(9);
            }
        }
        return t;
    }
    // The native block names of one disk, one for each host that sees it. A label the built
    // topology does not hold makes at() throw.
    std::vector<std::string> paths(const std::string &label) const { return built_.disks.at(label); }
};

TEST_F(PathPriority, EveryPathOfTheExampleAppliance) {
    build(multipath());
    struct Case {
        const char *label;
        int want;  // every adapter of the catalogue carries the primary role
    } cases[] = {
        {"unitA slot 3", 190},  {"unitA slot 6", 190}, {"unitA slot 7", 189}, {"unitA slot 9", 189},
        {"unitA slot 12", 189}, {"unitB slot 3", 180}, {"unitB slot 9", 179},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> p = paths(c.label);
        // One path for each adapter. Both adapters have role 1, so both paths of a disk get the
        // same priority and only the slot and the layer count tell the cases apart.
        ASSERT_EQ(p.size(), 2u);
        for (const std::string &native : p) {
            SCOPED_TRACE(native);
            ASSERT_EQ(native.rfind("nSas", 0), 0u);
            EXPECT_EQ(TALVHostPortPriorityGetByNativeDisk(native.c_str()), 1);
            EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(native.c_str()), c.want);
            EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(("/dev/" + native).c_str()), c.want);
        }
    }
}

TEST_F(PathPriority, NativePathsBehindBothControllers) {
    // A two-controller unit: controller A on host 1, controller B on host 2.
    talvsim::Topology t;
    t.appliance.hw_version = "U08";
    t.appliance.multipath = true;
    t.appliance.multipathd = true;
    t.add_host("hba1", "TALVK16-12i4e").host_no = 1;
    t.add_host("hba2", "TALVK16-12i4e").host_no = 2;
    t.add_enclosure("head", 8).disk(1);
    t.add_enclosure("unitA", 2).disk(2).disk(11).controllers = 2;
    t.cable("hba1 port 1", "unitA.A port 1").cable("hba2 port 1", "unitA.B port 1");
    build(t);
    for (const auto &[label, want] :
         std::vector<std::pair<std::string, int>>{{"unitA slot 2", 190}, {"unitA slot 11", 189}}) {
        SCOPED_TRACE(label);
        std::vector<std::string> p = paths(label);
        ASSERT_EQ(p.size(), 2u);
        for (const std::string &native : p) EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(native.c_str()), want);
        char h0[32], h1[32], x0[32], x1[32];
        ASSERT_EQ(TALVEncHostAndExpanderNameGetByDiskName(p[0].c_str(), h0, sizeof h0, x0, sizeof x0), 0);
        ASSERT_EQ(TALVEncHostAndExpanderNameGetByDiskName(p[1].c_str(), h1, sizeof h1, x1, sizeof x1), 0);
        EXPECT_STREQ(h0, "host1");
        EXPECT_STREQ(h1, "host2");
    }
    // The head's disk is no native path.
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(disk("head slot 1").c_str()), 0);
}

TEST_F(PathPriority, NotApplicableGivesZero) {
    build(multipath());
    const std::string native = paths("unitA slot 3").front();
    clear_log();
    struct Case {
        std::string what;
        std::string name;
    } cases[] = {
        {"no native path", "sas1"},
        {"partition of a native path", native + "p1"},
        {"a p anywhere", "/dev/pnSas3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All of these names end in a silent 0, which keeps a name without a priority apart from a
        // failure, where the result is -1.
        EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(c.name.c_str()), 0);
    }
    EXPECT_EQ(log_text(), "");

    // The last error is reset before each call, so that a bad parameter code can only come from
    // the call under test. On null the two calls differ: the priority gives -1, the role lookup
    // gives the same 0 as for a name it does not apply to, and the error code tells the two apart.
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVHostPortPriorityGetByNativeDisk(nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // The role lookup says why it does not apply.
    clear_log();
    EXPECT_EQ(TALVHostPortPriorityGetByNativeDisk("sas1"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_port_priority_get_by_native_diskid",
                         "TALVHostPortPriorityGetByNativeDisk is for multipath model and native disk only"))
        << log_text();
}

TEST_F(PathPriority, WithoutMultipathSupportBothGiveZero) {
    talvsim::Topology t = multipath();
    // Multipath support goes off while native_paths keeps the nSas names, so the zeros below come
    // from the missing support and not from the form of the name.
    t.appliance.multipath = false;
    t.appliance.native_paths = true;
    build(t);
    const std::string native = paths("unitA slot 3").front();
    ASSERT_EQ(native.rfind("nSas", 0), 0u);
    clear_log();
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(native.c_str()), 0);
    EXPECT_EQ(log_text(), "");
    // No clearing is needed before this call: the priority call has just been shown to leave the
    // log empty, so the line below comes from the role lookup.
    EXPECT_EQ(TALVHostPortPriorityGetByNativeDisk(native.c_str()), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_port_priority_get_by_native_diskid",
                         "TALVHostPortPriorityGetByNativeDisk is for multipath model and native disk only"))
        << log_text();
}

TEST_F(PathPriority, Failures) {
    talvsim::Topology t = multipath();
    build(t);
    const std::string unit = "enclosure_multipath_disk_path_priority_get";

    clear_log();
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet("nSas999"), -1);
    EXPECT_TRUE(has_line(log_text(), unit, "failed to find realpath of /sys/block/nSas999")) << log_text();
    EXPECT_TRUE(has_line(log_text(), unit, "Failed to get number of expander layer of nSas999")) << log_text();

    // A native name on a disk that hangs on a host port: no expander, no expansion unit.
    const std::string head = disk("head slot 1");
    make_link(head, "/sys/block/nSas90");
    clear_log();
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet("nSas90"), -1);
    EXPECT_TRUE(has_line(log_text(), unit, "Failed to TALVEnclosureModelIdFromExpanderIDGet 0 ")) << log_text();

    // The expander's SMP table cannot be read.
    const std::string native = paths("unitA slot 3").front();
    char host[32], exp[32];
    ASSERT_EQ(TALVEncHostAndExpanderNameGetByDiskName(native.c_str(), host, sizeof host, exp, sizeof exp), 0);
    write_file("/dev/bsg/" + std::string(exp),
               read_file("/dev/bsg/" + std::string(exp)) + "fail.TALVSMPExpanderPhyEnum=1\n");
    clear_log();
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(native.c_str()), -1);
    EXPECT_TRUE(log_contains(unit + ":")) << log_text();
    EXPECT_NE(log_text().find("TALVSMPExpanderPhyEnum() failed. ExpanderAddress:"), std::string::npos) << log_text();

    // The expander's SAS address cannot be read.
    talvtest::remove_tree(path("/sys/class/sas_device/" + std::string(exp) + "/sas_address"));
    clear_log();
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(native.c_str()), -1);
    EXPECT_TRUE(
        has_line(log_text(), unit, "TALVEnclosureSASAddressGet() failed. expandername:" + std::string(exp) + " "))
        << log_text();
}

TEST_F(PathPriority, AHostWithoutCatalogueRecordFailsThePriority) {
    // Unit A's second path runs over an adapter the catalogue does not know.
    talvsim::Topology t = multipath();
    // Only the second adapter changes, and cable 1 is made to start at its port 2. The first path
    // of the same disk keeps its 190, which shows that a failure on one path does not spread to
    // the other.
    t.hosts[1].board = "FOREIGN-8e";
    t.hosts[1].firmware = "01.00.00.00";
    t.cables[1].from = "hba2 port 2";
    build(t);
    std::vector<std::string> p = paths("unitA slot 3");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(p[0].c_str()), 190);
    clear_log();
    EXPECT_EQ(TALVHostPortPriorityGetByNativeDisk(p[1].c_str()), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_port_priority_get_by_native_diskid", "Failed to get model spec: host2"))
        << log_text();
    clear_log();
    // The role lookup answers 0 for the unknown adapter, and the score helper would take role 0 as
    // costing nothing. The priority call has to report -1 here instead of a score of 190.
    EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(p[1].c_str()), -1);
    EXPECT_TRUE(has_line(log_text(), "enclosure_multipath_disk_path_priority_get", "Failed to HBA priority of " + p[1]))
        << log_text();
}

TEST_F(PathPriority, LongChainsEndAtZero) {
    // One path through 20 and one through 21 expanders.
    talvsim::Topology t;
    t.appliance.hw_version = "U08";
    t.appliance.multipath = true;
    t.appliance.multipathd = true;
    // The limit lies above the 22 enclosures of this topology, the head and 21 chained units.
    t.appliance.enclosure_max = 32;
    t.add_host("hba1", "TALVK16-12i4e").host_no = 1;
    t.add_enclosure("head", 8);
    std::string previous;
    for (int i = 1; i <= 21; ++i) {
        std::string name = "unit" + std::to_string(i);
        talvsim::Enclosure &e = t.add_enclosure(name, 2);
        // Only the last two units get disks, because the score crosses zero there: 20 layers give
        // 200 - 200 = 0 and 21 layers give -10.
        if (i >= 20) e.disk(3).disk(9);
        // The first unit hangs on the adapter and each later one on port 3 of the unit before it,
        // so unit N is reached through N expanders.
        t.cable(previous.empty() ? "hba1 port 1" : previous + " port 3", name + " port 1");
        previous = name;
    }
    build(t);
    struct Case {
        const char *label;
        bool logged;
    } cases[] = {
        {"unit20 slot 3", false},  // 200 - 200
        {"unit20 slot 9", true},   // -1
        {"unit21 slot 3", true},
        {"unit21 slot 9", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string native = paths(c.label).front();
        clear_log();
        // Every case returns 0, but only a score below zero is logged: unit20 slot 3 lands on 0
        // exactly and stays silent, while the others come to -1, -10 and -11 before they are
        // raised to 0.
        EXPECT_EQ(TALVEnclosureMultipathDiskPathPriorityGet(native.c_str()), 0);
        EXPECT_EQ(has_line(log_text(), "enclosure_multipath_disk_path_priority_get",
                           native + "'s priority is decreased to negative number"),
                  c.logged)
            << log_text();
    }
}

TEST_F(PathPriority, OutOfMemoryIsAFailure) {
    build(multipath());
    // Slot 9 makes a completed run return 200 - 10 - 1 = 189, a value that needs the layers, the
    // slot and the role. A run that lacks memory must give -1, not a score with one of the parts
    // left out.
    const std::string native = paths("unitA slot 9").front();
    warm_logger();
    talvtest::run_out_of_memory({
        .call = [&] { return TALVEnclosureMultipathDiskPathPriorityGet(native.c_str()); },
        .failed = [](long, int rc) { EXPECT_EQ(rc, -1); },
        .succeeded = [](int rc) { EXPECT_EQ(rc, 189); },
        .success = 189,
    });
}

}  // namespace
