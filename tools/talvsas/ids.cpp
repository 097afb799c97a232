// talvsas ids [show|update|clear], talvsas ac-recover-block: the enclosure IDs shown on the units
// and their mapping file, and the power-loss recovery setting.
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "columns.h"
#include "common/state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

constexpr const char kMappingFile[] = TALV_PATH_ID_MAPPING;

// Host path of a kernel-form path under the root the tool runs on.
std::string rooted(const std::string &kpath) {
    const char *root = getenv("TALVSAS_ROOT");
    std::string r = root != nullptr ? root : "";
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r + kpath;
}

bool mapping_exists() { return TLIBCFileExist(kMappingFile) != 0; }

std::string trim(const std::string &text) {
    const size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(" \t\r") - b + 1);
}

// The entries of the mapping file in file order: device node and ID text. False when the file
// cannot be read (reported).
bool read_mapping(std::vector<std::pair<std::string, std::string>> &out) {
    std::ifstream in(rooted(kMappingFile));
    if (!in) {
        fail(std::string("cannot read ") + kMappingFile);
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        out.emplace_back(trim(line.substr(0, eq)), value);
    }
    return true;
}

// An ID as a JSON number, or the text itself when it is not a whole number.
nlohmann::ordered_json id_json(const std::string &text) {
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0') return text;
    return v;
}

using Mapping = std::pair<std::string, std::string>;  // device node, enclosure ID

const ColumnTable<Mapping> &id_columns() {
    static const ColumnTable<Mapping> table(
        {"ids show"},
        {
            {{"DEVICE NODE", "devNode", ColumnType::kString, "the enclosure services device node"},
             [](const Mapping &m) { return nlohmann::ordered_json(m.first); }},
            {{"ENCLOSURE ID", "id", ColumnType::kNumber, "the enclosure ID it maps to (the text where not a number)"},
             [](const Mapping &m) { return id_json(m.second); },
             [](const Mapping &m) { return m.second; }},
        });
    return table;
}

void run_show() {
    const bool exists = mapping_exists();
    std::vector<std::pair<std::string, std::string>> entries;
    if (exists && !read_mapping(entries)) return;
    if (options().json) {
        print_json({{"mapping", exists}, {"entries", id_columns().array(entries)}});
        return;
    }
    if (!exists) {
        notes() << "no enclosure ID mapping (talvsas ids update builds it)\n";
        return;
    }
    if (entries.empty()) {
        notes() << "the enclosure ID mapping is empty\n";
    } else {
        id_columns().print(entries, std_out());
    }
}

void run_update() {
    if (TALVEnclosureIdMappingUpdate() != 0) {
        // Most refusals (a chain not completely read, a unit without a recorded index) set no
        // error code, so whatever the state holds would name the wrong cause: the log tells.
        fail(std::string("cannot rebuild the enclosure ID mapping; the previous one is kept") +
             (options().verbose ? "" : " (-v shows the log)"));
        return;
    }
    if (!options().json) std_out() << "enclosure ID mapping rebuilt\n";
    run_show();
}

void run_clear() {
    const bool existed = mapping_exists();
    clear_error();
    if (existed && TALVEnclosureIdClearAll() != 0) {
        fail_call(std::string("cannot delete ") + kMappingFile);
        return;
    }
    if (options().json) {
        print_json({{"existed", existed}, {"done", true}});
    } else {
        std_out() << (existed ? "enclosure ID mapping deleted\n" : "no enclosure ID mapping to delete\n");
    }
}

void run_ac_recover_block() {
    int blocked = -1;
    clear_error();
    if (TALVEnclosureACRecoverBlock(&blocked) != 0) {
        fail_call("cannot decide ac_recover_block");
        return;
    }
    const bool decided = blocked != -1;
    if (options().json) {
        nlohmann::ordered_json out;
        out["acRecoverBlock"] = decided ? nlohmann::ordered_json(blocked == 1) : nlohmann::ordered_json();
        out["done"] = decided;
        print_json(out);
        return;
    }
    if (!decided) {
        std_out() << "ac_recover_block: untouched (the head unit is not a Talvoryn-U01)\n";
    } else if (blocked == 1) {
        std_out() << "ac_recover_block: yes (an expansion unit is not a Talvoryn-U02)\n";
    } else {
        std_out() << "ac_recover_block: no (every expansion unit is a Talvoryn-U02)\n";
    }
}

// The argument of `ids`: show (the default), update or clear.
struct IdsArgs {
    std::string action = "show";
};

}  // namespace

std::optional<int> enclosure_id(const ENCLOSURE_INFO *rec) {
    if (rec == nullptr) return std::nullopt;
    // Without a mapping only the head unit's ID is known; do not ask for the others' entries.
    if (rec->isInternal != 1 && rec->isSerialized == 0 && !mapping_exists()) return std::nullopt;
    int id = 0;
    if (TALVEnclosureIdGet(rec, &id) != 0) return std::nullopt;
    // A published block holds 0 for an expansion unit that had no ID yet (theirs count from 1).
    if (rec->isSerialized != 0 && rec->isInternal != 1 && id == 0) return std::nullopt;
    return id;
}

void register_ids(Verb app) {
    declare_verb_columns(&id_columns().info());
    auto args = std::make_shared<IdsArgs>();
    auto ids =
        app.add_subcommand("ids", "The enclosure IDs: show the mapping file, rebuild it from the chain, or delete it");
    ids.add_option("ACTION", args->action, "show (default), update or clear").one_of({"show", "update", "clear"});
    refine_verb("ids", [args] { return "ids " + args->action; });
    ids.callback([args] {
        set_command("ids " + args->action);
        if (args->action == "update") {
            run_update();
        } else if (args->action == "clear") {
            run_clear();
        } else {
            run_show();
        }
    });

    auto ac = app.add_subcommand("ac-recover-block",
                                 "Decide and store ac_recover_block from the enclosures (Talvoryn-U01 heads only)");
    ac.callback([] { run_ac_recover_block(); });
}

}  // namespace talvcli
