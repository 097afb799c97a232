// The topology model: builder helpers and the JSON form, with errors naming the field.
#include "talvsim.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

namespace talvsim {

using nlohmann::json;

namespace {

// Sets just the slot; the other fields keep the defaults that Disk declares. The builder helpers
// and the "all" form of get_disks both go through here, so a topology built in code and one read
// from JSON mark disks the same way.
Disk in_slot(int slot) {
    Disk d;
    d.slot = slot;
    return d;
}

}  // namespace

// Forgets the disks listed so far, so the order of calls matters: an earlier disk(3) is lost,
// while a later one is appended beside the placeholder. The caches are left as they are.
Enclosure &Enclosure::all_disks() {
    disks.clear();
    disks.push_back(in_slot(-1));  // placeholder: every slot, expanded when laid out
    return *this;
}

// Appends without a range or duplicate check, so disk(2).disk(2) stores two entries. Returning the
// enclosure lets calls be chained.
Enclosure &Enclosure::disk(int slot) {
    disks.push_back(in_slot(slot));
    return *this;
}

// Works as disk() does but fills the separate cache list, which all_disks() does not clear.
Enclosure &Enclosure::cache(int slot) {
    caches.push_back(in_slot(slot));
    return *this;
}

// The returned reference points into the hosts vector. Finish filling in this host before adding
// the next one, since growth may move the elements and leave the reference dangling.
Host &Topology::add_host(const std::string &name, const std::string &board) {
    hosts.emplace_back();
    hosts.back().name = name;
    hosts.back().board = board;
    return hosts.back();
}

// The same lifetime rule as for add_host: the reference holds until the next enclosure is added.
// The model number is stored as given, with no lookup here.
Enclosure &Topology::add_enclosure(const std::string &name, int model) {
    enclosures.emplace_back();
    enclosures.back().name = name;
    enclosures.back().model = model;
    return enclosures.back();
}

// Both ends are stored as plain text and are not matched against the hosts and enclosures here, so
// cables may be added before the things they join.
Topology &Topology::cable(const std::string &from, const std::string &to) {
    cables.push_back(Cable{from, to});
    return *this;
}

// Hands back an empty entry for the caller to fill in. The rule that an entry has exactly one kind
// is checked in get_override, which entries built this way do not pass through. The reference
// holds until the next override is added.
Override &Topology::add_override() {
    overrides.emplace_back();
    return overrides.back();
}

// Replaces control characters by visible escapes so that a message stays on one line even when it
// quotes input. A backslash is copied as it is, so the result is meant for reading and cannot be
// decoded back with certainty.
std::string Error::one_line(const std::string &message) {
    std::string out;
    out.reserve(message.size());
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, pass
    // the "below 0x20" test and be escaped. As it stands, UTF-8 text goes through unchanged.
    for (unsigned char c : message) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            // Two hex digits, high half first: for 0x1b, c >> 4 is 1 and c & 15 is 11, which gives
            // \x1b.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// Being noreturn, it lets the readers below test, fail and carry on without an else branch: after
// the call the value is known to have the right type.
[[noreturn]] void fail(const std::string &path, const std::string &what) { throw Error(path + ": " + what); }

// The two forms build the field path step by step: "hosts" with index 0 gives "hosts[0]", then key
// "disks" gives "hosts[0].disks", and so on down to "hosts[0].disks[2].phy". An empty path stands
// for the top level and adds no leading dot.
std::string at(const std::string &path, const std::string &key) { return path.empty() ? key : path + "." + key; }
std::string at(const std::string &path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Rejects keys that the reader does not know ("comment" is allowed everywhere).
void known_keys(const json &obj, const std::string &path, std::initializer_list<const char *> keys) {
    // This is also the type check for the object readers, which call it before they index by key.
    // The top level has an empty path, so it gets a name here to keep the message from starting
    // with a bare colon.
    if (!obj.is_object()) fail(path.empty() ? "(top)" : path, "expected an object");
    std::set<std::string> allowed(keys.begin(), keys.end());
    allowed.insert("comment");
    for (const auto &item : obj.items()) {
        // The path of the unknown key itself is reported, not that of its parent, so a misspelt
        // field can be found directly.
        if (allowed.count(item.key()) == 0) fail(at(path, item.key()), "unknown field");
    }
}

// Checking the type before get() keeps the JSON library's own type error from surfacing; the
// caller sees an Error with the field path instead. The other scalar readers follow the same
// pattern.
std::string get_string(const json &v, const std::string &path) {
    if (!v.is_string()) fail(path, "expected a string");
    return v.get<std::string>();
}

// Accepts whole numbers from -1000000 to 1000000. A number written as 3.0 is a floating value to
// the parser and is refused, as is the text "3".
int get_int(const json &v, const std::string &path) {
    if (!v.is_number_integer()) fail(path, "expected an integer");
    // Integers above the signed range are held unsigned; read as signed they would wrap.
    if (v.is_number_unsigned() && v.get<unsigned long long>() > 1000000) fail(path, "out of range");
    // Cannot wrap: unsigned values above the limit have already been refused, and what is left
    // fits a signed 64-bit number.
    long long n = v.get<long long>();
    if (n < -1000000 || n > 1000000) fail(path, "out of range");
    // The range check just above makes this narrowing lossless.
    return static_cast<int>(n);
}

bool get_bool(const json &v, const std::string &path) {
    if (!v.is_boolean()) fail(path, "expected true or false");
    return v.get<bool>();
}

// Reads up to 16 hex digits, with or without a 0x prefix, into 64 bits. A JSON number is refused
// even if its value would fit.
std::uint64_t get_address(const json &v, const std::string &path) {
    if (!v.is_string()) fail(path, "expected a SAS address text such as \"0x5000c50000000001\"");
    std::string s = v.get<std::string>();
    // rfind with position 0 tests the start of the text and nothing else. A bare "0x" leaves no
    // digits and is refused below.
    std::string digits = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? s.substr(2) : s;
    // Sixteen hex digits are exactly 64 bits, so stoull cannot overflow. The character test is
    // needed because stoull itself would accept leading spaces, a sign, or trailing junk after the
    // digits.
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        fail(path, "not a SAS address: \"" + s + "\"");
    }
    return std::stoull(digits, nullptr, 16);
}

// A map of texts (numbers are written as their decimal text).
std::map<std::string, std::string> get_text_map(const json &v, const std::string &path) {
    // An empty object is valid and gives an empty map.
    if (!v.is_object()) fail(path, "expected an object of texts");
    std::map<std::string, std::string> out;
    for (const auto &item : v.items()) {
        std::string p = at(path, item.key());
        if (item.value().is_string()) {
            out[item.key()] = item.value().get<std::string>();
        } else if (item.value().is_number_integer()) {
            // Above the signed range the number is held unsigned: written as such, not wrapped.
            out[item.key()] = item.value().is_number_unsigned() ? std::to_string(item.value().get<unsigned long long>())
                                                                : std::to_string(item.value().get<long long>());
        } else {
            // Floating values, booleans, null, lists and nested objects end up here; the path
            // names the key inside the map.
            fail(p, "expected a text or an integer");
        }
    }
    return out;
}

// Reads a disk in its short or long form: a bare 3 means the same as an object whose place key is
// 3. The caller passes the name of that key, "phy" for a host and "slot" for an enclosure, and the
// value goes to d.slot either way. Using the wrong one of the two is reported as an unknown field.
Disk get_disk(const json &v, const std::string &path, const char *place) {
    Disk d;
    // Has to come before known_keys, which refuses anything that is not an object.
    if (v.is_number_integer()) {
        d.slot = get_int(v, path);
        return d;
    }
    known_keys(v, path, {place, "sas_address", "protocol", "id", "led_state"});
    // The presence test must precede v[place]: on a const object, the library's operator[] has
    // undefined behaviour for a key that is not there. The optional fields are guarded by
    // contains() for the same reason.
    if (!v.contains(place)) fail(at(path, place), "missing");
    d.slot = get_int(v[place], at(path, place));
    if (v.contains("sas_address")) d.sas_address = get_address(v["sas_address"], at(path, "sas_address"));
    if (v.contains("protocol")) d.protocol = get_string(v["protocol"], at(path, "protocol"));
    if (v.contains("id")) d.id = get_int(v["id"], at(path, "id"));
    if (v.contains("led_state")) d.led_state = get_string(v["led_state"], at(path, "led_state"));
    return d;
}

// The text "all" becomes one entry with slot -1, the same marker that Enclosure::all_disks leaves.
// A list is read in order, and an empty list means no disks.
std::vector<Disk> get_disks(const json &v, const std::string &path, const char *place) {
    std::vector<Disk> out;
    if (v.is_string()) {
        if (v.get<std::string>() != "all") fail(path, "expected \"all\" or a list");
        out.push_back(in_slot(-1));
        return out;
    }
    if (!v.is_array()) fail(path, "expected \"all\" or a list");
    for (size_t i = 0; i < v.size(); ++i) out.push_back(get_disk(v[i], at(path, i), place));
    return out;
}

}  // namespace

// The match is exact, so "Legacy" is refused rather than mapped to a default. The caller supplies
// the field name because the function does not know where the text came from.
Kernel kernel_of(const std::string &text, const std::string &field) {
    if (text == "legacy") return Kernel::Legacy;
    if (text == "current") return Kernel::Current;
    throw Error(field + ": expected \"legacy\" or \"current\"");
}

namespace {

// Fields left out keep the defaults of Appliance, since a starts default-constructed. An explicit
// null does not count as left out: it reaches the typed reader and is refused.
Appliance get_appliance(const json &v, const std::string &path) {
    known_keys(v, path,
               {"kernel", "hw_version", "enclosure_max", "multipath", "dual_head", "multipathd", "native_paths",
                "settings", "extension_ports"});
    Appliance a;
    if (v.contains("kernel")) a.kernel = kernel_of(get_string(v["kernel"], at(path, "kernel")), at(path, "kernel"));
    if (v.contains("hw_version")) a.hw_version = get_string(v["hw_version"], at(path, "hw_version"));
    if (v.contains("enclosure_max")) a.enclosure_max = get_int(v["enclosure_max"], at(path, "enclosure_max"));
    if (v.contains("multipath")) a.multipath = get_bool(v["multipath"], at(path, "multipath"));
    if (v.contains("dual_head")) a.dual_head = get_bool(v["dual_head"], at(path, "dual_head"));
    if (v.contains("multipathd")) a.multipathd = get_bool(v["multipathd"], at(path, "multipathd"));
    if (v.contains("native_paths")) a.native_paths = get_bool(v["native_paths"], at(path, "native_paths"));
    if (v.contains("settings")) a.settings = get_text_map(v["settings"], at(path, "settings"));
    if (v.contains("extension_ports")) {
        const json &e = v["extension_ports"];
        std::string p = at(path, "extension_ports");
        if (!e.is_array()) fail(p, "expected a list of texts");
        // Each element gets its own index in the path, so a wrong second entry is reported as
        // "appliance.extension_ports[1]".
        for (size_t i = 0; i < e.size(); ++i) a.extension_ports.push_back(get_string(e[i], at(p, i)));
    }
    return a;
}

// Name and board are required; the other fields keep the defaults of Host when they are left out.
// Uniqueness of names is not checked here.
Host get_host(const json &v, const std::string &path) {
    known_keys(v, path,
               {"name", "board", "firmware", "sas_address", "host", "pci", "extension", "hba_id", "phys",
                "per_phy_addresses", "disks"});
    Host h;
    if (!v.contains("name")) fail(at(path, "name"), "missing");
    h.name = get_string(v["name"], at(path, "name"));
    if (!v.contains("board")) fail(at(path, "board"), "missing");
    h.board = get_string(v["board"], at(path, "board"));
    if (v.contains("firmware")) h.firmware = get_string(v["firmware"], at(path, "firmware"));
    if (v.contains("sas_address")) h.sas_address = get_address(v["sas_address"], at(path, "sas_address"));
    if (v.contains("host")) h.host_no = get_int(v["host"], at(path, "host"));
    if (v.contains("pci")) h.pci = get_string(v["pci"], at(path, "pci"));
    if (v.contains("extension")) h.extension = get_bool(v["extension"], at(path, "extension"));
    if (v.contains("hba_id")) h.hba_id = get_int(v["hba_id"], at(path, "hba_id"));
    if (v.contains("phys")) h.phys = get_int(v["phys"], at(path, "phys"));
    if (v.contains("per_phy_addresses")) {
        h.per_phy_addresses = get_bool(v["per_phy_addresses"], at(path, "per_phy_addresses"));
    }
    // The place key for host disks is "phy", so the long form of a disk here is written with "phy"
    // and not "slot".
    if (v.contains("disks")) h.disks = get_disks(v["disks"], at(path, "disks"), "phy");
    return h;
}

// Name and model are required. The model is checked as an integer in range, not against a list of
// known models.
Enclosure get_enclosure(const json &v, const std::string &path) {
    known_keys(v, path, {"name", "model", "controllers", "disks", "caches", "sas_address", "serial", "ses"});
    Enclosure e;
    if (!v.contains("name")) fail(at(path, "name"), "missing");
    e.name = get_string(v["name"], at(path, "name"));
    if (!v.contains("model")) fail(at(path, "model"), "missing");
    e.model = get_int(v["model"], at(path, "model"));
    if (v.contains("controllers")) e.controllers = get_int(v["controllers"], at(path, "controllers"));
    if (v.contains("disks")) e.disks = get_disks(v["disks"], at(path, "disks"), "slot");
    if (v.contains("caches")) e.caches = get_disks(v["caches"], at(path, "caches"), "slot");
    if (v.contains("sas_address")) e.sas_address = get_address(v["sas_address"], at(path, "sas_address"));
    if (v.contains("serial")) e.serial = get_string(v["serial"], at(path, "serial"));
    if (v.contains("ses")) e.ses = get_text_map(v["ses"], at(path, "ses"));
    return e;
}

Cable get_cable(const json &v, const std::string &path) {
    known_keys(v, path, {"from", "to"});
    Cable c;
    // Both ends are tested for presence before either is read, so a missing "to" is reported ahead
    // of a "from" of the wrong type.
    if (!v.contains("from")) fail(at(path, "from"), "missing");
    if (!v.contains("to")) fail(at(path, "to"), "missing");
    c.from = get_string(v["from"], at(path, "from"));
    c.to = get_string(v["to"], at(path, "to"));
    return c;
}

// Reads one edit of the simulated system. An entry has exactly one kind, named by its key, and the
// other fields are accepted just beside the kind they belong to.
Override get_override(const json &v, const std::string &path) {
    known_keys(v, path,
               {"expander", "vendor_id", "product_id", "product_rev", "sas_address", "ses_target", "ses", "bsg", "smp",
                "attached", "attached_phy", "type", "remove", "write", "content", "unreadable", "faults"});
    Override o;
    int kinds = 0;
    // Counts the kind keys that are present: an empty entry gives 0, and one with both "remove"
    // and "write" gives 2; both are refused. Splitting such an entry in two also makes the order
    // of the edits explicit.
    for (const char *k : {"expander", "smp", "remove", "write", "unreadable", "faults"}) kinds += v.contains(k) ? 1 : 0;
    if (kinds != 1) {
        fail(path, "needs exactly one of expander, smp, remove, write, unreadable, faults");
    }
    // known_keys accepts the fields of every kind, so it cannot catch one that sits beside the
    // wrong kind. This does: "content" next to "smp" fails with the path of "content" and the text
    // that it belongs to a "write" entry.
    auto only_with = [&](const char *owner, std::initializer_list<const char *> keys) {
        for (const char *k : keys) {
            if (v.contains(k) && !v.contains(owner))
                fail(at(path, k), std::string("belongs to a \"") + owner + "\" entry");
        }
    };
    only_with("expander", {"vendor_id", "product_id", "product_rev", "sas_address", "ses_target", "ses", "bsg"});
    only_with("smp", {"attached", "attached_phy", "type"});
    only_with("write", {"content"});
    if (v.contains("expander")) {
        o.expander = get_string(v["expander"], at(path, "expander"));
        if (v.contains("vendor_id")) o.vendor_id = get_string(v["vendor_id"], at(path, "vendor_id"));
        if (v.contains("product_id")) o.product_id = get_string(v["product_id"], at(path, "product_id"));
        if (v.contains("product_rev")) o.product_rev = get_string(v["product_rev"], at(path, "product_rev"));
        if (v.contains("sas_address")) o.sas_address = get_address(v["sas_address"], at(path, "sas_address"));
        if (v.contains("ses_target")) o.ses_target = get_bool(v["ses_target"], at(path, "ses_target"));
        if (v.contains("ses")) o.ses = get_text_map(v["ses"], at(path, "ses"));
        if (v.contains("bsg")) o.bsg = get_text_map(v["bsg"], at(path, "bsg"));
    }
    if (v.contains("smp")) {
        o.smp = get_string(v["smp"], at(path, "smp"));
        if (v.contains("attached")) o.attached = get_address(v["attached"], at(path, "attached"));
        if (v.contains("attached_phy")) o.attached_phy = get_int(v["attached_phy"], at(path, "attached_phy"));
        if (v.contains("type")) o.type = get_int(v["type"], at(path, "type"));
    }
    if (v.contains("remove")) o.remove = get_string(v["remove"], at(path, "remove"));
    if (v.contains("write")) {
        o.write = get_string(v["write"], at(path, "write"));
        if (v.contains("content")) o.content = get_string(v["content"], at(path, "content"));
    }
    if (v.contains("unreadable")) o.unreadable = get_string(v["unreadable"], at(path, "unreadable"));
    if (v.contains("faults")) o.faults = get_text_map(v["faults"], at(path, "faults"));
    return o;
}

// T cannot be deduced from the arguments, so callers name it, while the reader's type is deduced.
// A missing key gives an empty list, but a key with another type is an error. The key is itself
// the start of the path, as these lists sit at the top level.
template <typename T, typename F>
std::vector<T> get_list(const json &top, const char *key, F reader) {
    std::vector<T> out;
    if (!top.contains(key)) return out;
    const json &v = top[key];
    if (!v.is_array()) fail(key, "expected a list");
    for (size_t i = 0; i < v.size(); ++i) out.push_back(reader(v[i], at(key, i)));
    return out;
}

}  // namespace

// Parses the text, checks the top-level keys, then reads each section in turn. The first problem
// found throws an Error, so a caller gets a complete topology or none.
Topology load_topology(const std::string &json_text) {
    json top;
    try {
        top = json::parse(json_text);
    } catch (const json::exception &e) {
        // Bad syntax, and numbers beyond any double ("1e999", an out_of_range error of the parser).
        std::string what = e.what();
        // Keeps the first line of the parser's message. When there is no line break, find returns
        // npos and substr keeps the whole text.
        throw Error("(top): not valid JSON: " + what.substr(0, what.find('\n')));
    }
    // Also refuses valid JSON that is not an object: "[]" fails with "(top): expected an object".
    known_keys(top, "", {"appliance", "hosts", "enclosures", "cables", "overrides"});
    Topology t;
    // Just the top-level comment is kept, and it must be text. Comments deeper down are accepted
    // by known_keys and then dropped.
    if (top.contains("comment")) t.comment = get_string(top["comment"], "comment");
    if (top.contains("appliance")) t.appliance = get_appliance(top["appliance"], "appliance");
    t.hosts = get_list<Host>(top, "hosts", get_host);
    t.enclosures = get_list<Enclosure>(top, "enclosures", get_enclosure);
    t.cables = get_list<Cable>(top, "cables", get_cable);
    t.overrides = get_list<Override>(top, "overrides", get_override);
    return t;
}

// The file path appears in the error when the file cannot be opened. Errors in the content carry
// the field path alone, as load_topology sees nothing but the text.
Topology load_topology_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot read the topology file");
    std::stringstream ss;
    // An empty file yields an empty text, which load_topology then reports as invalid JSON.
    ss << in.rdbuf();
    return load_topology(ss.str());
}

}  // namespace talvsim
