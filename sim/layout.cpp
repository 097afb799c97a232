// Lays a topology out on the hardware catalogue: expanders per model, disks on the phys that the
// phy maps name, cables phy by phy, then the expander and SMP overrides. Validates everything.
#include "internal.h"

#include "catalogue/expander_catalogue.h"
#include "catalogue/host_catalogue.h"
#include "catalogue/host_identification.h"
#include "catalogue/slot_codes.h"
#include "talvsas.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

namespace talvsim::detail {

namespace {

// Field paths count from zero and can be nested: at("hosts", 0) gives "hosts[0]", and
// at("hosts[0].disks", 2) gives "hosts[0].disks[2]". Errors carry these paths so the message
// points at the input element that caused it.
std::string at(const std::string &path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

// ---- catalogue access

struct ModelRow {
    // Stays false when the catalogue has no row for the model, and the other members then keep
    // their defaults. Callers must test it before they use the limits.
    bool ok = false;
    int disk_max = 0, cache_max = 0, internal = 0, fan_count = 0, power_count = 0, wide_ports = 0;
    std::string name;
};

// Copies the catalogue row into plain members, so nothing refers to the spec once it has been
// freed. A failed lookup is not an error here; enclosures() turns ok == false into a message with
// the field path.
ModelRow model_row(int model) {
    ModelRow r;
    ENCLOSURE_MODEL_SPEC *spec = nullptr;
    if (TALVEnclosureModelSpecGet(model, &spec) != 0 || spec == nullptr) return r;
    r.ok = true;
    r.disk_max = spec->diskMax;
    r.cache_max = spec->cacheMax;
    r.internal = spec->isInternal;
    r.fan_count = spec->fanCount;
    r.power_count = spec->powerCount;
    r.wide_ports = spec->widePortNumber;
    r.name = spec->modelName != nullptr ? spec->modelName : "";
    TALVEnclosureModelSpecFree(spec);
    return r;
}

// One catalogue expander, detached from the library's own structure. usage has one code per phy:
// the codes are compared with wide port numbers in endpoint() and with slot codes in place().
struct ExpanderRow {
    int id = 0;
    int phy_count = 0;
    std::vector<int> usage;
    std::string name;
    // Zero means the catalogue demands no particular version; enclosures() then shows revision
    // "0100".
    std::uint64_t required_fw = 0;
};

// Returns false and leaves *out untouched when the lookup fails. A null usage table yields an
// empty vector, because the end pointer is then advanced by zero.
bool expander_row(int id, ExpanderRow *out) {
    EXPANDER_SPEC *spec = nullptr;
    if (TALVEnclosureExpanderSpecGet(id, &spec) != 0 || spec == nullptr) return false;
    out->id = id;
    out->phy_count = spec->phyCount;
    out->usage.assign(spec->phyUsage, spec->phyUsage + (spec->phyUsage != nullptr ? spec->phyCount : 0));
    out->name = spec->modelName != nullptr ? spec->modelName : "";
    out->required_fw = spec->requiredFirmwareVersion;
    TALVEnclosureExpanderSpecFree(spec);
    return true;
}

// The expanders that make up one unit of `model` (inverse of the expander-to-model map).
std::vector<ExpanderRow> expanders_of_model(int model) {
    std::vector<ExpanderRow> out;
    // The order of the ids matters: it fixes the numbering of a unit's expanders ("unitA.1",
    // "unitA.2") and the search order for slots and ports. Ids without a catalogue row are
    // skipped.
    for (int id : talv::catalogue::expander_ids_of_model(model)) {
        ExpanderRow row;
        if (expander_row(id, &row)) out.push_back(row);
    }
    return out;
}

// Host adapter counterpart of ExpanderRow, with the appliance model the adapter belongs to.
// place_on_hosts() matches that model against units that have no expanders of their own.
struct HbaRow {
    bool ok = false;
    int phy_count = 0;
    std::vector<int> usage;
    int model = 0;
};

HbaRow hba_row(int id) {
    HbaRow r;
    HOST_CONTROLLER_SPEC *spec = nullptr;
    // The id test comes first, so an adapter that was not identified gets a row with ok == false
    // without a catalogue lookup.
    if (id <= 0 || TALVEnclosureHostControllerSpecGet(id, &spec) != 0 || spec == nullptr) return r;
    r.ok = true;
    r.phy_count = spec->phyCount;
    r.usage.assign(spec->phyUsage, spec->phyUsage + (spec->phyUsage != nullptr ? spec->phyCount : 0));
    r.model = TALVEnclosureModelIdFromHBAIDGet(id);
    TALVEnclosureHostControllerSpecFree(spec);
    return r;
}

// The adapter's catalogue id as the appliance identifies it: by its hardware version (cut at
// "-j") and the beginning of its board name.
int identify_hba(const std::string &hw_version, const std::string &board) {
    // "U15-j2" is looked up as "U15". Without "-j", find returns npos and substr keeps the whole
    // text.
    std::string version = hw_version.substr(0, hw_version.find("-j"));
    return talv::catalogue::host_id_by_board(version, board);
}

// ---- names and endpoints

void check_label(const std::string &label, const std::string &field) {
    // Labels exclude '.' and whitespace because cable ends are split on both: "unitA.2 port 1" has
    // to separate cleanly into the label, the expander and the port.
    if (label.empty()) fail(field, "empty name");
    for (char c : label) {
        // The cast matters: isalnum is undefined for negative values, which a plain char can hold
        // for bytes outside ASCII.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) {
            fail(field, "name \"" + label + "\" may hold only letters, digits, '_' and '-'");
        }
    }
}

// Splits on runs of whitespace, so extra spaces in "hba1  port 1" do no harm and an empty text
// gives an empty vector.
std::vector<std::string> words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Accepts plain decimal digits, without sign or spaces, and writes *out on success alone. The
// limit of six digits keeps std::stoi from overflowing and throwing, so bad input comes back as
// false and the caller can report it with its own field path.
bool parse_number(const std::string &s, int *out) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::stoi(s);
    return true;
}

// An adapter's firmware as the kernel shows it in version_fw: four numbers of 0 to 255 written
// "%02d.%02d.%02d.%02d" ("9.0.1.0" becomes "09.00.01.00").
std::string firmware_text(const std::string &text, const std::string &field) {
    int part[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // The first three parts end at a dot and the last one takes the rest of the text. "1.2.3"
        // fails because the third dot is not found, and "1.2.3.4.5" fails because the last part
        // becomes "4.5", which is not a number.
        size_t end = i < 3 ? text.find('.', pos) : text.size();
        if (end == std::string::npos || !parse_number(text.substr(pos, end - pos), &part[i]) || part[i] > 255) {
            fail(field, "expected four numbers of 0 to 255 such as \"12.00.00.00\", got \"" + text + "\"");
        }
        pos = end + 1;
    }
    char out[32];
    snprintf(out, sizeof out, "%02d.%02d.%02d.%02d", part[0], part[1], part[2], part[3]);
    return out;
}

// Builds the layout in stages that share L_ and the two label maps. Later stages hold indexes into
// the vectors filled by earlier ones, so nodes must be appended and not reordered or removed. The
// first invalid field throws through fail(), which abandons the partly built layout.
class Builder {
public:
    // Keeps a reference to the topology, which therefore has to outlive the builder. lay_out()
    // meets this by building and running within one expression.
    explicit Builder(const Topology &t) : t_(t) { L_.appliance = t.appliance; }

    // The order is a dependency chain. Enclosure names are checked against host names, disks need
    // the phys of both, and cables come after disks so that a cable onto a phy taken by a disk is
    // refused. Overrides resolve expander names, and native() needs the finished disk list. Call
    // it once, since it moves the layout out.
    Layout run() {
        appliance();
        hosts();
        enclosures();
        disks();
        cables();
        overrides();
        native();
        return std::move(L_);
    }

private:
    const Topology &t_;
    Layout L_;
    // Map labels to indexes in L_.hosts and L_.enclosures. A label is in at most one of the two
    // maps, because enclosures() rejects names that hosts already use.
    std::map<std::string, int> host_by_label_, enc_by_label_;
    // Running number behind the default disk addresses. It also advances for disks with an
    // explicit address, so giving one disk an address does not shift the defaults of the disks
    // after it.
    std::uint64_t next_disk_ = 1;

    // Checks the appliance texts and limits without changing L_, which received its copy of the
    // appliance in the constructor. Line breaks are refused in the hardware version, the settings
    // and the extension ports, so each stays a single line.
    void appliance() {
        const Appliance &a = t_.appliance;
        if (a.hw_version.empty() || a.hw_version.find_first_of("\n\r") != std::string::npos) {
            fail("appliance.hw_version", "expected one line of text such as \"U15\"");
        }
        if (a.enclosure_max > TALV_NR_ENCLOSURE_MAX) {
            fail("appliance.enclosure_max", "above " + std::to_string(TALV_NR_ENCLOSURE_MAX));
        }
        for (const auto &[k, v] : a.settings) {
            // Keys may not hold '=', quotes, '#', spaces or line breaks, and values may not hold
            // quotes or line breaks. A key="value" line therefore cannot be split or ended early
            // by its own content.
            if (k.empty() || k.find_first_of("=\"\n\r# ") != std::string::npos)
                fail("appliance.settings." + k, "bad key");
            if (v.find_first_of("\"\n\r") != std::string::npos) fail("appliance.settings." + k, "bad value");
        }
        for (size_t i = 0; i < a.extension_ports.size(); ++i) {
            if (a.extension_ports[i].find_first_of("\n\r") != std::string::npos) {
                fail(at("appliance.extension_ports", i), "one line expected");
            }
        }
    }

    // Splits a path such as "0000:00:01.0/0000:01:00.0" into its devices, root side first. An
    // empty text is refused, and so is an empty part between two slashes, since it fails the
    // length test.
    static std::vector<std::string> parse_pci(const std::string &text, const std::string &field) {
        std::vector<std::string> parts;
        std::stringstream ss(text);
        std::string p;
        while (std::getline(ss, p, '/')) parts.push_back(p);
        if (parts.empty()) fail(field, "expected PCI addresses such as \"0000:00:01.0/0000:01:00.0\"");
        for (const std::string &c : parts) {
            // An address has exactly 12 characters: colons at 4 and 7, a dot at 10 and a function
            // digit from 0 to 7 at the end. The length test stands first, and the loop below reads
            // a character only while ok holds, so short strings are not indexed past their end.
            bool ok = c.size() == 12 && c[4] == ':' && c[7] == ':' && c[10] == '.' && c[11] >= '0' && c[11] <= '7';
            for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) ok = ok && std::isxdigit(static_cast<unsigned char>(c[i]));
            if (!ok) fail(field, "not a PCI address: \"" + c + "\"");
        }
        std::string domain_bus = parts[0].substr(0, 7);
        for (const std::string &c : parts) {
            if (c.substr(0, 4) != domain_bus.substr(0, 4)) fail(field, "one PCI domain expected");
        }
        return parts;
    }

    // Creates one HostNode per topology host in the same order, so index i means the same adapter
    // in t_.hosts and L_.hosts. disks() relies on this.
    void hosts() {
        std::set<int> used;
        // Explicit host numbers are collected before numbering starts, so an automatic number
        // cannot take one that a later host asks for. For hosts with numbers automatic, 1,
        // automatic, the results are 2, 1, 3.
        for (const Host &h : t_.hosts) {
            if (h.host_no >= 0) used.insert(h.host_no);
        }
        int next_no = 1;
        std::set<int> taken;
        for (size_t i = 0; i < t_.hosts.size(); ++i) {
            const Host &h = t_.hosts[i];
            std::string f = at("hosts", i);
            check_label(h.name, f + ".name");
            if (host_by_label_.count(h.name) != 0) fail(f + ".name", "duplicate name " + h.name);
            if (h.board.find_first_of("\n\r") != std::string::npos) fail(f + ".board", "one line expected");
            std::string firmware = firmware_text(h.firmware, f + ".firmware");
            HostNode n;
            n.label = h.name;
            n.board = h.board;
            n.firmware = firmware;
            n.extension = h.extension;
            n.per_phy = h.per_phy_addresses;
            if (h.host_no >= 0) {
                if (h.host_no > 4096) fail(f + ".host", "above 4096");
                // The set `used` cannot reveal duplicates because it merges them. `taken` grows
                // host by host, so the second insertion of the same number fails here.
                if (!taken.insert(h.host_no).second)
                    fail(f + ".host", "host " + std::to_string(h.host_no) + " used twice");
                n.host_no = h.host_no;
            } else {
                while (used.count(next_no) != 0 || taken.count(next_no) != 0) ++next_no;
                n.host_no = next_no;
                taken.insert(next_no);
            }
            // Default addresses step by 0x100 per adapter: the first gets 0x500605b0000a0100 and
            // the second 0x500605b0000a0200. The gap leaves room for per-phy addresses, which add
            // the phy number to the base.
            n.address = h.sas_address.value_or(0x500605b0000a0000ULL + (static_cast<std::uint64_t>(i) + 1) * 0x100);
            // An explicit hba_id wins, and an explicit 0 keeps the adapter uncatalogued even if
            // its board would be recognised. A negative value asks for identification by hardware
            // version and board.
            n.hba_id = h.hba_id >= 0 ? h.hba_id : identify_hba(t_.appliance.hw_version, h.board);
            if (n.hba_id > 0) {
                HbaRow row = hba_row(n.hba_id);
                if (!row.ok) fail(f + ".hba_id", "no host adapter row " + std::to_string(n.hba_id));
                // With a catalogue row the phy count is fixed. The topology may leave phys at 0 or
                // repeat the same number, but it cannot change it, because usage has its entries
                // per catalogue phy.
                if (h.phys != 0 && h.phys != row.phy_count) {
                    fail(f + ".phys", "the catalogue gives " + std::to_string(row.phy_count) + " phys");
                }
                n.phy_count = row.phy_count;
                n.usage = row.usage;
                n.model = row.model;
            } else {
                // Without a row, 0 means the default of 8 phys. usage stays empty, and endpoint()
                // then treats each group of four phys as a wide port.
                if (h.phys < 0 || h.phys > 64) fail(f + ".phys", "expected 1 to 64");
                n.phy_count = h.phys == 0 ? 8 : h.phys;
            }
            if (h.pci.empty()) {
                char root_port[16], device[16];
                // The default path is a root port and the adapter on the bus behind it, numbered
                // by position: the first host gets 0000:00:01.0 and 0000:01:00.0. The mask keeps
                // the number at two hex digits, which the address format and the buffers expect.
                snprintf(root_port, sizeof root_port, "0000:00:%02zx.0", (i + 1) & 0xff);
                snprintf(device, sizeof device, "0000:%02zx:00.0", (i + 1) & 0xff);
                n.pci = {root_port, device};
            } else {
                n.pci = parse_pci(h.pci, f + ".pci");
            }
            // One empty link per phy. Every later phy number is checked against phy_count, so this
            // size is what makes indexing links by phy valid.
            n.links.resize(static_cast<size_t>(n.phy_count));
            host_by_label_[h.name] = static_cast<int>(L_.hosts.size());
            L_.hosts.push_back(std::move(n));
        }
    }

    // Creates one EnclosureNode per topology enclosure in the same order, and appends its
    // expanders to the shared L_.expanders. The enclosure keeps only their indexes, since
    // references would break when that vector grows.
    void enclosures() {
        for (size_t i = 0; i < t_.enclosures.size(); ++i) {
            const Enclosure &e = t_.enclosures[i];
            std::string f = at("enclosures", i);
            check_label(e.name, f + ".name");
            // Hosts and enclosures share one name space because endpoint() looks among hosts
            // first. An enclosure with a host's name could not be reached by a cable.
            if (enc_by_label_.count(e.name) != 0 || host_by_label_.count(e.name) != 0) {
                fail(f + ".name", "duplicate name " + e.name);
            }
            ModelRow row = model_row(e.model);
            if (!row.ok) fail(f + ".model", "unknown model " + std::to_string(e.model));
            if (e.controllers != 1 && e.controllers != 2) fail(f + ".controllers", "expected 1 or 2");
            if (e.serial.find_first_of("\n\r") != std::string::npos) fail(f + ".serial", "one line expected");
            for (const auto &[k, v] : e.ses) check_state_line(f + ".ses." + k, k, v);
            EnclosureNode n;
            n.label = e.name;
            n.model = e.model;
            n.internal = row.internal != 0;
            n.model_name = row.name;
            n.disk_max = row.disk_max;
            n.cache_max = row.cache_max;
            n.fan_count = row.fan_count;
            n.power_count = row.power_count;
            std::vector<ExpanderRow> rows = expanders_of_model(e.model);
            // A model without expanders is accepted when host adapters are catalogued for it. Its
            // bays are then wired straight to adapter phys by place_on_hosts(), and the loops
            // below add no expander.
            if (rows.empty()) {
                if (talv::catalogue::host_ids_of_model(e.model).count == 0)
                    fail(f + ".model",
                         "model " + std::to_string(e.model) + " has no catalogued expander or host adapter");
                if (e.controllers != 1) fail(f + ".controllers", "a head on host adapters has one controller");
            }
            n.per_controller = static_cast<int>(rows.size());
            int enc_index = static_cast<int>(L_.enclosures.size());
            std::uint64_t base =
                e.sas_address.value_or(0x500e0ec000000000ULL + (static_cast<std::uint64_t>(i) + 1) * 0x10000);
            // j runs across both controllers while k restarts for each. With two expanders per
            // controller, controller A gets .1 and .2 and controller B gets .3 and .4;
            // expanders_named() computes its index from the same order.
            int j = 0;
            for (int c = 0; c < e.controllers; ++c) {
                for (size_t k = 0; k < rows.size(); ++k, ++j) {
                    const ExpanderRow &r = rows[k];
                    ExpanderNode x;
                    int index = j + 1;
                    x.label = e.name + "." + std::to_string(index);
                    x.enclosure = enc_index;
                    x.controller = c;
                    x.expander_id = r.id;
                    x.phy_count = r.phy_count;
                    x.usage = r.usage;
                    // Splits the model name at its first dash: "ABC-X1-2" gives vendor "ABC" and
                    // product "X1-2". A name without a dash becomes the vendor and leaves the
                    // product empty.
                    size_t dash = r.name.find('-');
                    x.vendor = dash == std::string::npos ? r.name : r.name.substr(0, dash);
                    x.product = dash == std::string::npos ? "" : r.name.substr(dash + 1);
                    char rev[24];
                    snprintf(rev, sizeof rev, "%04llx",
                             static_cast<unsigned long long>(r.required_fw != 0 ? r.required_fw : 0x100));
                    x.revision = rev;
                    // Expanders of a unit are 0x40 apart and the enclosure-services address is
                    // 0x3e above its expander, so it stays below the next expander's address.
                    // Default bases are 0x10000 apart per enclosure: the first unit starts at
                    // 0x500e0ec000010000.
                    x.address = base + static_cast<std::uint64_t>(j) * 0x40;
                    x.ses_address = x.address + 0x3e;
                    x.links.resize(static_cast<size_t>(x.phy_count));
                    x.ses_state = default_state(n, e, c, x.address);
                    n.expanders.push_back(static_cast<int>(L_.expanders.size()));
                    L_.expanders.push_back(std::move(x));
                }
            }
            enc_by_label_[e.name] = enc_index;
            L_.enclosures.push_back(std::move(n));
        }
    }

    // Keys lose '=', spaces and line breaks so that a key=value line has one reading. Values may
    // contain '=' and spaces, but no line break. Overrides and faults go through the same check.
    static void check_state_line(const std::string &field, const std::string &k, const std::string &v) {
        if (k.empty() || k.find_first_of("=\n\r ") != std::string::npos) fail(field, "bad key");
        if (v.find_first_of("\n\r") != std::string::npos) fail(field, "bad value");
    }

    // Gives each expander its own starting state. The fan and power entries follow the model's
    // counts and are numbered from 1, so a count of 0 leaves just the count entry.
    static std::map<std::string, std::string> default_state(const EnclosureNode &n, const Enclosure &e, int controller,
                                                            std::uint64_t address) {
        std::map<std::string, std::string> s;
        s["temperature"] = "30";
        s["fan.count"] = std::to_string(n.fan_count);
        for (int f = 1; f <= n.fan_count; ++f) {
            s["fan." + std::to_string(f) + ".speed"] = "3";
            s["fan." + std::to_string(f) + ".rpm"] = "5200";
            s["fan." + std::to_string(f) + ".status"] = "1";
        }
        s["power.count"] = std::to_string(n.power_count);
        for (int p = 1; p <= n.power_count; ++p) s["power." + std::to_string(p) + ".status"] = "1";
        s["board_location"] = std::to_string(controller + 1);
        s["button"] = "0";
        s["partner_module"] = e.controllers == 2 ? "1" : "0";
        s["heartbeat"] = "0";
        s["heartbeat.timer"] = "0";
        s["display"] = "on";
        s["disk_power.result"] = "0";
        char sn[40];
        // The module serial uses the low 48 bits of the expander address, so it differs between
        // the expanders of a unit. Address 0x500e0ec000010000 gives "TLVM0EC000010000".
        snprintf(sn, sizeof sn, "TLVM%012llX", static_cast<unsigned long long>(address & 0xffffffffffffULL));
        s["vpd.sn"] = sn;
        if (!e.serial.empty()) {
            s["eeprom"] = e.serial;
        } else {
            // The low eight bits are dropped before formatting, so expanders within the same 0x100
            // block share this value. With the default base, addresses ending in 0000, 0040, 0080
            // and 00c0 all give "TLVC0EC0000100" for the first unit.
            snprintf(sn, sizeof sn, "TLVC%010llX", static_cast<unsigned long long>((address >> 8) & 0xffffffffffULL));
            s["eeprom"] = sn;
        }
        // Applied last so that the topology's own values replace defaults of the same key,
        // including the serials, and may add new keys.
        for (const auto &[k, v] : e.ses) s[k] = v;
        return s;
    }

    // ---- links

    PhyRef &slot(const PhyRef &r) {
        switch (r.kind) {
        case PhyRef::Host:
            return L_.hosts[static_cast<size_t>(r.node)].links[static_cast<size_t>(r.phy)];
        case PhyRef::Expander:
            return L_.expanders[static_cast<size_t>(r.node)].links[static_cast<size_t>(r.phy)];
        case PhyRef::Disk:
            return L_.disks[static_cast<size_t>(r.node)].links[r.phy];
        default:
            break;
        }
        throw Error("internal: bad phy reference");
    }

    // Text for error messages. A disk is named by its label without a port, since the label
    // already tells where it sits.
    std::string describe(const PhyRef &r) const {
        switch (r.kind) {
        case PhyRef::Host:
            return L_.hosts[static_cast<size_t>(r.node)].label + " phy " + std::to_string(r.phy);
        case PhyRef::Expander:
            return L_.expanders[static_cast<size_t>(r.node)].label + " phy " + std::to_string(r.phy);
        case PhyRef::Disk:
            return L_.disks[static_cast<size_t>(r.node)].label;
        default:
            return "nothing";
        }
    }

    // Joins two free ends and records the link on both sides, so it can be followed from either.
    // Both ends are tested before either is written. The two fields let the message name the end
    // that is occupied; callers with one source field pass it twice.
    void connect(const PhyRef &a, const PhyRef &b, const std::string &field_a, const std::string &field_b) {
        if (a == b) fail(field_a, describe(a) + " cabled to itself");
        PhyRef &sa = slot(a);
        if (sa) fail(field_a, describe(a) + " is already cabled (to " + describe(sa) + ")");
        PhyRef &sb = slot(b);
        if (sb) fail(field_b, describe(b) + " is already cabled (to " + describe(sb) + ")");
        sa = b;
        sb = a;
    }

    // ---- disks

    int new_disk(const Disk &spec, const std::string &label, int enclosure, bool cache, const std::string &field) {
        if (spec.protocol != "ssp" && spec.protocol != "sata" && spec.protocol != "stp") {
            fail(field + ".protocol", "expected ssp, sata or stp");
        }
        if (spec.id < 0 || spec.id > 100000) fail(field + ".id", "expected a positive number");
        if (spec.led_state.find('\0') != std::string::npos) fail(field + ".led_state", "NUL in text");
        DiskNode d;
        d.label = label;
        d.enclosure = enclosure;
        d.slot = spec.slot;
        d.cache = cache;
        d.spec = spec;
        std::uint64_t n = next_disk_++;
        // Default addresses step by 0x10 and the second port is one above the first: disk 1 gets
        // 0x5000c50000000011 and 0x5000c50000000012, and disk 2 starts at 0x5000c50000000021. An
        // explicit address likewise sets port 0, with port 1 following it.
        d.address[0] = spec.sas_address.value_or(0x5000c50000000000ULL + n * 0x10 + 1);
        d.address[1] = d.address[0] + 1;
        L_.disks.push_back(std::move(d));
        return static_cast<int>(L_.disks.size()) - 1;
    }

    void disks() {
        // One set serves enclosure slots, cache slots and host phys alike, so a disk id is unique
        // across the whole topology.
        std::set<int> ids;
        for (size_t i = 0; i < t_.enclosures.size(); ++i) {
            const Enclosure &e = t_.enclosures[i];
            place(e, static_cast<int>(i), e.disks, false, at("enclosures", i) + ".disks", ids);
            place(e, static_cast<int>(i), e.caches, true, at("enclosures", i) + ".caches", ids);
        }
        for (size_t i = 0; i < t_.hosts.size(); ++i) {
            const Host &h = t_.hosts[i];
            HostNode &hn = L_.hosts[i];
            std::string f = at("hosts", i) + ".disks";
            for (size_t k = 0; k < h.disks.size(); ++k) {
                std::string fk = at(f, k);
                const Disk &d = h.disks[k];
                // For a disk directly on an adapter, slot is the phy number and counts from 0,
                // unlike enclosure slots, which start at 1. The check has to precede connect(),
                // which indexes the link by this value.
                if (d.slot < 0 || d.slot >= hn.phy_count) {
                    fail(fk, "phy " + std::to_string(d.slot) + " beyond the " + std::to_string(hn.phy_count) +
                                 " phys of " + hn.label);
                }
                check_id(d, fk, ids);
                int di = new_disk(d, hn.label + " phy " + std::to_string(d.slot), -1, false, fk);
                connect(PhyRef{PhyRef::Disk, di, 0}, PhyRef{PhyRef::Host, static_cast<int>(i), d.slot}, fk, fk);
            }
        }
    }

    static void check_id(const Disk &d, const std::string &field, std::set<int> &ids) {
        // An id of 0 counts as not given and may repeat.
        if (d.id > 0 && !ids.insert(d.id).second)
            fail(field + ".id", "disk id " + std::to_string(d.id) + " used twice");
    }

    // Works in two passes: the list is first expanded into concrete slots, then each slot is
    // checked, created and wired. Fields are kept in step with the disks so that an error still
    // names the list entry it came from.
    void place(const Enclosure &e, int ei, const std::vector<Disk> &list, bool cache, const std::string &field,
               std::set<int> &ids) {
        EnclosureNode &en = L_.enclosures[static_cast<size_t>(ei)];
        int max = cache ? en.cache_max : en.disk_max;
        std::vector<Disk> wanted;
        std::vector<std::string> fields;
        for (size_t k = 0; k < list.size(); ++k) {
            // Slot -1 is a template for all slots of the model: with a maximum of 12 it becomes
            // twelve copies with slots 1 to 12. An explicit entry for one of those slots in the
            // same list is then a duplicate. Copies also share the template's id, so a positive id
            // clashes from the second copy on.
            if (list[k].slot == -1) {
                for (int s = 1; s <= max; ++s) {
                    Disk d = list[k];
                    d.slot = s;
                    wanted.push_back(d);
                    fields.push_back(field);
                }
            } else {
                wanted.push_back(list[k]);
                fields.push_back(at(field, k));
            }
        }
        std::set<int> seen;
        for (size_t k = 0; k < wanted.size(); ++k) {
            const Disk &d = wanted[k];
            const std::string &fk = fields[k];
            const char *what = cache ? "cache slot" : "slot";
            if (d.slot < 1 || d.slot > max) {
                fail(fk, std::string(what) + " " + std::to_string(d.slot) + " beyond the model's " +
                             std::to_string(max) + (cache ? " cache slots" : " slots"));
            }
            if (!seen.insert(d.slot).second)
                fail(fk, std::string(what) + " " + std::to_string(d.slot) + " listed twice");
            check_id(d, fk, ids);
            // The code is what the catalogue's phy usage holds for this bay. Disk and cache slots
            // use separate code functions, so slot 1 and cache slot 1 are looked up separately.
            int code = cache ? talv::catalogue::code_of_cache_slot(d.slot) : talv::catalogue::code_of_disk_slot(d.slot);
            std::string label = e.name + (cache ? " cache " : " slot ") + std::to_string(d.slot);
            if (en.expanders.empty()) {
                place_on_hosts(en, d, code, label, ei, fk);
                continue;
            }
            int di = new_disk(d, label, ei, cache, fk);
            bool placed = false;
            // Looks through the expanders of both controllers for phys that carry the slot's code.
            // Controller A fills port 0 and controller B port 1, so a unit with two controllers
            // can give a disk two paths. One connection is enough to count as placed.
            for (int xi : en.expanders) {
                ExpanderNode &x = L_.expanders[static_cast<size_t>(xi)];
                for (int p = 0; p < x.phy_count; ++p) {
                    if (x.usage[static_cast<size_t>(p)] != code) continue;
                    int port = x.controller;
                    // When several expanders of one controller carry the same code, the first in
                    // order keeps the port and the others are passed over.
                    if (L_.disks[static_cast<size_t>(di)].links[port]) continue;  // one phy per controller
                    connect(PhyRef{PhyRef::Disk, di, port}, PhyRef{PhyRef::Expander, xi, p}, fk, fk);
                    placed = true;
                    break;
                }
            }
            if (!placed)
                fail(fk,
                     "no phy of model " + std::to_string(en.model) + " reaches " + what + " " + std::to_string(d.slot));
        }
    }

    void place_on_hosts(EnclosureNode &en, const Disk &d, int code, const std::string &label, int ei,
                        const std::string &field) {
        for (size_t hi = 0; hi < L_.hosts.size(); ++hi) {
            HostNode &h = L_.hosts[hi];
            if (h.model != en.model) continue;
            for (int p = 0; p < h.phy_count; ++p) {
                // A phy that is already linked is skipped instead of reported, so the search moves
                // on to another phy or adapter of the same model with that code. Only when none is
                // free does the disk fail.
                if (h.usage[static_cast<size_t>(p)] != code || h.links[static_cast<size_t>(p)]) continue;
                int di = new_disk(d, label, ei, false, field);
                connect(PhyRef{PhyRef::Disk, di, 0}, PhyRef{PhyRef::Host, static_cast<int>(hi), p}, field, field);
                return;
            }
        }
        fail(field, "no host adapter of model " + std::to_string(en.model) + " reaches slot " + std::to_string(d.slot));
    }

    // ---- cables

    // The expander(s) named by "unitA" or "unitA.2" / "unitA.B".
    std::vector<int> expanders_named(const std::string &name, const std::string &field, bool *whole) const {
        std::string label = name, sub;
        size_t dot = name.find('.');
        if (dot != std::string::npos) {
            label = name.substr(0, dot);
            sub = name.substr(dot + 1);
        }
        auto it = enc_by_label_.find(label);
        if (it == enc_by_label_.end()) fail(field, "no enclosure named " + label);
        const EnclosureNode &en = L_.enclosures[static_cast<size_t>(it->second)];
        if (en.expanders.empty()) fail(field, label + " has no expanders (its bays hang on host adapters)");
        *whole = sub.empty();
        if (sub.empty()) return en.expanders;
        int index = 0;
        if (sub == "A" || sub == "B") {
            int c = sub == "A" ? 0 : 1;
            if (c * en.per_controller >= static_cast<int>(en.expanders.size()))
                fail(field, label + " has no controller B");
            // Turns a controller letter into the 1-based number of its first expander. With two
            // per controller, B gives 1 * 2 + 1 = 3, the same expander as "unitA.3".
            index = c * en.per_controller + 1;
        } else if (!parse_number(sub, &index) || index < 1 || index > static_cast<int>(en.expanders.size())) {
            fail(field, label + " has no expander " + sub + " (it has " + std::to_string(en.expanders.size()) + ")");
        }
        return {en.expanders[static_cast<size_t>(index - 1)]};
    }

    // Turns one cable end into its list of phys in ascending order. cables() pairs two such lists
    // by position, so this order decides which phy meets which.
    std::vector<PhyRef> endpoint(const std::string &text, const std::string &field) const {
        std::vector<std::string> w = words(text);
        if (w.size() != 3 || (w[1] != "port" && w[1] != "phy" && w[1] != "phys")) {
            fail(field, "expected \"NAME port N\", \"NAME phy N\" or \"NAME phys A-B\", got \"" + text + "\"");
        }
        int a = 0, b = 0;
        if (w[1] == "phys") {
            size_t dash = w[2].find('-');
            if (dash == std::string::npos || !parse_number(w[2].substr(0, dash), &a) ||
                !parse_number(w[2].substr(dash + 1), &b) || b < a) {
                fail(field, "expected a phy range such as 0-7, got \"" + w[2] + "\"");
            }
        } else if (!parse_number(w[2], &a)) {
            fail(field, "expected a number, got \"" + w[2] + "\"");
        } else {
            // A single phy is handled as a range of one, so the checks and loops below serve both
            // forms.
            b = a;
        }
        std::vector<PhyRef> out;
        auto hit = host_by_label_.find(w[0]);
        if (hit != host_by_label_.end()) {
            const HostNode &h = L_.hosts[static_cast<size_t>(hit->second)];
            if (w[1] == "port") {
                for (int p = 0; p < h.phy_count; ++p) {
                    // Without a catalogue row, ports are groups of four: phys 0-3 are port 1 and
                    // phys 4-7 are port 2. With a row, the usage code equals the port number.
                    bool member = h.usage.empty() ? p / 4 + 1 == a : h.usage[static_cast<size_t>(p)] == a;
                    // The limit of 1 to 4 is needed because usage also holds the codes of slots; a
                    // larger number could otherwise select a disk's phy as a wide port.
                    if (member && a >= 1 && a <= 4) out.push_back(PhyRef{PhyRef::Host, hit->second, p});
                }
                if (out.empty()) fail(field, h.label + " (" + h.board + ") has no wide port " + std::to_string(a));
            } else {
                if (b >= h.phy_count)
                    fail(field, "phy " + std::to_string(b) + " beyond the " + std::to_string(h.phy_count) +
                                    " phys of " + h.label);
                for (int p = a; p <= b; ++p) out.push_back(PhyRef{PhyRef::Host, hit->second, p});
            }
            return out;
        }
        bool whole = false;
        std::vector<int> xs = expanders_named(w[0], field, &whole);
        if (w[1] == "port") {
            for (int xi : xs) {
                const ExpanderNode &x = L_.expanders[static_cast<size_t>(xi)];
                for (int p = 0; p < x.phy_count; ++p) {
                    if (x.usage[static_cast<size_t>(p)] == a && a >= 1 && a <= 4)
                        out.push_back(PhyRef{PhyRef::Expander, xi, p});
                }
                // Stopping here keeps a port on one expander. Without it, "unitA port 1" would
                // also collect the same port of controller B, and the phy count would not match
                // the other end.
                if (!out.empty()) break;  // the first expander that has the port
            }
            if (out.empty()) {
                const EnclosureNode &en =
                    L_.enclosures[static_cast<size_t>(L_.expanders[static_cast<size_t>(xs[0])].enclosure)];
                fail(field, "model " + std::to_string(en.model) + " has no wide port " + std::to_string(a));
            }
            return out;
        }
        // Phy numbers belong to a single expander, so a bare unit name means its first one. Others
        // have to be named, as in "unitA.2 phy 5".
        const ExpanderNode &x = L_.expanders[static_cast<size_t>(xs[0])];
        if (b >= x.phy_count) {
            fail(field,
                 "phy " + std::to_string(b) + " beyond the " + std::to_string(x.phy_count) + " phys of " + x.label);
        }
        for (int p = a; p <= b; ++p) out.push_back(PhyRef{PhyRef::Expander, xs[0], p});
        return out;
    }

    void cables() {
        for (size_t i = 0; i < t_.cables.size(); ++i) {
            std::string f = at("cables", i);
            std::vector<PhyRef> from = endpoint(t_.cables[i].from, f + ".from");
            std::vector<PhyRef> to = endpoint(t_.cables[i].to, f + ".to");
            // Both ends must have the same number of phys, because the loop pairs them one to one:
            // "hba1 phys 0-3" to "unitA phys 8-11" joins 0 with 8 up to 3 with 11. Nothing is cut
            // off to make the sizes fit.
            if (from.size() != to.size()) {
                fail(f, std::to_string(from.size()) + " phys cabled to " + std::to_string(to.size()) + " phys");
            }
            for (size_t k = 0; k < from.size(); ++k) {
                if (from[k].kind == PhyRef::Host && to[k].kind == PhyRef::Host)
                    fail(f, "a host adapter cabled to a host adapter");
                connect(from[k], to[k], f + ".from", f + ".to");
            }
        }
    }

    // ---- overrides on the model

    void overrides() {
        for (size_t i = 0; i < t_.overrides.size(); ++i) {
            const Override &o = t_.overrides[i];
            std::string f = at("overrides", i);
            if (!o.expander.empty()) expander_override(o, f);
            if (!o.smp.empty()) smp_override(o, f);
            for (const auto &[k, v] : o.faults) {
                check_state_line(f + ".faults." + k, k, v);
                L_.faults[k] = v;
            }
        }
    }

    void expander_override(const Override &o, const std::string &f) {
        bool whole = false;
        std::vector<int> xs = expanders_named(o.expander, f + ".expander", &whole);
        // An address has to be unique to its expander, so it is refused when the name covers
        // several. A bare unit name is accepted if the unit has just one.
        if (o.sas_address && xs.size() != 1) fail(f + ".sas_address", "name one expander (\"" + o.expander + ".1\")");
        auto line = [&](const std::optional<std::string> &v, const char *k) {
            if (v && v->find_first_of("\n\r") != std::string::npos) fail(f + "." + k, "one line expected");
        };
        line(o.vendor_id, "vendor_id");
        line(o.product_id, "product_id");
        line(o.product_rev, "product_rev");
        // The texts and keys are checked before the loop, so no expander is changed by an entry
        // that turns out to be invalid.
        for (const auto &[k, v] : o.ses) check_state_line(f + ".ses." + k, k, v);
        for (const auto &[k, v] : o.bsg) check_state_line(f + ".bsg." + k, k, v);
        for (int xi : xs) {
            ExpanderNode &x = L_.expanders[static_cast<size_t>(xi)];
            // Optional members that are not set leave the current value alone. The ses and bsg
            // maps are merged key by key, so keys the override does not mention keep their values.
            if (o.vendor_id) x.vendor = *o.vendor_id;
            if (o.product_id) x.product = *o.product_id;
            if (o.product_rev) x.revision = *o.product_rev;
            if (o.sas_address) {
                // The enclosure-services address moves along, keeping the 0x3e distance set in
                // enclosures(). Links refer to nodes by index, so cables are not affected by the
                // change.
                x.address = *o.sas_address;
                x.ses_address = x.address + 0x3e;
            }
            if (o.ses_target) x.ses = *o.ses_target;
            for (const auto &[k, v] : o.ses) x.ses_state[k] = v;
            for (const auto &[k, v] : o.bsg) x.bsg_extra[k] = v;
        }
    }

    void smp_override(const Override &o, const std::string &f) {
        std::vector<std::string> w = words(o.smp);
        int phy = 0;
        if (w.size() != 3 || w[1] != "phy" || !parse_number(w[2], &phy)) fail(f + ".smp", "expected \"NAME phy N\"");
        bool whole = false;
        std::vector<int> xs = expanders_named(w[0], f + ".smp", &whole);
        ExpanderNode &x = L_.expanders[static_cast<size_t>(xs[0])];
        // A phy equal to phy_count is allowed, because the enclosure-services target sits just
        // past the catalogue phys. With 36 phys, 0 to 36 are accepted.
        if (phy > x.phy_count) fail(f + ".smp", "phy " + std::to_string(phy) + " beyond the phys of " + x.label);
        if (o.type < 0 || o.type > 255) fail(f + ".type", "expected 0, 1 or 2");
        // Stored beside the links, not in them, so the cabling stays as laid out. A second
        // override for the same phy replaces the first.
        x.smp_override[phy] = SmpEntry{o.attached, o.attached_phy, o.type};
    }

    void native() {
        // An explicit native_paths setting decides; otherwise native paths need both multipath and
        // multipathd.
        bool on = t_.appliance.native_paths.value_or(t_.appliance.multipath && t_.appliance.multipathd);
        if (!on) return;
        for (DiskNode &d : L_.disks) {
            // Only disks in external enclosures are marked. Disks on a host phy have enclosure -1,
            // and testing that first keeps it from being used as an index.
            if (d.enclosure >= 0 && !L_.enclosures[static_cast<size_t>(d.enclosure)].internal) d.native = true;
        }
    }
};

}  // namespace

// The builder lives for this one expression, so the reference it keeps to the topology stays
// valid. Invalid input leaves as an Error naming the field, and no partial layout is returned.
Layout lay_out(const Topology &topology) { return Builder(topology).run(); }

}  // namespace talvsim::detail
