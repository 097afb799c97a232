// talvsas topology [--dot]: the cabling between the enclosures, as a table, as JSON, or as a
// Graphviz graph (head and units as nodes, cables between wide ports as edges, bad links red,
// enclosures left out of the chain grey).
#include <stdint.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli.h"
#include "columns.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

struct Node {
    uint64_t unique = 0;
    std::string model;
    bool internal = false;
    std::optional<int> position;  // in the ordered chain; none when left out
    bool host = false;            // a host adapter at the far end of a port
};

struct End {
    uint64_t unique = 0;  // 0: nothing attached
    int port = 0;         // wide port from 1; 0 when the far port is unknown (a host adapter)
};

struct Cable {
    End from;  // the downstream side where there is one
    End to;
    std::string fromType, toType;
    bool ok = true;  // link check passes and the ordering kept the link valid, on both ends
};

std::string model_of(const ENCLOSURE_INFO *rec) {
    char buf[64] = {};
    if (TALVEnclosureModelGet(rec, buf, sizeof buf) != 0) return "?";
    return buf;
}

bool port_ok(const ENCLOSURE_INFO *rec, int idx) {
    int ok = 0;
    return TALVEnclosureLinkCheck(rec, idx, &ok) == 0 && ok != 0 && rec->widePorts[idx].isValid != 0;
}

struct Cabling {
    std::vector<Node> nodes;
    std::vector<Cable> cables;
};

// The record that speaks for an enclosure: from the ordered chain when it is there.
const ENCLOSURE_INFO *record_of(const ENCLOSURE_LIST *ordered, const ENCLOSURE_LIST *all, uint64_t unique) {
    for (const ENCLOSURE_LIST *lists[] = {ordered, all}; const ENCLOSURE_LIST *l : lists) {
        for (const ENCLOSURE_LIST *n = l; n != nullptr; n = n->next) {
            if (n->info != nullptr && n->info->unique == unique) return n->info;
        }
    }
    return nullptr;
}

bool collect(Cabling &c) {
    EnclosureList all, ordered;
    int walkValid = 1;
    clear_error();
    if (TALVEnclosureListEnum(all.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return false;
    }
    clear_error();
    if (TALVEnclosureEnumByValidLink(ordered.out(), &walkValid) != 0) {
        fail_call("cannot enumerate and order the enclosures");
        return false;
    }
    int position = 0;
    for (const ENCLOSURE_LIST *n = ordered.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr) continue;
        c.nodes.push_back({n->info->unique, model_of(n->info), n->info->isInternal != 0, position++, false});
    }
    for (const ENCLOSURE_LIST *n = all.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr) continue;
        const uint64_t u = n->info->unique;
        if (std::none_of(c.nodes.begin(), c.nodes.end(), [u](const Node &x) { return x.unique == u; })) {
            c.nodes.push_back({u, model_of(n->info), n->info->isInternal != 0, std::nullopt, false});
        }
    }
    // Each cable once: keyed by its two ends, whichever side names it.
    std::set<std::tuple<uint64_t, int, uint64_t, int>> seen;
    const size_t enclosures = c.nodes.size();
    for (size_t k = 0; k < enclosures; ++k) {
        const ENCLOSURE_INFO *rec = record_of(ordered.get(), all.get(), c.nodes[k].unique);
        if (rec == nullptr || rec->widePorts == nullptr) continue;
        for (int i = 0; i < rec->widePortNumber; ++i) {
            const WIDE_PORT_INFO &p = rec->widePorts[i];
            if (p.targetUnique == 0) {
                // An open port matters only where its link check fails (a missing cable).
                if (!port_ok(rec, i)) {
                    c.cables.push_back({{rec->unique, i + 1}, {0, 0}, port_type_name(p.encPortType), "-", false});
                }
                continue;
            }
            End here{rec->unique, i + 1};
            End there{p.targetUnique, p.targetPhyUsage > 0 ? p.targetPhyUsage : 0};
            auto key = std::min(std::make_tuple(here.unique, here.port, there.unique, there.port),
                                std::make_tuple(there.unique, there.port, here.unique, here.port));
            if (!seen.insert(key).second) continue;
            const ENCLOSURE_INFO *far = record_of(ordered.get(), all.get(), there.unique);
            Cable cable;
            cable.ok = port_ok(rec, i);
            std::string hereType = port_type_name(p.encPortType), thereType = "-";
            if (far != nullptr && there.port >= 1 && there.port <= far->widePortNumber && far->widePorts != nullptr) {
                cable.ok = cable.ok && port_ok(far, there.port - 1);
                thereType = port_type_name(far->widePorts[there.port - 1].encPortType);
            } else if (far == nullptr) {
                thereType = "host";
                if (std::none_of(c.nodes.begin(), c.nodes.end(),
                                 [&](const Node &x) { return x.unique == there.unique; })) {
                    c.nodes.push_back({there.unique, "host adapter", false, std::nullopt, true});
                }
            }
            // Draw from the downstream side towards the upstream one.
            const bool reverse = p.encPortType == 1 && far != nullptr;
            cable.from = reverse ? there : here;
            cable.to = reverse ? here : there;
            cable.fromType = reverse ? thereType : hereType;
            cable.toType = reverse ? hereType : thereType;
            c.cables.push_back(cable);
        }
    }
    return true;
}

std::string end_text(const End &e) { return e.port > 0 ? std::to_string(e.port) : "-"; }
std::string unique_text(const End &e) { return e.unique != 0 ? hex_address(e.unique) : "-"; }

using json = nlohmann::ordered_json;

json end_json(const End &e, const std::string &type) {
    return {{"unique", e.unique != 0 ? json(hex_address(e.unique)) : json()},
            {"port", e.port > 0 ? json(e.port) : json()},
            {"type", type == "-" ? json() : json(type)}};
}

const ColumnTable<Cable> kCableColumns(
    {"topology"},
    {
        {{"FROM", "from", ColumnType::kObject, "the downstream end: unique, port, type (the table: its unique)"},
         [](const Cable &k) { return end_json(k.from, k.fromType); },
         [](const Cable &k) { return unique_text(k.from); }},
        {{"FROM PORT", "fromPort", ColumnType::kNumber, "the wide port (from 1) of the downstream end", kTableOnly},
         [](const Cable &k) { return k.from.port > 0 ? json(k.from.port) : json(); }},
        {{"FROM TYPE", "fromType", ColumnType::kString, "that port's type: up, down, internal", kTableOnly},
         [](const Cable &k) { return k.fromType == "-" ? json() : json(k.fromType); }},
        {{"TO", "to", ColumnType::kObject, "the upstream end: unique, port, type (the table: its unique)"},
         [](const Cable &k) { return end_json(k.to, k.toType); },
         [](const Cable &k) { return unique_text(k.to); }},
        {{"TO PORT", "toPort", ColumnType::kNumber, "the wide port of the upstream end", kTableOnly},
         [](const Cable &k) { return k.to.port > 0 ? json(k.to.port) : json(); }},
        {{"TO TYPE", "toType", ColumnType::kString, "that port's type: up, down, internal, host", kTableOnly},
         [](const Cable &k) { return k.toType == "-" ? json() : json(k.toType); }},
        {{"LINK", "linkOk", ColumnType::kBool, "whether the link checks pass on both ends (ok/bad)"},
         [](const Cable &k) { return json(k.ok); },
         [](const Cable &k) { return std::string(k.ok ? "ok" : "bad"); }},
    });

void print_dot(const Cabling &c) {
    std::cout << "digraph talvsas {\n"
              << "  node [shape=box, style=\"rounded,filled\", fillcolor=white, fontname=\"sans\"];\n"
              << "  edge [fontname=\"sans\", fontsize=10];\n";
    for (const Node &n : c.nodes) {
        std::string label, attrs;
        if (n.host) {
            label = "host adapter\\n" + hex_address(n.unique);
            attrs = ", shape=ellipse";
        } else {
            label = n.model + "\\n" + hex_address(n.unique) + "\\n" +
                    (n.position ? (*n.position == 0 ? std::string("head") : "position " + std::to_string(*n.position))
                                : std::string("left out of the chain"));
            if (n.internal || (n.position && *n.position == 0)) attrs += ", peripheries=2";
            if (!n.position) attrs += ", fillcolor=grey85, color=grey50, fontcolor=grey35";
        }
        std::cout << "  \"" << hex_address(n.unique) << "\" [label=\"" << label << "\"" << attrs << "];\n";
    }
    for (const Cable &k : c.cables) {
        if (k.to.unique == 0) {
            // A port without a cable where one belongs: a red stub to a point.
            const std::string open = hex_address(k.from.unique) + ":" + std::to_string(k.from.port);
            std::cout << "  \"" << open << "\" [shape=point, color=red, label=\"\"];\n"
                      << "  \"" << hex_address(k.from.unique) << "\" -> \"" << open << "\" [taillabel=\""
                      << end_text(k.from)
                      << "\", label=\"not cabled\", style=dashed, color=red, fontcolor=red, arrowhead=none];\n";
            continue;
        }
        std::cout << "  \"" << hex_address(k.from.unique) << "\" -> \"" << hex_address(k.to.unique)
                  << "\" [taillabel=\"" << end_text(k.from) << "\", headlabel=\"" << end_text(k.to) << "\""
                  << (k.ok ? "" : ", color=red, fontcolor=red, penwidth=2") << "];\n";
    }
    std::cout << "}\n";
}

void run_topology(bool dot) {
    Cabling c;
    if (!collect(c)) return;
    if (dot) {
        print_dot(c);
        return;
    }
    if (options().json) {
        nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
        for (const Node &n : c.nodes) {
            nodes.push_back(
                {{"unique", hex_address(n.unique)},
                 {"model", n.model},
                 {"isHostAdapter", n.host},
                 {"inChain", n.position.has_value()},
                 {"position", n.position ? nlohmann::ordered_json(*n.position) : nlohmann::ordered_json()}});
        }
        print_json({{"enclosures", nodes}, {"cables", kCableColumns.array(c.cables)}});
        return;
    }
    kCableColumns.print(c.cables, std::cout);
    for (const Node &n : c.nodes) {
        if (!n.position && !n.host)
            notes() << "left out of the chain: " << hex_address(n.unique) << " " << n.model << "\n";
    }
}

// The arguments of `topology`: --dot.
struct TopologyArgs {
    bool dot = false;
};

}  // namespace

void register_topology(CLI::App &app) {
    CLI::App *topology = app.add_subcommand("topology", "The cabling between the enclosures (--dot: a Graphviz graph)");
    auto args = std::make_shared<TopologyArgs>();
    topology->add_flag("--dot", args->dot,
                       "Print a Graphviz graph: bad links red, enclosures left out of the chain grey");
    topology->callback([args] {
        const bool dot = args->dot;
        if (dot && options().json) {
            fail("--json and --dot do not go together: --dot prints a Graphviz graph");
            return;
        }
        if (dot && !options().columns.empty()) {
            fail("--dot prints a Graphviz graph: -o does not apply");
            return;
        }
        run_topology(dot);
    });
}

}  // namespace talvcli
