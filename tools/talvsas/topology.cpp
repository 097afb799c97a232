// talvsas topology [--dot]: the cabling between the enclosures, as a table, as JSON, or as a
// Graphviz graph (enclosures as tables of their ports, cables as edges, bad links red,
// enclosures left out of the chain grey).
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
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

// A wide port as the picture shows it: cabled or not, and whether its link check passes.
struct PortCell {
    int port = 0;  // from 1
    int type = 0;  // encPortType
    bool cabled = false;
    bool ok = true;
};

struct Node {
    uint64_t unique = 0;
    std::string model;
    bool internal = false;
    std::optional<int> position;  // in the ordered chain; none when left out
    bool host = false;            // a host adapter at the far end of a port
    int hostId = -1;              // of a host adapter: the SCSI host that sees the unit behind it
    std::vector<PortCell> ports;
    // A head whose bays hang on host adapters: its adapters (SCSI host numbers and names), the
    // ends its cables start from.
    std::vector<std::pair<int, std::string>> adapters;
    // The SCSI hosts of the unit's paths, in path order (one for a unit on a single path).
    std::vector<int> pathHosts;
};

struct End {
    uint64_t unique = 0;  // 0: nothing attached
    int port = 0;         // wide port from 1; 0 when the far port is unknown (a host adapter)
    bool host = false;    // the end is a host adapter (unique is then its SAS address)
};

struct Cable {
    End from;  // the downstream side where there is one
    End to;
    std::string fromType, toType;
    bool ok = true;  // link check passes and the ordering kept the link valid, on both ends
};

Node make_node(uint64_t unique, std::string model, bool internal, std::optional<int> position, bool host) {
    Node n;
    n.unique = unique;
    n.model = std::move(model);
    n.internal = internal;
    n.position = position;
    n.host = host;
    return n;
}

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

// A copy of `list` as one serialized block (freed like any list), or false with the error state
// set when it cannot be made.
bool copy_list(const ENCLOSURE_LIST *list, EnclosureList &copy) {
    if (list == nullptr) return true;
    for (unsigned int size = 64 * 1024; size != 0 && size <= (1U << 30); size *= 2) {
        void *block = malloc(size);
        if (block == nullptr) break;
        clear_error();
        if (TALVEnclosureListSerialization(list, block, size) > 0) {
            copy.reset(static_cast<ENCLOSURE_LIST *>(block));
            return true;
        }
        free(block);
        if (TLIBCErrGet() != TLIBC_ERR_BUFFER_TOO_SMALL) return false;
    }
    TLIBCErrSetEx(TLIBC_ERR_OUT_OF_MEMORY, "", 0);
    return false;
}

// The enclosures as discovered (`all`) and the chain the ordering makes of them (`ordered`), from
// one enumeration: the ordering replaces the list it is given, so it orders the enumerated list
// and `all` keeps a copy taken before.
bool enumerate_and_order(EnclosureList &all, EnclosureList &ordered, int *walkValid) {
    clear_error();
    if (TALVEnclosureListEnum(ordered.out()) != 0 || !copy_list(ordered.get(), all)) {
        fail_call("cannot enumerate the enclosures");
        return false;
    }
    if (ordered.get() == nullptr) return true;
    clear_error();
    const TALV_ENCLOSURE_LIST_SORT_FUNC sort = TALVEnclosureListSortFunctionGet(ordered.get());
    ENCLOSURE_LIST *list = ordered.release();
    if (sort == nullptr || sort(&list, walkValid) != 0) {
        TALVEnclosureListFree(list);
        fail_call("cannot enumerate and order the enclosures");
        return false;
    }
    ordered.reset(list);
    return true;
}

bool collect(Cabling &c) {
    EnclosureList all, ordered;
    int walkValid = 1;
    if (!enumerate_and_order(all, ordered, &walkValid)) return false;
    int position = 0;
    for (const ENCLOSURE_LIST *n = ordered.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr) continue;
        c.nodes.push_back(make_node(n->info->unique, model_of(n->info), n->info->isInternal != 0, position++, false));
    }
    for (const ENCLOSURE_LIST *n = all.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr) continue;
        const uint64_t u = n->info->unique;
        if (std::none_of(c.nodes.begin(), c.nodes.end(), [u](const Node &x) { return x.unique == u; })) {
            c.nodes.push_back(make_node(u, model_of(n->info), n->info->isInternal != 0, std::nullopt, false));
        }
    }
    // Each cable once: keyed by its two ends, whichever side names it.
    std::set<std::tuple<uint64_t, int, uint64_t, int>> seen;
    const size_t enclosures = c.nodes.size();
    for (size_t k = 0; k < enclosures; ++k) {
        const ENCLOSURE_INFO *rec = record_of(ordered.get(), all.get(), c.nodes[k].unique);
        if (rec == nullptr) continue;
        if (rec->isPseudo != 0) {
            for (const HBA_INFO *h = rec->HBAInfoList; h != nullptr; h = h->next)
                c.nodes[k].adapters.emplace_back(h->hostId, h->name);
        }
        if (rec->multipathRole == MULTIPATH_MERGED && rec->pathCount > 0) {
            for (int i = 0; i < rec->pathCount && i < 2; ++i) {
                if (rec->pathInfo[i] != nullptr) c.nodes[k].pathHosts.push_back(rec->pathInfo[i]->hostId);
            }
        } else {
            c.nodes[k].pathHosts.push_back(rec->hostId);
        }
        if (rec->widePorts == nullptr) continue;
        for (int i = 0; i < rec->widePortNumber; ++i) {
            const WIDE_PORT_INFO &p = rec->widePorts[i];
            c.nodes[k].ports.push_back({i + 1, p.encPortType, p.targetUnique != 0, port_ok(rec, i)});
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
                    Node host = make_node(there.unique, "host adapter", false, std::nullopt, true);
                    host.hostId = rec->hostId;
                    c.nodes.push_back(host);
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

std::string unique_text(const End &e) { return e.unique != 0 ? hex_address(e.unique) : "-"; }

using json = nlohmann::ordered_json;

// One end of a cable; a host adapter is named by its SAS address, never by an enclosure's unique.
json end_json(const End &e, const std::string &type) {
    json j = {{"unique", e.unique != 0 && !e.host ? json(hex_address(e.unique)) : json()}};
    if (e.host) j["sasAddress"] = hex_address(e.unique);
    j["port"] = e.port > 0 ? json(e.port) : json();
    j["type"] = type == "-" ? json() : json(type);
    return j;
}

const ColumnTable<Cable> &cable_columns() {
    static const ColumnTable<Cable> table(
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
    return table;
}

// The picture: left to right, each enclosure a table of its wide ports (upstream ports on the
// left, downstream and internal ones on the right, unused ones grey, a missing cable red), a head
// on host adapters with one cell per adapter, host adapters as the roots of their chains. The
// cables between the same two ports sides with the same state are one edge marked "×N".
const Node *node_of(const Cabling &c, uint64_t unique) {
    for (const Node &n : c.nodes) {
        if (n.unique == unique) return &n;
    }
    return nullptr;
}

std::string node_id(uint64_t unique) { return "\"" + hex_address(unique) + "\""; }

// HTML-like label text: our own words and addresses, with the markup characters escaped.
std::string html(const std::string &text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

std::string port_cell(const PortCell &p) {
    const std::string text = std::to_string(p.port) + " " + port_type_name(p.type);
    const std::string port = "PORT=\"p" + std::to_string(p.port) + "\"";
    if (!p.cabled && !p.ok) {
        return "<TD " + port + " BGCOLOR=\"mistyrose\" COLOR=\"red\"><FONT COLOR=\"red\">" + html(text) +
               " not cabled</FONT></TD>";
    }
    if (!p.cabled)
        return "<TD " + port + " BGCOLOR=\"grey95\" COLOR=\"grey70\"><FONT COLOR=\"grey60\">" + html(text) +
               "</FONT></TD>";
    return "<TD " + port + ">" + html(text) + "</TD>";
}

void print_enclosure_node(const Node &n, const std::set<std::string> &usedAdapters) {
    std::vector<std::string> left, right;
    if (!n.adapters.empty()) {
        for (const auto &[hostId, name] : n.adapters) {
            const bool used = usedAdapters.count(name) != 0;
            right.push_back(used ? "<TD PORT=\"" + html(name) + "\">" + html(name) + "</TD>"
                                 : "<TD PORT=\"" + html(name) +
                                       "\" BGCOLOR=\"grey95\" COLOR=\"grey70\"><FONT COLOR=\"grey60\">" + html(name) +
                                       "</FONT></TD>");
        }
    } else {
        for (const PortCell &p : n.ports) (p.type == 1 ? left : right).push_back(port_cell(p));
    }
    const std::string where = n.position
                                  ? (*n.position == 0 ? std::string("head") : "position " + std::to_string(*n.position))
                                  : std::string("left out of the chain");
    const size_t rows = std::max<size_t>({left.size(), right.size(), 1});
    const bool head = n.internal || (n.position && *n.position == 0);
    std::string table = std::string("<TABLE BORDER=\"") + (head ? "3" : "1") +
                        "\" CELLBORDER=\"1\" CELLSPACING=\"0\" CELLPADDING=\"4\"" +
                        (n.position ? "" : " BGCOLOR=\"grey85\" COLOR=\"grey50\"") + ">";
    for (size_t r = 0; r < rows; ++r) {
        table += "<TR>";
        if (!left.empty()) table += r < left.size() ? left[r] : "<TD BORDER=\"0\"></TD>";
        if (r == 0) {
            table += "<TD ROWSPAN=\"" + std::to_string(rows) + "\"><B>" + html(printable(n.model)) + "</B><BR/>" +
                     hex_address(n.unique) + "<BR/>" + html(where) + "</TD>";
        }
        if (!right.empty()) table += r < right.size() ? right[r] : "<TD BORDER=\"0\"></TD>";
        table += "</TR>";
    }
    table += "</TABLE>";
    std_out() << "  " << node_id(n.unique) << " [label=<" << table << ">" << (n.position ? "" : ", fontcolor=grey35")
              << "];\n";
}

// The adapter cell of a head on host adapters that a cable to `unit`'s port starts from: the
// unit's upstream cables to the head, in port order, follow its paths (primary first).
std::string adapter_of(const Cabling &c, const Node &head, const Node &unit, int unitPort) {
    std::vector<int> ports;
    for (const Cable &k : c.cables) {
        if (k.from.unique == head.unique && k.to.unique == unit.unique) ports.push_back(k.to.port);
    }
    std::sort(ports.begin(), ports.end());
    const size_t rank = static_cast<size_t>(std::find(ports.begin(), ports.end(), unitPort) - ports.begin());
    if (rank >= unit.pathHosts.size()) return "";
    for (const auto &[hostId, name] : head.adapters) {
        if (hostId == unit.pathHosts[rank]) return name;
    }
    return "";
}

struct Edge {
    uint64_t tail = 0, head = 0;
    std::string tailPort, headPort;  // the cells; "" for the node
    bool ok = true;
    int count = 0;
};

void print_dot(const Cabling &c) {
    // The edges, host adapters first so that their chains start from them.
    std::vector<Edge> edges;
    std::set<std::string> usedAdapters;
    for (const Cable &k : c.cables) {
        if (k.to.unique == 0) continue;  // an open port: shown on its cell
        const Node *from = node_of(c, k.from.unique);
        const Node *to = node_of(c, k.to.unique);
        if (from == nullptr || to == nullptr) continue;
        Edge e{k.from.unique,
               k.to.unique,
               "p" + std::to_string(k.from.port),
               k.to.port > 0 ? "p" + std::to_string(k.to.port) : "",
               k.ok,
               1};
        if (to->host) {
            // A cable to a host adapter: drawn from the adapter into the unit.
            e = {k.to.unique, k.from.unique, "", "p" + std::to_string(k.from.port), k.ok, 1};
        } else if (!from->adapters.empty()) {
            e.tailPort = adapter_of(c, *from, *to, k.to.port);
            if (!e.tailPort.empty()) usedAdapters.insert(e.tailPort);
        }
        // Cables between the same two nodes in the same state are one edge, unless they leave
        // from different adapters (two paths).
        auto same = std::find_if(edges.begin(), edges.end(), [&](const Edge &x) {
            return x.tail == e.tail && x.head == e.head && x.ok == e.ok &&
                   (from->adapters.empty() || x.tailPort == e.tailPort);
        });
        if (same != edges.end()) {
            ++same->count;
        } else {
            edges.push_back(e);
        }
    }
    std_out() << "digraph talvsas {\n"
              << "  rankdir=LR;\n"
              << "  nodesep=0.4;\n"
              << "  ranksep=0.9;\n"
              << "  node [shape=plain, fontname=\"sans\", fontsize=10];\n"
              << "  edge [fontname=\"sans\", fontsize=10, arrowsize=0.7];\n";
    for (const Node &n : c.nodes) {
        if (n.host) {
            std_out() << "  " << node_id(n.unique)
                      << " [shape=box, style=\"rounded\", margin=\"0.15,0.05\", label=\"host adapter"
                      << (n.hostId >= 0 ? " host" + std::to_string(n.hostId) : std::string()) << "\\n"
                      << hex_address(n.unique) << "\"];\n";
            continue;
        }
        print_enclosure_node(n, usedAdapters);
    }
    for (const Edge &e : edges) {
        const auto end = [](uint64_t unique, const std::string &port, const char *side) {
            return node_id(unique) + (port.empty() ? "" : ":\"" + port + "\"") + ":" + side;
        };
        std::string attrs;
        if (e.count > 1) {
            attrs += "label=\"×" + std::to_string(e.count) + "\", penwidth=2";
        }
        if (!e.ok) attrs += std::string(attrs.empty() ? "" : ", ") + "color=red, fontcolor=red, penwidth=2";
        // A grouped edge joins the nodes, its cells stay marked as used.
        const bool grouped = e.count > 1;
        std_out() << "  " << end(e.tail, grouped ? "" : e.tailPort, "e") << " -> "
                  << end(e.head, grouped ? "" : e.headPort, "w") << (attrs.empty() ? "" : " [" + attrs + "]") << ";\n";
    }
    std_out() << "}\n";
}

void run_topology(bool dot) {
    Cabling c;
    if (!collect(c)) return;
    for (Cable &k : c.cables) {
        for (End *e : {&k.from, &k.to}) {
            const Node *far = e->unique != 0 ? node_of(c, e->unique) : nullptr;
            e->host = far != nullptr && far->host;
        }
    }
    if (dot) {
        print_dot(c);
        return;
    }
    if (options().json) {
        nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
        // A host adapter is named by its SAS address, never by an enclosure's unique.
        for (const Node &n : c.nodes) {
            nlohmann::ordered_json node = {
                {"unique", n.host ? nlohmann::ordered_json() : nlohmann::ordered_json(hex_address(n.unique))}};
            if (n.host) node["sasAddress"] = hex_address(n.unique);
            node["model"] = n.model;
            node["isHostAdapter"] = n.host;
            node["inChain"] = n.position.has_value();
            node["position"] = n.position ? nlohmann::ordered_json(*n.position) : nlohmann::ordered_json();
            nodes.push_back(node);
        }
        print_json({{"enclosures", nodes}, {"cables", cable_columns().array(c.cables)}});
        return;
    }
    cable_columns().print(c.cables, std_out());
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

void register_topology(Verb app) {
    declare_verb_columns(&cable_columns().info());
    Verb topology = app.add_subcommand("topology", "The cabling between the enclosures (--dot: a Graphviz graph)");
    auto args = std::make_shared<TopologyArgs>();
    topology.add_flag(
        "--dot", args->dot,
        "Print a Graphviz graph: dual links one edge, unused ports grey, bad links red, enclosures left out grey");
    topology.callback([args] {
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
