// A stock SCSI listing tool reads every example appliance like a real machine: each simulated disk
// path and each host adapter is listed with its SAS address.
#include "sim_fixture.h"

#include <unistd.h>

#include <set>
#include <sstream>

namespace {

using simtest::hex16;

const char *lsscsi_program() {
    for (const char *p : {"/usr/bin/lsscsi", "/bin/lsscsi", "/usr/sbin/lsscsi"}) {
        if (access(p, X_OK) == 0) return p;
    }
    return nullptr;
}

std::string run(const std::string &command) {
    FILE *f = popen(command.c_str(), "r");
    if (f == nullptr) return "";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
    EXPECT_EQ(pclose(f), 0) << command;
    return out;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

class SimLsscsi : public simtest::SimTest {};

TEST_F(SimLsscsi, ListsEveryDiskAndHostAdapterOfEveryExample) {
    const char *lsscsi = lsscsi_program();
    if (lsscsi == nullptr) GTEST_SKIP() << "lsscsi is not installed";
    for (const std::string &name : simtest::example_names()) {
        SCOPED_TRACE(name);
        talvtest::remove_tree(root() + "/sys");
        talvsim::BuildResult r = build(talvsim::load_topology_file(simtest::example_path(name)), true);
        std::string sys = "'" + root() + "/sys'";

        // Disks: one "disk" line per path, each with the address of the disk port it reaches.
        std::multiset<std::string> want_disks;
        for (const auto &[label, paths] : r.disks) {
            for (const std::string &p : paths)
                want_disks.insert(talvtest::slurp(path("/sys/block/" + p + "/device/sas_address")));
        }
        std::multiset<std::string> got_disks;
        size_t enclosures = 0;
        for (const std::string &l : lines(run(std::string(lsscsi) + " --sysfsroot=" + sys + " -t"))) {
            size_t at = l.find("sas:0x");
            if (l.find(" disk ") != std::string::npos && at != std::string::npos)
                got_disks.insert(l.substr(at + 4, 18) + "\n");
            if (l.find(" enclosu ") != std::string::npos) ++enclosures;
        }
        EXPECT_FALSE(want_disks.empty());
        EXPECT_EQ(got_disks, want_disks);
        // ... and each is the address the topology gave that disk (port A, or port B = A + 1).
        std::set<std::string> topology_addresses;
        for (const auto &[label, paths] : r.disks) {
            topology_addresses.insert(hex16(r.addresses.at(label)) + "\n");
            topology_addresses.insert(hex16(r.addresses.at(label) + 1) + "\n");
        }
        for (const std::string &a : got_disks) EXPECT_EQ(topology_addresses.count(a), 1u) << a;
        size_t ses = 0;
        for (const auto &[label, nodes] : r.ses_nodes) ses += nodes.size();
        EXPECT_EQ(enclosures, ses);

        // Host adapters: "[N] ... sas:0x..." with the adapter's address.
        std::set<std::string> want_hosts, got_hosts;
        for (const auto &[label, host] : r.hosts)
            want_hosts.insert("[" + host.substr(4) + "] " + hex16(r.addresses.at(label)));
        for (const std::string &l : lines(run(std::string(lsscsi) + " --sysfsroot=" + sys + " -H -t"))) {
            size_t close = l.find(']');
            size_t at = l.find("sas:0x");
            if (l.empty() || l[0] != '[' || close == std::string::npos || at == std::string::npos) continue;
            got_hosts.insert(l.substr(0, close + 1) + " " + l.substr(at + 4, 18));
        }
        EXPECT_EQ(got_hosts, want_hosts);
    }
}

}  // namespace

namespace {

// Both kernel layouts read alike: lsscsi's listings of the SCSI transport (-t -L), of the host
// adapters' phys (-H -t -L), of the logical unit names (-U) and of the kernel names (-k -g) agree
// with what talvsas and the build say of the same tree.
TEST_F(SimLsscsi, ReadsBothLayoutsAsTalvsasDoes) {
    const char *lsscsi = lsscsi_program();
    if (lsscsi == nullptr) GTEST_SKIP() << "lsscsi is not installed";
    // A head on host adapters with a chain, and a multipath appliance with native paths.
    for (const std::string name : {"u15-dual-link.json", "u08-multipath.json"}) {
        for (talvsim::Kernel kernel : {talvsim::Kernel::Legacy, talvsim::Kernel::Current}) {
            SCOPED_TRACE(name + (kernel == talvsim::Kernel::Legacy ? " legacy" : " current"));
            talvtest::remove_tree(root() + "/sys");
            talvsim::BuildResult r = build(talvsim::load_topology_file(simtest::example_path(name)), true, kernel);
            const std::string ls = std::string(lsscsi) + " --sysfsroot='" + root() + "/sys' ";

            // The disks talvsas places, by block device name.
            std::set<std::string> talvsas_disks;
            talvtest::ProgramResult all = run_talvsas({"disk", "all", "--no-headings", "-o", "DEVICE"});
            ASSERT_EQ(all.status, 0) << all.err;
            for (const std::string &l : lines(all.out))
                if (!l.empty()) talvsas_disks.insert(l.substr(0, l.find(' ')));

            // -k -g: every disk path by its kernel name and generic node; the placed disks among them.
            std::set<std::string> kernel_names;
            for (const std::string &l : lines(run(ls + "-k -g"))) {
                size_t dev = l.find("/dev/");
                if (l.find(" disk ") == std::string::npos || dev == std::string::npos) continue;
                kernel_names.insert(l.substr(dev + 5, l.find(' ', dev) - dev - 5));
                EXPECT_NE(l.find("/dev/sg"), std::string::npos) << l;
            }
            std::set<std::string> built;
            for (const auto &[label, paths] : r.disks) built.insert(paths.begin(), paths.end());
            EXPECT_EQ(kernel_names, built);
            // talvsas names a disk by its path, or by the multipath device standing on its paths.
            std::set<std::string> holders;
            for (const auto &[label, holder] : r.holders) holders.insert(holder);
            EXPECT_FALSE(talvsas_disks.empty());
            for (const std::string &d : talvsas_disks) EXPECT_EQ(kernel_names.count(d) + holders.count(d), 1u) << d;

            // -U: each logical unit's NAA name, the same as its wwid ("naa." and the name).
            size_t units = 0;
            for (const std::string &l : lines(run(ls + "-U"))) {
                if (l.find(" disk ") == std::string::npos) continue;
                ++units;
                std::string hctl = l.substr(1, l.find(']') - 1);
                std::string naa = l.substr(l.find_first_not_of(' ', l.find(" disk ") + 5), 16);
                EXPECT_EQ(talvtest::slurp(path("/sys/bus/scsi/devices/" + hctl + "/wwid")), "naa." + naa + "\n") << l;
            }
            EXPECT_EQ(units, built.size());

            // -t -L: every disk with its port's SAS address, as the block device's SCSI device says.
            size_t transported = 0;
            for (const std::string &l : lines(run(ls + "-t -L"))) {
                size_t at = l.find(" disk    sas:0x");
                if (at == std::string::npos) continue;
                ++transported;
                std::string hctl = l.substr(1, l.find(']') - 1);
                EXPECT_EQ(l.substr(at + 13, 18) + "\n",
                          talvtest::slurp(path("/sys/bus/scsi/devices/" + hctl + "/sas_address")));
            }
            EXPECT_EQ(transported, built.size());

            // -H -t -L: every host phy's protocols in the kernel's order.
            size_t phys = 0;
            for (const std::string &l : lines(run(ls + "-H -t -L"))) {
                if (l.find("initiator_port_protocols=") == std::string::npos) continue;
                ++phys;
                EXPECT_EQ(l, "    initiator_port_protocols=smp, stp, ssp");
            }
            EXPECT_GT(phys, 0u);
        }
    }
}

}  // namespace
