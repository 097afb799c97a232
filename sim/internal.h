// internal.h - the virtual appliance's inner model: the physical layout (adapters, expanders,
// disks and the links between their phys) and the in-memory file tree it becomes.
#pragma once

#include "talvsim.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace talvsim::detail {

[[noreturn]] inline void fail(const std::string &path, const std::string &what) { throw Error(path + ": " + what); }

// One end of a phy link.
struct PhyRef {
    enum Kind { None, Host, Expander, Disk };
    Kind kind = None;
    int node = -1;
    int phy = -1;
    bool operator==(const PhyRef &o) const { return kind == o.kind && node == o.node && phy == o.phy; }
    bool same_node(const PhyRef &o) const { return kind == o.kind && node == o.node; }
    explicit operator bool() const { return kind != None; }
};

struct HostNode {
    std::string label;
    std::string board, firmware;
    int host_no = 0;
    std::uint64_t address = 0;
    int hba_id = 0;  // 0: not catalogued
    int model = 0;   // model of the catalogue row's appliance (0 without a row)
    int phy_count = 8;
    bool per_phy = false;
    std::vector<int> usage;        // catalogue code per phy (empty without a row)
    std::vector<std::string> pci;  // PCI devices from the root's child down to the adapter
    bool extension = false;
    std::vector<PhyRef> links;
    std::uint64_t phy_address(int phy) const { return per_phy ? address + static_cast<unsigned>(phy) : address; }
};

struct SmpEntry {
    std::uint64_t address = 0;
    int phy = 0;
    int type = 0;
};

struct ExpanderNode {
    std::string label;  // "unitA.1"
    int enclosure = -1;
    int controller = 0;  // 0 A, 1 B
    int expander_id = 0;
    int phy_count = 0;  // catalogue phys; the enclosure-services target sits on phy phy_count
    std::vector<int> usage;
    std::string vendor, product, revision;
    std::uint64_t address = 0;
    bool ses = true;
    std::uint64_t ses_address = 0;
    std::map<std::string, std::string> ses_state;  // /dev/sgN keys
    std::map<std::string, std::string> bsg_extra;  // extra /dev/bsg keys
    std::map<int, SmpEntry> smp_override;
    std::vector<PhyRef> links;  // phy_count entries
};

struct DiskNode {
    std::string label;   // "unitA slot 3", "unitA cache 1", "hba1 phy 2"
    int enclosure = -1;  // -1 for a disk on a host phy
    int slot = 0;
    bool cache = false;
    bool native = false;  // its paths are nSasN with one sasM holder
    Disk spec;
    std::uint64_t address[2] = {0, 0};
    PhyRef links[2];
};

struct EnclosureNode {
    std::string label;
    int model = 0;
    bool internal = false;
    std::string model_name;
    int disk_max = 0, cache_max = 0, fan_count = 0, power_count = 0;
    std::vector<int> expanders;  // indexes into Layout::expanders, controller A first
    int per_controller = 0;      // expanders per controller
};

struct Layout {
    Appliance appliance;
    std::vector<HostNode> hosts;
    std::vector<EnclosureNode> enclosures;
    std::vector<ExpanderNode> expanders;
    std::vector<DiskNode> disks;
    std::map<std::string, std::string> faults;  // /dev/talvsim.faults
};

// Validates the topology and lays it out (everything but the file overrides).
Layout lay_out(const Topology &topology);

// In-memory file tree: kernel-form absolute paths.
struct Entry {
    enum Kind { Dir, File, Link };
    Kind kind = Dir;
    std::string data;  // file content or link target (relative for every link into /sys)
    unsigned mode = 0644;
};

class Tree {
public:
    void dir(const std::string &path);
    void file(const std::string &path, const std::string &content, unsigned mode = 0644);
    // A link at `path` to the absolute kernel path `target`, written relative to the link's folder.
    void link(const std::string &path, const std::string &target);
    // A link whose target text is kept as given.
    void raw_link(const std::string &path, const std::string &target);
    bool exists(const std::string &path) const { return entries_.count(path) != 0; }
    const Entry *get(const std::string &path) const;
    void erase(const std::string &path);  // the entry and everything below it
    // Resolves the folders of `path` through the tree's links (the last component is kept).
    // Throws Error (with `field`) when it leaves the tree's root or passes an absolute link.
    std::string resolve_parent(const std::string &path, const std::string &field) const;
    const std::map<std::string, Entry> &entries() const { return entries_; }

private:
    void parents(const std::string &path);
    std::map<std::string, Entry> entries_;
};

// Relative form of absolute `target` seen from folder `from_dir`.
std::string relative_path(const std::string &from_dir, const std::string &target);
// Normalized absolute kernel path ("/a/b"); throws Error (with `field`) on "..", "." or empty parts.
std::string checked_kernel_path(const std::string &path, const std::string &field);

// Builds the kernel's view (sysfs, device files, appliance files) of a layout.
void render(const Layout &layout, Tree &tree, BuildResult &result);

// Applies the file overrides of the topology to the tree.
void apply_file_overrides(const Topology &topology, Tree &tree);

}  // namespace talvsim::detail
