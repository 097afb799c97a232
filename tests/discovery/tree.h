// tree.h - a small hand-laid SAS tree under a test root, in the kernel's layout: host adapters
// below PCI root ports, expanders in port folders of the device above them, class links relative.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include <map>
#include <string>

#include "talvtest.h"

namespace discoverytest {

class Tree {
public:
    // Lays the tree out below the host folder `root`.
    // An empty root would be the real "/": refused.
    explicit Tree(std::string root) : root_(std::move(root)) {
        if (root_.empty() || root_ == "/") abort();
    }

    void hw_version(const std::string &text) { write_file("/proc/sys/kernel/talv_hw_version", text); }

    // Host adapter hostN on its own PCI device below `rootPort` of PCI root 0000:00.
    void host(int no, const std::string &rootPort, const std::string &board = "SAS9300-8e_0\n") {
        char pci[32];
        snprintf(pci, sizeof pci, "0000:%02x:00.0", no);
        std::string name = "host" + std::to_string(no);
        std::string dev = "/sys/devices/pci0000:00/" + rootPort + "/" + pci + "/" + name;
        devices_[name] = dev;
        write_file(dev + "/scsi_host/" + name + "/board_name", board);
        char address[32];
        snprintf(address, sizeof address, "0x%016llx\n", host_address(no));
        write_file(dev + "/scsi_host/" + name + "/host_sas_address", address);
        write_file(dev + "/scsi_host/" + name + "/version_fw", "16.00.01.00\n");
        talvtest::make_dirs(path(dev + "/sas_host/" + name));
        glue(dev, "sas_host", name);
        glue(dev, "scsi_host", name);
    }

    // The SAS address given to host adapter hostN.
    static unsigned long long host_address(int no) { return 0x500605b000000000ULL + static_cast<unsigned>(no); }

    // Expander `name` in a port folder of `parent` (a host or an expander laid out before).
    void expander(const std::string &name, const std::string &parent, const std::string &vendor,
                  const std::string &product, unsigned long long sasAddress, const std::string &sesNode = "") {
        std::string port = "port-" + name.substr(name.find('-') + 1) + ":" + std::to_string(ports_++);
        std::string dev = devices_.at(parent) + "/" + port + "/" + name;
        devices_[name] = dev;
        write_file(dev + "/sas_expander/" + name + "/vendor_id", vendor + "\n");
        write_file(dev + "/sas_expander/" + name + "/product_id", product + "\n");
        char address[32];
        snprintf(address, sizeof address, "0x%016llx\n", sasAddress);
        write_file(dev + "/sas_device/" + name + "/sas_address", address);
        glue(dev, "sas_expander", name);
        glue(dev, "sas_device", name);
        if (!sesNode.empty()) {
            // The enclosure-services target: an end device of the expander, SCSI type 13.
            std::string hce = name.substr(name.find('-') + 1);
            std::string h = hce.substr(0, hce.find(':'));
            std::string target = dev + "/port-" + hce + ":99/end_device-" + hce + ":99/target" + h + ":0:99/" + h +
                                 ":0:99:0";
            write_file(target + "/type", "13\n");
            talvtest::make_dirs(path(target + "/scsi_generic/" + sesNode));
        }
    }

    // Removes a file or link under the root.
    void remove(const std::string &kpath) { ::remove(path(kpath).c_str()); }

    // Removes everything laid out so far.
    void clear() {
        talvtest::remove_tree(path("/sys"));
        talvtest::remove_tree(path("/proc"));
        devices_.clear();
    }

private:
    // /sys/class/<cls>/<name> -> ../../devices/.../<cls>/<name>
    void glue(const std::string &dev, const std::string &cls, const std::string &name) {
        make_link("../../../" + dev.substr(dev.rfind('/') + 1), dev + "/" + cls + "/" + name + "/device");
        make_link("../.." + dev.substr(4) + "/" + cls + "/" + name, "/sys/class/" + cls + "/" + name);
    }

    std::string path(const std::string &kpath) const { return root_ + kpath; }

    void write_file(const std::string &kpath, const std::string &content) const {
        std::string host = path(kpath);
        talvtest::make_dirs(host.substr(0, host.rfind('/')));
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << "write " << host;
    }

    void make_link(const std::string &target, const std::string &klink) const {
        std::string host = path(klink);
        talvtest::make_dirs(host.substr(0, host.rfind('/')));
        ASSERT_EQ(::symlink(target.c_str(), host.c_str()), 0) << host;
    }

    std::string root_;
    std::map<std::string, std::string> devices_;
    int ports_ = 0;
};

}  // namespace discoverytest
