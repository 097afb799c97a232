// columns.h - the column model of the verbs that print rows: each column declared once, with its
// heading, JSON key, type, help line and the renderers of its table cell and JSON value. The table,
// -o (+COL), --no-headings, --json (honouring -o) and the verb's --help all come from that one
// declaration.
//
// A verb that prints several tables (status: its items, fans and supplies) declares each of them,
// under a name that is also the key of its rows in the document printed under --json -o. -o names
// columns of any of its tables: each table shows the columns named that it has, in the order
// named (+COL: its own columns, then those), and a table with none of them is left out, from the
// table output and from the document alike.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace talvcli {

// What a column's JSON value is (shown in the verb's help).
// kAny: a column whose JSON value takes the type of the item it shows (an item table's VALUE).
enum class ColumnType { kString, kNumber, kBool, kAddress, kArray, kObject, kAny };
const char *column_type_name(ColumnType type);

// The part of a column the listing functions and the help need, without its renderers.
// Shown: 0 in the table and the object without -o; kHidden in neither (asked for by -o); kJsonOnly
// in the object only, kTableOnly in the table only.
enum ColumnShown { kShown = 0, kHidden, kJsonOnly, kTableOnly };

struct ColumnInfo {
    ColumnInfo(std::string heading_, std::string key_, ColumnType type_, std::string help_, ColumnShown shown = kShown)
        : heading(std::move(heading_)),
          key(std::move(key_)),
          type(type_),
          help(std::move(help_)),
          inTable(shown == kShown || shown == kTableOnly),
          inJson(shown == kShown || shown == kJsonOnly) {}
    std::string heading;  // "BAD PORTS"; -o names it by column_key(heading), "bad-ports"
    std::string key;      // JSON key of the row object, "badPorts"
    ColumnType type = ColumnType::kString;
    std::string help;
    bool inTable = true;  // one of the columns the table shows without -o
    bool inJson = true;   // one of the keys the row object holds without -o
};

// The columns of a verb (or of verbs that print the same rows: "list", "cache show").
struct VerbColumnInfo {
    std::vector<std::string> verbs;
    // Of a verb that prints several tables: the table's name, the key of its rows in the document
    // printed under --json -o ("fans"). Empty for the one table of a verb.
    std::string table;
    std::vector<ColumnInfo> columns;  // in the order of the row object
    std::vector<size_t> tableOrder;   // the table's columns without -o, by index into columns
};

// The declared columns of the verbs registered; each verb family declares the tables of its verbs
// when it registers them, before the parse (a table declared twice is listed once).
const std::vector<const VerbColumnInfo *> &declared_verb_columns();
// The tables of a verb, in the order it prints them (empty for a verb without a table).
std::vector<const VerbColumnInfo *> verb_tables(const std::string &verb);
void declare_verb_columns(const VerbColumnInfo *info);

// The columns -o chooses, by index into `info.columns`: "-o a,b" those in that order, "-o +a,b"
// the table's columns followed by those. Empty without -o. Unknown names are left out (they are
// refused before the verb runs by check_columns).
std::vector<size_t> chosen_columns(const VerbColumnInfo &info, const std::vector<std::string> &asked);

// Whether a table is printed under the -o given: every table without -o, under -o one that has a
// column named.
bool table_shown(const VerbColumnInfo &info);

// The help text listing the columns of a verb's tables ("Columns:" and a line each; a verb of
// several tables a list per table).
std::string columns_help(const std::vector<const VerbColumnInfo *> &tables);
// What the --help of the verb `path` ("check links") says of its columns after the options ("" for
// a verb without columns): its own, and those of a table its argument chooses ("disk all") when
// `has_sub_verb` says the word is no sub-verb.
std::string columns_footer(const std::string &path, const std::function<bool(const std::string &)> &has_sub_verb);

// Aligned rows, the first the heading line when there is one; cells shown printable.
void print_aligned(std::vector<std::vector<std::string>> rows, std::ostream &out);

// The cell of a JSON value in a table: "-" for null, yes/no, numbers and strings as they are,
// arrays as their items joined by ",".
std::string cell_of(const nlohmann::ordered_json &value);

// One column with its renderers, over the verb's row record `Row`. `value` gives the JSON value;
// `cell` the table cell, cell_of(value) when not given.
template <class Row>
struct Column {
    Column(ColumnInfo info_, std::function<nlohmann::ordered_json(const Row &)> value_,
           std::function<std::string(const Row &)> cell_ = {})
        : info(std::move(info_)), value(std::move(value_)), cell(std::move(cell_)) {}
    ColumnInfo info;
    std::function<nlohmann::ordered_json(const Row &)> value;
    std::function<std::string(const Row &)> cell;
};

// A verb's column table: built on first use by a function of the verb's file (never at start-up),
// declared by the verb's family when it registers (declare_verb_columns(&table.info())), and used
// by the verb to print its rows in either form.
template <class Row>
class ColumnTable {
public:
    // `table` names the table's columns without -o by heading, in their order (every column when
    // empty).
    ColumnTable(std::vector<std::string> verbs, std::vector<Column<Row>> columns,
                const std::vector<std::string> &table = {})
        : ColumnTable(std::move(verbs), std::string(), std::move(columns), table) {}
    // One of the several tables of a verb, named `name` (VerbColumnInfo::table).
    ColumnTable(std::vector<std::string> verbs, std::string name, std::vector<Column<Row>> columns,
                const std::vector<std::string> &table = {})
        : columns_(std::move(columns)) {
        info_.verbs = std::move(verbs);
        info_.table = std::move(name);
        for (const Column<Row> &c : columns_) info_.columns.push_back(c.info);
        if (table.empty()) {
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (columns_[i].info.inTable) info_.tableOrder.push_back(i);
            }
        } else {
            for (const std::string &h : table) {
                for (size_t i = 0; i < columns_.size(); ++i) {
                    if (columns_[i].info.heading == h) info_.tableOrder.push_back(i);
                }
            }
        }
    }
    ColumnTable(const ColumnTable &) = delete;
    ColumnTable &operator=(const ColumnTable &) = delete;

    const VerbColumnInfo &info() const { return info_; }

    // Whether the table is printed under the -o given (table_shown).
    bool shown() const { return table_shown(info_); }
    // Whether -o chose some of its columns: the document then holds its rows under its name.
    bool chosen() const { return !options().columns.empty() && shown(); }

    // The table of `rows`: the -o columns or the default ones, the heading line unless
    // --no-headings. Nothing for no rows (the verb says "none" in its own words), nothing for a
    // table -o leaves out.
    void print(const std::vector<Row> &rows, std::ostream &out) const {
        if (!shown()) return;
        const std::vector<size_t> pick = table_columns();
        std::vector<std::vector<std::string>> lines;
        if (!options().noHeadings) {
            std::vector<std::string> heading;
            heading.reserve(pick.size());
            for (size_t i : pick) heading.push_back(columns_[i].info.heading);
            lines.push_back(std::move(heading));
        }
        for (const Row &r : rows) {
            std::vector<std::string> line;
            line.reserve(pick.size());
            for (size_t i : pick) {
                const Column<Row> &c = columns_[i];
                line.push_back(c.cell ? c.cell(r) : cell_of(c.value(r)));
            }
            lines.push_back(std::move(line));
        }
        print_aligned(std::move(lines), out);
    }

    // The object of one row: the -o columns' keys in -o order, or every key of the full object.
    nlohmann::ordered_json object(const Row &r) const {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (size_t i : json_columns()) o[columns_[i].info.key] = columns_[i].value(r);
        return o;
    }
    nlohmann::ordered_json array(const std::vector<Row> &rows) const {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const Row &r : rows) a.push_back(object(r));
        return a;
    }
    // The full object's members of the keys named, in that order (a document that groups the rows
    // of a table builds its objects of them).
    nlohmann::ordered_json members(const Row &r, const std::vector<std::string> &keys) const {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (const std::string &k : keys) {
            for (const Column<Row> &c : columns_) {
                if (c.info.key == k) {
                    o[k] = c.value(r);
                    break;
                }
            }
        }
        return o;
    }
    // Under -o, the rows of a table -o chose, under its name: the document of a verb of several
    // tables holds those and leaves the others out.
    void put_chosen(nlohmann::ordered_json &doc, const std::vector<Row> &rows) const {
        if (chosen()) doc[info_.table] = array(rows);
    }

private:
    std::vector<size_t> table_columns() const {
        if (options().columns.empty()) return info_.tableOrder;
        return chosen_columns(info_, options().columns);
    }
    std::vector<size_t> json_columns() const {
        if (!options().columns.empty()) return chosen_columns(info_, options().columns);
        std::vector<size_t> all;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].info.inJson) all.push_back(i);
        }
        return all;
    }

    std::vector<Column<Row>> columns_;
    VerbColumnInfo info_;
};

// The "columns" member a document printed under -o carries: the JSON keys chosen, in order (a verb
// of several tables: for each column named, the keys it has in the tables that have it, after
// their own columns for +COL). Null without -o (the document then holds the full row objects and
// no such member).
nlohmann::ordered_json json_chosen_keys(const std::vector<const VerbColumnInfo *> &tables);

// A verb that shows one record as a table of items (ITEM, VALUE: status, heartbeat, disk DEV):
// each item declared once, with its label in the table, its key and value in the JSON document,
// and its cell. Without -o the document holds each item as a member of its own; under -o the
// item table is a table of rows like any other, {"item": KEY, "value": VALUE} under "items".
struct Item {
    std::string label;             // "board location"
    std::string key;               // "boardLocation"
    nlohmann::ordered_json value;  // null for none
    std::string cell;              // "raw 2", "-"
    bool inTable = true;           // false: in the JSON document only
};
// The columns ITEM and VALUE of an item table; `valueType` and `valueHelp` those of VALUE.
std::vector<Column<Item>> item_columns(ColumnType valueType, const std::string &valueHelp);
// The items the table shows (those of the document without inTable left out).
std::vector<Item> table_items(const std::vector<Item> &items);
// The members of the items [first, last) of a document without -o.
void put_items(nlohmann::ordered_json &doc, const std::vector<Item> &items, size_t first = 0,
               size_t last = static_cast<size_t>(-1));

}  // namespace talvcli
