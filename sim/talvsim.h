// talvsim.h - the virtual appliance: a topology model, its JSON form, and the builder that
// materializes a kernel-faithful SAS sysfs tree, enclosure-services and SMP device files and the
// appliance's settings under a root folder.
//
// A tool, not the shipped library: errors are thrown as talvsim::Error, whose message is one line
// naming the offending field as a JSON path ("enclosures[2].model: unknown model 30").
//
//   talvsim::Topology t;
//   t.appliance.hw_version = "U15";
//   t.add_host("hba4", "SAS9300-8e_0");
//   t.add_enclosure("unitA", 2).all_disks();
//   t.cable("hba4 port 1", "unitA port 1");
//   talvsim::BuildOptions options;
//   options.force = true;
//   talvsim::build(t, root, options);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvsim {

// A rejected topology or a refused build. what() is one line: control characters that the
// message quotes from the topology (a field name, a text) are shown escaped ("\n", "\x01").
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(one_line(message)) {}

private:
    static std::string one_line(const std::string &message);
};

// The kernel whose sysfs layout a build shows: the appliance's own, which keeps the deprecated
// `block:NAME` links in SCSI device folders, or a current one, which has only `block/NAME/`.
enum class Kernel { Legacy, Current };

// Appliance-wide facts: hardware version, settings, capabilities, running daemons.
struct Appliance {
    Kernel kernel = Kernel::Legacy;               // "kernel": "legacy" or "current"
    std::string hw_version = "U15";               // /proc/sys/kernel/talv_hw_version ("U16-j" allowed)
    int enclosure_max = 8;                        // sas_enclosure_max; < 0 leaves the key out
    bool multipath = false;                       // support_multipath
    bool dual_head = false;                       // support_dual_head
    bool multipathd = false;                      // /sbin/multipathd runs (a /proc/<pid>/exe link)
    std::optional<bool> native_paths;             // expansion-unit disks as nSasN paths with sasM holders;
                                                  // default: multipath && multipathd
    std::map<std::string, std::string> settings;  // extra key="value" lines of talvinfo.conf
    std::vector<std::string> extension_ports;     // extra lines of /etc.defaults/extensionPorts
};

// A disk in a slot (of an enclosure) or on a host phy (of a foreign host adapter).
struct Disk {
    int slot = 0;                              // slot or cache slot from 1; host phy for host disks
    std::optional<std::uint64_t> sas_address;  // port A address; port B is this + 1
    std::string protocol = "ssp";              // target_port_protocols: ssp, sata, stp
    int id = 0;                                // N of the block device sasN; 0 assigns the next free
    std::string led_state;                     // initial text of /dev/sasN (fault knobs of the seam)
};

// A SAS host adapter. Catalogued boards take phys and wide ports from the catalogue.
struct Host {
    std::string name;                      // label used by cables ("hba4")
    std::string board;                     // board_name
    std::string firmware = "12.00.00.00";  // version_fw: four numbers 0-255, shown "%02d.%02d.%02d.%02d"
    std::optional<std::uint64_t> sas_address;
    int host_no = -1;                // SCSI host number; -1 assigns the next free
    std::string pci;                 // "0000:00:03.0/0000:04:00.0"; empty assigns one
    bool extension = false;          // its PCI root port is listed in extensionPorts
    int hba_id = -1;                 // catalogue row; -1 identifies from board and hw_version
    int phys = 0;                    // phy count of an uncatalogued board; 0 means 8
    bool per_phy_addresses = false;  // phy P reports host address + P (SMP and sas_phy)
    std::vector<Disk> disks;         // disks on phys, for adapters without a catalogue row
};

// An enclosure by model id. Its expanders come from the catalogue (one set per controller);
// a head whose bays hang on host adapters has none and places its disks on those adapters.
struct Enclosure {
    std::string name;  // label used by cables ("unitA")
    int model = 0;
    int controllers = 1;                       // 2: a second expander set (controller B)
    std::vector<Disk> disks;                   // by slot
    std::vector<Disk> caches;                  // by cache slot
    std::optional<std::uint64_t> sas_address;  // first expander's address; others follow it
    std::string serial;                        // chassis serial (the EEPROM string); empty derives one
    std::map<std::string, std::string> ses;    // extra/override keys of every /dev/sgN state file

    Enclosure &all_disks();  // fills every slot of the model
    Enclosure &disk(int slot);
    Enclosure &cache(int slot);
};

// A cable between two endpoints: "hba4 port 1", "unitA port 3", "unitA.B port 1",
// "unitA phy 4", "head phys 0-7" (an expander of an enclosure is NAME.N, 1-based, or NAME.A/.B).
struct Cable {
    std::string from;
    std::string to;
};

// A lower-level change, applied after the topology is laid out. Exactly one kind per entry.
struct Override {
    // Expander attributes: target "unitA" (all its expanders) or "unitA.2".
    std::string expander;
    std::optional<std::string> vendor_id, product_id, product_rev;
    std::optional<std::uint64_t> sas_address;
    std::optional<bool> ses_target;          // false: no enclosure-services target, no /dev/sgN
    std::map<std::string, std::string> ses;  // keys of the expander's /dev/sgN state file
    std::map<std::string, std::string> bsg;  // keys of its /dev/bsg file (e.g. fail knobs)

    // One SMP phy table entry: "unitA phy 3" -> attached address, attached phy, device type.
    std::string smp;
    std::uint64_t attached = 0;
    int attached_phy = 0;
    int type = 0;

    // Files of the tree, by kernel path.
    std::string remove;  // delete a file, link or folder
    std::string write;   // replace or create a file with `content`
    std::string content;
    std::string unreadable;  // replace a file by a folder: opens, but reads fail

    // Knobs of /dev/talvsim.faults (calls without a device file).
    std::map<std::string, std::string> faults;
};

struct Topology {
    std::string comment;
    Appliance appliance;
    std::vector<Host> hosts;
    std::vector<Enclosure> enclosures;
    std::vector<Cable> cables;
    std::vector<Override> overrides;

    Host &add_host(const std::string &name, const std::string &board);
    Enclosure &add_enclosure(const std::string &name, int model);
    Topology &cable(const std::string &from, const std::string &to);
    Override &add_override();
};

// Parses the JSON form (documented in sim/README.md). Throws Error naming the field.
Topology load_topology(const std::string &json_text);
// "legacy" or "current" as a kernel layout; anything else throws Error naming `field`.
Kernel kernel_of(const std::string &text, const std::string &field);
Topology load_topology_file(const std::string &path);

struct BuildOptions {
    bool force = false;  // allow a non-empty root (replaces the hardware, keeps the state folders)
    bool clean = false;  // also empty run/talvsas and var/lib/talvsas
    std::optional<Kernel> kernel = std::nullopt;  // overrides the topology's kernel layout
};

// What a build made, for tests: kernel names by topology object.
struct BuildResult {
    // "unitA.1" (enclosure label, expander index) -> kernel names, one per host that sees it.
    std::map<std::string, std::vector<std::string>> expanders;
    // "unitA.1" -> enclosure-services node ("sg3") of each kernel name, same order.
    std::map<std::string, std::vector<std::string>> ses_nodes;
    // "unitA slot 3" / "unitA cache 1" / "hba1 phy 2" -> block device names of its paths
    // ("sas5", or "nSas7" ...), in host order.
    std::map<std::string, std::vector<std::string>> disks;
    // "unitA slot 3" -> the multipath device standing on its native paths ("sas12").
    std::map<std::string, std::string> holders;
    // host label -> "hostN".
    std::map<std::string, std::string> hosts;
    std::map<std::string, std::uint64_t> addresses;  // "hba4", "unitA.1", "unitA slot 3" -> SAS address
};

// Validates the whole topology, then writes the appliance under `root`. Throws Error, having
// written nothing, when the topology or the root is refused.
BuildResult build(const Topology &topology, const std::string &root, const BuildOptions &options = {});

// Validates the topology as build does, writing nothing.
void check(const Topology &topology);

// Empties root/run/talvsas (a restart of the appliance). Throws Error when root is refused.
void reboot(const std::string &root);

// Pulls a disk out of a built appliance, as the kernel sees it: `device` ("sas12", "/dev/sas12",
// a native path "nSas3" or the multipath device standing on native paths) and, for a multipath
// disk, every path of it and its multipath device leave the live tree (port, end device, SCSI
// device, block device, class and bus links, /dev node; the expander's SMP table reports the phys
// empty). State files (run/talvsas, var/lib/talvsas) are left alone, so published lists still
// know the disk. Returns the block device names removed. Throws Error for a root that is not a
// build or a device that is not a present disk.
std::vector<std::string> pull_disk(const std::string &root, const std::string &device);

}  // namespace talvsim
