// talvsas enum, led: the discovered enclosure list and disk LEDs.
#include <stdio.h>
#include <stdlib.h>

#include <optional>
#include <ostream>
#include <sstream>

#include "cli.h"
#include "talvsas.h"

namespace talvcli {

namespace {

using json = nlohmann::ordered_json;

// Implements the enum and led verbs, each run starting from a fresh TALVEnclosureListEnum call.
// For enum, the linked list is walked once and each node's record goes to record_json or
// print_record, two separate renderings that share the small helpers for roles, expander names and
// hex addresses, so a new field has to be added to both to show up in both. For led, the target is
// resolved in the new list before any LED call is made: the word head leads to run_head_led and
// the host calls, a hex address to the calls that take a record.
const char *role_name(int role) {
    switch (role) {
    case PRIMARY_PATH:
        return "primary";
    case SECONDARY_PATH:
        return "secondary";
    case MULTIPATH_MERGED:
        return "merged";
    default:
        return "single";
    }
}

// Joins the names with commas, so two expanders a and b give "a,b". An empty list gives "-", which
// keeps the field visible in the text output and also ends up as the JSON value of a path's
// expanderNames.
std::string expander_names(const ENCLOSURE_INFO *rec) {
    std::string out;
    for (const EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) {
        if (!out.empty()) out += ",";
        out += e->name;
    }
    return out.empty() ? "-" : out;
}

// The JSON type keeps insertion order, so the order of the assignments here is the order of the
// keys in the output.
json record_json(const ENCLOSURE_INFO *rec) {
    json j;
    j["model"] = rec->model;
    j["modelId"] = rec->modelId;
    j["unique"] = hex_address(rec->unique);
    j["isInternal"] = rec->isInternal != 0;
    j["isPseudo"] = rec->isPseudo != 0;
    j["hostId"] = rec->hostId;
    std::optional<int> id = enclosure_id(rec);
    // The key is present even when the ID is not known; its value is then null, so a reader can
    // tell an unknown ID from ID 0.
    j["id"] = id ? json(*id) : json();
    j["multipathRole"] = role_name(rec->multipathRole);
    json paths = json::array();
    // Path details exist in the output for merged records alone; for other roles "paths" stays an
    // empty array. The second bound keeps the index to 0 and 1 even if pathCount is larger, and a
    // null path is skipped, so the array can be shorter than pathCount.
    if (rec->multipathRole == MULTIPATH_MERGED) {
        for (int i = 0; i < rec->pathCount && i < 2; ++i) {
            const ENCLOSURE_INFO *p = rec->pathInfo[i];
            if (p == nullptr) continue;
            json pj;
            pj["role"] = role_name(p->multipathRole);
            pj["hostId"] = p->hostId;
            pj["unique"] = hex_address(p->unique);
            pj["expanderNames"] = expander_names(p);
            json slots = json::array();
            for (int s = 0; s < p->diskMax; ++s) slots.push_back(json_slot(p->diskIds[s]));
            pj["slots"] = slots;
            paths.push_back(pj);
        }
    }
    j["paths"] = paths;
    json exps = json::array();
    for (const EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) {
        // Each inner pair starts with a string, which makes the JSON library build an object here
        // instead of an array of arrays.
        exps.push_back({{"name", e->name},
                        {"isMaster", e->isMaster != 0},
                        {"devNode", e->devNode},
                        {"sasAddress", hex_address(e->sasAddress)},
                        {"model", e->model},
                        {"expanderId", e->expanderId}});
    }
    j["expanders"] = exps;
    json hosts = json::array();
    for (const HBA_INFO *h = rec->HBAInfoList; h != nullptr; h = h->next) {
        hosts.push_back({{"name", h->name},
                         {"hostId", h->hostId},
                         {"sasAddress", hex_address(h->sasAddress)},
                         {"hbaId", h->hbaId}});
    }
    j["hosts"] = hosts;
    json slots = json::array();
    for (int i = 0; i < rec->diskMax; ++i) slots.push_back(json_slot(rec->diskIds[i]));
    j["slots"] = slots;
    json cache = json::array();
    for (int i = 0; i < rec->cacheMax; ++i) cache.push_back(json_slot(rec->cacheIds[i]));
    j["cacheSlots"] = cache;
    json ports = json::array();
    for (int i = 0; i < rec->widePortNumber; ++i) ports.push_back(json_port(rec, i));
    j["ports"] = ports;
    return j;
}

// Slots are printed counting from 1 while the array counts from 0, and an ID of 0 marks a slot
// with no disk to show. For example, ids {3, 0, 5} with count 3 give "1:sas3 2:- 3:sas5".
std::string disk_list(const int *ids, int count) {
    std::ostringstream out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out << " ";
        out << (i + 1) << ":";
        if (ids[i] != 0) out << "sas" << ids[i];
        else out << "-";
    }
    return count == 0 ? "-" : out.str();
}

void print_record(const ENCLOSURE_INFO *rec) {
    std_out() << rec->model << "  unique " << hex_address(rec->unique) << "  "
              << (rec->isInternal != 0 ? "internal" : "expansion") << (rec->isPseudo != 0 ? " pseudo" : "")
              << "  hostId " << rec->hostId;
    if (std::optional<int> id = enclosure_id(rec)) std_out() << "  id " << *id;
    std_out() << "\n";
    std_out() << "  multipath: " << role_name(rec->multipathRole);
    if (rec->multipathRole == MULTIPATH_MERGED) {
        // The count is printed as the record holds it, whereas the loop below shows at most two
        // paths and leaves out null ones, so the number can exceed the paths listed.
        std_out() << ", " << rec->pathCount << " path(s):";
        for (int i = 0; i < rec->pathCount && i < 2; ++i) {
            const ENCLOSURE_INFO *p = rec->pathInfo[i];
            if (p != nullptr)
                std_out() << " " << role_name(p->multipathRole) << " host " << p->hostId << " (" << expander_names(p)
                          << ")";
        }
    }
    std_out() << "\n";
    // The expander, host and port tables are skipped when they would have no rows, so no bare
    // header appears. The two leading spaces in the first header and the first cells indent the
    // table under the record's title line.
    if (rec->expanderInfoList != nullptr) {
        Table t({"  expander", "role", "node", "sas address", "model", "id"});
        for (const EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) {
            t.add({std::string("  ") + e->name, e->isMaster != 0 ? "master" : "slave", e->devNode,
                   hex_address(e->sasAddress), e->model, std::to_string(e->expanderId)});
        }
        t.print(std_out());
    }
    if (rec->HBAInfoList != nullptr) {
        Table t({"  host", "sas address", "hba id"});
        for (const HBA_INFO *h = rec->HBAInfoList; h != nullptr; h = h->next) {
            t.add({std::string("  ") + h->name, hex_address(h->sasAddress), std::to_string(h->hbaId)});
        }
        t.print(std_out());
    }
    // The slots line is printed even for a record with no slots, where disk_list returns "-"; the
    // cache line is left out in that case.
    std_out() << "  slots: " << disk_list(rec->diskIds, rec->diskMax) << "\n";
    if (rec->cacheMax > 0) std_out() << "  cache slots: " << disk_list(rec->cacheIds, rec->cacheMax) << "\n";
    if (rec->widePortNumber > 0) {
        Table t({"  port", "type", "far side", "far port", "far type", "valid"});
        for (int i = 0; i < rec->widePortNumber; ++i) {
            const WIDE_PORT_INFO &w = rec->widePorts[i];
            // A far-side address of 0 means there is none to show, so "-" is printed instead of a
            // zero address.
            t.add({"  " + std::to_string(i + 1), port_type_name(w.encPortType),
                   w.targetUnique != 0 ? hex_address(w.targetUnique) : "-", std::to_string(w.targetPhyUsage),
                   port_type_name(w.targetPortType), std::to_string(w.isValid)});
        }
        t.print(std_out());
    }
}

void run_enum() {
    EnclosureList list;
    if (TALVEnclosureListEnum(list.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return;
    }
    // The flag is read from the first node and stands for the whole list. An empty list has no
    // node to ask and counts as 0.
    int notReady = list.get() != nullptr ? list.get()->notReady : 0;
    if (options().json) {
        json out;
        json recs = json::array();
        for (ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
            if (n->info != nullptr) recs.push_back(record_json(n->info));
        }
        out["enclosures"] = recs;
        // JSON reduces the value to true or false, while the text output prints the number itself.
        out["notReady"] = notReady != 0;
        print_json(out);
    } else {
        if (list.get() == nullptr) std_out() << "no enclosures\n";
        for (ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
            // A node without a record is passed over, as in the JSON branch. If no node has one,
            // the text output holds just the notReady line, because "no enclosures" is tied to an
            // empty list.
            if (n->info == nullptr) continue;
            print_record(n->info);
            std_out() << "\n";
        }
        std_out() << "notReady: " << notReady << "\n";
    }
    // Set after the output and for both formats, so the records found are still printed in full
    // when the run ends with the problem status.
    if (notReady != 0) set_exit(kProblem);
}

// Holds the arguments as typed. unique is a hex address or "head", slot is a number or "all", and
// both are checked when the verb runs; state is limited to its three words by the option's
// declaration.
struct LedArgs {
    std::string unique;
    std::string slot;
    std::string state;
    bool force = false;
};

// The head unit's own bays, found by the library's own enumeration.
void run_head_led(const LedArgs &a, int status) {
    // The host LED calls below have no forced variant, so the flag is refused up front instead of
    // being silently ignored.
    if (a.force) {
        fail("--force does not apply to the head unit's bays");
        return;
    }
    EnclosureList list;
    clear_error();
    if (TALVEnclosureListEnum(list.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return;
    }
    ENCLOSURE_INFO *head = nullptr;
    // The order of the tests matters: the lookup runs with a non-empty list, and head is examined
    // after the lookup has reported success.
    if (list.get() == nullptr || TALVEnclosureGetInternal(list.get(), &head) != 0 || head == nullptr) {
        fail("this appliance shows no head unit record");
        return;
    }
    const bool all = a.slot == "all";
    int slot = 0;
    if (!all) {
        // The head record is needed first because its diskMax is the upper limit for the slot
        // number.
        std::optional<int> parsed = parse_slot(a.slot, head->diskMax);
        if (!parsed) return;
        slot = *parsed;
    }
    int rc;
    {
        // The guard lives until the closing brace, so it covers the library call and the line end
        // but not the result messages after it. The flush has to stay inside the block, or
        // buffered text could be written after the guard is gone.
        LibraryOutputAside aside;
        clear_error();
        rc = all ? TALVEnclosureDiskLedSetHostAll(status) : TALVEnclosureDiskLedSetHostSingle(slot, status);
        if (rc != 0 && !all) {
            printf("\n");  // the library's failure note has no line end
            fflush(stdout);
        }
    }
    if (rc != 0) {
        fail_call("setting the head unit's LED failed");
        return;
    }
    // With "all" there is no single slot, so "slot" is null and "allSlots" is true. "force" can be
    // a constant because a forced request has already returned above.
    if (options().json)
        print_json({{"unique", hex_address(head->unique)},
                    {"isInternal", true},
                    {"slot", all ? nlohmann::ordered_json() : nlohmann::ordered_json(slot)},
                    {"allSlots", all},
                    {"state", a.state},
                    {"force", false},
                    {"done", true}});
    else std_out() << "LED " << a.slot << " of the head unit set " << a.state << "\n";
}

void run_led(const LedArgs &a) {
    // This test comes before parse_unique because "head" is a word, not a hex address.
    if (a.unique == "head") {
        run_head_led(a, a.state == "off" ? 0 : a.state == "on" ? 1 : 2);
        return;
    }
    std::optional<uint64_t> unique = parse_unique(a.unique);
    if (!unique) return;
    // off becomes 0, on becomes 1 and whatever is left becomes 2. That last step relies on the
    // STATE option accepting no word other than fault besides these two.
    int status = a.state == "off" ? 0 : a.state == "on" ? 1 : 2;
    bool all = a.slot == "all";
    EnclosureList list;
    if (TALVEnclosureListEnum(list.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return;
    }
    // The LED calls take the record itself, not the address, so the list stays in scope until they
    // have returned.
    ENCLOSURE_INFO *rec = list.find(*unique);
    if (rec == nullptr) {
        fail("no enclosure with unique " + hex_address(*unique));
        return;
    }
    int rc;
    clear_error();
    if (all) {
        rc = a.force ? TALVEnclosureDiskLedSetAllForce(rec, status) : TALVEnclosureDiskLedSetAll(rec, status);
    } else {
        // The slot can be checked only now, since the limit is the diskMax of the enclosure just
        // found. With "all" no slot is parsed.
        std::optional<int> slot = parse_slot(a.slot, rec->diskMax);
        if (!slot) return;
        rc = a.force ? TALVEnclosureDiskLedSetForce(rec, *slot, status) : TALVEnclosureDiskLedSet(rec, *slot, status);
    }
    if (rc != 0) {
        fail_call("setting the LED failed");
        return;
    }
    if (options().json)
        print_json({{"unique", hex_address(*unique)},
                    {"isInternal", false},
                    {"slot", all ? nlohmann::ordered_json() : nlohmann::ordered_json(std::stoi(a.slot))},
                    {"allSlots", all},
                    {"state", a.state},
                    {"force", a.force},
                    {"done", true}});
    else std_out() << "LED " << a.slot << " of " << hex_address(*unique) << " set " << a.state << "\n";
}

}  // namespace

void register_enum(Verb app) {
    auto en = app.add_subcommand("enum", "Discover the topology: one block per enclosure record");
    en.callback([]() { run_enum(); });

    // The options store into this object and the callback reads it after register_enum has
    // returned, so it needs static storage. That is also why the lambda can use it without
    // capturing it.
    static LedArgs led;
    auto l = app.add_subcommand("led", "Set the LED of one disk slot, or of all, of an enclosure");
    l.add_option("UNIQUE", led.unique, "The enclosure's unique (SAS address) in hex, or head").required();
    l.add_option("SLOT", led.slot, "Slot number from 1, or all").required();
    l.add_option("STATE", led.state, "off, on or fault").required().one_of({"off", "on", "fault"});
    l.add_flag("--force", led.force, "Send the stronger code on models that have one");
    l.callback([]() { run_led(led); });
}

}  // namespace talvcli
