// The columns of every verb's tables, for -o: checked before the verb runs, so that an unknown
// column prints nothing but the error. A verb that declares no columns prints no table and
// refuses -o. The verbs of the column model declare theirs in their own files (columns.h); the
// tables of the verbs that print blocks of several tables are listed here by heading.
#include "columns.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>

namespace talvcli {

namespace {

std::vector<const VerbColumnInfo *> &declared_list() {
    static std::vector<const VerbColumnInfo *> list;
    return list;
}
const std::vector<const VerbColumnInfo *> &declared() { return declared_list(); }

struct VerbColumns {
    const char *verb;                   // the verb words, as "check links"
    std::vector<std::string> headings;  // of every table the verb prints, in the order shown
};

const std::vector<VerbColumns> &verb_columns() {
    static const std::vector<VerbColumns> table = {
        {"check firmware", {"UNIQUE", "MODEL", "EXPANDER", "REVISION", "REQUIRED", "CURRENT"}},
        {"disk", {"ITEM", "VALUE", "PATH", "HOST", "EXPANDER", "PRIORITY"}},
        {"status", {"ITEM", "VALUE", "FAN", "SPEED", "RPM", "STATUS", "SUPPLY"}},
        {"heartbeat", {"ITEM", "VALUE"}},
    };
    return table;
}

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ",") + column_key(n);
    return out;
}

}  // namespace

const std::vector<const VerbColumnInfo *> &declared_verb_columns() { return declared(); }
void declare_verb_columns(const VerbColumnInfo *info) {
    std::vector<const VerbColumnInfo *> &list = declared_list();
    if (info != nullptr && std::find(list.begin(), list.end(), info) == list.end()) list.push_back(info);
}

std::string column_key(const std::string &name) {
    std::string key;
    for (char c : name) key += (c == ' ' || c == '_') ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return key;
}

const VerbColumnInfo *verb_column_info(const std::string &verb) {
    for (const VerbColumnInfo *info : declared()) {
        if (std::find(info->verbs.begin(), info->verbs.end(), verb) != info->verbs.end()) return info;
    }
    return nullptr;
}

const std::vector<std::string> *verb_column_headings(const std::string &verb) {
    if (const VerbColumnInfo *info = verb_column_info(verb); info != nullptr) {
        static std::map<const VerbColumnInfo *, std::vector<std::string>> headings;
        std::vector<std::string> &h = headings[info];
        // The table's columns in its order, then the ones only -o shows.
        if (h.empty()) {
            for (size_t i : info->tableOrder) h.push_back(info->columns[i].heading);
            for (const ColumnInfo &c : info->columns) {
                if (std::find(h.begin(), h.end(), c.heading) == h.end()) h.push_back(c.heading);
            }
        }
        return &h;
    }
    for (const VerbColumns &v : verb_columns()) {
        if (verb == v.verb) return &v.headings;
    }
    return nullptr;
}

std::string check_columns(const std::string &verb, const std::vector<std::string> &asked) {
    if (asked.empty()) return "";
    const std::vector<std::string> *headings = verb_column_headings(verb);
    if (headings == nullptr) return (verb.empty() ? std::string("this") : verb) + " prints no table: -o does not apply";
    const bool model = verb_column_info(verb) != nullptr;
    if (!model && options().json)
        return verb + ": -o chooses the columns of its tables, not the keys of its JSON document";
    std::vector<std::string> unknown;
    for (size_t i = 0; i < asked.size(); ++i) {
        std::string c = asked[i];
        if (i == 0 && !c.empty() && c[0] == '+') {
            if (!model) return verb + ": -o " + c + " adds to the columns of one table; name its columns without +";
            c.erase(0, 1);
        }
        const bool known = std::any_of(headings->begin(), headings->end(),
                                       [&](const std::string &h) { return column_key(h) == column_key(c); });
        if (!known) unknown.push_back(asked[i]);
    }
    if (unknown.empty()) return "";
    std::string names;
    for (const std::string &c : unknown) names += (names.empty() ? "" : ", ") + c;
    return "no such column: " + names + " (columns of " + verb + ": " + joined(*headings) + ")";
}

std::vector<size_t> chosen_columns(const VerbColumnInfo &info, const std::vector<std::string> &asked) {
    std::vector<size_t> pick;
    if (asked.empty()) return pick;
    std::vector<std::string> names = asked;
    if (!names[0].empty() && names[0][0] == '+') {
        names[0].erase(0, 1);
        pick = info.tableOrder;
    }
    // A column named twice (or added with + to a table that has it) is shown once.
    for (const std::string &n : names) {
        for (size_t i = 0; i < info.columns.size(); ++i) {
            if (column_key(info.columns[i].heading) == column_key(n)) {
                if (std::find(pick.begin(), pick.end(), i) == pick.end()) pick.push_back(i);
                break;
            }
        }
    }
    return pick;
}

const char *column_type_name(ColumnType type) {
    switch (type) {
    case ColumnType::kString:
        return "string";
    case ColumnType::kNumber:
        return "number";
    case ColumnType::kBool:
        return "bool";
    case ColumnType::kAddress:
        return "address";
    case ColumnType::kArray:
        return "array";
    case ColumnType::kObject:
        return "object";
    }
    return "string";
}

std::string columns_help(const VerbColumnInfo &info) {
    std::string out = "Columns:\n";
    size_t width = 0;
    for (const ColumnInfo &c : info.columns) width = std::max(width, column_key(c.heading).size());
    for (size_t i = 0; i < info.columns.size(); ++i) {
        const ColumnInfo &c = info.columns[i];
        const bool shown = std::find(info.tableOrder.begin(), info.tableOrder.end(), i) != info.tableOrder.end();
        const std::string name = column_key(c.heading);
        out += "  " + name + std::string(width - name.size() + 1, ' ') + (shown ? " " : "*") + " " + c.help + " (" +
               c.key + ", " + column_type_name(c.type) + ")\n";
    }
    return out +
           "-o NAME,... prints those columns, -o +NAME,... adds them to the table's (* not in it without -o);\n"
           "with --json the row objects hold the keys of the columns named.\n";
}

namespace {

// The columns of the tables of a verb that prints several: their names.
std::string block_columns_help(const std::vector<std::string> &headings) {
    std::string names;
    for (const std::string &h : headings) names += (names.empty() ? "" : ",") + column_key(h);
    return "Columns:\n  " + names +
           "\n-o NAME,... prints those columns of each of its tables (no +NAME, not with --json).\n";
}

}  // namespace

std::string columns_footer(const std::string &path, const std::function<bool(const std::string &)> &has_sub_verb) {
    std::string help;
    if (const VerbColumnInfo *info = verb_column_info(path); info != nullptr) {
        help = columns_help(*info);
    } else if (const std::vector<std::string> *headings = verb_column_headings(path); headings != nullptr) {
        help = block_columns_help(*headings);
    }
    // A verb whose argument chooses another table ("disk all").
    for (const VerbColumnInfo *info : declared()) {
        for (const std::string &v : info->verbs) {
            if (v.size() > path.size() && v.compare(0, path.size() + 1, path + " ") == 0 &&
                v.find(' ', path.size() + 1) == std::string::npos && !has_sub_verb(v.substr(path.size() + 1)))
                help += std::string(help.empty() ? "" : "\n") + "talvsas " + v + ":\n" + columns_help(*info);
        }
    }
    return help;
}

std::string cell_of(const nlohmann::ordered_json &value) {
    if (value.is_null()) return "-";
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string out;
        for (const auto &item : value) out += (out.empty() ? "" : ",") + cell_of(item);
        return out.empty() ? "-" : out;
    }
    return value.dump();
}

void print_aligned(std::vector<std::vector<std::string>> rows, std::ostream &out) {
    // Cells hold text from devices and files: shown with control characters escaped.
    for (auto &row : rows) {
        for (std::string &cellText : row) cellText = printable(cellText);
    }
    std::vector<size_t> width;
    for (const auto &row : rows) {
        if (width.size() < row.size()) width.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

nlohmann::ordered_json json_chosen_keys(const VerbColumnInfo &info) {
    if (options().columns.empty()) return nullptr;
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (size_t i : chosen_columns(info, options().columns)) keys.push_back(info.columns[i].key);
    return keys;
}

namespace {
std::string &chosen_verb() {
    static std::string words;
    return words;
}
std::map<std::string, std::function<std::string()>> &refinements() {
    static std::map<std::string, std::function<std::string()>> map;
    return map;
}
}  // namespace

void refine_verb(const std::string &verb, std::function<std::string()> refine) {
    refinements()[verb] = std::move(refine);
}

void set_verb(const std::string &verb) {
    const auto r = refinements().find(verb);
    chosen_verb() = r != refinements().end() ? r->second() : verb;
}
const std::string &verb() { return chosen_verb(); }

std::ostream &notes() {
    const Options &opts = options();
    return opts.noHeadings || !opts.columns.empty() ? std_err() : std_out();
}

}  // namespace talvcli
