// monitor.h - the enclosure monitor's parts that need no hardware: the one decoder of kernel
// hot-plug events (netlink through libudev, or the virtual appliance's feed), the state of the
// chain it compares, the events a change raises, and the files it keeps in /run/talvsas.
#pragma once

#include <stdint.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace talvmon {

using Json = nlohmann::ordered_json;

// ---- hot-plug events ----

// What the monitor keeps of a kernel uevent.
struct Uevent {
    std::string action;  // add, remove, change, bind, unbind, move
    std::string devpath;
    std::string subsystem;
    std::string devtype;
    std::string devname;
    unsigned long long seqnum = 0;
};

// The subsystem/devtype pairs the monitor listens to (also the kernel-side filters of the netlink
// monitor): SAS expanders, SAS end devices, SCSI devices, disks and enclosure-services devices.
struct Match {
    const char *subsystem;
    const char *devtype;  // nullptr: any
};
extern const Match kMatches[5];

// Decodes one event from its KEY=VALUE properties (as libudev lists them and as the feed writes
// them). Nothing when a required key (ACTION, DEVPATH, SUBSYSTEM) is missing or a value is not
// plain text.
std::optional<Uevent> decode(const std::vector<std::string> &properties);
// Whether the event concerns the chain (one of kMatches, an action that changes the tree).
bool relevant(const Uevent &event);

// Reads the virtual appliance's feed (records of KEY=VALUE lines ended by an empty line) from an
// offset on; a record not ended yet waits for the next read.
class FeedReader {
public:
    explicit FeedReader(std::string hostPath) : path_(std::move(hostPath)) {}
    // Starts at the current end of the feed (what came before is the first snapshot's business).
    void skip_to_end();
    // The whole records appended since the last read.
    std::vector<Uevent> read();
    uint64_t offset() const { return offset_; }

private:
    std::string path_;
    uint64_t offset_ = 0;
    std::string partial_;
};

// ---- the state compared ----

struct Port {
    bool bad = false;  // the ordering flagged the link invalid, or the link check fails
};

struct Enclosure {
    uint64_t unique = 0;
    std::string model;
    int id = -1;  // enclosure ID, -1 unknown
    bool internal = false;
    bool inChain = false;
    int pathCount = 1;
    bool multipath = false;  // a merged record of two paths (or one path of such a unit)
    std::vector<int> disks;  // by slot from 1 (index 0 = slot 1): disk ID, 0 empty
    std::vector<Port> ports;
    // Health from the last poll; empty or nullopt when not read.
    std::optional<int> temperature;
    std::vector<int> fans;  // status per fan, 0 failed
    std::vector<int> fanRpm;
    std::vector<int> supplies;  // status per supply, 0 failed
    std::optional<bool> firmwareCurrent;
    bool tempHigh = false;
};

struct State {
    std::map<uint64_t, Enclosure> enclosures;
    bool valid = false;  // false: nothing seen yet (the first state raises no events)
};

// Thresholds and settings read from the configuration file.
struct Config {
    int intervalS = 60;
    int temperatureHigh = 55;              // degrees Celsius, at and above: high
    int temperatureHysteresis = 3;         // back to normal below high - hysteresis
    std::map<std::string, int> modelHigh;  // model text -> its own threshold
    int hookTimeoutS = 10;
    size_t backlog = 256;
    size_t subscriberBacklog = size_t{256} * 1024;  // bytes a subscriber may have waiting before it is dropped
    int highFor(const std::string &model) const;
};
// Parses key=value lines ("interval", "temperature_high", "temperature_high.MODEL",
// "temperature_hysteresis", "hook_timeout", "backlog", "subscriber_backlog"); '#' starts a comment. Unknown keys and
// bad values are reported in `problems` and leave the default.
Config parse_config(const std::string &text, std::vector<std::string> *problems);

// The display name of an enclosure: its model and ID ("U06-2"), the model alone for the head
// unit or when no ID is known.
std::string display_name(const Enclosure &e);

// What changed from `before` to `after`, as events (without version, time and seq). `health`
// says whether `after` carries fresh health readings (a poll) or only the cabling (a refresh, the
// health then taken over from `before`). The temperature flag of `after` is set here.
std::vector<Json> diff(const State &before, State &after, const Config &config, bool health);

// Whether two states show the same cabling: the same enclosures, in or out of the chain, with the
// same paths and disks (health and link checks aside). A poll that finds the cabling changed
// leaves it to a refresh.
bool same_cabling(const State &a, const State &b);

// An event ready to go out: version, time, event, seq first, then its fields.
Json stamp(const Json &fields, unsigned long long seq, const std::string &time);
// The priority (syslog) of an event kind, and its journal MESSAGE_ID (32 hex digits).
int priority_of(const std::string &kind);
const char *message_id_of(const std::string &kind);
// The journal entry of an event, one FIELD=value a string: MESSAGE (the kind, the enclosure's
// display name, the slot and disk), MESSAGE_ID, PRIORITY, TALVSAS_EVENT, TALVSAS_ENCLOSURE (its
// unique), TALVSAS_SLOT (empty when the event concerns no slot) and TALVSAS_JSON (the event).
std::vector<std::string> journal_fields(const Json &ev);
// Every event kind the monitor raises.
extern const char *const kKinds[18];

// ---- the file kept in /run/talvsas ----

struct Saved {
    State state;
    std::vector<Json> backlog;    // the recent events, oldest first
    unsigned long long seq = 0;   // the last event's number
    bool refreshFailing = false;  // refresh-failed raised and not cleared by a success since
};
Json to_json(const Saved &saved);
// Nothing for a document that is not a saved state of this monitor.
std::optional<Saved> from_json(const nlohmann::json &doc);

}  // namespace talvmon
