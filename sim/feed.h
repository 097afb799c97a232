// feed.h - the virtual appliance's hot-plug events: what the kernel would announce over netlink
// when the tree changes, appended to an event feed under the root that the enclosure monitor
// reads instead of netlink when TALVSAS_ROOT is set.
//
// The feed is ROOT/run/talvsim/uevents: one record per event, KEY=VALUE lines as the kernel's
// uevent carries them (ACTION, DEVPATH, SUBSYSTEM, DEVTYPE, DEVNAME, SEQNUM), ended by an empty
// line. Each record is appended with one write, so a reader never sees half of one unless the
// writer died inside it (a record without its empty line is not an event yet).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace talvsim {

struct Uevent {
    std::string action;     // add, remove, change
    std::string devpath;    // kernel form without /sys: /devices/pci.../expander-6:0/...
    std::string subsystem;  // sas_expander, sas_end_device, scsi, block, scsi_generic
    std::string devtype;    // disk, scsi_device, or empty
    std::string devname;    // block and character devices: sas12, sg3
    std::string identity;   // SAS address of the nearest expander or end device (for the diff only)
};

// The hot-plug devices of a built appliance: devpath -> the event describing it (action empty).
using DeviceSet = std::map<std::string, Uevent>;
DeviceSet scan_devices(const std::string &root);

// The events that turn `before` into `after`: removals deepest first, then additions shallowest
// first, as the kernel announces a subtree leaving and arriving. A device at the same path that
// is another device (another SAS address: a unit swapped for another) leaves and arrives.
std::vector<Uevent> device_changes(const DeviceSet &before, const DeviceSet &after);

// Appends the events to the feed (numbered on from the feed's last SEQNUM). Throws Error.
void feed_uevents(const std::string &root, const std::vector<Uevent> &events);

// Runs `change` and feeds the events that turn the devices before it into those after it.
// Returns the number of events fed.
size_t with_uevents(const std::string &root, const std::function<void()> &change);

// The topology a build was made from is kept beside the tree (ROOT/.talvsim.topology), with the
// cables unplugged since (ROOT/.talvsim.unplugged) and the disks pulled (ROOT/.talvsim.pulled), so
// that a rebuild, a cable plugged back or a disk inserted re-renders what the appliance is now.
// `kernel` is the build's --kernel override ("legacy", "current"), "" for the topology's own.
void remember_topology(const std::string &root, const std::string &json_text, const std::string &kernel = "");

// Re-renders the appliance from its kept topology (less unplugged cables, pulled disks pulled
// again) and feeds the events of the difference. Returns the number of events.
size_t rerender(const std::string &root);

// A pulled disk goes back in (by the name pull gave it). Throws Error when it was not pulled.
size_t insert_disk(const std::string &root, const std::string &device);
// Records a disk as pulled, so that rebuilds leave it out (pull_disk's names).
void remember_pulled(const std::string &root, const std::vector<std::string> &names);

// One cable of the kept topology, "FROM" and "TO" as written there (either order), unplugged or
// plugged back. Throws Error for a cable the topology does not have.
size_t set_cable(const std::string &root, const std::string &from, const std::string &to, bool plugged);

// State knobs of an enclosure's enclosure-services device (ROOT/dev/sgN): KEY=VALUE lines set,
// a change event fed for the device. `node` is "sgN". Throws Error.
void set_state(const std::string &root, const std::string &node, const std::map<std::string, std::string> &values);

}  // namespace talvsim
