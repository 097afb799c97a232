// The columns of every verb's tables, for -o: checked before the verb runs, so that an unknown
// column prints nothing but the error. A verb that declares no columns prints no table and
// refuses -o. The verbs declare their tables in their own files (columns.h).
#include "columns.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>

namespace talvcli {

namespace {

// Keeps one list of table descriptors and turns the names given to -o into column indices, help
// text, aligned output and JSON keys. declare_verb_columns fills the list, verb_tables filters it
// by verb, and checking, choosing and help work on the descriptors that gives. The list holds bare
// pointers, so a descriptor must outlive its use here. Tables must be declared before a verb's
// headings are first asked for, since those are then cached. The last part holds the words of the
// running verb, which a registered function may replace, and picks the stream for notes.
std::vector<const VerbColumnInfo *> &declared_list() {
    static std::vector<const VerbColumnInfo *> list;
    return list;
}
const std::vector<const VerbColumnInfo *> &declared() { return declared_list(); }

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ",") + column_key(n);
    return out;
}

// The index of the column `name` names in a table, or npos.
size_t column_index(const VerbColumnInfo &info, const std::string &name) {
    for (size_t i = 0; i < info.columns.size(); ++i) {
        // Both sides are folded by column_key, so "Bad_Ports" and "bad-ports" find the same
        // heading. If two headings fold alike, the first wins.
        if (column_key(info.columns[i].heading) == column_key(name)) return i;
    }
    return std::string::npos;
}

// The -o names without the "+" of the first, and whether it was there.
std::vector<std::string> asked_names(const std::vector<std::string> &asked, bool &adds) {
    std::vector<std::string> names = asked;
    // Only the first name is examined for "+": "+a,b" gives a and b with adds set, while in "a,+b"
    // the second name keeps its sign and is looked up as "+b".
    adds = !names.empty() && !names[0].empty() && names[0][0] == '+';
    if (adds) names[0].erase(0, 1);
    return names;
}

}  // namespace

const std::vector<const VerbColumnInfo *> &declared_verb_columns() { return declared(); }
void declare_verb_columns(const VerbColumnInfo *info) {
    std::vector<const VerbColumnInfo *> &list = declared_list();
    // Tables are told apart by address, not content: two descriptors with equal fields are both
    // listed. Null is ignored.
    if (info != nullptr && std::find(list.begin(), list.end(), info) == list.end()) list.push_back(info);
}

std::string column_key(const std::string &name) {
    std::string key;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 may be.
    for (char c : name) key += (c == ' ' || c == '_') ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return key;
}

std::vector<const VerbColumnInfo *> verb_tables(const std::string &verb) {
    std::vector<const VerbColumnInfo *> tables;
    for (const VerbColumnInfo *info : declared()) {
        if (std::find(info->verbs.begin(), info->verbs.end(), verb) != info->verbs.end()) tables.push_back(info);
    }
    return tables;
}

const std::vector<std::string> *verb_column_headings(const std::string &verb) {
    const std::vector<const VerbColumnInfo *> tables = verb_tables(verb);
    if (tables.empty()) return nullptr;
    // The returned pointer leads into this map. Adding another verb leaves it valid, because
    // std::map does not move its elements.
    static std::map<std::string, std::vector<std::string>> headings;
    std::vector<std::string> &h = headings[verb];
    // Of each table, its columns in its order, then the ones only -o shows; a heading that two
    // tables have is listed once.
    if (h.empty()) {
        auto add = [&h](const std::string &heading) {
            if (std::find(h.begin(), h.end(), heading) == h.end()) h.push_back(heading);
        };
        for (const VerbColumnInfo *info : tables) {
            // Default columns come first, then the whole list, from which add drops those already
            // present: columns A, B, C with tableOrder {2, 0} give C, A, B.
            for (size_t i : info->tableOrder) add(info->columns[i].heading);
            for (const ColumnInfo &c : info->columns) add(c.heading);
        }
    }
    return &h;
}

// Returns the error text, or an empty string when the names are accepted. A name is known if any
// table of the verb has it, so it may still pick nothing in one of them.
std::string check_columns(const std::string &verb, const std::vector<std::string> &asked) {
    if (asked.empty()) return "";
    const std::vector<std::string> *headings = verb_column_headings(verb);
    if (headings == nullptr) return (verb.empty() ? std::string("this") : verb) + " prints no table: -o does not apply";
    bool adds = false;
    const std::vector<std::string> names = asked_names(asked, adds);
    std::vector<std::string> unknown;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool known = std::any_of(headings->begin(), headings->end(),
                                       [&](const std::string &h) { return column_key(h) == column_key(names[i]); });
        // The message quotes the name as typed, with its "+". The index fits both lists because
        // asked_names changes the first name but never the count.
        if (!known) unknown.push_back(asked[i]);
    }
    if (unknown.empty()) return "";
    std::string list;
    for (const std::string &c : unknown) list += (list.empty() ? "" : ", ") + c;
    return "no such column: " + list + " (columns of " + verb + ": " + joined(*headings) + ")";
}

std::vector<size_t> chosen_columns(const VerbColumnInfo &info, const std::vector<std::string> &asked) {
    std::vector<size_t> pick;
    if (asked.empty()) return pick;
    bool adds = false;
    const std::vector<std::string> names = asked_names(asked, adds);
    // Starting from the default order puts the added columns last: with columns a, b, c and
    // tableOrder {0, 2}, "+b,a" gives {0, 2, 1}, as a is already there.
    if (adds) pick = info.tableOrder;
    // A column named twice (or added with + to a table that has it) is shown once; a name of
    // another of the verb's tables is not this table's.
    for (const std::string &n : names) {
        const size_t i = column_index(info, n);
        if (i != std::string::npos && std::find(pick.begin(), pick.end(), i) == pick.end()) pick.push_back(i);
    }
    return pick;
}

// With "+", chosen_columns starts from tableOrder, so a table that has default columns is shown
// even when none of the names is its own.
bool table_shown(const VerbColumnInfo &info) {
    const std::vector<std::string> &asked = options().columns;
    return asked.empty() || !chosen_columns(info, asked).empty();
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
    case ColumnType::kAny:
        return "any";
    }
    // Reached only by a value that is none of the enumerators.
    return "string";
}

std::string columns_help(const std::vector<const VerbColumnInfo *> &tables) {
    // One width is taken over all the tables, so their lists line up with each other. As it is the
    // maximum, the unsigned subtraction in the padding below cannot wrap.
    size_t width = 0;
    for (const VerbColumnInfo *info : tables) {
        for (const ColumnInfo &c : info->columns) width = std::max(width, column_key(c.heading).size());
    }
    const bool several = tables.size() > 1;
    std::string out;
    for (const VerbColumnInfo *info : tables) {
        out += several ? "Columns of the " + info->table + " table:\n" : std::string("Columns:\n");
        for (size_t i = 0; i < info->columns.size(); ++i) {
            const ColumnInfo &c = info->columns[i];
            const bool shown = std::find(info->tableOrder.begin(), info->tableOrder.end(), i) != info->tableOrder.end();
            const std::string name = column_key(c.heading);
            // The name is padded to one past the width, then comes the mark: with width 9, "port"
            // gets six spaces before its blank or "*".
            out += "  " + name + std::string(width - name.size() + 1, ' ') + (shown ? " " : "*") + " " + c.help + " (" +
                   c.key + ", " + column_type_name(c.type) + ")\n";
        }
    }
    if (several)
        return out +
               "-o NAME,... prints those columns of each table that has one (a table with none is left\n"
               "out), -o +NAME,... adds them to each table's (* not in it without -o); with --json the\n"
               "document holds the rows of those tables under their names, each row object the keys of\n"
               "the columns named.\n";
    return out +
           "-o NAME,... prints those columns, -o +NAME,... adds them to the table's (* not in it without -o);\n"
           "with --json the row objects hold the keys of the columns named.\n";
}

std::string columns_footer(const std::string &path, const std::function<bool(const std::string &)> &has_sub_verb) {
    std::string help;
    if (const std::vector<const VerbColumnInfo *> tables = verb_tables(path); !tables.empty())
        help = columns_help(tables);
    // A verb whose argument chooses another table ("disk all").
    std::vector<std::string> others;
    for (const VerbColumnInfo *info : declared()) {
        for (const std::string &v : info->verbs) {
            // Accepts a declared verb that is path plus exactly one word. For "disk", "disk all"
            // passes, "disk all x" fails on its second space, and a word that has_sub_verb knows
            // is skipped. The last test keeps a verb with several tables from being listed twice.
            if (v.size() > path.size() && v.compare(0, path.size() + 1, path + " ") == 0 &&
                v.find(' ', path.size() + 1) == std::string::npos && !has_sub_verb(v.substr(path.size() + 1)) &&
                std::find(others.begin(), others.end(), v) == others.end())
                others.push_back(v);
        }
    }
    for (const std::string &v : others)
        help += std::string(help.empty() ? "" : "\n") + "talvsas " + v + ":\n" + columns_help(verb_tables(v));
    return help;
}

std::string cell_of(const nlohmann::ordered_json &value) {
    if (value.is_null()) return "-";
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    // Strings are taken out before dump is reached, which would put them in quotes.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string out;
        // Items go through cell_of again, so [1, null, true] becomes "1,-,yes" and a nested array
        // runs into the same comma list.
        for (const auto &item : value) out += (out.empty() ? "" : ",") + cell_of(item);
        return out.empty() ? "-" : out;
    }
    // Numbers and objects end up here, as their JSON text.
    return value.dump();
}

void print_aligned(std::vector<std::vector<std::string>> rows, std::ostream &out) {
    // Cells hold text from devices and files: shown with control characters escaped.
    for (auto &row : rows) {
        // Escaping comes before measuring because it can lengthen a cell; widths taken earlier
        // could be too small for the padding below.
        for (std::string &cellText : row) cellText = printable(cellText);
    }
    std::vector<size_t> width;
    for (const auto &row : rows) {
        // Rows may differ in length; the widths grow to the longest one.
        if (width.size() < row.size()) width.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell of a row gets no padding, so lines carry no added trailing blanks.
            // Others are filled to the column width plus two: "ab" in a column of width 6 is
            // followed by six spaces.
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

nlohmann::ordered_json json_chosen_keys(const std::vector<const VerbColumnInfo *> &tables) {
    const std::vector<std::string> &asked = options().columns;
    if (asked.empty()) return nullptr;
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    auto add = [&keys](const std::string &key) {
        // Tables can share a key, so a repeated one is kept at its first place only.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    bool adds = false;
    const std::vector<std::string> names = asked_names(asked, adds);
    if (adds) {
        for (const VerbColumnInfo *info : tables) {
            for (size_t i : info->tableOrder) add(info->columns[i].key);
        }
    }
    for (const std::string &n : names) {
        // Names are the outer loop, so the order follows -o first and the tables second: "-o a,b"
        // lists the keys of a from every table having it before those of b.
        for (const VerbColumnInfo *info : tables) {
            if (const size_t i = column_index(*info, n); i != std::string::npos) add(info->columns[i].key);
        }
    }
    return keys;
}

// The table shows an item's label and its ready-made cell, while JSON gets its key and value.
// Since both columns bring a cell renderer, cell_of is not used for them.
std::vector<Column<Item>> item_columns(ColumnType valueType, const std::string &valueHelp) {
    return {
        {{"ITEM", "item", ColumnType::kString, "the item (JSON: its key in the document without -o)"},
         [](const Item &i) { return nlohmann::ordered_json(i.key); },
         [](const Item &i) { return i.label; }},
        {{"VALUE", "value", valueType, valueHelp},
         [](const Item &i) { return i.value; },
         [](const Item &i) { return i.cell; }},
    };
}

std::vector<Item> table_items(const std::vector<Item> &items) {
    std::vector<Item> shown;
    for (const Item &i : items) {
        if (i.inTable) shown.push_back(i);
    }
    return shown;
}

void put_items(nlohmann::ordered_json &doc, const std::vector<Item> &items, size_t first, size_t last) {
    // Both bounds are tested, so the default last, the largest size_t, means up to the end, and a
    // first past the end adds nothing. An item whose key is already in doc overwrites that member.
    for (size_t i = first; i < items.size() && i < last; ++i) doc[items[i].key] = items[i].value;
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
    // Registering the same verb again replaces the earlier function.
    refinements()[verb] = std::move(refine);
}

bool verb_refined(const std::string &verb) { return refinements().count(verb) != 0; }

std::string refined_verb(const std::string &verb) {
    const auto r = refinements().find(verb);
    // The function runs at each call, not at registration, and its result is taken as it is,
    // without a second lookup. A verb with no function comes back unchanged.
    return r != refinements().end() ? r->second() : verb;
}

// Refines once and stores the result, so verb() gives the refined words without running the
// function again. Until this is called, verb() is empty.
void set_verb(const std::string &verb) { chosen_verb() = refined_verb(verb); }
const std::string &verb() { return chosen_verb(); }

std::ostream &notes() {
    const Options &opts = options();
    // With --no-headings or -o the notes go to the error stream, which leaves standard output to
    // the rows. The || binds tighter than the ?:, so either option alone is enough.
    return opts.noHeadings || !opts.columns.empty() ? std_err() : std_out();
}

}  // namespace talvcli
