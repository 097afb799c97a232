// talvsas index: the persistent enclosure index record.
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "columns.h"
#include "common/state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

constexpr const char kRecordCache[] = TALV_PATH_INDEX_RECORD_CACHE;

// Values stay as the text found in the record. An empty string stands for a missing or empty key,
// which run_show turns into null or "-".
struct Entry {
    std::string section;
    std::string index;
    std::string primary;
    std::string secondary;
};

using json = nlohmann::ordered_json;

json text_or_null(const std::string &text) { return text.empty() ? json(nullptr) : json(text); }

const ColumnTable<Entry> &index_columns() {
    static const ColumnTable<Entry> table(
        {"index show"}, {
                            {{"SECTION", "unique", ColumnType::kAddress,
                              "the enclosure's SAS address (the table: the section name as recorded)"},
                             [](const Entry &e) {
                                 // A section is named by the enclosure's SAS address ("%llx").
                                 char *end = nullptr;
                                 const unsigned long long unique = strtoull(e.section.c_str(), &end, 16);
                                 const bool isAddress = !e.section.empty() && end != nullptr && *end == '\0';
                                 return isAddress ? json_address(unique) : json(nullptr);
                             },
                             [](const Entry &e) { return e.section; }},
                            {{"INDEX", "index", ColumnType::kNumber, "the persistent index"},
                             [](const Entry &e) {
                                 return e.index.empty() ? json(nullptr) : json(strtol(e.index.c_str(), nullptr, 10));
                             },
                             [](const Entry &e) { return e.index.empty() ? std::string("-") : e.index; }},
                            {{"PRIMARY", "primary", ColumnType::kString, "the expander of the primary path"},
                             [](const Entry &e) { return text_or_null(e.primary); }},
                            {{"SECONDARY", "secondary", ColumnType::kString, "the expander of the secondary path"},
                             [](const Entry &e) { return text_or_null(e.secondary); }},
                        });
    return table;
}

// The enclosure sections of the working copy, as the library reads them (whole, under the shared
// index lock; a copy that does not parse is a failure, never an empty record). False on failure
// (reported when `report`).
bool read_sections(std::vector<Entry> &out, bool report = true) {
    TALV_RECORD_ENTRY *entries = nullptr;
    int count = 0;
    if (TALVEnclosureRecordEntriesGet(&entries, &count) < 0) {
        if (report) fail_call(std::string("cannot read ") + kRecordCache);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        out.push_back({entries[i].section, entries[i].encIndex, entries[i].primaryName, entries[i].secondaryName});
    }
    TALVEnclosureRecordEntriesFree(entries);
    return true;
}

void run_show() {
    const bool exists = TALVEnclosureRecordExist(kRecordCache) != 0;
    std::vector<Entry> entries;
    if (exists && !read_sections(entries)) return;

    const int encMax = TALVEnclosureEncMaxGet();
    std::string faulty;
    // Room for the largest map the record can hold; a larger maximum is refused by the library.
    std::vector<char> buf(static_cast<size_t>(TALV_NR_ENCLOSURE_MAX) + 2, '\0');
    int got = TALVEnclosureFaultyMapGet(buf.data(), static_cast<int>(buf.size()));
    if (got < 0) {
        set_exit(kProblem);
    } else if (got == 1) {
        faulty = buf.data();
    }

    if (options().json) {
        nlohmann::ordered_json out = {
            {"record", exists}, {"maxEnclosureCount", encMax}, {"enclosures", index_columns().array(entries)}};
        // The state of index 1..encMax (0 free, 1 vacated, 2 taken); the map's first character holds no index.
        nlohmann::ordered_json states = nlohmann::ordered_json::array();
        for (size_t i = 1; i < faulty.size(); ++i) states.push_back(faulty[i] - '0');
        out["faultyMap"] = got == 1 ? states : nlohmann::ordered_json(nullptr);
        if (got < 0) out["faultyMapError"] = "unreadable";
        print_json(out);
        return;
    }

    if (!exists) {
        notes() << "no enclosure index record\n";
        return;
    }
    if (entries.empty()) {
        notes() << "no enclosures recorded\n";
    } else {
        index_columns().print(entries, std_out());
    }
    notes() << "\n";
    if (got < 0) {
        notes() << "faulty map: unreadable\n";
        return;
    }
    if (got == 0) {
        notes() << "faulty map: none\n";
        return;
    }
    // One column per index 1..encMax: 0 free, 1 vacated, 2 taken.
    std::vector<std::string> header{"INDEX"};
    std::vector<std::string> states{"STATE"};
    for (size_t i = 1; i < faulty.size(); ++i) {
        header.push_back(std::to_string(i));
        states.push_back(std::string(1, faulty[i]));
    }
    notes() << "faulty map (0 free, 1 vacated, 2 taken):\n";
    Table m(header);
    m.add(states);
    m.print(notes());
}

void run_remove(const std::string &name) {
    // A name the record does not hold is a problem of the request, not a failure of the record.
    std::vector<Entry> recorded;
    const bool exists = TALVEnclosureRecordExist(kRecordCache) != 0;
    if (exists && !read_sections(recorded)) return;
    bool known = false;
    for (const auto &e : recorded) known = known || e.primary == name || e.secondary == name;
    if (!known) {
        if (options().json) print_json({{"name", name}, {"done", false}});
        if (exists) {
            std_err() << "talvsas: " << printable(name) << " is not in the enclosure index record\n";
        } else {
            std_err() << "talvsas: there is no enclosure index record: nothing to remove\n";
        }
        set_exit(kProblem);
        return;
    }
    if (TALVEnclosureRemoveFromRecord(name.c_str()) != 0) {
        // What the failed call changed: a refused change is undone, so the name is normally
        // still recorded and a retry does the whole job. The look keeps the call's error.
        const int code = TLIBCErrGet();
        const char *file = TLIBCErrorGetFile();
        const int line = TLIBCErrorGetLine();
        std::vector<Entry> entries;
        bool still = false;
        if (TALVEnclosureRecordExist(kRecordCache) != 0 && read_sections(entries, false)) {
            for (const auto &e : entries) still = still || e.primary == name || e.secondary == name;
        }
        TLIBCErrSetEx(code, file, line);
        fail_call("cannot remove " + name + " from the enclosure index record" +
                  (still ? "; the record is unchanged" : ""));
        return;
    }
    if (options().json) {
        print_json({{"name", name}, {"done", true}});
    } else {
        std_out() << "removed " << name << "\n";
    }
}

// The arguments of `index`: show (the default), or remove an expander name.
struct IndexArgs {
    std::string action;
    std::string name;
};

}  // namespace

void register_index(Verb app) {
    declare_verb_columns(&index_columns().info());
    auto args = std::make_shared<IndexArgs>();
    auto index = app.add_subcommand("index", "Show the enclosure index record, or remove an expander name from it");
    index.add_option("ACTION", args->action, "show (default) or remove").one_of({"show", "remove"});
    index.add_option("EXPANDER-NAME", args->name, "Expander name to remove (with remove)");
    refine_verb("index", [args] { return std::string(args->action == "remove" ? "index remove" : "index show"); });
    index.callback([args] {
        set_command(args->action == "remove" ? "index remove" : "index show");
        if (args->action == "remove") {
            if (args->name.empty()) {
                fail("index remove needs an expander name");
                return;
            }
            run_remove(args->name);
            return;
        }
        if (!args->name.empty()) {
            fail("index show takes no expander name");
            return;
        }
        run_show();
    });
}

}  // namespace talvcli
