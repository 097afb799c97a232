// talvsas status, fan, buzzer, display, heartbeat: enclosure services of one enclosure.
#include <errno.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

// The enumerated list and the record of the enclosure named on the command line; records are
// owned by the list. Reports the failure and returns nullptr when it cannot be found.
const ENCLOSURE_INFO *find_enclosure(const std::string &uniqueText, EnclosureList &list) {
    auto unique = parse_unique(uniqueText);
    if (!unique) return nullptr;
    if (TALVEnclosureListEnum(list.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return nullptr;
    }
    const ENCLOSURE_INFO *info = list.find(*unique);
    if (info == nullptr) {
        fail("no enclosure " + hex_address(*unique));
        return nullptr;
    }
    return info;
}

// One value read through enclosure services: a number, or why there is none.
struct Reading {
    bool ok = false;
    bool refused = false;    // the operation does not apply to the head unit's own enclosure
    bool noHandler = false;  // the enclosure has no enclosure-services expander to ask
    int value = 0;
};

std::string text_of(const Reading &r) {
    if (r.ok) return std::to_string(r.value);
    if (r.refused) return "refused";
    return r.noHandler ? "noHandler" : "failed";
}

// A reading in JSON: its number, or null; why_not() says why there is none.
nlohmann::ordered_json json_of(const Reading &r) {
    return r.ok ? nlohmann::ordered_json(r.value) : nlohmann::ordered_json();
}
const char *why_not(const Reading &r) { return r.refused ? "refused" : r.noHandler ? "noHandler" : "failed"; }

// What the system knows of a value: a fan status of 0 is a failed fan, any other a working one.
// Supply, button and partner-module codes are the enclosure services' own, shown raw.
std::string fan_status_text(const Reading &r) {
    if (!r.ok) return text_of(r);
    return std::string(r.value == 0 ? "failed" : "ok") + " (" + std::to_string(r.value) + ")";
}
nlohmann::ordered_json fan_status_json(const Reading &r) {
    return r.ok ? nlohmann::ordered_json(r.value == 0 ? "failed" : "ok") : nlohmann::ordered_json();
}
std::string raw_text(const Reading &r) { return r.ok ? "raw " + std::to_string(r.value) : text_of(r); }

bool has_handler(const ENCLOSURE_INFO *info) {
    char path[64] = {};
    return TALVEnclosureHandlerSelect(info, path, sizeof path) == 0;
}

bool failed(const Reading &r) { return !r.ok && !r.refused && !r.noHandler; }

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
    std::vector<int> values(out.size(), 0);
    bool ok = get(info, values.data(), count) >= 0;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].ok = ok;
        out[i].value = values[i];
    }
    return out;
}

void run_status(const std::string &uniqueText) {
    EnclosureList list;
    const ENCLOSURE_INFO *info = find_enclosure(uniqueText, list);
    if (info == nullptr) return;

    Reading temperature;
    if (has_handler(info)) {
        int value = 0;
        temperature.ok = TALVEnclosureTempGet(info, &value) >= 0;
        temperature.value = value;
    } else {
        temperature.noHandler = true;
    }
    const int fanCount = info->fanCount;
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
    if (anyFailed) set_exit(kProblem);

    if (options().json) {
        // A value that could not be read is null; "unavailable" says why, by field.
        nlohmann::ordered_json unavailable = nlohmann::ordered_json::object();
        auto note = [&unavailable](const char *field, const Reading &r) {
            if (!r.ok) unavailable[field] = why_not(r);
        };
        note("temperature", temperature);
        note("boardLocation", board);
        note("buttonRaw", button);
        note("partnerModuleRaw", partner);
        if (fanCount > 0) {
            note("fanSpeed", speeds[0]);
            note("fanRpm", rpms[0]);
            note("fanStatus", fanStatus[0]);
        }
        if (!supplies.empty()) note("supplyStatusRaw", supplies[0]);
        nlohmann::ordered_json fans = nlohmann::ordered_json::array();
        for (int i = 0; i < fanCount; ++i) {
            const auto k = static_cast<size_t>(i);
            fans.push_back({{"fan", i + 1},
                            {"speed", json_of(speeds[k])},
                            {"rpm", json_of(rpms[k])},
                            {"status", fan_status_json(fanStatus[k])},
                            {"statusRaw", json_of(fanStatus[k])}});
        }
        nlohmann::ordered_json power = nlohmann::ordered_json::array();
        for (size_t i = 0; i < supplies.size(); ++i) {
            power.push_back({{"supply", i + 1}, {"statusRaw", json_of(supplies[i])}});
        }
        print_json({{"unique", hex_address(info->unique)},
                    {"model", info->model},
                    {"isInternal", info->isInternal != 0},
                    {"temperature", json_of(temperature)},
                    {"fans", fans},
                    {"supplies", power},
                    {"boardLocation", json_of(board)},
                    {"buttonRaw", json_of(button)},
                    {"partnerModuleRaw", json_of(partner)},
                    {"unavailable", unavailable}});
        return;
    }

    notes() << "enclosure " << hex_address(info->unique) << "  " << info->model
            << (info->isInternal != 0 ? "  (head unit)" : "") << "\n";
    Table items({"ITEM", "VALUE"});
    items.add({"temperature", text_of(temperature)});
    items.add({"board location", text_of(board)});
    items.add({"button", raw_text(button)});
    items.add({"partner module", raw_text(partner)});
    items.print(std_out());
    if (fanCount > 0) {
        notes() << "\n";
        Table fans({"FAN", "SPEED", "RPM", "STATUS"});
        for (int i = 0; i < fanCount; ++i) {
            const auto k = static_cast<size_t>(i);
            fans.add({std::to_string(i + 1), text_of(speeds[k]), text_of(rpms[k]), fan_status_text(fanStatus[k])});
        }
        fans.print(std_out());
    }
    if (!supplies.empty()) {
        notes() << "\n";
        Table power({"SUPPLY", "STATUS"});
        for (size_t i = 0; i < supplies.size(); ++i) power.add({std::to_string(i + 1), raw_text(supplies[i])});
        power.print(std_out());
    }
}

// Runs one action on the enclosure and reports its failure.
template <typename Action>
void run_action(const std::string &uniqueText, const std::string &what, Action action) {
    EnclosureList list;
    const ENCLOSURE_INFO *info = find_enclosure(uniqueText, list);
    if (info == nullptr) return;
    clear_error();
    if (action(info) != 0) {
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

void run_heartbeat_show(const std::string &uniqueText) {
    EnclosureList list;
    const ENCLOSURE_INFO *info = find_enclosure(uniqueText, list);
    if (info == nullptr) return;
    Reading beat = read_one(TALVEnclosureHeartbeatGet, info, false);
    Reading timer = read_one(TALVEnclosureHeartbeatTimerGet, info, false);
    if (failed(beat) || failed(timer)) set_exit(kProblem);
    if (options().json) {
        nlohmann::ordered_json unavailable = nlohmann::ordered_json::object();
        if (!beat.ok) unavailable["heartbeat"] = why_not(beat);
        if (!timer.ok) unavailable["timer"] = why_not(timer);
        print_json({{"unique", hex_address(info->unique)},
                    {"heartbeat", json_of(beat)},
                    {"timer", json_of(timer)},
                    {"unavailable", unavailable}});
        return;
    }
    Table t({"ITEM", "VALUE"});
    t.add({"heartbeat", text_of(beat)});
    t.add({"timer", text_of(timer)});
    t.print(std_out());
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
    static Args args;

    auto status = app.add_subcommand("status", "Temperature, fans, supplies, board location, button, partner module");
    status.add_option("UNIQUE", args.unique, "Enclosure SAS address (hex)").required();
    status.callback([] { run_status(args.unique); });

    auto fan = app.add_subcommand("fan", "Set every fan's speed level, or stop the fans");
    fan.add_option("UNIQUE", args.unique, "Enclosure SAS address (hex)").required();
    fan.add_option("ACTION", args.action, "speed or stop").required().one_of({"speed", "stop"});
    fan.add_option("LEVEL", args.level, "Speed level (with speed)");
    fan.callback([] {
        if (args.action == "stop") {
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
        run_action(args.unique, "fan speed",
                   [level](const ENCLOSURE_INFO *info) { return TALVEnclosureFanSpeedSet(info, level); });
    });

    auto buzzer = app.add_subcommand("buzzer", "Mute the buzzer");
    buzzer.add_option("UNIQUE", args.unique, "Enclosure SAS address (hex)").required();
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
    heartbeat.add_option("ACTION", args.heartbeatAction, "send, timer SECONDS or reset")
        .one_of({"send", "timer", "reset"});
    auto seconds = heartbeat.add_option("SECONDS", args.seconds, "Timeout (with timer)");
    heartbeat.callback([seconds] {
        const std::string &action = args.heartbeatAction;
        if (!action.empty()) set_command("heartbeat " + action);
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
            fail("heartbeat timer needs SECONDS above 0");
        } else {
            run_action(args.unique, "heartbeat timer",
                       [](const ENCLOSURE_INFO *info) { return TALVEnclosureHeartbeatTimerSet(info, args.seconds); });
        }
    });
}

}  // namespace talvcli
