// The monitor's view of the chain, the events a change of it raises, and its saved form.
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "monitor.h"

namespace talvmon {

namespace {

// Compares two snapshots of the enclosure chain, turns their differences into JSON events, and
// carries a snapshot to and from its saved form. diff() builds events with event(), stamp() puts
// version, time and sequence number around their fields, and journal_fields() flattens an event
// into journal entries, taking priority and message id from the table below by the event's name.
// diff() also completes its after argument with values carried over from before, so that same
// object has to serve as before in the next call. to_json() and from_json() must agree on field
// names, because one missing required field voids the whole document.
struct Kind {
    // The lookup key: it has to be spelled exactly as the names diff() hands to event().
    const char *name;
    int priority;
    const char *messageId;
};

// Failures are errors, degraded states warnings, recoveries and arrivals notices.
constexpr Kind kKindTable[] = {
    {"enclosure-added", LOG_NOTICE, "783ce11af5e8411c9fdaf89fd664ed34"},
    {"enclosure-removed", LOG_ERR, "58b296c5d4874919893a3bf0fd46c48f"},
    {"enclosure-left-out", LOG_ERR, "acbb6cc220a14568aba9e2f30e36c21d"},
    {"enclosure-rejoined", LOG_NOTICE, "3a23f4e5364340859ea253b5265d77ad"},
    {"link-bad", LOG_ERR, "225f76db913546228bd1db8bc4f2df3a"},
    {"link-restored", LOG_NOTICE, "9119b25a541a45b0a321d3563bbcbc30"},
    {"path-lost", LOG_WARNING, "d7fdf53d45cf4afc94b66a6d11859867"},
    {"path-restored", LOG_NOTICE, "badfcd69adeb4df89b269bcf1975d2e9"},
    {"disk-added", LOG_NOTICE, "5c3ce7c3126c49d9acf6af7e09dea029"},
    {"disk-removed", LOG_WARNING, "7e489a87bd844a6dbf4b25d24da24557"},
    {"fan-failed", LOG_ERR, "a43f18b677354c1bbd1f45cb5015dff2"},
    {"fan-recovered", LOG_NOTICE, "6506442968594bac9495f71b9ff7f0f5"},
    {"temperature-high", LOG_WARNING, "dd76c92f7e824102a74ce9418c1bec51"},
    {"temperature-normal", LOG_NOTICE, "d1292460ef614b0988f28536664a0c2a"},
    {"supply-failed", LOG_ERR, "8ea3f7eb7b324aa29cc02d7ae5e61fcd"},
    {"supply-recovered", LOG_NOTICE, "4ded8ceb38d54d419eaea612bd3b9244"},
    {"firmware-mismatch", LOG_WARNING, "7acab618dfea4249b1071ca27f11af95"},
    {"refresh-failed", LOG_ERR, "6aa65ab93ef1424fabf58e9d63c6bb86"},
};

// Walks the table from the front. The pointer leads into constant data and stays valid; an unknown
// name gives null, which both callers replace by a default.
const Kind *kind_of(const std::string &name) {
    for (const Kind &k : kKindTable) {
        if (name == k.name) return &k;
    }
    return nullptr;
}

// Pads to sixteen digits, so 0x5000 becomes 0x0000000000005000. That is 18 characters and a
// terminator, which fits the buffer, and from_json() reads the text back in base 16.
std::string hex(uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Takes a whole decimal number from lo to hi, both included, and leaves *out alone on failure.
// With 1 to 86400, "30" passes, "30s" stops at the s, and "86401" is out of range.
bool parse_int(const std::string &text, int lo, int hi, int *out) {
    // strtol reads an empty string as 0 and stops at its terminator, which would pass the checks
    // below wherever lo is 0.
    if (text.empty()) return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a leftover error would
    // refuse a good number.
    errno = 0;
    const long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

// Cuts the blanks first and then one pair of double quotes, so blanks inside the quotes survive. A
// single quote character on its own is shorter than a pair and stays.
std::string trimmed(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    std::string v = s.substr(a, b - a + 1);
    // key="value" as the appliance's other files write it
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// The fields that name an enclosure in every event about it.
Json about(const Enclosure &e) {
    Json j;
    j["unique"] = hex(e.unique);
    j["name"] = display_name(e);
    // A negative id means there is none and becomes null; 0 is written as a number.
    j["id"] = e.id >= 0 ? Json(e.id) : Json();
    j["isInternal"] = e.internal;
    return j;
}

Json event(const char *kind, const Enclosure &e) {
    Json j;
    j["event"] = kind;
    // The local is needed: items() merely refers to its object, and a temporary from about() would
    // be gone before the loop body ran.
    const Json a = about(e);
    for (auto &[k, v] : a.items()) j[k] = v;
    return j;
}

std::string disk_name(int id) { return "sas" + std::to_string(id); }

// Status lists: an entry is failed when 0; a missing old entry counts as working.
void status_changes(std::vector<Json> &out, const Enclosure &e, const std::vector<int> &before,
                    const std::vector<int> &after, const char *what, const char *failed, const char *recovered) {
    // Walks the new list, so an entry that vanished raises nothing. From {1, 1} to {1, 0, 1} there
    // is one event, for number 2 with old 1 and new 0; the third entry is new and working.
    for (size_t i = 0; i < after.size(); ++i) {
        const bool wasOk = i >= before.size() || before[i] != 0;
        const bool isOk = after[i] != 0;
        // Compares working against failed, not the codes themselves: a change from 1 to 2 is
        // silent.
        if (wasOk == isOk) continue;
        Json j = event(isOk ? recovered : failed, e);
        j[what] = static_cast<int>(i + 1);
        j["old"] = i < before.size() ? Json(before[i]) : Json();
        j["new"] = after[i];
        out.push_back(std::move(j));
    }
}

}  // namespace

// Same names in the same order as kKindTable. The two lists are kept in step by hand: a name found
// just here would get LOG_INFO and an empty message id, and with fewer than 18 names the rest
// would be null pointers.
const char *const kKinds[18] = {"enclosure-added",   "enclosure-removed",  "enclosure-left-out", "enclosure-rejoined",
                                "link-bad",          "link-restored",      "path-lost",          "path-restored",
                                "disk-added",        "disk-removed",       "fan-failed",         "fan-recovered",
                                "temperature-high",  "temperature-normal", "supply-failed",      "supply-recovered",
                                "firmware-mismatch", "refresh-failed"};

// The model has to match exactly; without an entry of its own it gets the general limit.
int Config::highFor(const std::string &model) const {
    auto it = modelHigh.find(model);
    return it == modelHigh.end() ? temperatureHigh : it->second;
}

// A bad line is reported and skipped, so its setting keeps the default or the value of an earlier
// line. When a key is repeated, the last valid line wins. problems may be null.
Config parse_config(const std::string &text, std::vector<std::string> *problems) {
    Config c;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    // Holds n by reference, so a message carries the number of the line being read, counted from
    // 1.
    auto problem = [&](const std::string &what) {
        if (problems != nullptr) problems->push_back("line " + std::to_string(n) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++n;
        // The comment is cut before quotes are looked at, so a # inside quotes ends the line too.
        // Without a #, find gives npos and substr keeps the whole line.
        const std::string t = trimmed(line.substr(0, line.find('#')));
        if (t.empty()) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) {
            problem("not key=value");
            continue;
        }
        // Splits at the first =, so a value may hold more of them. The line interval = "30" gives
        // the key interval and the value 30.
        const std::string key = trimmed(t.substr(0, eq)), value = trimmed(t.substr(eq + 1));
        int v = 0;
        if (key == "interval") {
            if (parse_int(value, 1, 86400, &v)) c.intervalS = v;
            else problem("interval: 1-86400 seconds");
        } else if (key == "temperature_high") {
            if (parse_int(value, 0, 150, &v)) c.temperatureHigh = v;
            else problem("temperature_high: 0-150");
        } else if (key.rfind("temperature_high.", 0) == 0 && key.size() > 17) {
            // The prefix with its dot is 17 characters long, so the model starts at index 17. A
            // key that ends at the dot names no model and falls through to the unknown keys.
            if (parse_int(value, 0, 150, &v)) c.modelHigh[key.substr(17)] = v;
            else problem(key + ": 0-150");
        } else if (key == "temperature_hysteresis") {
            if (parse_int(value, 0, 50, &v)) c.temperatureHysteresis = v;
            else problem("temperature_hysteresis: 0-50");
        } else if (key == "hook_timeout") {
            if (parse_int(value, 1, 3600, &v)) c.hookTimeoutS = v;
            else problem("hook_timeout: 1-3600 seconds");
        } else if (key == "backlog") {
            if (parse_int(value, 1, 100000, &v)) c.backlog = static_cast<size_t>(v);
            else problem("backlog: 1-100000");
        } else if (key == "subscriber_backlog") {
            if (parse_int(value, 1024, 64 << 20, &v)) c.subscriberBacklog = static_cast<size_t>(v);
            else problem("subscriber_backlog: 1024-67108864 bytes");
        } else {
            problem("unknown key " + key);
        }
    }
    return c;
}

// The number is added for external enclosures with an id above 0: model X with id 2 is X-2, with
// id 0 just X.
std::string display_name(const Enclosure &e) {
    if (e.internal || e.id <= 0) return e.model;
    return e.model + "-" + std::to_string(e.id);
}

// Works in two passes: the first completes after with carried-over readings and the temperature
// state, the second compares and raises events. health tells a full poll from a refresh of the
// cabling. Removals come first, then the events of the enclosures in after, in that map's order.
std::vector<Json> diff(const State &before, State &after, const Config &config, bool health) {
    std::vector<Json> out;
    for (auto &[u, now] : after.enclosures) {
        auto it = before.enclosures.find(u);
        const Enclosure *old = it == before.enclosures.end() ? nullptr : &it->second;
        if (!health) {
            // A refresh reads the cabling only: the last readings stay until the next poll.
            if (old != nullptr && old->inChain && now.inChain) {
                now.temperature = old->temperature;
                now.fans = old->fans;
                now.fanRpm = old->fanRpm;
                now.supplies = old->supplies;
                now.firmwareCurrent = old->firmwareCurrent;
                now.tempHigh = old->tempHigh;
                for (size_t i = 0; i < now.ports.size() && i < old->ports.size(); ++i) {
                    // A port the ordering keeps valid keeps the link check's last verdict.
                    if (!now.ports[i].bad) now.ports[i].bad = old->ports[i].bad;
                }
            }
        }
        if (health && now.temperature) {
            const int high = config.highFor(now.model);
            const bool wasHigh = old != nullptr && old->tempHigh;
            // The limit has a dead band so that a reading near it does not raise event after
            // event. With high 60 and hysteresis 5 the state turns high at 60, stays high at 56,
            // and ends at 55.
            now.tempHigh = wasHigh ? *now.temperature > high - config.temperatureHysteresis : *now.temperature >= high;
        } else if (health && old != nullptr) {
            // A poll without a reading decides nothing, so the state stays as it was.
            now.tempHigh = old->tempHigh;
        }
    }
    // Without a valid earlier snapshot everything would look newly added. The return stands after
    // the first pass because tempHigh must be set for the next comparison.
    if (!before.valid) return out;

    for (const auto &[u, old] : before.enclosures) {
        // Described from the old record, the last one there is.
        if (after.enclosures.count(u) == 0) out.push_back(event("enclosure-removed", old));
    }
    for (auto &[u, now] : after.enclosures) {
        auto it = before.enclosures.find(u);
        if (it == before.enclosures.end()) {
            out.push_back(event("enclosure-added", now));
            // A new enclosure outside the chain raises two events, added and then left-out.
            if (!now.inChain) out.push_back(event("enclosure-left-out", now));
            continue;
        }
        const Enclosure &old = it->second;
        if (old.inChain && !now.inChain) out.push_back(event("enclosure-left-out", now));
        if (!old.inChain && now.inChain) out.push_back(event("enclosure-rejoined", now));
        // Membership is the whole news here: an enclosure that drops out does not also report its
        // disks, paths and fans as lost.
        if (!old.inChain || !now.inChain) continue;

        // With multipath on neither side, a changed path count raises nothing.
        if (now.pathCount != old.pathCount && (old.multipath || now.multipath)) {
            Json j = event(now.pathCount < old.pathCount ? "path-lost" : "path-restored", now);
            j["old"] = old.pathCount;
            j["new"] = now.pathCount;
            out.push_back(std::move(j));
        }
        // The longer list sets the range, and a slot beyond the shorter one counts as empty, which
        // is 0.
        const size_t slots = std::max(old.disks.size(), now.disks.size());
        for (size_t i = 0; i < slots; ++i) {
            const int a = i < old.disks.size() ? old.disks[i] : 0;
            const int b = i < now.disks.size() ? now.disks[i] : 0;
            if (a == b) continue;
            // A swapped disk gives two events. When slot 3 goes from 4 to 7, disk-removed names
            // sas4 and disk-added names sas7, both with old sas4 and new sas7.
            if (a != 0) {
                Json j = event("disk-removed", old);
                j["slot"] = static_cast<int>(i + 1);
                j["disk"] = disk_name(a);
                j["old"] = disk_name(a);
                j["new"] = b != 0 ? Json(disk_name(b)) : Json();
                out.push_back(std::move(j));
            }
            if (b != 0) {
                Json j = event("disk-added", now);
                j["slot"] = static_cast<int>(i + 1);
                j["disk"] = disk_name(b);
                j["old"] = a != 0 ? Json(disk_name(a)) : Json();
                j["new"] = disk_name(b);
                out.push_back(std::move(j));
            }
        }
        // Ports are compared as far as both lists reach; a change in their number is no link
        // event.
        for (size_t i = 0; i < now.ports.size() && i < old.ports.size(); ++i) {
            if (old.ports[i].bad == now.ports[i].bad) continue;
            Json j = event(now.ports[i].bad ? "link-bad" : "link-restored", now);
            j["port"] = static_cast<int>(i + 1);
            j["old"] = old.ports[i].bad ? "bad" : "ok";
            j["new"] = now.ports[i].bad ? "bad" : "ok";
            out.push_back(std::move(j));
        }
        // On a refresh the readings were copied from old in the first pass, so there is nothing to
        // compare.
        if (!health) continue;
        status_changes(out, now, old.fans, now.fans, "fan", "fan-failed", "fan-recovered");
        if (now.temperature && now.tempHigh != old.tempHigh) {
            Json j = event(now.tempHigh ? "temperature-high" : "temperature-normal", now);
            j["sensor"] = "temperature";
            j["old"] = old.temperature ? Json(*old.temperature) : Json();
            j["new"] = *now.temperature;
            j["threshold"] = config.highFor(now.model);
            out.push_back(std::move(j));
        }
        status_changes(out, now, old.supplies, now.supplies, "supply", "supply-failed", "supply-recovered");
        // Raised on the step from current or unknown to mismatch, with a null old for unknown. A
        // mismatch that lasts is silent, and so is the return to current.
        if (now.firmwareCurrent && !*now.firmwareCurrent && old.firmwareCurrent.value_or(true)) {
            Json j = event("firmware-mismatch", now);
            j["old"] = old.firmwareCurrent ? Json("current") : Json();
            j["new"] = "mismatch";
            out.push_back(std::move(j));
        }
    }
    return out;
}

// Equal sizes plus finding each key of a in b prove that both hold the same enclosures. Readings,
// port verdicts and the multipath flag are left out of the comparison.
bool same_cabling(const State &a, const State &b) {
    if (a.enclosures.size() != b.enclosures.size()) return false;
    for (const auto &[u, x] : a.enclosures) {
        auto it = b.enclosures.find(u);
        if (it == b.enclosures.end()) return false;
        const Enclosure &y = it->second;
        if (x.inChain != y.inChain || x.pathCount != y.pathCount || x.disks != y.disks || x.id != y.id) return false;
    }
    return true;
}

Json stamp(const Json &fields, unsigned long long seq, const std::string &time) {
    Json j;
    j["version"] = 2;
    j["time"] = time;
    j["event"] = fields.value("event", "");
    j["seq"] = seq;
    // Copied after the stamp, so a field called version, time or seq would replace the stamped
    // value.
    for (auto &[k, v] : fields.items()) {
        if (k != "event") j[k] = v;
    }
    return j;
}

// An unknown kind is logged as information rather than refused.
int priority_of(const std::string &kind) {
    const Kind *k = kind_of(kind);
    return k == nullptr ? LOG_INFO : k->priority;
}

const char *message_id_of(const std::string &kind) {
    const Kind *k = kind_of(kind);
    return k == nullptr ? "" : k->messageId;
}

// Gives NAME=value strings. A disk event reads like "disk-removed X-2 slot 3 sas4" in MESSAGE;
// parts the event lacks are left out there, while their own fields stay in the list with an empty
// value.
std::vector<std::string> journal_fields(const Json &ev) {
    const std::string kind = ev.value("event", "");
    // contains() has to come first: on a const object, [] with a missing key is undefined
    // behaviour.
    const bool hasSlot = ev.contains("slot") && ev["slot"].is_number_integer();
    const std::string slot = hasSlot ? std::to_string(ev["slot"].get<long long>()) : "";
    std::string text = kind;
    if (ev.contains("name") && ev["name"].is_string()) text += " " + ev["name"].get<std::string>();
    if (hasSlot) text += " slot " + slot;
    if (ev.contains("disk") && ev["disk"].is_string()) text += " " + ev["disk"].get<std::string>();
    const std::string unique = ev.contains("unique") && ev["unique"].is_string() ? ev["unique"].get<std::string>() : "";
    return {"MESSAGE=" + text,
            std::string("MESSAGE_ID=") + message_id_of(kind),
            "PRIORITY=" + std::to_string(priority_of(kind)),
            "TALVSAS_EVENT=" + kind,
            "TALVSAS_ENCLOSURE=" + unique,
            "TALVSAS_SLOT=" + slot,
            "TALVSAS_JSON=" + ev.dump()};
}

// ---- saved form ----

namespace {

Json ints(const std::vector<int> &v) { return Json(v); }

// A non-integer element becomes 0 instead of being dropped, since the position is the slot or fan
// number and later entries must not move up.
std::vector<int> ints_of(const nlohmann::json &j) {
    std::vector<int> out;
    if (!j.is_array()) return out;
    for (const auto &x : j) out.push_back(x.is_number_integer() ? x.get<int>() : 0);
    return out;
}

}  // namespace

// Optional readings are written as null, which from_json() turns back into unset, so unknown is
// not mistaken for 0 or false.
Json to_json(const Saved &saved) {
    Json doc;
    doc["version"] = 2;
    doc["kind"] = "talvsas-monitor-state";
    doc["seq"] = saved.seq;
    doc["valid"] = saved.state.valid;
    doc["refreshFailing"] = saved.refreshFailing;
    Json encs = Json::array();
    for (const auto &[u, e] : saved.state.enclosures) {
        Json j;
        j["unique"] = hex(u);
        j["model"] = e.model;
        j["id"] = e.id;
        j["isInternal"] = e.internal;
        j["inChain"] = e.inChain;
        j["pathCount"] = e.pathCount;
        j["multipath"] = e.multipath;
        j["disks"] = ints(e.disks);
        Json ports = Json::array();
        for (const Port &p : e.ports) ports.push_back(p.bad);
        j["portsBad"] = ports;
        j["temperature"] = e.temperature ? Json(*e.temperature) : Json();
        j["temperatureHigh"] = e.tempHigh;
        j["fans"] = ints(e.fans);
        j["fanRpm"] = ints(e.fanRpm);
        j["supplies"] = ints(e.supplies);
        j["firmwareCurrent"] = e.firmwareCurrent ? Json(*e.firmwareCurrent) : Json();
        encs.push_back(std::move(j));
    }
    doc["enclosures"] = encs;
    doc["backlog"] = saved.backlog;
    return doc;
}

// All or nothing: at() throws on a missing key and get() on a wrong type, and either ends in
// nullopt. The fields read with value() may be absent and default to false.
std::optional<Saved> from_json(const nlohmann::json &doc) {
    try {
        if (!doc.is_object() || doc.value("kind", "") != "talvsas-monitor-state") return std::nullopt;
        Saved s;
        s.seq = doc.at("seq").get<unsigned long long>();
        s.state.valid = doc.at("valid").get<bool>();
        s.refreshFailing = doc.value("refreshFailing", false);
        for (const auto &j : doc.at("enclosures")) {
            Enclosure e;
            const std::string u = j.at("unique").get<std::string>();
            char *end = nullptr;
            e.unique = strtoull(u.c_str(), &end, 16);
            // Refuses text without digits and text with something after them; strtoull itself
            // takes the 0x prefix in base 16.
            if (end == u.c_str() || *end != '\0') return std::nullopt;
            e.model = j.at("model").get<std::string>();
            e.id = j.at("id").get<int>();
            e.internal = j.at("isInternal").get<bool>();
            e.inChain = j.at("inChain").get<bool>();
            e.pathCount = j.at("pathCount").get<int>();
            e.multipath = j.value("multipath", false);
            e.disks = ints_of(j.at("disks"));
            for (const auto &p : j.at("portsBad")) e.ports.push_back(Port{p.get<bool>()});
            if (j.at("temperature").is_number_integer()) e.temperature = j.at("temperature").get<int>();
            e.tempHigh = j.value("temperatureHigh", false);
            e.fans = ints_of(j.at("fans"));
            e.fanRpm = ints_of(j.at("fanRpm"));
            e.supplies = ints_of(j.at("supplies"));
            if (j.at("firmwareCurrent").is_boolean()) e.firmwareCurrent = j.at("firmwareCurrent").get<bool>();
            // std::move is a mere cast here, so the key is read before the record moves. A
            // repeated address replaces the earlier entry.
            s.state.enclosures[e.unique] = std::move(e);
        }
        for (const auto &ev : doc.at("backlog")) s.backlog.push_back(ev);
        return s;
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

}  // namespace talvmon
