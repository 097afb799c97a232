// talvsas list: the ordered, validated chain.
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "chain.h"
#include "cli.h"
#include "columns.h"
#include "common/state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

// Enumerates the enclosures in chain order, judges their links and shows the result as a table
// with notes or as one JSON document. run_list() drives it: enumerate_and_order() fills the list,
// chain_verdict() collects the faults, and both outputs draw on the same rows from
// enclosure_rows(). Rows point into the enclosure list, so the list must outlive them. Table, JSON
// and verdict functions stand apart from run_list() so that they work on a list obtained
// elsewhere.
std::string model_text(const ENCLOSURE_INFO *rec) {
    char buf[64] = {};
    if (TALVEnclosureModelGet(rec, buf, sizeof buf) != 0) return "?";
    return buf;
}

// Folds two results into one: -1 when the check could not run, otherwise the check's own answer.
// Callers must not treat the result as a bool, since -1 would count as good.
int port_link_ok(const ENCLOSURE_INFO *rec, int idx) {
    int ok = 0;
    if (TALVEnclosureLinkCheck(rec, idx, &ok) != 0) return -1;
    return ok;
}

namespace {

// Builds one entry of the PORTS column. Index 0 with far address 0x5 and far port 2 gives "1:",
// the type name, then "->0x0000000000000005/2"; a far port of 0 ends in "/host", and no far
// address gives "-". The caller keeps idx below widePortNumber and widePorts non-null.
std::string port_text(const ENCLOSURE_INFO *rec, int idx) {
    const WIDE_PORT_INFO &p = rec->widePorts[idx];
    std::string text = std::to_string(idx + 1) + ":" + port_type_name(p.encPortType) + "->";
    if (p.targetUnique == 0) {
        text += "-";
    } else {
        text += hex_address(p.targetUnique);
        text += p.targetPhyUsage > 0 ? "/" + std::to_string(p.targetPhyUsage) : "/host";
    }
    int ok = port_link_ok(rec, idx);
    if (ok == 0) text += "!";
    if (ok < 0) text += "?";
    return text;
}

int disks_present(const ENCLOSURE_INFO *rec) {
    int present = 0;
    // A record without a disk array counts as having no disks; an ID of 0 marks an empty slot.
    for (int i = 0; i < rec->diskMax && rec->diskIds != nullptr; ++i) {
        if (rec->diskIds[i] != 0) ++present;
    }
    return present;
}

// The persistent index of an expansion unit, where the appliance keeps one (multipath).
std::optional<int> persistent_index(const ENCLOSURE_INFO *rec, bool multipath) {
    // The head unit and appliances without multipath skip the lookup. A failed lookup below gives
    // the same empty result, so an empty index does not tell which of these applied.
    if (rec->isInternal != 0 || !multipath) return std::nullopt;
    int idx = 0;
    if (TALVEnclosureGetIndexFromRecordByUnique(rec->unique, &idx) != 0) return std::nullopt;
    return idx;
}

// The chain an enclosure belongs to (appliances with two chains), where the record says.
std::optional<int> chain_id(const ENCLOSURE_INFO *rec) {
    int chain = 0;
    if (TALVEnclosureChainIdGet(rec, &chain) != 0) return std::nullopt;
    return chain;
}

nlohmann::ordered_json json_of(const std::optional<int> &v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

namespace {

using json = nlohmann::ordered_json;

// An enclosure of the chain as `list` shows it.
struct EnclosureRow {
    int position = 0;
    // Borrowed from the enclosure list, not owned: a row is valid only while that list is held.
    const ENCLOSURE_INFO *rec = nullptr;
    // Empty means not known or not applicable, and json_of() turns it into null, so a real 0 stays
    // distinct.
    std::optional<int> index, id, chain;
};

std::string ports_text(const ENCLOSURE_INFO *rec) {
    std::string ports;
    for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr; ++i) {
        if (!ports.empty()) ports += " ";
        ports += port_text(rec, i);
    }
    return ports.empty() ? "-" : ports;
}

const ColumnTable<EnclosureRow> &enclosure_columns() {
    // Built once, on first use. Static storage matters because declare_enclosure_columns() hands
    // out the address of the table's info. Each column has a function for its JSON value and,
    // where the table shows something else, a second one for the text.
    static const ColumnTable<EnclosureRow> table(
        {"list", "cache show", "snapshot show"},
        {
            {{"POS", "position", ColumnType::kNumber, "position in the ordered chain (0: the head)"},
             [](const EnclosureRow &r) { return json(r.position); }},
            {{"MODEL", "model", ColumnType::kString, "model name"},
             [](const EnclosureRow &r) { return json(model_text(r.rec)); }},
            {{"MODEL ID", "modelId", ColumnType::kNumber, "model ID of the catalogue", kJsonOnly},
             [](const EnclosureRow &r) { return json(r.rec->modelId); }},
            {{"INTERNAL", "isInternal", ColumnType::kBool, "whether it is the head unit", kJsonOnly},
             [](const EnclosureRow &r) { return json(r.rec->isInternal != 0); }},
            {{"UNIQUE", "unique", ColumnType::kAddress, "the enclosure's SAS address"},
             [](const EnclosureRow &r) { return json(hex_address(r.rec->unique)); }},
            {{"DISKS", "diskCount", ColumnType::kNumber, "disks present (the table: present/slots)"},
             [](const EnclosureRow &r) { return json(disks_present(r.rec)); },
             [](const EnclosureRow &r) {
                 // With 3 disks in 12 slots the table shows 3/12, while the JSON keeps diskCount 3
                 // and slotCount 12 apart.
                 return std::to_string(disks_present(r.rec)) + "/" + std::to_string(r.rec->diskMax);
             }},
            {{"SLOTS", "slotCount", ColumnType::kNumber, "disk slots", kJsonOnly},
             [](const EnclosureRow &r) { return json(r.rec->diskMax); }},
            {{"INDEX", "index", ColumnType::kNumber, "persistent index of an expansion unit (multipath)"},
             [](const EnclosureRow &r) { return json_of(r.index); }},
            {{"ID", "id", ColumnType::kNumber, "enclosure ID (the head 0)"},
             [](const EnclosureRow &r) { return json_of(r.id); }},
            {{"CHAIN", "chain", ColumnType::kNumber, "the chain it belongs to"},
             [](const EnclosureRow &r) { return json_of(r.chain); }},
            {{"PORTS", "ports", ColumnType::kArray,
              "wide ports; the table: N:type->far-unique/far-port, ! link check fails, ? it could not run"},
             [](const EnclosureRow &r) {
                 // Starts as an array so that an enclosure without wide ports gives [] and not
                 // null.
                 json ports = json::array();
                 for (int i = 0; i < r.rec->widePortNumber && r.rec->widePorts != nullptr; ++i)
                     ports.push_back(json_port(r.rec, i));
                 return ports;
             },
             [](const EnclosureRow &r) { return ports_text(r.rec); }},
        },
        {"POS", "MODEL", "UNIQUE", "INDEX", "ID", "CHAIN", "DISKS", "PORTS"});
    return table;
}

std::vector<EnclosureRow> enclosure_rows(const ENCLOSURE_LIST *list) {
    std::vector<EnclosureRow> rows;
    // Asked once here and passed down, so every row of a listing is built on the same answer.
    const bool multipath = TLIBCSupportMultipath() != 0;
    int pos = 0;
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr) continue;
        // The position advances only for nodes that have a record: record, empty node, record
        // gives positions 0 and 1, without a gap.
        rows.push_back({pos++, rec, persistent_index(rec, multipath), enclosure_id(rec), chain_id(rec)});
    }
    return rows;
}

}  // namespace

nlohmann::ordered_json enclosures_json(const ENCLOSURE_LIST *list) {
    return enclosure_columns().array(enclosure_rows(list));
}

// Must run while the verbs are registered: main.cpp builds the column help and checks -o before a
// verb's callback runs.
void declare_enclosure_columns() { declare_verb_columns(&enclosure_columns().info()); }

void print_enclosure_table(const ENCLOSURE_LIST *list) {
    const std::vector<EnclosureRow> rows = enclosure_rows(list);
    if (rows.empty()) {
        notes() << "no enclosures\n";
    } else {
        enclosure_columns().print(rows, std_out());
        notes() << "ports: N:type->far-unique/far-port (host: a host adapter, -: not cabled); ! link check fails, "
                   "? link check could not run\n";
    }
}

namespace {
void fail_ordering();
}  // namespace

// On false the error is already reported and the exit status set, so the caller just returns;
// leftOut is then unchanged.
bool enumerate_and_order(EnclosureList &ordered, int *allValid, std::vector<uint64_t> &leftOut) {
    uint64_t *left = nullptr;
    int count = 0;
    // Drops any earlier error code, which fail_call() would otherwise append to this call's
    // message.
    clear_error();
    if (TALVEnclosureEnumByValidLinkLeftOut(ordered.out(), allValid, &left, &count) != 0) {
        fail_ordering();
        return false;
    }
    // Copies the addresses before the library's array is freed; assign() also replaces whatever
    // the vector held.
    leftOut.assign(left, left + count);
    TALVEnclosureUniqueArrayFree(left);
    return true;
}

// Replaces v.leftOut but appends to v.badLinks, so pass a fresh Verdict or links from an earlier
// call stay in it.
void chain_verdict(const ENCLOSURE_LIST *ordered, const std::vector<uint64_t> &leftOut, Verdict &v) {
    v.leftOut = leftOut;
    for (const ENCLOSURE_LIST *o = ordered; o != nullptr; o = o->next) {
        const ENCLOSURE_INFO *rec = o->info;
        if (rec == nullptr) continue;
        for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr; ++i) {
            // Anything but 1 is a bad link, so a check that could not run (-1) counts against the
            // chain just as a failed one (0) does. The port is stored counting from 1, as it is
            // printed.
            if (port_link_ok(rec, i) != 1) v.badLinks.push_back({rec->unique, i + 1});
        }
    }
}

nlohmann::ordered_json verdict_json(const Verdict &v) {
    // Explicit arrays keep leftOut and badLinks as [] when nothing is wrong.
    nlohmann::ordered_json leftOut = nlohmann::ordered_json::array();
    for (uint64_t u : v.leftOut) leftOut.push_back(hex_address(u));
    nlohmann::ordered_json bad = nlohmann::ordered_json::array();
    for (const auto &[u, port] : v.badLinks) bad.push_back({{"unique", hex_address(u)}, {"port", port}});
    return {{"ok", v.ok()}, {"leftOut", leftOut}, {"badLinks", bad}};
}

void print_walk(int allValid) { notes() << "walk stopped by a bad link: " << (allValid != 0 ? "no" : "yes") << "\n"; }

void print_verdict(const Verdict &v) {
    if (v.ok()) {
        notes() << "verdict: ok, every discovered enclosure is in the chain and every link is good\n";
        return;
    }
    std::string text;
    if (!v.leftOut.empty()) {
        text += "left out of the chain:";
        for (uint64_t u : v.leftOut) text += " " + hex_address(u);
    }
    if (!v.badLinks.empty()) {
        // The separator is needed only when both kinds of fault occur, as in "left out of the
        // chain: A; bad links: B port 2".
        if (!text.empty()) text += "; ";
        text += "bad links:";
        for (const auto &[u, port] : v.badLinks) text += " " + hex_address(u) + " port " + std::to_string(port);
    }
    notes() << "verdict: problem, " << text << "\n";
}

namespace {

// The ordering of a multipath appliance reads the index record; after a restart its working copy
// comes back from the persistent copy first, and until then the record is not rebuilt piecemeal.
void fail_ordering() {
    constexpr const char kCache[] = TALV_PATH_INDEX_RECORD_CACHE;
    constexpr const char kPersistent[] = TALV_PATH_INDEX_RECORD;
    // All three must hold: multipath, no working copy, and a persistent copy present. If both
    // copies are missing there is nothing to restore, and the general message with the library's
    // error code is used instead.
    if (TLIBCSupportMultipath() != 0 && TALVEnclosureRecordExist(kCache) == 0 &&
        TALVEnclosureRecordExist(kPersistent) != 0) {
        fail(std::string("cannot order the enclosures: the index record is not restored after the restart (") + kCache +
             " is missing, " + kPersistent + " holds the record)");
        return;
    }
    fail_call("cannot enumerate and order the enclosures");
}

void run_list() {
    EnclosureList held;
    int allValid = 1;
    std::vector<uint64_t> leftOut;
    if (!enumerate_and_order(held, &allValid, leftOut)) return;
    // The flag is read from the first node only, and an empty chain counts as ready.
    const bool notReady = held.get() != nullptr && held.get()->notReady != 0;
    Verdict verdict;
    chain_verdict(held.get(), leftOut, verdict);
    // JSON output returns before the table, walk and verdict notes, since the document carries the
    // same facts.
    if (options().json) {
        nlohmann::ordered_json out = {{"walkStoppedByBadLink", allValid == 0}, {"notReady", notReady}};
        out["verdict"] = verdict_json(verdict);
        out["enclosures"] = enclosures_json(held.get());
        print_json(out);
        return;
    }
    print_enclosure_table(held.get());
    print_walk(allValid);
    print_verdict(verdict);
    if (notReady) notes() << "note: some disk or port status could not be read (not ready)\n";
}

}  // namespace

void register_list(Verb app) {
    declare_enclosure_columns();
    Verb list = app.add_subcommand("list", "The ordered, validated enclosure chain");
    // Only stores the function; the enumeration starts when the parse has chosen this verb.
    list.callback([] { run_list(); });
}

}  // namespace talvcli
