// talvsas power, power-off, firmware, sn: disk power sequencing, switching units off, firmware and
// configuration images, serial numbers.
#include <unistd.h>

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/model_traits.h"
#include "cli.h"
#include "columns.h"
#include "device/sn_cache_files.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

using json = nlohmann::ordered_json;

// Depends on the model id alone. power_slot uses it to refuse and power_all to announce, while
// power_enclosure goes by the return value of the library call instead.
bool has_disk_power(const ENCLOSURE_INFO *rec) { return talv::catalogue::model_traits(rec->modelId).diskPower; }

// A destructive step goes ahead with --yes, or when a person at a terminal answers yes. Without a
// terminal on standard input (a script, ssh without -t, </dev/null) nobody can answer: refused.
// Reports why not (exit 2).
bool confirmed(const std::string &question, bool yes) {
    if (yes) return true;
    if (isatty(STDIN_FILENO) == 0) {
        fail(question.substr(0, question.size() - 1) + ": refused without --yes, standard input is not a terminal");
        return false;
    }
    std_err() << question << " [y/N] " << std::flush;
    std::string answer;
    if (std::getline(std_in(), answer) && (answer == "y" || answer == "Y" || answer == "yes")) return true;
    fail("not confirmed; nothing done");
    return false;
}

// The record of a unique typed on the command line in a fresh enumeration; reports why not.
ENCLOSURE_INFO *find_record(const std::string &text, EnclosureList &list) {
    // The record returned points into list, so the caller must keep list alive as long as it uses
    // the record. On nullptr the message and the exit status are already set, and callers just
    // return.
    std::optional<uint64_t> unique = parse_unique(text);
    if (!unique) return nullptr;
    // Without this, fail_call could print an error left behind by an earlier call. The other
    // library calls below that end in fail_call are paired with clear_error in the same way.
    clear_error();
    if (TALVEnclosureListEnum(list.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return nullptr;
    }
    ENCLOSURE_INFO *rec = list.find(*unique);
    if (rec == nullptr) fail("no enclosure with unique " + hex_address(*unique));
    return rec;
}

std::string unit_name(const ENCLOSURE_INFO *rec) { return hex_address(rec->unique) + " (" + rec->model + ")"; }

// ---- power

struct PowerArgs {
    std::string target;
    std::string slot;
    std::string state;
    int interval = 5;
    bool yes = false;
};

void power_slot(ENCLOSURE_INFO *rec, const std::string &slotText, int status, const std::string &state) {
    if (!has_disk_power(rec)) {
        fail("enclosure " + unit_name(rec) + ": this model has no disk power control");
        return;
    }
    std::optional<int> slot = parse_slot(slotText, rec->diskMax);
    if (!slot) return;
    clear_error();
    int rc = TALVEnclosureSESDiskPowerSet(rec, *slot, status);
    if (rc < 0) {
        fail_call("switching slot " + slotText + " of " + hex_address(rec->unique) + " failed");
        return;
    }
    if (options().json)
        print_json({{"unique", hex_address(rec->unique)},
                    {"slot", *slot},
                    {"allSlots", false},
                    {"state", state},
                    {"interval", nullptr},
                    {"done", true}});
    else std_out() << "slot " << *slot << " of " << hex_address(rec->unique) << " powered " << state << "\n";
}

void power_enclosure(ENCLOSURE_INFO *rec, int status, const std::string &state, int interval) {
    int rc;
    {
        LibraryOutputAside aside;
        clear_error();
        rc = TALVEnclosureEnclosureDiskPowerSet(rec, status, interval, 1);
    }
    if (rc == 1) {
        fail("enclosure " + unit_name(rec) + ": this model has no disk power control");
        return;
    }
    if (rc != 0) {
        fail_call("sequencing the disk power of " + hex_address(rec->unique) + " failed on some slot");
        return;
    }
    if (options().json)
        print_json({{"unique", hex_address(rec->unique)},
                    {"slot", nullptr},
                    {"allSlots", true},
                    {"state", state},
                    {"interval", interval},
                    {"done", true}});
    else
        std_out() << "all " << rec->diskMax << " slots of " << hex_address(rec->unique) << " powered " << state << "\n";
}

void power_all(int status, const std::string &state, int interval, bool yes) {
    // What will happen, per enclosure, before the children start.
    EnclosureList list;
    clear_error();
    if (TALVEnclosureListEnum(list.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return;
    }
    json plan = json::array();
    for (const ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr) continue;
        const ENCLOSURE_INFO *rec = n->info;
        const bool power = has_disk_power(rec);
        plan.push_back({{"unique", hex_address(rec->unique)},
                        {"model", rec->model},
                        {"diskPowerControl", power},
                        {"slotCount", power ? rec->diskMax : 0}});
        if (!options().json) {
            std_out() << "enclosure " << unit_name(rec) << ": "
                      << (power ? std::to_string(rec->diskMax) + " slots to power " + state
                                : std::string("no disk power control, skipped"))
                      << "\n";
        }
    }
    std_out().flush();
    if (status == 0 && !confirmed("Switch off the disks of every enclosure?", yes)) return;
    int rc;
    {
        LibraryOutputAside aside;
        clear_error();
        rc = TALVEnclosureAllDiskPowerSet(status, interval);
    }
    if (options().json) {
        print_json({{"state", state}, {"interval", interval}, {"enclosures", plan}, {"done", rc == 0}});
    } else if (rc == 0) {
        std_out() << "done: every enclosure with disk power control powered " << state << "\n";
    }
    if (rc != 0) fail_call("disk power sequencing failed on some enclosure or slot");
}

void run_power(const PowerArgs &a) {
    std::vector<std::string> v = {a.target, a.slot};
    if (!a.state.empty()) v.push_back(a.state);
    const std::string &state = v.back();
    if (state != "on" && state != "off") {
        fail("the power state is on or off: " + state);
        return;
    }
    const int status = state == "on" ? 1 : 0;
    if (v.size() == 2 && v[0] == "all") {
        set_command("power all");
        power_all(status, state, a.interval, a.yes);
        return;
    }
    if (v.size() != 3) {
        fail("power UNIQUE SLOT|all on|off, or power all on|off");
        return;
    }
    EnclosureList list;
    ENCLOSURE_INFO *rec = find_record(v[0], list);
    if (rec == nullptr) return;
    if (!has_disk_power(rec)) {
        fail("enclosure " + unit_name(rec) + ": this model has no disk power control");
        return;
    }
    if (status == 0 &&
        !confirmed("Switch off " + (v[1] == "all" ? std::string("every disk") : "the disk in slot " + v[1]) + " of " +
                       unit_name(rec) + "?",
                   a.yes))
        return;
    if (v[1] == "all") power_enclosure(rec, status, state, a.interval);
    else power_slot(rec, v[1], status, state);
}

// ---- power-off

struct PowerOffArgs {
    std::string target;
    bool yes = false;
};

void power_off_chain(bool yes) {
    EnclosureList list;
    int allLinkValid = 0;
    clear_error();
    if (TALVEnclosureEnumByValidLink(list.out(), &allLinkValid) != 0) {
        fail_call("cannot list the chain");
        return;
    }
    std::vector<std::string> units;
    std::string unsupported;  // the first unit the task will stop at, as the list shows it
    for (const ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr || n->info->isInternal != 0) continue;
        units.push_back(hex_address(n->info->unique));
        if (unsupported.empty() && n->info->powerOffSupported != 1) unsupported = unit_name(n->info);
    }
    std::string names;
    for (const std::string &u : units) names += (names.empty() ? "" : ", ") + u;
    if (!confirmed("Switch off every expansion unit of the chain, in chain order (" +
                       (units.empty() ? std::string("none") : names) + ")?",
                   yes))
        return;
    clear_error();
    if (TALVEnclosurePowerOffTaskMarrowfen() != 0) {
        if (!unsupported.empty())
            fail("the power-off task stopped at " + unsupported + ": it does not accept the power-off request");
        else fail_call("the power-off task stopped at a unit that failed");
        return;
    }
    if (options().json) {
        print_json({{"poweredOff", units}, {"done", true}});
    } else if (units.empty()) {
        std_out() << "no expansion unit in the chain\n";
    } else {
        std_out() << "switched off in chain order: " << names << "\n";
    }
}

void run_power_off(const PowerOffArgs &a) {
    if (a.target == "chain") {
        power_off_chain(a.yes);
        return;
    }
    EnclosureList list;
    ENCLOSURE_INFO *rec = find_record(a.target, list);
    if (rec == nullptr) return;
    if (!confirmed("Switch off enclosure " + unit_name(rec) + "?", a.yes)) return;
    clear_error();
    if (TALVEnclosurePowerOffRequest(rec) != 0) {
        fail_call("the power-off request to " + hex_address(rec->unique) + " failed");
        return;
    }
    if (options().json) print_json({{"poweredOff", json::array({hex_address(rec->unique)})}, {"done", true}});
    else std_out() << "power-off request sent to " << hex_address(rec->unique) << "\n";
}

// ---- firmware

struct FirmwareArgs {
    std::string unique;
    std::string file;
    bool config = false;
    std::string expander;
    bool yes = false;
};

void run_firmware(const FirmwareArgs &a, bool expanderGiven) {
    // Refused before anything is enumerated, sent or locked.
    if (expanderGiven && a.expander.empty()) {
        fail("--expander needs an expander name (expander-H:E)");
        return;
    }
    if (!check_image(a.file)) return;
    EnclosureList list;
    ENCLOSURE_INFO *rec = find_record(a.unique, list);
    if (rec == nullptr) return;
    const char *kind = a.config ? "configuration" : "firmware";
    if (rec->expanderInfoList == nullptr) {
        fail("enclosure " + hex_address(rec->unique) + " has no expanders to send the " + kind + " image to");
        return;
    }
    const EXPANDER_INFO *exp = nullptr;
    if (expanderGiven) {
        exp = rec->expanderInfoList;
        while (exp != nullptr && a.expander != exp->name) exp = exp->next;
        if (exp == nullptr) {
            fail("enclosure " + hex_address(rec->unique) + " has no expander " + a.expander);
            return;
        }
    }
    if (!confirmed(std::string("Send the ") + kind + " image " + a.file + " to " + unit_name(rec) + "?", a.yes)) return;
    std::vector<std::string> targets;
    int rc;
    clear_error();
    if (exp != nullptr) {
        targets.push_back(exp->name);
        rc = a.config ? TALVExpanderConfigUpdate(exp, a.file.c_str()) : TALVExpanderFirmwareUpdate(exp, a.file.c_str());
    } else if (a.config) {
        for (const EXPANDER_INFO *exp = rec->expanderInfoList; exp != nullptr && targets.empty(); exp = exp->next) {
            if (exp->isMaster != 0) targets.push_back(exp->name);
        }
        rc = TALVEnclosureConfigUpdate(rec, a.file.c_str());
    } else {
        for (const EXPANDER_INFO *exp = rec->expanderInfoList; exp != nullptr; exp = exp->next)
            targets.push_back(exp->name);
        rc = TALVEnclosureFirmwareUpdate(rec, a.file.c_str());
    }
    if (rc != 0) {
        fail_call(std::string("the ") + kind + " download to " + hex_address(rec->unique) + " failed");
        return;
    }
    if (options().json) {
        print_json({{"unique", hex_address(rec->unique)},
                    {"kind", kind},
                    {"file", a.file},
                    {"expanders", targets},
                    {"done", true}});
        return;
    }
    std::string names;
    for (const std::string &t : targets) names += (names.empty() ? "" : ", ") + t;
    std_out() << kind << " image " << a.file << " sent to " << hex_address(rec->unique) << ": "
              << (names.empty() ? std::string("no expanders") : names) << "\n";
}

// ---- sn

struct SnArgs {
    std::string unique;
    bool refresh = false;
};

// An expansion unit and the serial numbers the cache holds for it.
struct SnRow {
    const ENCLOSURE_INFO *rec = nullptr;
    std::optional<std::string> chassis, module;
};

const ColumnTable<SnRow> &sn_columns() {
    static const ColumnTable<SnRow> table(
        {"sn"},
        {
            {{"UNIQUE", "unique", ColumnType::kAddress, "the enclosure's SAS address"},
             [](const SnRow &r) { return json(hex_address(r.rec->unique)); }},
            {{"MODEL", "model", ColumnType::kString, "model name"}, [](const SnRow &r) { return json(r.rec->model); }},
            {{"CHASSIS SN", "chassisSn", ColumnType::kString, "chassis serial number"},
             [](const SnRow &r) { return json_text(r.chassis); }},
            {{"MODULE SN", "moduleSn", ColumnType::kString, "expander module serial number"},
             [](const SnRow &r) { return json_text(r.module); }},
        });
    return table;
}

// The serial number cache as one run of the verb reads it: rebuilt at most once, first when asked
// to, else at the first unit whose number the file lacks (or when there is no file); a number
// still missing after that is shown as none. A reader that rebuilt at every miss would rebuild the
// whole cache twice per unit that cannot be read.
class SnCacheReader {
public:
    explicit SnCacheReader(bool refresh) : rebuilt_(refresh) {
        if (refresh) TALVEnclosureSnCacheUpdate();
    }
    // Number `type` of `rec` into `buf`; false when the cache has none.
    bool get(const ENCLOSURE_INFO *rec, int type, char *buf, int size) {
        if (read(rec, type, buf, size)) return true;
        if (rebuilt_) return false;
        rebuilt_ = true;
        TALVEnclosureSnCacheUpdate();
        return read(rec, type, buf, size);
    }

private:
    static bool read(const ENCLOSURE_INFO *rec, int type, char *buf, int size) {
        char key[32] = {};
        if (!talv::sn::make_key(static_cast<unsigned long long>(rec->unique), type, key, sizeof key)) return false;
        return TLIBCFileGetKeyValue(talv::sn::kCacheFile, key, buf, size, 0) > 0;
    }
    bool rebuilt_;
};

void run_sn(const SnArgs &a) {
    std::optional<uint64_t> only;
    if (!a.unique.empty()) {
        only = parse_unique(a.unique);
        if (!only) return;
    }
    SnCacheReader cache(a.refresh);
    EnclosureList list;
    int allLinkValid = 0;
    clear_error();
    if (TALVEnclosureEnumByValidLink(list.out(), &allLinkValid) != 0) {
        fail_call("cannot list the chain");
        return;
    }
    std::vector<SnRow> rows;
    bool found = false;
    bool missing = false;
    for (const ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr || rec->isInternal != 0) continue;
        if (only && rec->unique != *only) continue;
        found = true;
        char chassis[64] = {};
        char module[64] = {};
        const bool haveChassis = cache.get(rec, talv::sn::kChassis, chassis, sizeof chassis);
        const bool haveModule = cache.get(rec, talv::sn::kModule, module, sizeof module);
        missing = missing || !haveChassis || !haveModule;
        SnRow row{rec, std::nullopt, std::nullopt};
        if (haveChassis) row.chassis = chassis;
        if (haveModule) row.module = module;
        rows.push_back(std::move(row));
    }
    if (only && !found) {
        fail("no expansion unit with unique " + hex_address(*only) + " in the chain");
        return;
    }
    if (options().json) {
        print_json({{"enclosures", sn_columns().array(rows)}});
    } else if (rows.empty()) {
        notes() << "no expansion units\n";
    } else {
        sn_columns().print(rows, std_out());
    }
    if (missing) set_exit(kProblem);
}

}  // namespace

void register_control(Verb app) {
    declare_verb_columns(&sn_columns().info());
    static PowerArgs power;
    auto p = app.add_subcommand("power", "Disk power: one slot, every slot of an enclosure, or every enclosure");
    // power UNIQUE SLOT|all on|off, or power all on|off: the words as typed, in order.
    p.add_option("UNIQUE", power.target, "The enclosure's unique (SAS address) in hex, or all (every enclosure)")
        .required();
    p.add_option("SLOT", power.slot, "Slot number from 1 or all; with power all, the state").required();
    p.add_option("STATE", power.state, "on or off");
    p.add_option("--interval", power.interval, "Pause after each switched disk, in tenths of a second").range(0, 600);
    p.add_flag("--yes", power.yes, "Switch disks off without asking (needed when standard input is no terminal)");
    p.callback([]() { run_power(power); });

    static PowerOffArgs off;
    auto o = app.add_subcommand("power-off", "Switch off an expansion unit, or every unit of the chain in order");
    o.add_option("TARGET", off.target, "The enclosure's unique (SAS address) in hex, or chain").required();
    o.add_flag("--yes", off.yes, "Do not ask for confirmation (needed when standard input is no terminal)");
    o.callback([]() { run_power_off(off); });

    static FirmwareArgs fw;
    auto f = app.add_subcommand("firmware", "Send a firmware (or configuration) image to an enclosure's expanders");
    f.add_option("UNIQUE", fw.unique, "The enclosure's unique (SAS address) in hex").required();
    f.add_option("FILE", fw.file, "The image file").required();
    f.add_flag("--config", fw.config, "A configuration image: to the enclosure's handler expander only");
    Argument only = f.add_option("--expander", fw.expander, "Only to this expander (its kernel name, expander-H:E)");
    f.add_flag("--yes", fw.yes, "Do not ask for confirmation (needed when standard input is no terminal)");
    f.callback([only]() { run_firmware(fw, only.given()); });

    static SnArgs sn;
    auto s = app.add_subcommand("sn", "Chassis and module serial numbers of the expansion units, from the cache");
    s.add_option("UNIQUE", sn.unique, "Only this enclosure (its unique in hex)");
    s.add_flag("--refresh", sn.refresh, "Rebuild the serial number cache first");
    s.callback([]() { run_sn(sn); });
}

}  // namespace talvcli
