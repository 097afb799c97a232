// The JSON vocabulary shared by the verbs (see cli.h and talvsas.schema.json).
#include <ostream>

#include "cli.h"
#include "columns.h"

namespace talvcli {

namespace {
// Wraps a verb's value into the one JSON document it prints, and converts addresses, ports and
// slots to JSON with null for what is absent. The command words must be set with set_command()
// before print_json() runs. Printing raises a flag that fail() in main.cpp reads, so an error
// after the document goes to stderr only.
bool g_printed = false;
std::string &command_words() {
    static std::string words;
    return words;
}
}  // namespace

bool json_printed() { return g_printed; }

void set_command(const std::string &name) { command_words() = name; }
const std::string &command_name() { return command_words(); }

void print_json(const nlohmann::ordered_json &value) {
    g_printed = true;
    nlohmann::ordered_json doc = {{"version", kJsonVersion}, {"command", command_words()}};
    // Under -o the row objects hold only the columns chosen: the document names their keys.
    if (const std::vector<const VerbColumnInfo *> tables = verb_tables(verb());
        !tables.empty() && !options().columns.empty() && !value.contains("error"))
        doc["columns"] = json_chosen_keys(tables);
    // The envelope's own version and command win over keys of the same name in the value; the
    // other keys follow in the value's order.
    for (const auto &[key, item] : value.items()) {
        if (key != "version" && key != "command") doc[key] = item;
    }
    std_out() << doc.dump(2) << "\n";
}

nlohmann::ordered_json json_address(uint64_t address) {
    return address != 0 ? nlohmann::ordered_json(hex_address(address)) : nlohmann::ordered_json();
}

nlohmann::ordered_json json_port_type(int type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
        return port_type_name(type);
    default:
        return nullptr;
    }
}

nlohmann::ordered_json json_cable_end(uint64_t unique, int port, int type) {
    return {{"unique", json_address(unique)},
            {"port", port > 0 ? nlohmann::ordered_json(port) : nlohmann::ordered_json()},
            {"type", json_port_type(type)}};
}

// Has the same unique and port keys as json_cable_end(), both null, so readers find them on either
// kind of far end.
nlohmann::ordered_json json_host_end(uint64_t sasAddress, int type) {
    return {{"unique", nullptr},
            {"sasAddress", hex_address(sasAddress)},
            {"port", nullptr},
            {"type", json_port_type(type)}};
}

nlohmann::ordered_json json_port(const ENCLOSURE_INFO *rec, int idx) {
    const WIDE_PORT_INFO &p = rec->widePorts[idx];
    int ok = 0;
    // Zero means the check ran. Otherwise ok says nothing, and linkOk becomes null instead of
    // false.
    const bool checked = TALVEnclosureLinkCheck(rec, idx, &ok) == 0;
    // A far side without a wide port number is a host adapter's port.
    const bool host = p.targetUnique != 0 && p.targetPhyUsage == 0;
    // Ports count from 1 outside, from 0 in the record. With no far address, type 0 is passed, so
    // the far type is null whatever the record holds.
    return {{"port", idx + 1},
            {"type", json_port_type(p.encPortType)},
            {"to", host ? json_host_end(p.targetUnique, p.targetPortType)
                        : json_cable_end(p.targetUnique, p.targetPhyUsage, p.targetUnique != 0 ? p.targetPortType : 0)},
            {"isValid", p.isValid != 0},
            {"linkOk", checked ? nlohmann::ordered_json(ok != 0) : nlohmann::ordered_json()}};
}

nlohmann::ordered_json json_slot(int diskId) {
    return diskId != 0 ? nlohmann::ordered_json(diskId) : nlohmann::ordered_json();
}

}  // namespace talvcli
