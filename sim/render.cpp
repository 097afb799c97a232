// The kernel's view of a layout: each host adapter discovers its SAS domain (wide ports by attached
// device, expanders depth first, end devices, SCSI targets and block devices), then the class
// links, the enclosure-services and SMP device files, native multipath paths and the appliance's
// own files.
#include "internal.h"

#include "catalogue/slot_codes.h"
#include "platform/state/enclosure_class.h"
#include "talvsas.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

namespace talvsim::detail {

namespace {

// Prints sixteen zero-padded hex digits behind "0x", so 0 comes out as 0x0000000000000000. The 18
// characters and the terminator fit in the buffer.
std::string hex16(std::uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// The kernel's "0x%llx": no padding.
std::string hex(std::uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The device identification VPD page (0x83) as the kernel keeps it in `vpd_pg83`: the logical
// unit's NAA name, then the SAS target port's address (SPC-4 designators, type 3 NAA, binary).
std::string vpd_page83(int peripheral_type, std::uint64_t lu_name, std::uint64_t port) {
    auto naa = [](unsigned char code, unsigned char kind, std::uint64_t v) {
        std::string d = {static_cast<char>(code), static_cast<char>(kind), 0, 8};
        for (int shift = 56; shift >= 0; shift -= 8) d += static_cast<char>((v >> shift) & 0xff);
        return d;
    };
    std::string body = naa(0x01, 0x03, lu_name) + naa(0x61, 0x93, port);
    std::string page = {static_cast<char>(peripheral_type & 0x1f), static_cast<char>(0x83),
                        static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xff)};
    return page + body;
}

// SMP strings are fixed width, padded with blanks; the kernel keeps the blanks.
std::string padded(const std::string &s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

struct ScsiDevice {
    int disk = -1;       // DiskNode index, -1 for an enclosure-services target
    int expander = -1;   // for an enclosure-services target
    std::string dir;     // ".../H:0:T:0"
    std::string name;    // "H:0:T:0"
    std::string target;  // ".../targetH:0:T"
    std::string block;   // block device name ("sas3", "nSas4"), empty for enclosure services
    int sg = 0;
    int host = 0;  // host number of the domain it was found in
    int via = -1;  // the expander whose port it hangs on, -1 for a host port
};

class Renderer {
public:
    Renderer(const Layout &l, Tree &t, BuildResult &r) : L_(l), T_(t), R_(r) {}

    void run() {
        reserve_ids();
        for (size_t hi = 0; hi < L_.hosts.size(); ++hi) host(static_cast<int>(hi));
        multipath_holders();
        for (size_t i = 0; i < scsi_.size(); ++i) {
            const ScsiDevice &s = scsi_[i];
            if (s.disk < 0) continue;
            const DiskNode &n = L_.disks[static_cast<size_t>(s.disk)];
            disk_at_[{s.host, s.via, n.cache, n.slot}] = i;
        }
        for (const ScsiDevice &s : scsi_) {
            if (s.expander >= 0) enclosure_device(s);
        }
        device_files();
        appliance_files();
    }

private:
    const Layout &L_;
    Tree &T_;
    BuildResult &R_;
    std::set<int> pinned_;
    int next_block_ = 1;
    int next_sg_ = 0;
    int next_bsg_ = 0;
    std::vector<ScsiDevice> scsi_;
    // (host, expander it hangs on, cache, slot) -> the disk's SCSI device in scsi_
    std::map<std::tuple<int, int, bool, int>, size_t> disk_at_;
    std::map<int, std::vector<std::string>> native_paths_;  // disk -> native block dirs (kernel paths)
    // An expander reached from two hosts has two entries here, one for each kernel name. The
    // position in the list is also the minor number in its bsg dev file.
    std::vector<std::pair<std::string, int>> bsg_files_;    // kernel expander name -> expander

    // Per-host discovery state.
    int host_no_ = 0;
    int next_expander_ = 0;
    // Target ids of the host's end devices: (expander it hangs on or -1, disk or -1 for the
    // expander's enclosure-services target, disk port) -> id.
    std::map<std::tuple<int, int, int>, int> target_of_;
    int target_ = 0;   // the id of the end device being made
    int sg_base_ = 0;  // the sg node of the host's target 0
    // Expanders already entered from the current host. It is cleared for the next host, which
    // discovers the same expanders again under its own names.
    std::set<int> visited_;

    // An id of zero or below means the disk has no fixed number and takes a fresh one.
    void reserve_ids() {
        for (const DiskNode &d : L_.disks) {
            if (d.spec.id > 0) pinned_.insert(d.spec.id);
        }
    }

    // With ids 1, 2 and 4 pinned, the first call returns 3 and the second 5: the counter moves
    // past pinned numbers, then past the one it returns.
    int fresh_block() {
        while (pinned_.count(next_block_) != 0) ++next_block_;
        return next_block_++;
    }

    // ---- attributes shared by the glue folders

    // A class device `name` of class `cls` below its device: its folder with `device`, `subsystem`
    // and `uevent` (`uevent_text` as the kernel's uevent attribute shows it), and the class's link.
    void glue(const std::string &device_dir, const std::string &cls, const std::string &name,
              const std::string &uevent_text = "") {
        std::string g = device_dir + "/" + cls + "/" + name;
        T_.dir(g);
        T_.link(g + "/device", device_dir);
        T_.link(g + "/subsystem", "/sys/class/" + cls);
        T_.file(g + "/uevent", uevent_text);
        T_.link("/sys/class/" + cls + "/" + name, g);
    }

    // A device folder of the driver core: `uevent`, and `subsystem` for a device on a bus.
    void device_folder(const std::string &dir, const std::string &uevent_text, const char *bus = nullptr) {
        T_.dir(dir);
        T_.file(dir + "/uevent", uevent_text);
        if (bus != nullptr) T_.link(dir + "/subsystem", std::string("/sys/bus/") + bus);
    }

    // The block layer's per-queue folder and I/O statistics of a block device.
    void block_queue(const std::string &bdir) {
        T_.file(bdir + "/queue/logical_block_size", "512\n");
        T_.file(bdir + "/queue/physical_block_size", "4096\n");
        T_.file(bdir + "/queue/hw_sector_size", "512\n");
        T_.file(bdir + "/queue/minimum_io_size", "4096\n");
        T_.file(bdir + "/queue/optimal_io_size", "0\n");
        T_.file(bdir + "/queue/rotational", "1\n");
        T_.file(bdir + "/queue/max_sectors_kb", "1280\n");
        T_.file(bdir + "/queue/scheduler", "[mq-deadline] none\n");
        std::string stat;
        for (int i = 0; i < 17; ++i) stat += (i == 0 ? "" : " ") + std::string(7, ' ') + "0";
        T_.file(bdir + "/stat", stat + "\n");
    }

    // Used for host and expander phys alike. Of the values written here, the negotiated rate is
    // the one that depends on `linked`; error counters and rate limits are fixed.
    void phy_attrs(const std::string &phy_dir, const std::string &name, int phy, std::uint64_t address,
                   const char *device_type, const char *initiator, const char *target, bool linked) {
        glue(phy_dir, "sas_phy", name);
        std::string g = phy_dir + "/sas_phy/" + name + "/";
        T_.file(g + "phy_identifier", std::to_string(phy) + "\n");
        T_.file(g + "sas_address", hex16(address) + "\n");
        T_.file(g + "device_type", std::string(device_type) + "\n");
        T_.file(g + "initiator_port_protocols", std::string(initiator) + "\n");
        T_.file(g + "target_port_protocols", std::string(target) + "\n");
        T_.file(g + "negotiated_linkrate", linked ? "12.0 Gbit\n" : "Unknown\n");
        T_.file(g + "minimum_linkrate_hw", "1.5 Gbit\n");
        T_.file(g + "maximum_linkrate_hw", "12.0 Gbit\n");
        T_.file(g + "minimum_linkrate", "3.0 Gbit\n");
        T_.file(g + "maximum_linkrate", "12.0 Gbit\n");
        T_.file(g + "invalid_dword_count", "0\n");
        T_.file(g + "running_disparity_error_count", "0\n");
        T_.file(g + "loss_of_dword_sync_count", "0\n");
        T_.file(g + "phy_reset_problem_count", "0\n");
        T_.file(g + "enable", "1\n");
    }

    // Phys of one device grouped by the device they reach (one wide port per far device), in
    // order of their lowest phy. `skip` tells which far ends make no port here.
    template <typename Skip>
    static std::vector<std::vector<int>> ports_of(const std::vector<PhyRef> &links, Skip skip) {
        // groups[g] holds the local phys that reach far[g], so the two vectors grow together. If
        // phys 0-3 and 8 reach A and phys 4-7 reach B, the result is {0,1,2,3,8} and {4,5,6,7}.
        std::vector<std::vector<int>> groups;
        std::vector<PhyRef> far;
        for (size_t p = 0; p < links.size(); ++p) {
            const PhyRef &r = links[p];
            // A phy with nothing attached or with a skipped far end joins no group; its own phy
            // folder is still made by the caller.
            if (!r || skip(r)) continue;
            size_t g = 0;
            while (g < far.size() && !far[g].same_node(r)) ++g;
            if (g == far.size()) {
                far.push_back(r);
                groups.emplace_back();
            }
            // Phys are visited in rising order, so the front of a group is its lowest phy. Callers
            // look up the far end through that g[0].
            groups[g].push_back(static_cast<int>(p));
        }
        return groups;
    }

    // port-<suffix> under `parent_dir` with its member phy links; returns the port folder.
    std::string port(const std::string &parent_dir, const std::string &suffix, const std::string &phy_prefix,
                     const std::vector<int> &phys) {
        std::string name = "port-" + suffix;
        std::string dir = parent_dir + "/" + name;
        device_folder(dir, "");
        for (int p : phys) {
            std::string phy_name = phy_prefix + std::to_string(p);
            T_.link(dir + "/" + phy_name, parent_dir + "/" + phy_name);
            T_.link(parent_dir + "/" + phy_name + "/port", dir);
        }
        glue(dir, "sas_port", name);
        T_.file(dir + "/sas_port/" + name + "/num_phys", std::to_string(phys.size()) + "\n");
        return dir;
    }

    // The bsg node of a device (SMP of a host or an expander, SCSI commands of a SCSI device).
    void bsg_node(const std::string &device_dir, const std::string &name) {
        std::string bsg = device_dir + "/bsg/" + name;
        int minor = next_bsg_++;
        glue(device_dir, "bsg", name, "MAJOR=253\nMINOR=" + std::to_string(minor) + "\nDEVNAME=bsg/" + name + "\n");
        T_.file(bsg + "/dev", "253:" + std::to_string(minor) + "\n");
    }

    // The enclosure's logical identifier: the address of its first expander.
    std::uint64_t enclosure_id_of(const ExpanderNode &x) const {
        if (x.enclosure < 0) return x.address;
        const EnclosureNode &en = L_.enclosures[static_cast<size_t>(x.enclosure)];
        return en.expanders.empty() ? x.address : L_.expanders[static_cast<size_t>(en.expanders[0])].address;
    }

    // ---- host adapter

    void host(int hi) {
        const HostNode &h = L_.hosts[static_cast<size_t>(hi)];
        host_no_ = h.host_no;
        next_expander_ = 0;
        plan_targets(hi);
        // The host's SCSI devices get their sg nodes in the order of their targets.
        sg_base_ = next_sg_;
        next_sg_ += static_cast<int>(target_of_.size());
        visited_.clear();
        std::string hs = std::to_string(h.host_no);
        std::string name = "host" + hs;
        std::string dir = "/sys/devices/pci" + h.pci[0].substr(0, 7);
        for (const std::string &p : h.pci) dir += "/" + p;
        dir += "/" + name;
        device_folder(dir, "DEVTYPE=scsi_host\n", "scsi");
        glue(dir, "sas_host", name);
        glue(dir, "scsi_host", name);
        std::string sh = dir + "/scsi_host/" + name + "/";
        T_.file(sh + "board_name", h.board + "\n");
        T_.file(sh + "version_fw", h.firmware + "\n");
        T_.file(sh + "host_sas_address", hex16(h.address) + "\n");
        T_.file(sh + "proc_name", "talvmpt\n");
        T_.file(sh + "unique_id", hs + "\n");
        T_.file(sh + "state", "running\n");
        T_.link("/sys/bus/scsi/devices/" + name, dir);
        bsg_node(dir, "sas_" + name);
        R_.hosts[h.label] = name;
        R_.addresses[h.label] = h.address;

        for (int p = 0; p < h.phy_count; ++p) {
            std::string phy = "phy-" + hs + ":" + std::to_string(p);
            device_folder(dir + "/" + phy, "");
            bool linked = static_cast<bool>(h.links[static_cast<size_t>(p)]);
            phy_attrs(dir + "/" + phy, phy, p, h.phy_address(p), "end device", "smp, stp, ssp", "none", linked);
        }
        int next_port = 0;
        auto groups = ports_of(h.links, [](const PhyRef &r) { return r.kind == PhyRef::Host; });
        for (const auto &g : groups) {
            const PhyRef &far = h.links[static_cast<size_t>(g[0])];
            if (far.kind == PhyRef::Expander && visited_.count(far.node) != 0) continue;
            std::string suffix = hs + ":" + std::to_string(next_port++);
            std::string pdir = port(dir, suffix, "phy-" + hs + ":", g);
            if (far.kind == PhyRef::Expander) {
                expander(far.node, pdir, PhyRef{PhyRef::Host, hi, -1}, far.phy);
            } else if (far.kind == PhyRef::Disk) {
                end_device(pdir, suffix, far.node, far.phy);
            }
        }
    }

    // The SAS transport class gives each host's end devices their scsi target ids in the order
    // the driver adds them: a level of the chain before the level below it (the end devices of
    // the host's own ports, then those of the expanders on them, and so on), each level in port
    // order, an expander's enclosure-services target after its disks. The walk is the one host()
    // and expander() make, so each end device they make has its id.
    void plan_targets(int hi) {
        const HostNode &h = L_.hosts[static_cast<size_t>(hi)];
        std::vector<std::pair<int, std::tuple<int, int, int>>> found;  // (depth, end device)
        std::set<int> seen;
        auto groups = ports_of(h.links, [](const PhyRef &r) { return r.kind == PhyRef::Host; });
        for (const auto &g : groups) {
            const PhyRef &far = h.links[static_cast<size_t>(g[0])];
            if (far.kind == PhyRef::Expander && seen.count(far.node) != 0) continue;
            if (far.kind == PhyRef::Expander) {
                plan_expander(far.node, PhyRef{PhyRef::Host, hi, -1}, 1, seen, found);
            } else if (far.kind == PhyRef::Disk) {
                found.push_back({0, {-1, far.node, far.phy}});
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        target_of_.clear();
        for (size_t i = 0; i < found.size(); ++i) target_of_[found[i].second] = static_cast<int>(i);
    }

    void plan_expander(int xi, const PhyRef &parent, int depth, std::set<int> &seen,
                       std::vector<std::pair<int, std::tuple<int, int, int>>> &found) const {
        const ExpanderNode &x = L_.expanders[static_cast<size_t>(xi)];
        seen.insert(xi);
        auto groups = ports_of(x.links, [&](const PhyRef &r) { return r.kind == PhyRef::Host || r.same_node(parent); });
        for (const auto &g : groups) {
            const PhyRef &far = x.links[static_cast<size_t>(g[0])];
            if (far.kind == PhyRef::Expander && seen.count(far.node) != 0) continue;
            if (far.kind == PhyRef::Expander) {
                plan_expander(far.node, PhyRef{PhyRef::Expander, xi, -1}, depth + 1, seen, found);
            } else if (far.kind == PhyRef::Disk) {
                found.push_back({depth, {xi, far.node, far.phy}});
            }
        }
        if (x.ses) found.push_back({depth, {xi, -1, -1}});
    }

    // Sets the id of the end device about to be made (its key as plan_targets wrote it).
    void next_end_device(int via, int disk, int disk_port) {
        auto it = target_of_.find({via, disk, disk_port});
        if (it == target_of_.end()) fail("/sys", "an end device the target plan does not know");
        target_ = it->second;
    }

    // ---- expander

    void expander(int xi, const std::string &port_dir, const PhyRef &parent, int up_phy) {
        const ExpanderNode &x = L_.expanders[static_cast<size_t>(xi)];
        visited_.insert(xi);
        std::string hs = std::to_string(host_no_);
        std::string es = hs + ":" + std::to_string(next_expander_++);
        std::string name = "expander-" + es;
        std::string dir = port_dir + "/" + name;
        device_folder(dir, "");
        glue(dir, "sas_device", name);
        std::string sd = dir + "/sas_device/" + name + "/";
        T_.file(sd + "sas_address", hex16(x.address) + "\n");
        T_.file(sd + "device_type", "edge expander\n");
        T_.file(sd + "phy_identifier", std::to_string(up_phy) + "\n");
        T_.file(sd + "initiator_port_protocols", "smp\n");
        T_.file(sd + "target_port_protocols", "smp\n");
        T_.file(sd + "bay_identifier", "0\n");
        T_.file(sd + "enclosure_identifier", hex(enclosure_id_of(x)) + "\n");
        T_.file(sd + "scsi_target_id", "-1\n");
        glue(dir, "sas_expander", name);
        std::string se = dir + "/sas_expander/" + name + "/";
        T_.file(se + "vendor_id", padded(x.vendor, 8) + "\n");
        T_.file(se + "product_id", padded(x.product, 16) + "\n");
        T_.file(se + "product_rev", padded(x.revision, 4) + "\n");
        T_.file(se + "component_vendor_id", padded(x.vendor, 8) + "\n");
        T_.file(se + "component_id", "0\n");
        T_.file(se + "component_revision_id", "0\n");
        T_.file(se + "level", "0\n");
        T_.file(se + "route_table_size", "0\n");
        bsg_node(dir, name);
        bsg_files_.emplace_back(name, xi);
        R_.expanders[x.label].push_back(name);
        R_.addresses[x.label] = x.address;

        int phys = x.phy_count + (x.ses ? 1 : 0);
        for (int p = 0; p < phys; ++p) {
            std::string phy = "phy-" + es + ":" + std::to_string(p);
            device_folder(dir + "/" + phy, "");
            bool linked = p == x.phy_count || static_cast<bool>(x.links[static_cast<size_t>(p)]);
            phy_attrs(dir + "/" + phy, phy, p, x.address, "edge expander", "smp", "smp", linked);
        }
        int next_port = 0;
        auto groups = ports_of(x.links, [&](const PhyRef &r) { return r.kind == PhyRef::Host || r.same_node(parent); });
        for (const auto &g : groups) {
            const PhyRef &far = x.links[static_cast<size_t>(g[0])];
            if (far.kind == PhyRef::Expander && visited_.count(far.node) != 0) continue;  // a loop
            std::string suffix = es + ":" + std::to_string(next_port++);
            std::string pdir = port(dir, suffix, "phy-" + es + ":", g);
            if (far.kind == PhyRef::Expander) {
                expander(far.node, pdir, PhyRef{PhyRef::Expander, xi, -1}, far.phy);
            } else if (far.kind == PhyRef::Disk) {
                end_device(pdir, suffix, far.node, far.phy, xi);
            }
        }
        if (x.ses) {
            std::string suffix = es + ":" + std::to_string(next_port++);
            std::string pdir = port(dir, suffix, "phy-" + es + ":", {x.phy_count});
            ses_device(pdir, suffix, xi);
        }
    }

    // ---- end devices

    std::string end_device_common(const std::string &port_dir, const std::string &suffix, std::uint64_t address,
                                  const std::string &protocols, int phy, int bay, std::uint64_t enclosure_id) {
        std::string name = "end_device-" + suffix;
        std::string dir = port_dir + "/" + name;
        device_folder(dir, "");
        glue(dir, "sas_device", name);
        std::string sd = dir + "/sas_device/" + name + "/";
        T_.file(sd + "sas_address", hex16(address) + "\n");
        T_.file(sd + "device_type", "end device\n");
        T_.file(sd + "target_port_protocols", protocols + "\n");
        T_.file(sd + "initiator_port_protocols", "none\n");
        T_.file(sd + "phy_identifier", std::to_string(phy) + "\n");
        T_.file(sd + "bay_identifier", std::to_string(bay) + "\n");
        T_.file(sd + "enclosure_identifier", hex(enclosure_id) + "\n");
        T_.file(sd + "scsi_target_id", std::to_string(target_) + "\n");
        glue(dir, "sas_end_device", name);
        std::string ed = dir + "/sas_end_device/" + name + "/";
        T_.file(ed + "ready_led_meaning", "0\n");
        T_.file(ed + "tlr_supported", "0\n");
        T_.file(ed + "tlr_enabled", "0\n");
        T_.file(ed + "I_T_nexus_loss_timeout", "2000\n");
        T_.file(ed + "initiator_response_timeout", "2000\n");
        return dir;
    }

    // `address` is the port's SAS address, `lu_name` the logical unit's NAA name (one for all ports
    // of a disk), shown as `wwid`.
    ScsiDevice scsi_device(const std::string &end_dir, std::uint64_t address, std::uint64_t lu_name, const char *type,
                           const std::string &vendor, const std::string &model, const std::string &rev) {
        char wwid[32];
        snprintf(wwid, sizeof wwid, "naa.%016llx", static_cast<unsigned long long>(lu_name));
        ScsiDevice s;
        std::string hs = std::to_string(host_no_);
        std::string tn = hs + ":0:" + std::to_string(target_);
        s.target = end_dir + "/target" + tn;
        s.name = tn + ":0";
        s.dir = s.target + "/" + s.name;
        device_folder(s.target, "DEVTYPE=scsi_target\n", "scsi");
        const bool disk = std::string(type) == "0";
        char modalias[32];
        snprintf(modalias, sizeof modalias, "scsi:t-0x%02x", atoi(type));
        device_folder(s.dir,
                      std::string("DEVTYPE=scsi_device\n") + (disk ? "DRIVER=sd\n" : "DRIVER=ses\n") +
                          "MODALIAS=" + modalias + "\n",
                      "scsi");
        T_.link(s.dir + "/driver", std::string("/sys/bus/scsi/drivers/") + (disk ? "sd" : "ses"));
        T_.file(s.dir + "/type", std::string(type) + "\n");
        T_.file(s.dir + "/vendor", padded(vendor, 8) + "\n");
        T_.file(s.dir + "/model", padded(model, 16) + "\n");
        T_.file(s.dir + "/rev", padded(rev, 4) + "\n");
        T_.file(s.dir + "/sas_address", hex16(address) + "\n");
        T_.file(s.dir + "/wwid", std::string(wwid) + "\n");
        T_.file(s.dir + "/vpd_pg83", vpd_page83(atoi(type), lu_name, address), 0444);
        T_.file(s.dir + "/iorequest_cnt", "0x0\n");
        T_.file(s.dir + "/iodone_cnt", "0x0\n");
        T_.file(s.dir + "/ioerr_cnt", "0x0\n");
        T_.file(s.dir + "/iocounterbits", "32\n");
        T_.file(s.dir + "/state", "running\n");
        T_.file(s.dir + "/scsi_level", "7\n");
        T_.file(s.dir + "/device_blocked", "0\n");
        T_.file(s.dir + "/queue_depth", "254\n");
        T_.file(s.dir + "/timeout", "30\n");
        glue(s.dir, "scsi_device", s.name);
        s.sg = sg_base_ + target_;
        std::string sg = "sg" + std::to_string(s.sg);
        std::string sgdir = s.dir + "/scsi_generic/" + sg;
        glue(s.dir, "scsi_generic", sg, "MAJOR=21\nMINOR=" + std::to_string(s.sg) + "\nDEVNAME=" + sg + "\n");
        T_.file(sgdir + "/dev", "21:" + std::to_string(s.sg) + "\n");
        bsg_node(s.dir, s.name);
        T_.link(s.dir + "/generic", sgdir);
        T_.link("/sys/bus/scsi/devices/" + s.name, s.dir);
        T_.link("/sys/bus/scsi/devices/target" + tn, s.target);
        return s;
    }

    void end_device(const std::string &port_dir, const std::string &suffix, int di, int disk_port, int via = -1) {
        const DiskNode &d = L_.disks[static_cast<size_t>(di)];
        std::uint64_t enclosure_id = 0;
        if (d.enclosure >= 0) {
            const EnclosureNode &en = L_.enclosures[static_cast<size_t>(d.enclosure)];
            if (!en.expanders.empty()) enclosure_id = L_.expanders[static_cast<size_t>(en.expanders[0])].address;
        }
        std::uint64_t address = d.address[disk_port];
        next_end_device(via, di, disk_port);
        std::string end =
            end_device_common(port_dir, suffix, address, d.spec.protocol, disk_port, d.slot, enclosure_id);
        bool sata = d.spec.protocol != "ssp";
        ScsiDevice s = scsi_device(end, address, d.address[0], "0", sata ? "ATA" : "TALVDISK",
                                   sata ? "TD4000SATA" : "TD4000SAS", "A001");
        s.disk = di;
        s.host = host_no_;
        s.via = via;
        glue(s.dir, "scsi_disk", s.name);
        auto &paths = R_.disks[d.label];
        int number = d.spec.id > 0 && paths.empty() && !d.native ? d.spec.id : fresh_block();
        s.block = (d.native ? "nSas" : "sas") + std::to_string(number);
        std::string bdir = s.dir + "/block/" + s.block;
        device_folder(bdir,
                      "MAJOR=8\nMINOR=" + std::to_string(number * 16) + "\nDEVNAME=" + s.block + "\nDEVTYPE=disk\n");
        T_.link(bdir + "/subsystem", "/sys/class/block");
        block_queue(bdir);
        T_.file(bdir + "/dev", "8:" + std::to_string(number * 16) + "\n");
        T_.file(bdir + "/size", "7814037168\n");
        T_.file(bdir + "/ro", "0\n");
        T_.file(bdir + "/removable", "0\n");
        T_.link(bdir + "/device", s.dir);
        T_.dir(bdir + "/holders");
        T_.dir(bdir + "/slaves");
        if (L_.appliance.kernel == Kernel::Legacy) T_.link(s.dir + "/block:" + s.block, bdir);
        T_.link("/sys/block/" + s.block, bdir);
        T_.link("/sys/class/block/" + s.block, bdir);
        paths.push_back(s.block);
        R_.addresses[d.label] = d.address[0];
        if (d.native) native_paths_[di].push_back(bdir);
        scsi_.push_back(s);
    }

    void ses_device(const std::string &port_dir, const std::string &suffix, int xi) {
        const ExpanderNode &x = L_.expanders[static_cast<size_t>(xi)];
        next_end_device(xi, -1, -1);
        std::string end = end_device_common(port_dir, suffix, x.ses_address, "ssp", 0, 0, x.address);
        ScsiDevice s = scsi_device(end, x.ses_address, x.ses_address, "13", x.vendor, x.product, x.revision);
        s.expander = xi;
        s.host = host_no_;
        R_.ses_nodes[x.label].push_back("sg" + std::to_string(s.sg));
        scsi_.push_back(s);
    }

    // ---- the enclosure class (drivers/misc/enclosure.c as drivers/scsi/ses.c fills it)

    // The enclosure of an enclosure-services device: its class device below the SCSI device, one
    // component per array-device element (element N + 1 is component N), and for each slot with a
    // disk the links between the component and the SCSI device of the disk port this expander
    // reaches in the same host's domain (the address its additional element status reports).
    void enclosure_device(const ScsiDevice &s) {
        const ExpanderNode &x = L_.expanders[static_cast<size_t>(s.expander)];
        struct Slot {
            int order, number;
            bool cache;
        };
        std::map<int, Slot> slots;  // element -> its slot
        int components = 0;
        if (x.enclosure >= 0) {
            const EnclosureNode &en = L_.enclosures[static_cast<size_t>(x.enclosure)];
            auto add = [&](int order, int number, bool cache) {
                int element = TALVEnclosureDiskOrderToArrayElementIndex(x.expander_id, order);
                if (element < 1 || slots.count(element) != 0) return;
                slots[element] = {order, number, cache};
                components = std::max(components, element);
            };
            for (int k = 1; k <= en.disk_max; ++k) add(k, k, false);
            // A cache slot's order is its slot code less the disk slots' offset.
            for (int k = 1; k <= en.cache_max; ++k)
                add(talv::catalogue::code_of_cache_slot(k) - (talv::catalogue::code_of_disk_slot(1) - 1), k, true);
        }
        std::string edev = s.dir + "/enclosure/" + s.name;
        glue(s.dir, "enclosure", s.name);
        T_.file(edev + "/components", std::to_string(components) + "\n");
        T_.file(edev + "/id", hex(enclosure_id_of(x)) + "\n");
        namespace ec = talv::enclosure_class;
        for (int n = 0; n < components; ++n) {
            int element = n + 1;
            std::string comp = edev + "/" + std::to_string(n);
            device_folder(comp, "");
            auto it = slots.find(element);
            int order = it != slots.end() ? it->second.order : n;
            const ScsiDevice *disk = it != slots.end() ? disk_in(s, it->second.number, it->second.cache) : nullptr;
            int led = state_int(x, "led." + std::to_string(element), 0);
            int power = state_int(x, "disk_power." + std::to_string(element), 1);
            T_.file(comp + "/type", "array device\n");
            T_.file(comp + "/slot", std::to_string(order) + "\n");
            T_.file(comp + "/status", disk != nullptr ? "OK\n" : "not installed\n");
            T_.file(comp + "/fault", ec::bool_text(ec::fault_of_led(led)));
            T_.file(comp + "/locate", ec::bool_text(ec::locate_of_led(led)));
            T_.file(comp + "/active", disk != nullptr ? "1\n" : "0\n");
            T_.file(comp + "/power_status", ec::power_text(power));
            if (disk != nullptr) {
                T_.link(comp + "/device", disk->dir);
                T_.link(disk->dir + "/enclosure_device:" + std::to_string(n), comp);
            }
        }
    }

    // The SCSI device of the disk in that slot of the expander's enclosure that the SES target
    // `ses` sees: found through the same expander in the same host's domain.
    const ScsiDevice *disk_in(const ScsiDevice &ses, int slot, bool cache) const {
        auto it = disk_at_.find({ses.host, ses.expander, cache, slot});
        return it != disk_at_.end() ? &scsi_[it->second] : nullptr;
    }

    // An int of the expander's enclosure-services state, `fallback` when absent or not a number.
    static int state_int(const ExpanderNode &x, const std::string &key, int fallback) {
        auto it = x.ses_state.find(key);
        if (it == x.ses_state.end() || it->second.empty()) return fallback;
        char *end = nullptr;
        long v = strtol(it->second.c_str(), &end, 10);
        return *end == '\0' ? static_cast<int>(v) : fallback;
    }

    // ---- native multipath paths: one sasM device standing on all paths of a disk

    void multipath_holders() {
        for (const auto &[di, paths] : native_paths_) {
            const DiskNode &d = L_.disks[static_cast<size_t>(di)];
            int number = d.spec.id > 0 ? d.spec.id : fresh_block();
            std::string name = "sas" + std::to_string(number);
            std::string dir = "/sys/devices/virtual/block/" + name;
            device_folder(dir, "MAJOR=254\nMINOR=" + std::to_string(number) + "\nDEVNAME=" + name + "\nDEVTYPE=disk\n");
            T_.link(dir + "/subsystem", "/sys/class/block");
            block_queue(dir);
            T_.file(dir + "/dev", "254:" + std::to_string(number) + "\n");
            T_.file(dir + "/size", "7814037168\n");
            T_.file(dir + "/ro", "0\n");
            T_.file(dir + "/removable", "0\n");
            T_.dir(dir + "/holders");
            for (const std::string &p : paths) {
                std::string native = p.substr(p.rfind('/') + 1);
                T_.link(dir + "/slaves/" + native, p);
                T_.link(p + "/holders/" + name, dir);
            }
            T_.link("/sys/block/" + name, dir);
            T_.link("/sys/class/block/" + name, dir);
            R_.holders[d.label] = name;
        }
    }

    // ---- device files

    static std::string lines(const std::map<std::string, std::string> &kv) {
        // The map is sorted, so the lines come out in key order; an empty map gives an empty file.
        std::string out;
        for (const auto &[k, v] : kv) out += k + "=" + v + "\n";
        return out;
    }

    void device_files() {
        for (const ScsiDevice &s : scsi_) {
            if (s.expander >= 0) {
                T_.file("/dev/sg" + std::to_string(s.sg),
                        lines(L_.expanders[static_cast<size_t>(s.expander)].ses_state), 0644);
            } else if (s.disk >= 0) {
                T_.file("/dev/" + s.block, L_.disks[static_cast<size_t>(s.disk)].spec.led_state, 0644);
            }
        }
        for (const auto &[di, paths] : native_paths_) {
            (void)paths;
            const DiskNode &d = L_.disks[static_cast<size_t>(di)];
            T_.file("/dev/" + R_.holders[d.label], d.spec.led_state, 0644);
        }
        T_.dir("/dev/bsg");
        for (const auto &[name, xi] : bsg_files_) {
            const ExpanderNode &x = L_.expanders[static_cast<size_t>(xi)];
            std::string text = "sas_address=" + hex16(x.address) + "\n";
            int phys = x.phy_count + (x.ses ? 1 : 0);
            for (int p = 0; p < phys; ++p) {
                SmpEntry e = smp_entry(x, p);
                auto o = x.smp_override.find(p);
                if (o != x.smp_override.end()) e = o->second;
                std::string attached = e.address == 0 ? std::string("0") : hex16(e.address);
                char line[128];
                snprintf(line, sizeof line, "phy.%d=%s %d %d\n", p, attached.c_str(), e.phy, e.type);
                text += line;
            }
            for (const auto &[k, v] : x.bsg_extra) text += k + "=" + v + "\n";
            T_.file("/dev/bsg/" + name, text);
        }
        // SMP addresses an expander by its SAS address: one link per address to its table, the
        // first kernel name in name order where several hosts see one expander.
        std::map<std::uint64_t, std::string> by_address;
        for (const auto &[name, xi] : bsg_files_) {
            std::string &first = by_address[L_.expanders[static_cast<size_t>(xi)].address];
            if (first.empty() || name < first) first = name;
        }
        for (const auto &[address, name] : by_address)
            T_.link("/dev/bsg/by-address/" + hex16(address), "/dev/bsg/" + name);
        T_.file("/dev/talvsim.faults", lines(L_.faults));
    }

    SmpEntry smp_entry(const ExpanderNode &x, int p) const {
        if (p == x.phy_count) return SmpEntry{x.ses_address, 0, 1};
        const PhyRef &r = x.links[static_cast<size_t>(p)];
        switch (r.kind) {
        case PhyRef::Host: {
            const HostNode &h = L_.hosts[static_cast<size_t>(r.node)];
            return SmpEntry{h.phy_address(r.phy), r.phy, 1};
        }
        case PhyRef::Expander:
            return SmpEntry{L_.expanders[static_cast<size_t>(r.node)].address, r.phy, 2};
        case PhyRef::Disk:
            return SmpEntry{L_.disks[static_cast<size_t>(r.node)].address[r.phy], r.phy, 1};
        default:
            return SmpEntry{};
        }
    }

    // ---- appliance files

    void appliance_files() {
        const Appliance &a = L_.appliance;
        T_.dir("/sys/bus/scsi/drivers/sd");
        T_.dir("/sys/bus/scsi/drivers/ses");
        T_.file("/proc/sys/kernel/talv_hw_version", a.hw_version + "\n");
        std::string conf;
        if (a.enclosure_max >= 0) conf += "sas_enclosure_max=\"" + std::to_string(a.enclosure_max) + "\"\n";
        conf += std::string("support_multipath=\"") + (a.multipath ? "yes" : "no") + "\"\n";
        conf += std::string("support_dual_head=\"") + (a.dual_head ? "yes" : "no") + "\"\n";
        for (const auto &[k, v] : a.settings) conf += k + "=\"" + v + "\"\n";
        T_.file("/etc.defaults/talvinfo.conf", conf);
        T_.dir("/etc");  // system settings (/etc/talvinfo.conf) are stored here by the appliance
        std::string ext;
        for (const HostNode &h : L_.hosts) {
            if (h.extension) ext += h.pci[0] + "\n";
        }
        for (const std::string &line : a.extension_ports) ext += line + "\n";
        T_.file("/etc.defaults/extensionPorts", ext);
        T_.raw_link("/proc/1/exe", "/sbin/init");
        if (a.multipathd) T_.raw_link("/proc/2417/exe", "/sbin/multipathd");
        T_.file("/usr/talv/sbin/sg_vpd", sg_vpd_script(), 0755);
    }

    // The stand-in runs as one program: it uses only the shell's own commands (no pipeline, no
    // command substitution), so each call of the reader costs one program start, as the real
    // reader does.
    static std::string sg_vpd_script() {
        return R"SH(#!/bin/sh
# Stand-in for the vital product data reader: "sg_vpd --page sn /dev/sgN" answers the unit serial
# number from the virtual appliance's enclosure state file (key vpd.sn) under $TALVSAS_ROOT.
# Shell built-ins only: one program start per call.
page=""
dev=""
while [ $# -gt 0 ]; do
    case "$1" in
        --page) shift; page="${1-}" ;;
        --page=*) page="${1#--page=}" ;;
        -p) shift; page="${1-}" ;;
        *) dev="$1" ;;
    esac
    [ $# -gt 0 ] && shift
done
if [ "$page" != "sn" ]; then
    echo "sg_vpd: only the sn page is simulated" >&2
    exit 1
fi
number="${dev#/dev/sg}"
case "$dev" in
    /dev/sg*) ;;
    *) number="" ;;
esac
case "$number" in
    ""|*[!0-9]*) echo "sg_vpd: not an enclosure-services device: $dev" >&2; exit 1 ;;
esac
file="${TALVSAS_ROOT%/}$dev"
if [ ! -f "$file" ]; then
    echo "sg_vpd: error opening file: $dev: No such file or directory" >&2
    exit 15
fi
sn=""
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
        vpd.sn=*) sn="${line#vpd.sn=}"; break ;;
    esac
done < "$file"
echo "VPD INQUIRY: Unit serial number page"
echo "  Unit serial number: $sn"
)SH";
    }
};

}  // namespace

// A new Renderer per call starts the numbering afresh. The result should come in empty, because
// end_device takes an empty disk list as the sign of a disk's first path.
void render(const Layout &layout, Tree &tree, BuildResult &result) { Renderer(layout, tree, result).run(); }

}  // namespace talvsim::detail
