// The built tree as the system's readers reach it: every read of the sysfs contract resolves as
// the kernel's own tree would, and the device files answer through the platform stand-ins.
#include "sim_fixture.h"

#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvsas.h"
#include "talvses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

using simtest::hex16;

class SimTree : public simtest::SimTest {};

// The U15 appliance: hba1..3 carry the 24 bays, hba4 (host 6) the chain unitA -> unitB -> unitC.
TEST_F(SimTree, ExpanderHangsOffTheDeviceAboveIt) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    struct Case {
        const char *expander;
        std::string above;
    } cases[] = {
        {"unitA.1", "host6"},
        {"unitB.1", r.expanders.at("unitA.1").at(0)},
        {"unitC.1", r.expanders.at("unitB.1").at(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expander);
        ASSERT_EQ(r.expanders.at(c.expander).size(), 1u);
        // The class entry is a link, resolved before the ".." steps are taken. From
        // .../host6/port-6:0/expander-6:0/sas_expander/expander-6:0 the four steps pass
        // sas_expander, the expander and its port, and end at host6. For a chained expander they
        // end at the expander above it.
        std::string real = kreal("/sys/class/sas_expander/" + r.expanders.at(c.expander)[0] + "/../../../../");
        EXPECT_EQ(last(real), c.above);
    }
}

TEST_F(SimTree, DisksBelowAnExpanderOneMatchEachWithTheirAddress) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    talvsim::Topology t = talvsim::load_topology_file(simtest::example_path("faults/u15-single-upstream.json"));
    for (const char *unit : {"unitA", "unitB", "unitC"}) {
        SCOPED_TRACE(unit);
        std::set<std::string> want;
        for (const auto &[label, address] : r.addresses) {
            // rfind with position 0 tests for a prefix. "unitA slot " keeps the disks and leaves
            // out other labels of the unit, such as "unitA.1".
            if (label.rfind(std::string(unit) + " slot ", 0) == 0) want.insert(hex16(address) + "\n");
        }
        std::string x = r.expanders.at(std::string(unit) + ".1").at(0);
        std::vector<std::string> matches =
            kglob("/sys/class/sas_expander/" + x + "/device/port-*/end_device-*/target*/*/block:*");
        std::set<std::string> got;
        for (const std::string &m : matches) got.insert(read_file(m + "/device/sas_address"));
        // The count and the set are both needed: the set alone would hide a disk matched twice,
        // the count alone a wrong address.
        EXPECT_EQ(matches.size(), want.size());
        EXPECT_EQ(got, want);
        // An empty unit would pass the two checks above without showing anything.
        EXPECT_FALSE(want.empty());
    }
}

TEST_F(SimTree, DisksDirectlyOnHostAdapters) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    struct Case {
        const char *host;
        size_t disks;
    } cases[] = {{"hba1", 8}, {"hba2", 8}, {"hba3", 8}, {"hba4", 0}};
    // The three inner adapters add up to the 24 bays. hba4 has none although disks hang behind it,
    // because the pattern takes only end devices in the adapter's own ports and does not descend
    // through an expander.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        std::string h = r.hosts.at(c.host);
        EXPECT_EQ(kglob("/sys/class/sas_host/" + h + "/device/port-*/end_device-*/target*/*/block:*").size(), c.disks);
    }
}

// The phy below a disk, the expander above it and the host above a host disk.
TEST_F(SimTree, DiskReachesItsPhyExpanderAndHost) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    // hba_id is read only for disks on a host phy, so the rows with an expander leave it at 0.
    struct Case {
        const char *disk;
        int slot;
        const char *expander;  // nullptr for a disk on a host phy
        const char *host;
        int hba_id;
    } cases[] = {
        {"head slot 1", 1, nullptr, "hba2", 2},      {"head slot 17", 17, nullptr, "hba1", 1},
        {"head slot 24", 24, nullptr, "hba1", 1},    {"unitA slot 4", 4, "unitA.1", "hba4", 0},
        {"unitC slot 12", 12, "unitC.1", "hba4", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disk);
        std::string disk = r.disks.at(c.disk).at(0);
        // Three steps up from the SCSI device pass its target and end device and reach the port,
        // which links to its phys. A disk is attached by a single phy, so exactly one match is
        // expected.
        std::vector<std::string> phys = kglob("/sys/block/" + disk + "/device/../../../phy-*");
        ASSERT_EQ(phys.size(), 1u);
        // The phy's number follows the last colon, whether the name has two parts or three:
        // "phy-6:0:17" gives 17.
        int phy = std::stoi(phys[0].substr(phys[0].rfind(':') + 1));
        // Five steps up lead to the directory that holds the owner of the disk's port. For an
        // expander that is the port above it, with an expander-* entry; for a host adapter it is
        // the PCI device, with a host* entry. So one of the two patterns matches and the other
        // must stay empty.
        std::vector<std::string> xs = kglob("/sys/block/" + disk + "/device/../../../../../expander-*");
        std::vector<std::string> hosts = kglob("/sys/block/" + disk + "/device/../../../../../host*");
        if (c.expander == nullptr) {
            // In the phy mapping a disk slot is reported as its number plus 6, leaving the lower
            // codes to the ports: slot 17 is 23.
            EXPECT_EQ(TALVEnclosureHostControllerPhyMapping(c.hba_id, phy), c.slot + 6);
            // substr(4) drops "host" and leaves the number that phy names begin with.
            EXPECT_EQ(last(phys[0]).rfind("phy-" + r.hosts.at(c.host).substr(4) + ":", 0), 0u);
            EXPECT_TRUE(xs.empty());
            ASSERT_EQ(hosts.size(), 1u);
            EXPECT_EQ(last(hosts[0]), r.hosts.at(c.host));
        } else {
            std::string x = r.expanders.at(c.expander).at(0);
            EXPECT_EQ(TALVEnclosureExpanderPhyMapping(6, phy), c.slot + 6);
            // "expander-6:1" loses its 9 leading characters, which gives the prefix "phy-6:1:".
            // The closing colon keeps it from matching a phy of expander 6:10.
            EXPECT_EQ(last(phys[0]).rfind("phy-" + x.substr(9) + ":", 0), 0u);
            ASSERT_EQ(xs.size(), 1u);
            EXPECT_EQ(last(xs[0]), x);
            EXPECT_TRUE(hosts.empty());
        }
    }
}

TEST_F(SimTree, HostPhyLeadsToTheCabledExpanderAddress) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    std::string h = r.hosts.at("hba4");
    // The phys mapped to port 1 carry the cable to unitA and must each lead to its expander. The
    // others belong to a port without a cable, so the path breaks off and the pattern finds
    // nothing.
    for (int phy = 0; phy < 8; ++phy) {
        SCOPED_TRACE(phy);
        std::vector<std::string> m = kglob("/sys/class/sas_host/" + h + "/device/phy-*:" + std::to_string(phy) +
                                           "/port/expander-*/sas_device/expander-*/sas_address");
        if (TALVEnclosureHostControllerPhyMapping(4, phy) == 1) {
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(read_file(m[0]), hex16(r.addresses.at("unitA.1")) + "\n");
        } else {
            EXPECT_TRUE(m.empty());
        }
    }
}

TEST_F(SimTree, HostAdapterAttributesInKernelFormat) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    // The expected texts are literals and not taken from the build result, so they also pin the
    // values of the example itself. Each includes the newline that ends a sysfs attribute.
    struct Case {
        const char *host;
        const char *board;
        const char *address;
    } cases[] = {
        {"hba1", "SAS9300-8i_1\n", "0x500605b000a10000\n"},
        {"hba4", "SAS9300-8e_0\n", "0x500605b000a40000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        std::string h = r.hosts.at(c.host);
        EXPECT_EQ(read_file("/sys/class/sas_host/" + h + "/device/scsi_host/" + h + "/host_sas_address"), c.address);
        EXPECT_EQ(read_file("/sys/class/scsi_host/" + h + "/board_name"), c.board);
        EXPECT_EQ(read_file("/sys/class/scsi_host/" + h + "/version_fw"), "12.00.00.00\n");
    }
}

TEST_F(SimTree, HostPciPlacementAndExtensionPorts) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    std::string ports = read_file("/etc.defaults/extensionPorts");
    struct Case {
        const char *host;
        const char *root_child;
        bool extension;
    } cases[] = {{"hba4", "0000:00:1c.0", true}, {"hba1", "0000:00:01.0", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        std::string real = kreal("/sys/class/sas_host/" + r.hosts.at(c.host));
        ASSERT_EQ(real.rfind("/sys/devices/pci", 0), 0u);
        // "/sys/devices/pci" is 16 characters long. What remains starts like
        // "0000:00/0000:00:1c.0/...", with slashes at 7 and 20, so the next check cuts out the 12
        // characters from 8 on: the device directly below the root bus.
        std::string rest = real.substr(16);
        size_t a = rest.find('/');
        size_t b = rest.find('/', a + 1);
        EXPECT_EQ(rest.substr(a + 1, b - a - 1), c.root_child);
        // The file is searched as plain text for the PCI address. The row with hba1 matters as
        // much as the other: an inner adapter must not be listed as an extension port.
        EXPECT_EQ(ports.find(c.root_child) != std::string::npos, c.extension);
    }
}

TEST_F(SimTree, DiskPathNamesTheExpandersBetweenAndTheHost) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    // Listed from the host downwards. The vectors are compared in order, so the path has to pass
    // the units in the order in which they are chained.
    std::vector<std::string> want = {r.expanders.at("unitA.1")[0], r.expanders.at("unitB.1")[0],
                                     r.expanders.at("unitC.1")[0]};
    std::vector<std::string> xs, hosts;
    // Matching on part of a name works because the resolved path of a disk runs through the device
    // directories themselves and not through class directories such as sas_expander or scsi_host,
    // which would be counted too.
    for (const std::string &c : components(kreal("/sys/block/" + r.disks.at("unitC slot 1")[0]))) {
        if (c.find("expander") != std::string::npos) xs.push_back(c);
        if (c.find("host") != std::string::npos) hosts.push_back(c);
    }
    EXPECT_EQ(xs, want);
    EXPECT_EQ(hosts, std::vector<std::string>{r.hosts.at("hba4")});
}

TEST_F(SimTree, EndDeviceOfADiskGivesItsProtocol) {
    // One disk of each protocol in the same unit. The first is added without a protocol and is
    // expected to read as "ssp"; the second names "sata" explicitly.
    talvsim::Topology t;
    t.appliance.hw_version = "U07";
    t.add_host("hba0", "SAS9200-8e");
    t.add_enclosure("head", 7);
    talvsim::Enclosure &u = t.add_enclosure("unit", 3);
    u.disk(1);
    talvsim::Disk sata;
    sata.slot = 2;
    sata.protocol = "sata";
    u.disks.push_back(sata);
    t.cable("hba0 phys 0-7", "head phys 0-7").cable("head port 1", "unit port 1");
    talvsim::BuildResult r = build(t);
    struct Case {
        const char *disk;
        const char *protocol;
    } cases[] = {{"unit slot 1", "ssp\n"}, {"unit slot 2", "sata\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disk);
        std::string real = kreal("/sys/block/" + r.disks.at(c.disk).at(0) + "/device");
        // Everything from "/target" on is cut, so that the last component is the end device. If
        // there were no such part, the whole path would be kept and the next check would fail on
        // its last name.
        std::string end = last(real.substr(0, real.find("/target")));
        EXPECT_EQ(end.rfind("end_device-", 0), 0u);
        EXPECT_EQ(read_file("/sys/class/sas_device/" + end + "/target_port_protocols"), c.protocol);
    }
}

TEST_F(SimTree, NativePathsHaveOneHolder) {
    talvsim::BuildResult r = build_example("u08-multipath.json");
    size_t checked = 0;
    for (const auto &[label, paths] : r.disks) {
        SCOPED_TRACE(label);
        // Disks of the head are reached by one path and have no holder. They are skipped before
        // the lookup in r.holders, which would throw for them.
        if (label.rfind("head ", 0) == 0) {
            ASSERT_EQ(paths.size(), 1u);
            EXPECT_EQ(paths[0].rfind("sas", 0), 0u);
            continue;
        }
        ASSERT_EQ(paths.size(), 2u);  // one per host adapter
        std::string holder = r.holders.at(label);
        for (const std::string &p : paths) {
            EXPECT_EQ(p.rfind("nSas", 0), 0u);
            // Both directions are checked: here every path names the holder and nothing else, and
            // below the holder's slaves are exactly these paths.
            EXPECT_EQ(entries(path("/sys/block/" + p + "/holders")), std::vector<std::string>{holder});
            // The two links start in different directories, so they are compared by the place they
            // resolve to and not by their text.
            EXPECT_EQ(kreal("/sys/block/" + p + "/holders/" + holder), kreal("/sys/block/" + holder));
        }
        // entries() sorts by text, which puts "nSas10" before "nSas9". The paths have to be sorted
        // the same way before the two lists can be compared.
        std::vector<std::string> sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(entries(path("/sys/block/" + holder + "/slaves")), sorted);
        ++checked;
    }
    // Guards against a loop that skipped everything: 16 disks with two paths are expected in the
    // units outside the head.
    EXPECT_EQ(checked, 12u + 4u);
}

TEST_F(SimTree, MultipathExpanderSeenOverTwoHostsWithOneAddress) {
    talvsim::BuildResult r = build_example("u08-multipath.json");
    for (const char *x : {"unitA.1", "unitB.1"}) {
        SCOPED_TRACE(x);
        const std::vector<std::string> &names = r.expanders.at(x);
        ASSERT_EQ(names.size(), 2u);
        // The same expander is seen once through each host adapter. The kernel names must differ
        // while the address, read under both names below, stays the same.
        EXPECT_NE(names[0], names[1]);
        for (const std::string &n : names) {
            EXPECT_EQ(read_file("/sys/class/sas_device/" + n + "/sas_address"), hex16(r.addresses.at(x)) + "\n");
        }
    }
}

// SMP tables are addressed by SAS address: one link per expander address, to the table of the
// first of its kernel names.
TEST_F(SimTree, SmpTablesHaveOneAddressLinkEach) {
    for (const char *example : {"faults/u15-single-upstream.json", "u08-multipath.json"}) {
        SCOPED_TRACE(example);
        talvsim::BuildResult r = build(talvsim::load_topology_file(simtest::example_path(example)), true);
        for (const auto &[label, names] : r.expanders) {
            SCOPED_TRACE(label);
            ASSERT_FALSE(names.empty());
            // First in the order of the text, not of the numbers: "expander-10:0" would come
            // before "expander-6:0".
            std::string first = *std::min_element(names.begin(), names.end());
            // readlink does not end its result with a zero. The cleared buffer and the size
            // reduced by one leave one in place.
            char target[256] = {};
            std::string link = path("/dev/bsg/by-address/" + hex16(r.addresses.at(label)));
            ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
            // Relative to by-address, so one step up leads to /dev/bsg, where the table itself
            // stands.
            EXPECT_EQ(std::string(target), "../" + first);
        }
    }
}

// Every link is relative and stays inside the root; no link dangles.
TEST_F(SimTree, LinksAreRelativeAndResolveInsideTheRoot) {
    for (const std::string &name : simtest::example_names()) {
        SCOPED_TRACE(name);
        // Removed before each build so that links of the previous example are neither followed nor
        // counted.
        talvtest::remove_tree(root() + "/sys");
        build(talvsim::load_topology_file(simtest::example_path(name)), true);
        size_t links = 0, bad = 0;
        // A list of directories still to read takes the place of recursion. Links are examined but
        // not entered, since sysfs links lead back to their parents and would never let the walk
        // end.
        std::vector<std::string> todo = {root() + "/sys"};
        while (!todo.empty()) {
            std::string dir = todo.back();
            todo.pop_back();
            for (const std::string &e : entries(dir)) {
                std::string p = dir + "/" + e;
                struct stat st;
                ASSERT_EQ(lstat(p.c_str(), &st), 0);
                if (S_ISDIR(st.st_mode)) {
                    todo.push_back(p);
                } else if (S_ISLNK(st.st_mode)) {
                    ++links;
                    char target[PATH_MAX];
                    ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
                    ASSERT_GT(n, 0);
                    // readlink leaves the text open; the size passed above keeps this last byte
                    // free.
                    target[n] = '\0';
                    char real[PATH_MAX];
                    // A link passes when its text is relative, it resolves, and the place it
                    // resolves to is below the root. The slash after root() keeps a sibling such
                    // as "r10" from passing for "r1". The comparison is by text, so root() must
                    // itself be free of links.
                    bool ok = target[0] != '/' && ::realpath(p.c_str(), real) != nullptr &&
                              std::string(real).rfind(root() + "/", 0) == 0;
                    // bad is raised for every failing link, but only the first four are printed,
                    // which keeps a tree broken throughout readable.
                    if (!ok && ++bad < 5) ADD_FAILURE() << p << " -> " << target;
                }
            }
        }
        // Shows that the walk really went through a tree; an empty one would have no bad links
        // either.
        EXPECT_GT(links, 100u);
        EXPECT_EQ(bad, 0u);
    }
}

TEST_F(SimTree, AttributeTextsInKernelFormats) {
    build_example("faults/u15-single-upstream.json");
    // regex_match has to cover the whole text, so every format includes the closing newline and a
    // missing or doubled one fails. The product name shows padding: "U06" and 13 blanks fill the
    // 16 characters of the SCSI product field. The types allowed in the last row are 0 for a disk
    // and 13 for an enclosure.
    struct Case {
        const char *pattern;
        const char *format;
    } cases[] = {
        {"/sys/class/sas_device/*/sas_address", "0x[0-9a-f]{16}\n"},
        {"/sys/class/sas_phy/*/sas_address", "0x[0-9a-f]{16}\n"},
        {"/sys/class/scsi_host/*/host_sas_address", "0x[0-9a-f]{16}\n"},
        {"/sys/bus/scsi/devices/*:*/sas_address", "0x[0-9a-f]{16}\n"},
        {"/sys/class/sas_device/*/phy_identifier", "[0-9]+\n"},
        {"/sys/class/sas_phy/*/phy_identifier", "[0-9]+\n"},
        {"/sys/class/sas_device/*/bay_identifier", "[0-9]+\n"},
        {"/sys/class/sas_device/*/enclosure_identifier", "0x[0-9a-f]+\n"},
        {"/sys/class/sas_port/*/num_phys", "[1-9][0-9]*\n"},
        {"/sys/class/sas_device/expander-*/device_type", "edge expander\n"},
        {"/sys/class/sas_device/end_device-*/device_type", "end device\n"},
        {"/sys/class/sas_device/end_device-*/target_port_protocols", "(ssp|sata|stp)\n"},
        {"/sys/class/sas_expander/*/vendor_id", "Talvoryn\n"},
        {"/sys/class/sas_expander/*/product_id", "U06 {13}\n"},
        {"/sys/class/sas_expander/*/product_rev", "[0-9a-f]{4}\n"},
        {"/sys/class/scsi_host/*/version_fw", "[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\n"},
        {"/sys/bus/scsi/devices/*:*/type", "(0|13)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> files = kglob(c.pattern);
        // A pattern without files would otherwise pass unnoticed.
        EXPECT_FALSE(files.empty());
        std::regex re(c.format);
        for (const std::string &f : files) EXPECT_TRUE(std::regex_match(read_file(f), re)) << f << ": " << read_file(f);
    }
}

// The vendor and product texts, trailing blanks stripped and joined by "-", are the catalogue's
// expander names, for every model the builder knows expanders of.
TEST_F(SimTree, ExpanderTextsFormTheCatalogueName) {
    // Model 14 appears three times because it has three expanders with a catalogue entry each.
    // Every row builds the whole unit and looks for its own name in it.
    struct Case {
        int model;
        int expander_id;
    } cases[] = {{1, 1},  {2, 2},   {3, 3},   {5, 5},   {6, 6},   {7, 7},   {9, 8},
                 {10, 9}, {11, 10}, {14, 11}, {14, 12}, {14, 13}, {25, 21}, {26, 22}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        talvtest::remove_tree(root() + "/sys");
        talvsim::Topology t;
        // Raised to 16 phys because model 14 uses twelve of them: 0-3, 4-7 and 8-11, one group of
        // four for each of its expanders. The other models need the first group alone.
        t.add_host("hba0", "SAS9200-8e").phys = 16;
        t.add_enclosure("unit", c.model);
        t.cable("hba0 phys 0-3", c.model == 14 ? "unit.1 phys 20-23" : "unit phys 0-3");
        if (c.model == 14) t.cable("hba0 phys 4-7", "unit.2 phys 20-23").cable("hba0 phys 8-11", "unit.3 phys 20-23");
        talvsim::BuildResult r = build(t, true);
        EXPECT_EQ(r.expanders.size(), c.model == 14 ? 3u : 1u);
        EXPECT_EQ(TALVEnclosureModelIdFromExpanderIDGet(c.expander_id), c.model);
        EXPANDER_SPEC *spec = nullptr;
        ASSERT_EQ(TALVEnclosureExpanderSpecGet(c.expander_id, &spec), 0);
        // Copied into a string, as the spec it comes from is freed on the next line.
        std::string want = spec->modelName;
        TALVEnclosureExpanderSpecFree(spec);
        bool found = false;
        for (const auto &[label, names] : r.expanders) {
            std::string dir = "/sys/class/sas_expander/" + names.at(0) + "/";
            // Strips the newline of the attribute along with the padding, so that "U06", 13 blanks
            // and a newline come out as "U06". Blanks inside a text are kept.
            auto trim = [](std::string s) {
                while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
                return s;
            };
            // One match among the unit's expanders is enough, because for model 14 the other two
            // carry different names.
            found = found || trim(read_file(dir + "vendor_id")) + "-" + trim(read_file(dir + "product_id")) == want;
        }
        EXPECT_TRUE(found) << want;
    }
}

TEST_F(SimTree, EnclosureServicesTargetsAnswerThroughTheStandIn) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    PTLIBC_SZLIST list = TLIBCSzListAlloc(8);
    ASSERT_EQ(TALVSESExpanderEnum(&list), 0);
    std::set<std::string> listed;
    // The names are copied into the set, so the list can be freed before the comparison.
    for (int i = 0; i < list->nItem; ++i) listed.insert(TLIBCSzListGet(list, i));
    TLIBCSzListFree(list);
    std::set<std::string> want;
    // All kernel names go in, not just the first of each expander, as the enumeration lists what
    // the system sees.
    for (const auto &[label, names] : r.expanders) want.insert(names.begin(), names.end());
    EXPECT_EQ(listed, want);
    for (const auto &[label, names] : r.expanders) {
        SCOPED_TRACE(label);
        char node[32];
        ASSERT_EQ(TALVSESExpanderDevNodeGet(names.at(0).c_str(), node, sizeof node), 0);
        EXPECT_EQ(node, r.ses_nodes.at(label).at(0));
        // The lookup returns a bare node name, while the calls below take a device path.
        std::string dev = "/dev/" + std::string(node);
        int location = 0, temperature = 0;
        EXPECT_EQ(TALVSESBoardLocGet(dev.c_str(), &location), 0);
        EXPECT_EQ(location, 1);
        EXPECT_EQ(TALVSESTempGet(dev.c_str(), &temperature), 0);
        int fans[8] = {0};
        // Four entries are asked for, fewer than the array holds, and the last of them is checked.
        EXPECT_EQ(TALVSESFanStatusGet(dev.c_str(), fans, 4), 0);
        EXPECT_EQ(fans[3], 1);
    }
}

TEST_F(SimTree, SmpPhyTablesListWhatEachPhyReaches) {
    talvsim::BuildResult r = build_example("faults/u15-single-upstream.json");
    TALV_SMP_PHY *phys = nullptr;
    ASSERT_EQ(TALVSMPExpanderPhyEnum(r.addresses.at("unitA.1"), &phys), 0);
    // The map holds pointers into the list, so the list is freed only after the loop that uses
    // them.
    std::map<int, const TALV_SMP_PHY *> by_id;
    for (const TALV_SMP_PHY *p = phys; p != nullptr; p = p->next) by_id[p->phyId] = p;
    for (int phy = 0; phy < 28; ++phy) {
        SCOPED_TRACE(phy);
        // Must stop the test: by_id[phy] would insert a null pointer for a missing phy, and the
        // checks below would read through it.
        ASSERT_EQ(by_id.count(phy), 1u);
        const TALV_SMP_PHY *p = by_id[phy];
        // The mapping says what the phy is wired for, and the branches derive from it what must be
        // attached: a code up to 4 is a port and, from 7 on, a disk slot.
        int code = TALVEnclosureExpanderPhyMapping(6, phy);
        if (code == 1) {  // upstream port 1: the host adapter's phys 4..7
            EXPECT_EQ(p->attachedSasAddress, r.addresses.at("hba4"));
            // The cable joins the port's phys to the host's in order, so phy 0 faces host phy 4
            // and phy 3 faces host phy 7.
            EXPECT_EQ(p->attachedPhyId, phy + 4);
            EXPECT_EQ(p->attachedDeviceType, 1);
        } else if (code == 3 || code == 4) {  // downstream ports to unitB's upstream ports
            EXPECT_EQ(p->attachedSasAddress, r.addresses.at("unitB.1"));
            EXPECT_EQ(p->attachedDeviceType, 2);
            // The far end is looked up in the same model's mapping: downstream code 3 has to
            // arrive at upstream port 1 and code 4 at upstream port 2. Crossed cables would fail
            // here although the address above is right.
            EXPECT_EQ(TALVEnclosureExpanderPhyMapping(6, p->attachedPhyId), code - 2);
        } else if (code >= 7 && code - 6 <= 6) {  // unitA carries slots 1..6
            // Code 7 is slot 1 and code 12 is slot 6. From code 13 on the slots are empty and fall
            // to the last branch, along with ports that have no cable.
            EXPECT_EQ(p->attachedSasAddress, r.addresses.at("unitA slot " + std::to_string(code - 6)));
            EXPECT_EQ(p->attachedDeviceType, 1);
        } else {
            EXPECT_EQ(p->attachedSasAddress, 0u);
            EXPECT_EQ(p->attachedDeviceType, 0);
        }
    }
    TALVSMPExpanderPhyFree(phys);
}

TEST_F(SimTree, PerPhyHostAddressesInTheSmpTable) {
    talvsim::Topology t;
    t.appliance.hw_version = "U07";
    // With this set each phy of the adapter answers with an address of its own, the adapter's
    // address plus the phy's number, where hba4 in the test above shows one address on all of its
    // phys.
    t.add_host("hba0", "SAS9200-8e").per_phy_addresses = true;
    t.add_enclosure("head", 7);
    t.cable("hba0 phys 0-7", "head phys 0-7");
    talvsim::BuildResult r = build(t);
    TALV_SMP_PHY *phys = nullptr;
    ASSERT_EQ(TALVSMPExpanderPhyEnum(r.addresses.at("head.1"), &phys), 0);
    int seen = 0;
    for (const TALV_SMP_PHY *p = phys; p != nullptr; p = p->next) {
        // The host is cabled to phys 0-7 of the head; what its other phys reach is of no interest
        // here.
        if (p->phyId >= 8) continue;
        EXPECT_EQ(p->attachedSasAddress, r.addresses.at("hba0") + static_cast<unsigned>(p->phyId));
        EXPECT_EQ(p->attachedPhyId, p->phyId);
        ++seen;
    }
    TALVSMPExpanderPhyFree(phys);
    // Without the count a table that lacks these phys would pass.
    EXPECT_EQ(seen, 8);
    // The same address from the host's side: phy 3 has to show the base plus 3 in sysfs as well,
    // so that both views agree.
    EXPECT_EQ(read_file("/sys/class/sas_phy/phy-" + r.hosts.at("hba0").substr(4) + ":3/sas_address"),
              hex16(r.addresses.at("hba0") + 3) + "\n");
}

TEST_F(SimTree, ApplianceFilesAndCapabilities) {
    struct Case {
        const char *example;
        const char *version;
        int multipath;
        int daemon;
    } cases[] = {{"faults/u15-single-upstream.json", "U15\n", 0, 0}, {"u08-multipath.json", "U08\n", 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.example);
        build(talvsim::load_topology_file(simtest::example_path(c.example)), true);
        EXPECT_EQ(read_file("/proc/sys/kernel/talv_hw_version"), c.version);
        char buf[64];
        ASSERT_GT(TLIBCFileGetKeyValue("/etc.defaults/talvinfo.conf", "sas_enclosure_max", buf, sizeof buf, 0), 0);
        EXPECT_STREQ(buf, "8");
        // Both sides are reduced to true or false, because the call is only expected to return
        // something other than 0 for yes.
        EXPECT_EQ(TLIBCSupportMultipath() != 0, c.multipath != 0);
        EXPECT_EQ(TLIBCSupportDualhead(), 0);
        // The daemon counts as running in the multipath example alone, so the process check has to
        // follow the topology too.
        EXPECT_EQ(TLIBCIsProcAlive("/sbin/multipathd") != 0, c.daemon != 0);
    }
}

TEST_F(SimTree, SgVpdStandInAnswersTheModuleSerial) {
    talvsim::Topology t;
    t.appliance.hw_version = "U07";
    t.add_host("hba0", "SAS9200-8e");
    t.add_enclosure("head", 7);
    t.cable("hba0 phys 0-7", "head phys 0-7");
    // Has to be set before the build, which writes the value into the node's file. The override
    // names the enclosure, while the result lists its expander as "head.1".
    talvsim::Override &o = t.add_override();
    o.expander = "head";
    o.ses["vpd.sn"] = "MOD-0042";
    talvsim::BuildResult r = build(t);
    std::string dev = "/dev/" + r.ses_nodes.at("head.1").at(0);
    // The argument list has no count and ends at a null pointer. The cast matters: a bare 0 would
    // be passed as an int, which need not have the size of a pointer.
    FILE *f = TLIBCPopen("/usr/talv/sbin/sg_vpd", "r", "--page", "sn", dev.c_str(), static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    std::string out;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) out += line;
    EXPECT_EQ(TLIBCPclose(f), 0);
    // The newline in front makes sure that the text starts a line of its own.
    EXPECT_NE(out.find("\n  Unit serial number: MOD-0042\n"), std::string::npos) << out;
}

// The stand-in takes any enclosure-services node /dev/sgN, whatever the number, and nothing else.
TEST_F(SimTree, SgVpdStandInTakesAnySgNodeAndNothingElse) {
    build_example("faults/u15-single-upstream.json");
    // Written by hand so that the number does not depend on what the build assigns. The serial
    // number stands there twice, and the expected output carries the first.
    write_file("/dev/sg1687", "temperature=30\nvpd.sn=MOD-1687\nvpd.sn=SECOND\n");
    // The program is started by its host path, but the nodes in its arguments are kernel paths; it
    // finds them through the root passed in TALVSAS_ROOT.
    const std::string tool = path("/usr/talv/sbin/sg_vpd");
    struct Case {
        const char *desc;
        std::vector<std::string> args;
        int status;
        const char *out;  // a line of the output, or of its errors
    };
    // Two kinds of failure are told apart by the exit status: 15 for a well-formed node that
    // cannot be opened, 1 for arguments that are refused before anything is opened.
    const Case cases[] = {
        {"a four-digit node", {"--page", "sn", "/dev/sg1687"}, 0, "  Unit serial number: MOD-1687\n"},
        {"the page joined to its option", {"--page=sn", "/dev/sg1687"}, 0, "  Unit serial number: MOD-1687\n"},
        {"a node that is not there", {"--page", "sn", "/dev/sg4242"}, 15, "error opening file: /dev/sg4242"},
        {"no number", {"--page", "sn", "/dev/sg"}, 1, "not an enclosure-services device: /dev/sg\n"},
        {"not only digits", {"--page", "sn", "/dev/sg12a"}, 1, "not an enclosure-services device"},
        {"a path past the node", {"--page", "sn", "/dev/sg1/../../etc/passwd"}, 1, "not an enclosure-services device"},
        {"another device", {"--page", "sn", "/dev/bsg/expander-6:0"}, 1, "not an enclosure-services device"},
        {"another page", {"--page", "di", "/dev/sg1687"}, 1, "only the sn page is simulated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::ProgramResult r = talvtest::run_program(tool, c.args, {{"TALVSAS_ROOT", root()}});
        EXPECT_EQ(r.status, c.status) << r.err;
        // Output and errors are searched together, since a case expects its text in one or the
        // other.
        EXPECT_NE((r.out + r.err).find(c.out), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
