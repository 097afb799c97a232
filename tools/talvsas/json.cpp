// The JSON vocabulary shared by the verbs (see cli.h and talvsas.schema.json).
#include <iostream>

#include "cli.h"

namespace talvcli {

namespace {
bool g_printed = false;
}  // namespace

bool json_printed() { return g_printed; }

void print_json(const nlohmann::json &value) {
    g_printed = true;
    if (value.is_object() && !value.contains("version")) {
        nlohmann::json doc = value;
        doc["version"] = kJsonVersion;
        std::cout << doc.dump(2) << "\n";
        return;
    }
    std::cout << value.dump(2) << "\n";
}

nlohmann::json json_address(uint64_t address) {
    return address != 0 ? nlohmann::json(hex_address(address)) : nlohmann::json();
}

nlohmann::json json_port_type(int type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
        return port_type_name(type);
    default:
        return nullptr;
    }
}

nlohmann::json json_port(const ENCLOSURE_INFO *rec, int idx) {
    const WIDE_PORT_INFO &p = rec->widePorts[idx];
    int ok = 0;
    const bool checked = TALVEnclosureLinkCheck(rec, idx, &ok) == 0;
    return {{"port", idx + 1},
            {"type", json_port_type(p.encPortType)},
            {"targetUnique", json_address(p.targetUnique)},
            {"targetPort", p.targetPhyUsage > 0 ? nlohmann::json(p.targetPhyUsage) : nlohmann::json()},
            {"targetPortType", p.targetUnique != 0 ? json_port_type(p.targetPortType) : nlohmann::json()},
            {"isValid", p.isValid != 0},
            {"linkOk", checked ? nlohmann::json(ok != 0) : nlohmann::json()}};
}

nlohmann::json json_slot(int diskId) { return diskId != 0 ? nlohmann::json(diskId) : nlohmann::json(); }

}  // namespace talvcli
