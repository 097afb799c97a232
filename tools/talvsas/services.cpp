// talvsas status, fan, buzzer, display, heartbeat: enclosure services of one enclosure.
#include <errno.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "columns.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

// The enumerated list and the record of the enclosure named on the command line; records are
// owned by the list. Reports the failure and returns nullptr when it cannot be found.
const ENCLOSURE_INFO *find_enclosure(const std::string &uniqueText, EnclosureList &list) {
    auto unique = parse_unique(uniqueText);
    if (!unique) return nullptr;
    // Zero is success here, as for the actions, while the value getters below count any result
    // from 0 up as success.
    if (TALVEnclosureListEnum(list.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return nullptr;
    }
    // The pointer leads into the caller's list, which therefore has to outlive the last use of the
    // record.
    const ENCLOSURE_INFO *info = list.find(*unique);
    if (info == nullptr) {
        fail("no enclosure " + hex_address(*unique));
        return nullptr;
    }
    return info;
}

// One value read through enclosure services: a number, or why there is none.
struct Reading {
    // At most one of ok, refused and noHandler is set. With none of them set the call itself
    // failed, which is what failed() tests.
    bool ok = false;
    bool refused = false;    // the operation does not apply to the head unit's own enclosure
    bool noHandler = false;  // the enclosure has no enclosure-services expander to ask
    // Meaningful only when ok is set: read_one() and read_array() store it after a failed call as
    // well.
    int value = 0;
};

// The words for a missing value are the same as in why_not(), so table and JSON give the same
// reason.
std::string text_of(const Reading &r) {
    if (r.ok) return std::to_string(r.value);
    if (r.refused) return "refused";
    return r.noHandler ? "noHandler" : "failed";
}

// A reading in JSON: its number, or null; why_not() says why there is none.
nlohmann::ordered_json json_of(const Reading &r) {
    // A default-constructed value is JSON null, not 0, so a missing reading cannot pass for a
    // measured one.
    return r.ok ? nlohmann::ordered_json(r.value) : nlohmann::ordered_json();
}
// To be asked only about a reading that is not ok; a good one would come out as "failed".
const char *why_not(const Reading &r) { return r.refused ? "refused" : r.noHandler ? "noHandler" : "failed"; }

// What the system knows of a value: a fan status of 0 is a failed fan, any other a working one.
// Supply, button and partner-module codes are the enclosure services' own, shown raw.
std::string fan_status_text(const Reading &r) {
    if (!r.ok) return text_of(r);
    // Keeps the code beside the word: 0 gives "failed (0)" and 3 gives "ok (3)".
    return std::string(r.value == 0 ? "failed" : "ok") + " (" + std::to_string(r.value) + ")";
}
nlohmann::ordered_json fan_status_json(const Reading &r) {
    // Gives the word alone; the code has its own JSON column, statusRaw.
    return r.ok ? nlohmann::ordered_json(r.value == 0 ? "failed" : "ok") : nlohmann::ordered_json();
}
// A code of 2 reads "raw 2", which marks it as not interpreted; without a value the reason stands
// there instead.
std::string raw_text(const Reading &r) { return r.ok ? "raw " + std::to_string(r.value) : text_of(r); }

// The path found is thrown away, since just the success of the selection counts. read_one() and
// read_array() ask this anew on each call that gets past the head unit check.
bool has_handler(const ENCLOSURE_INFO *info) {
    char path[64] = {};
    return TALVEnclosureHandlerSelect(info, path, sizeof path) == 0;
}

// Refused and noHandler are expected answers of some enclosures, not faults, so they must not turn
// the exit status into a problem.
bool failed(const Reading &r) { return !r.ok && !r.refused && !r.noHandler; }

// Checks in a fixed order: first whether the head unit's own enclosure is exempt, then whether
// there is a handler, and only then makes the call. An internal enclosure without a handler
// therefore reads refused where refusesInternal is set, and noHandler where it is not.
Reading read_one(int (*get)(const ENCLOSURE_INFO *, int *), const ENCLOSURE_INFO *info, bool refusesInternal) {
    Reading r;
    if (refusesInternal && info->isInternal != 0) {
        r.refused = true;
        return r;
    }
    if (!has_handler(info)) {
        r.noHandler = true;
        return r;
    }
    int value = 0;
    r.ok = get(info, &value) >= 0;
    r.value = value;
    return r;
}

// Per-fan or per-supply values; all entries share the result of the one call.
std::vector<Reading> read_array(int (*get)(const ENCLOSURE_INFO *, int *, int), const ENCLOSURE_INFO *info, int count,
                                bool refusesInternal) {
    // A negative count would turn into a huge size in the cast, so it becomes 0. With nothing to
    // read, no call is made and the result is empty, so callers have to check before they take
    // element 0.
    std::vector<Reading> out(static_cast<size_t>(count > 0 ? count : 0));
    if (out.empty()) return out;
    if (refusesInternal && info->isInternal != 0) {
        for (auto &r : out) r.refused = true;
        return out;
    }
    if (!has_handler(info)) {
        for (auto &r : out) r.noHandler = true;
        return out;
    }
    // Sized to exactly count, the length the getter is told, and zeroed so that entries it leaves
    // alone are defined.
    std::vector<int> values(out.size(), 0);
    bool ok = get(info, values.data(), count) >= 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // One call answers for the whole array, so its entries succeed or fail together.
        // run_status() relies on this when it reports a reason from the first entry alone.
        out[i].ok = ok;
        out[i].value = values[i];
    }
    return out;
}

// A fan of status: its speed level, speed and status.
struct FanRow {
    int fan = 0;  // from 1
    Reading speed, rpm, status;
};

// A power supply of status.
struct SupplyRow {
    int supply = 0;  // from 1
    Reading status;
};

using json = nlohmann::ordered_json;

// The tables of status: its items, its fans, its supplies.
const ColumnTable<Item> &status_items() {
    // Built on the first call and kept until the program ends, so the address of its info() handed
    // over in register_services() stays good, and run_status() works with the very same table.
    static const ColumnTable<Item> table({"status"}, "items",
                                         item_columns(ColumnType::kNumber,
                                                      "its reading (the table: raw N for a code of the enclosure "
                                                      "services; refused, noHandler or failed for none)"));
    return table;
}

const ColumnTable<FanRow> &status_fans() {
    // A column gives its heading, JSON key, type and help, then a function for the JSON value and,
    // for readings, another for the table text. The status reading feeds two columns: JSON gets
    // the word and the code apart, while the table shows both in one, as in "ok (3)".
    static const ColumnTable<FanRow> table(
        {"status"}, "fans",
        {
            {{"FAN", "fan", ColumnType::kNumber, "the fan (from 1)"}, [](const FanRow &r) { return json(r.fan); }},
            {{"SPEED", "speed", ColumnType::kNumber, "its speed level"},
             [](const FanRow &r) { return json_of(r.speed); },
             [](const FanRow &r) { return text_of(r.speed); }},
            {{"RPM", "rpm", ColumnType::kNumber, "its speed in revolutions a minute"},
             [](const FanRow &r) { return json_of(r.rpm); },
             [](const FanRow &r) { return text_of(r.rpm); }},
            {{"STATUS", "status", ColumnType::kString, "ok or failed (the table: with its code)"},
             [](const FanRow &r) { return fan_status_json(r.status); },
             [](const FanRow &r) { return fan_status_text(r.status); }},
            {{"STATUS RAW", "statusRaw", ColumnType::kNumber, "its status code (0: failed)", kJsonOnly},
             [](const FanRow &r) { return json_of(r.status); },
             [](const FanRow &r) { return text_of(r.status); }},
        });
    return table;
}

const ColumnTable<SupplyRow> &status_supplies() {
    // The code goes out without a verdict: the number itself in JSON, "raw N" in the table. Unlike
    // for fans, 0 is not translated into failed.
    static const ColumnTable<SupplyRow> table(
        {"status"}, "supplies",
        {
            {{"SUPPLY", "supply", ColumnType::kNumber, "the power supply (from 1)"},
             [](const SupplyRow &r) { return json(r.supply); }},
            {{"STATUS", "statusRaw", ColumnType::kNumber, "its status code of the enclosure services (raw N)"},
             [](const SupplyRow &r) { return json_of(r.status); },
             [](const SupplyRow &r) { return raw_text(r.status); }},
        });
    return table;
}

// Reads everything before it prints anything, and one failed reading does not stop the others. The
// output then holds what could be read, with a reason in place of the rest, and the exit status
// tells whether a call failed.
void run_status(const std::string &uniqueText) {
    EnclosureList list;
    const ENCLOSURE_INFO *info = find_enclosure(uniqueText, list);
    if (info == nullptr) return;

    Reading temperature;
    // Follows the same rules as read_one() with refusesInternal false: without a handler the call
    // is not made, and a result from 0 up is a value.
    if (has_handler(info)) {
        int value = 0;
        temperature.ok = TALVEnclosureTempGet(info, &value) >= 0;
        temperature.value = value;
    } else {
        temperature.noHandler = true;
    }
    const int fanCount = info->fanCount;
    // The last argument marks values that the head unit's own enclosure does not give. Speeds,
    // revolutions and supplies are such values; the fan status is asked for there too. The three
    // fan arrays use one count, so an index means the same fan in each.
    auto speeds = read_array(TALVEnclosureFanSpeedGet, info, fanCount, true);
    auto rpms = read_array(TALVEnclosureFanSpeedRPMGet, info, fanCount, true);
    auto fanStatus = read_array(TALVEnclosureFanStatusGet, info, fanCount, false);
    auto supplies = read_array(TALVEnclosurePowerStatusGet, info, info->powerCount, true);
    Reading board = read_one(TALVEnclosureBoardLocGet, info, false);
    Reading button = read_one(TALVEnclosureButtonDetectGet, info, false);
    Reading partner = read_one(TALVEnclosureCheckPartnerModuleGet, info, false);

    bool anyFailed = failed(temperature) || failed(board) || failed(button) || failed(partner);
    for (const auto *rows : {&speeds, &rpms, &fanStatus, &supplies}) {
        for (const auto &r : *rows) anyFailed = anyFailed || failed(r);
    }
    // Set before the output is chosen, so JSON and tables end with the same status. A head unit
    // whose fan speeds are refused does not count as a problem.
    if (anyFailed) set_exit(kProblem);

    // An item holds its label, JSON key, JSON value and table text. The temperature has to stay
    // first, because the JSON output below places the items by index: entry 0 before the fans, the
    // rest after the supplies.
    const std::vector<Item> items = {
        {"temperature", "temperature", json_of(temperature), text_of(temperature)},
        {"board location", "boardLocation", json_of(board), text_of(board)},
        {"button", "buttonRaw", json_of(button), raw_text(button)},
        {"partner module", "partnerModuleRaw", json_of(partner), raw_text(partner)},
    };
    std::vector<FanRow> fans;
    for (int i = 0; i < fanCount; ++i) {
        const auto k = static_cast<size_t>(i);
        // The arrays have exactly fanCount entries when it is above 0, and the loop does not run
        // otherwise, so k stays in range. Fans are numbered from 1, the arrays from 0.
        fans.push_back({i + 1, speeds[k], rpms[k], fanStatus[k]});
    }
    std::vector<SupplyRow> power;
    for (size_t i = 0; i < supplies.size(); ++i) power.push_back({static_cast<int>(i) + 1, supplies[i]});

    if (options().json) {
        // A value that could not be read is null; "unavailable" says why, by field.
        json unavailable = json::object();
        auto note = [&unavailable](const char *field, const Reading &r) {
            // A value that was read gets no entry, so the object stays empty when everything was
            // read.
            if (!r.ok) unavailable[field] = why_not(r);
        };
        note("temperature", temperature);
        note("boardLocation", board);
        note("buttonRaw", button);
        note("partnerModuleRaw", partner);
        // The first entry speaks for its whole array, whose entries share one result. Without fans
        // the arrays are empty and have no entry 0.
        if (fanCount > 0) {
            note("fanSpeed", speeds[0]);
            note("fanRpm", rpms[0]);
            note("fanStatus", fanStatus[0]);
        }
        if (!supplies.empty()) note("supplyStatusRaw", supplies[0]);
        json out = {
            {"unique", hex_address(info->unique)}, {"model", info->model}, {"isInternal", info->isInternal != 0}};
        // Without a choice of columns the full layout is written; otherwise the three tables add
        // what was chosen, and the fixed fields above stay in front.
        if (options().columns.empty()) {
            // The temperature stands before the fans and supplies, the other items after them.
            put_items(out, items, 0, 1);
            out["fans"] = status_fans().array(fans);
            out["supplies"] = status_supplies().array(power);
            put_items(out, items, 1);
        } else {
            status_items().put_chosen(out, items);
            status_fans().put_chosen(out, fans);
            status_supplies().put_chosen(out, power);
        }
        // Written in both layouts, even when empty, so a reader can rely on the key.
        out["unavailable"] = unavailable;
        print_json(out);
        return;
    }

    // The heading and the blank lines go through notes() and the tables through std_out(), which
    // keeps the two kinds of output apart.
    notes() << "enclosure " << hex_address(info->unique) << "  " << info->model
            << (info->isInternal != 0 ? "  (head unit)" : "") << "\n";
    // Remembers whether a table came before, so that a blank line stands between tables and not
    // ahead of the first. If the items are not shown, the fans follow the heading directly.
    bool printed = status_items().shown();
    status_items().print(items, std_out());
    if (!fans.empty() && status_fans().shown()) {
        if (printed) notes() << "\n";
        printed = true;
        status_fans().print(fans, std_out());
    }
    if (!power.empty() && status_supplies().shown()) {
        if (printed) notes() << "\n";
        status_supplies().print(power, std_out());
    }
}

// Runs one action on the enclosure and reports its failure.
template <typename Action>
void run_action(const std::string &uniqueText, const std::string &what, Action action) {
    // Has to live through the action, since info points into it.
    EnclosureList list;
    const ENCLOSURE_INFO *info = find_enclosure(uniqueText, list);
    if (info == nullptr) return;
    clear_error();
    // An action succeeds with 0 alone; a positive result is a failure here, unlike with the
    // getters.
    if (action(info) != 0) {
        // The text in what serves three times: in this message, as "action" in JSON and in the
        // line "fan stop: done". A changed wording therefore changes the JSON output too.
        fail_call(what + " failed on " + hex_address(info->unique) +
                  (info->isInternal != 0 ? " (the head unit's own enclosure may refuse it)" : ""));
        return;
    }
    if (options().json) {
        print_json({{"unique", hex_address(info->unique)}, {"action", what}, {"done", true}});
    } else {
        std_out() << what << ": done\n";
    }
}

const ColumnTable<Item> &heartbeat_items() {
    // Kept for the whole run like the tables of status, because its info() is handed out by
    // address in register_services().
    static const ColumnTable<Item> table(
        {"heartbeat"}, "items",
        item_columns(ColumnType::kNumber, "its reading (the table: refused, noHandler or failed for none)"));
    return table;
}

void run_heartbeat_show(const std::string &uniqueText) {
    EnclosureList list;
    const ENCLOSURE_INFO *info = find_enclosure(uniqueText, list);
    if (info == nullptr) return;
    // Neither value is marked as refused by the head unit, so its own enclosure is asked like the
    // others.
    Reading beat = read_one(TALVEnclosureHeartbeatGet, info, false);
    Reading timer = read_one(TALVEnclosureHeartbeatTimerGet, info, false);
    if (failed(beat) || failed(timer)) set_exit(kProblem);
    const std::vector<Item> items = {
        {"heartbeat", "heartbeat", json_of(beat), text_of(beat)},
        {"timer", "timer", json_of(timer), text_of(timer)},
    };
    if (options().json) {
        // Same form as in status: a null value in the output has its reason here under the same
        // key.
        json unavailable = json::object();
        if (!beat.ok) unavailable["heartbeat"] = why_not(beat);
        if (!timer.ok) unavailable["timer"] = why_not(timer);
        json out = {{"unique", hex_address(info->unique)}};
        if (options().columns.empty()) {
            put_items(out, items);
        } else {
            heartbeat_items().put_chosen(out, items);
        }
        out["unavailable"] = unavailable;
        print_json(out);
        return;
    }
    heartbeat_items().print(items, std_out());
}

}  // namespace

void register_services(Verb app) {
    // Parsed values live as long as the app.
    struct Args {
        std::string unique;
        std::string action;
        std::string level;
        int first = 0;
        int second = 0;
        std::string heartbeatAction;
        int seconds = 0;
    };
    // The callbacks below run after this function has returned and use args without capturing it,
    // which works because it is static. The verbs share its fields, so unique and action hold
    // whatever the verb in use parsed.
    static Args args;
    // Must name each table a verb here prints: three for status and one for heartbeat.
    declare_verb_columns(&status_items().info());
    declare_verb_columns(&status_fans().info());
    declare_verb_columns(&status_supplies().info());
    declare_verb_columns(&heartbeat_items().info());

    auto status = app.add_subcommand("status", "Temperature, fans, supplies, board location, button, partner module");
    status.add_option("UNIQUE", args.unique, "Enclosure SAS address (hex)").required();
    status.callback([] { run_status(args.unique); });

    auto fan = app.add_subcommand("fan", "Set every fan's speed level, or stop the fans");
    fan.add_option("UNIQUE", args.unique, "Enclosure SAS address (hex)").required();
    fan.add_option("ACTION", args.action, "speed or stop").required().one_of({"speed", "stop"});
    fan.add_option("LEVEL", args.level, "Speed level (with speed)");
    fan.callback([] {
        if (args.action == "stop") {
            // LEVEL is kept as text so that a missing level can be told from a level of 0. That
            // lets stop refuse a level instead of silently ignoring it.
            if (!args.level.empty()) {
                fail("fan stop takes no level");
                return;
            }
            run_action(args.unique, "fan stop", [](const ENCLOSURE_INFO *info) { return TALVEnclosureFanStop(info); });
            return;
        }
        const std::optional<int> parsed = parse_fan_level(args.level);
        if (!parsed) return;
        const int level = *parsed;
        // The level is a local and has to be captured; the other actions read their values from
        // the static args.
        run_action(args.unique, "fan speed",
                   [level](const ENCLOSURE_INFO *info) { return TALVEnclosureFanSpeedSet(info, level); });
    });

    auto buzzer = app.add_subcommand("buzzer", "Mute the buzzer");
    buzzer.add_option("UNIQUE", args.unique, "Enclosure SAS address (hex)").required();
    // There is one permitted word and it is required, so the callback need not look at it. A
    // second action would need a branch there, as in fan.
    buzzer.add_option("ACTION", args.action, "mute").required().one_of({"mute"});
    buzzer.add_option("A", args.first, "First mute value").required();
    buzzer.add_option("B", args.second, "Second mute value").required();
    buzzer.callback([] {
        run_action(args.unique, "buzzer mute",
                   [](const ENCLOSURE_INFO *info) { return TALVEnclosureBuzzerMute(info, args.first, args.second); });
    });

    auto display = app.add_subcommand("display", "Turn off the front display");
    display.add_option("UNIQUE", args.unique, "Enclosure SAS address (hex)").required();
    display.add_option("ACTION", args.action, "off").required().one_of({"off"});
    display.callback([] {
        run_action(args.unique, "display off",
                   [](const ENCLOSURE_INFO *info) { return TALVEnclosureDisplayDisable(info); });
    });

    auto heartbeat =
        app.add_subcommand("heartbeat", "Show the heartbeat and its timer, send one, arm or reset the timer");
    heartbeat.add_option("UNIQUE", args.unique, "Enclosure SAS address (hex)").required();
    // Not required, unlike the ACTION of the other verbs: left out, it stays empty and means show.
    heartbeat.add_option("ACTION", args.heartbeatAction, "send, timer SECONDS or reset")
        .one_of({"send", "timer", "reset"});
    // The handle is kept for given(): args.seconds is 0 both when SECONDS is left out and when 0
    // was typed.
    auto seconds = heartbeat.add_option("SECONDS", args.seconds, "Timeout (with timer)");
    // Only the show prints a table: -o on an action is refused before it runs.
    refine_verb("heartbeat", [] {
        // Gives "heartbeat" for the show and, for example, "heartbeat send" for an action, so the
        // two can be told apart by name.
        return args.heartbeatAction.empty() ? std::string("heartbeat") : "heartbeat " + args.heartbeatAction;
    });
    // The option handle is a local of this function, so it is captured by value.
    heartbeat.callback([seconds] {
        const std::string &action = args.heartbeatAction;
        if (!action.empty()) set_command("heartbeat " + action);
        // Comes before the branches so that SECONDS with the show, send or reset is refused before
        // the enclosure is looked up or acted on.
        if (action != "timer" && seconds.given()) {
            fail("only heartbeat timer takes SECONDS");
            return;
        }
        if (action.empty()) {
            run_heartbeat_show(args.unique);
        } else if (action == "send") {
            run_action(args.unique, "heartbeat send",
                       [](const ENCLOSURE_INFO *info) { return TALVEnclosureHeartbeatSet(info); });
        } else if (action == "reset") {
            run_action(args.unique, "heartbeat timer reset",
                       [](const ENCLOSURE_INFO *info) { return TALVEnclosureHeartbeatReest(info); });
        } else if (!seconds.given() || args.seconds <= 0) {
            // Only timer can reach this point, because one_of() admits three words and the other
            // two were handled above. A missing value, 0 and negative numbers end here.
            fail("heartbeat timer needs SECONDS above 0");
        } else {
            // SECONDS was given and is at least 1 here.
            run_action(args.unique, "heartbeat timer",
                       [](const ENCLOSURE_INFO *info) { return TALVEnclosureHeartbeatTimerSet(info, args.seconds); });
        }
    });
}

}  // namespace talvcli
