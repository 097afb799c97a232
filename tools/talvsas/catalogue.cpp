// talvsas catalogue: the built-in hardware catalogues.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli.h"
#include "talvsas.h"

namespace talvcli {

namespace {

// Catalogue ids are small; every row lies within this range.
constexpr int kLastId = 30;

std::string yes_no(int flag) { return flag != 0 ? "yes" : "no"; }

std::string hex(unsigned long long value) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", value);
    return buf;
}

void show_models() {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    Table table({"ID", "NAME", "KIND", "DISKS", "CACHE", "PORTS", "FANS", "FAN MODULES", "SUPPLIES", "POWER-OFF"});
    for (int id = 1; id <= kLastId; ++id) {
        ENCLOSURE_MODEL_SPEC *spec = nullptr;
        if (TALVEnclosureModelSpecGet(id, &spec) != 0) continue;
        rows.push_back({{"modelId", spec->modelId},
                        {"model", spec->modelName},
                        {"isInternal", spec->isInternal != 0},
                        {"slotCount", spec->diskMax},
                        {"cacheSlotCount", spec->cacheMax},
                        {"widePortCount", spec->widePortNumber},
                        {"fanCount", spec->fanCount},
                        {"fanModuleCount", spec->fanModuleCount},
                        {"supplyCount", spec->powerCount},
                        {"powerOffSupported", spec->powerOffSupported != 0}});
        table.add({std::to_string(spec->modelId), spec->modelName, spec->isInternal != 0 ? "head" : "expansion",
                   std::to_string(spec->diskMax), std::to_string(spec->cacheMax), std::to_string(spec->widePortNumber),
                   std::to_string(spec->fanCount), std::to_string(spec->fanModuleCount),
                   std::to_string(spec->powerCount), yes_no(spec->powerOffSupported)});
        TALVEnclosureModelSpecFree(spec);
    }
    if (options().json) {
        print_json({{"models", rows}});
    } else {
        table.print(std::cout);
    }
}

void show_expanders() {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    Table table({"ID", "NAME", "MODEL", "PHYS", "DISKS", "PORTS", "FIRMWARE", "HEAD"});
    for (int id = 1; id <= kLastId; ++id) {
        EXPANDER_SPEC *spec = nullptr;
        if (TALVEnclosureExpanderSpecGet(id, &spec) != 0) continue;
        nlohmann::ordered_json types = nlohmann::ordered_json::array();
        std::string ports = std::to_string(spec->widePortNumber);
        for (int i = 0; i < spec->widePortNumber; ++i) {
            types.push_back(json_port_type(spec->encPortType[i]));
            ports += (i == 0 ? " (" : ", ");
            ports += port_type_name(spec->encPortType[i]);
        }
        if (spec->widePortNumber > 0) ports += ")";
        int modelId = TALVEnclosureModelIdFromExpanderIDGet(id);
        rows.push_back({{"expanderId", spec->expanderId},
                        {"model", spec->modelName},
                        {"modelId", modelId},
                        {"phyCount", spec->phyCount},
                        {"slotCount", spec->diskMax},
                        {"cacheSlotCount", spec->cacheMax},
                        {"widePortCount", spec->widePortNumber},
                        {"portTypes", types},
                        {"requiredFirmware", spec->requiredFirmwareVersion != 0
                                                 ? nlohmann::ordered_json(hex(spec->requiredFirmwareVersion))
                                                 : nlohmann::ordered_json()},
                        {"isInternal", spec->isInternal != 0}});
        table.add({std::to_string(spec->expanderId), spec->modelName, std::to_string(modelId),
                   std::to_string(spec->phyCount), std::to_string(spec->diskMax), ports,
                   spec->requiredFirmwareVersion != 0 ? hex(spec->requiredFirmwareVersion) : "any",
                   yes_no(spec->isInternal)});
        TALVEnclosureExpanderSpecFree(spec);
    }
    if (options().json) {
        print_json({{"expanders", rows}});
    } else {
        table.print(std::cout);
    }
}

void show_hosts() {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    Table table({"HBA", "BOARD", "FIRMWARE", "PHYS", "DISKS", "EXTERNAL PORT", "MODEL"});
    for (int id = 1; id <= kLastId; ++id) {
        HOST_CONTROLLER_SPEC *spec = nullptr;
        if (TALVEnclosureHostControllerSpecGet(id, &spec) != 0) continue;
        int modelId = TALVEnclosureModelIdFromHBAIDGet(id);
        nlohmann::ordered_json port = nullptr;
        std::string port_text = "-";
        if (spec->widePortIdx != nullptr) {
            port = spec->widePortIdx[0] + 1;
            port_text = std::to_string(spec->widePortIdx[0] + 1);
        }
        rows.push_back({{"hbaId", spec->hbaId},
                        {"boardName", spec->boardName},
                        {"requiredFirmware", spec->firmwareVersion},
                        {"phyCount", spec->phyCount},
                        {"slotCount", spec->diskMax},
                        {"externalPort", port},
                        {"modelId", modelId}});
        table.add({std::to_string(spec->hbaId), spec->boardName, spec->firmwareVersion, std::to_string(spec->phyCount),
                   std::to_string(spec->diskMax), port_text, std::to_string(modelId)});
        TALVEnclosureHostControllerSpecFree(spec);
    }
    if (options().json) {
        print_json({{"hosts", rows}});
    } else {
        table.print(std::cout);
    }
}

}  // namespace

void register_catalogue(CLI::App &app) {
    static std::string which = "models";
    CLI::App *cmd = app.add_subcommand("catalogue", "Print the built-in hardware catalogues");
    cmd->add_option("table", which, "models (default), expanders or hosts")
        ->check(CLI::IsMember({"models", "expanders", "hosts"}));
    cmd->callback([] {
        set_command("catalogue " + which);
        if (which == "expanders") {
            show_expanders();
        } else if (which == "hosts") {
            show_hosts();
        } else {
            show_models();
        }
    });
}

}  // namespace talvcli
