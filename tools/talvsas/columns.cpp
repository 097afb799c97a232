// The columns of every verb's tables, for -o: checked before the verb runs, so that an unknown
// column prints nothing but the error. A verb that is not here prints no table and refuses -o.
#include <algorithm>
#include <cctype>
#include <iostream>

#include "cli.h"

namespace talvcli {

namespace {

struct VerbColumns {
    const char *verb;                   // the verb words, as "check links"
    std::vector<std::string> headings;  // of every table the verb prints, in the order shown
};

const std::vector<VerbColumns> &verb_columns() {
    static const std::vector<VerbColumns> table = {
        {"catalogue",
         {"ID", "NAME", "KIND", "DISKS", "CACHE", "PORTS", "FANS", "FAN MODULES", "SUPPLIES", "POWER-OFF", "MODEL",
          "PHYS", "FIRMWARE", "HEAD", "HBA", "BOARD", "EXTERNAL PORT"}},
        {"hosts", {"HOST", "BOARD", "HBA ID", "FIRMWARE", "SAS ADDRESS", "PCI EXTENSION"}},
        {"expanders", {"EXPANDER", "MODEL", "MASTER ID", "SLAVE ID", "SAS ADDRESS", "SES NODE", "ATTACHED TO"}},
        {"list", {"POS", "MODEL", "UNIQUE", "INDEX", "ID", "CHAIN", "DISKS", "PORTS"}},
        {"cache show", {"POS", "MODEL", "UNIQUE", "INDEX", "ID", "CHAIN", "DISKS", "PORTS"}},
        {"snapshot show", {"POS", "MODEL", "UNIQUE", "INDEX", "ID", "CHAIN", "DISKS", "PORTS"}},
        {"check links", {"UNIQUE", "MODEL", "LINKS", "BAD PORTS"}},
        {"check firmware", {"UNIQUE", "MODEL", "EXPANDER", "REVISION", "REQUIRED", "CURRENT"}},
        {"check hba-firmware", {"HOST", "BOARD", "HBA", "FIRMWARE", "EXPECTED", "CURRENT"}},
        {"index", {"SECTION", "INDEX", "PRIMARY", "SECONDARY"}},
        {"ids", {"DEVICE NODE", "ENCLOSURE ID"}},
        {"disk",
         {"ITEM", "VALUE", "PATH", "HOST", "EXPANDER", "PRIORITY", "DEVICE", "ENCLOSURE", "SLOT", "PROTOCOL", "MODEL",
          "UNIQUE"}},
        {"status", {"ITEM", "VALUE", "FAN", "SPEED", "RPM", "STATUS", "SUPPLY"}},
        {"heartbeat", {"ITEM", "VALUE"}},
        {"sn", {"UNIQUE", "MODEL", "CHASSIS SN", "MODULE SN"}},
        {"topology", {"FROM", "FROM PORT", "FROM TYPE", "TO", "TO PORT", "TO TYPE", "LINK"}},
    };
    return table;
}

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ",") + column_key(n);
    return out;
}

}  // namespace

std::string column_key(const std::string &name) {
    std::string key;
    for (char c : name) key += (c == ' ' || c == '_') ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return key;
}

const std::vector<std::string> *verb_column_headings(const std::string &verb) {
    for (const VerbColumns &v : verb_columns()) {
        if (verb == v.verb) return &v.headings;
    }
    return nullptr;
}

std::string check_columns(const std::string &verb, const std::vector<std::string> &asked) {
    if (asked.empty()) return "";
    const std::vector<std::string> *headings = verb_column_headings(verb);
    if (headings == nullptr) return (verb.empty() ? std::string("this") : verb) + " prints no table: -o does not apply";
    std::vector<std::string> unknown;
    for (const std::string &c : asked) {
        const bool known = std::any_of(headings->begin(), headings->end(),
                                       [&](const std::string &h) { return column_key(h) == column_key(c); });
        if (!known) unknown.push_back(c);
    }
    if (unknown.empty()) return "";
    std::string names;
    for (const std::string &c : unknown) names += (names.empty() ? "" : ", ") + c;
    return "no such column: " + names + " (columns of " + verb + ": " + joined(*headings) + ")";
}

namespace {
std::string g_verb;
}  // namespace

void set_verb(const std::string &verb) { g_verb = verb; }
const std::string &verb() { return g_verb; }

std::ostream &notes() {
    const Options &opts = options();
    return opts.noHeadings || !opts.columns.empty() ? std::cerr : std::cout;
}

}  // namespace talvcli
