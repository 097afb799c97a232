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
