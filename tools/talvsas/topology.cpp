// talvsas hosts, expanders: the host adapters and expanders the kernel shows.
#include <limits.h>
#include <stdio.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace talvcli {

namespace {

// An attribute text through the library's reader; nothing when it cannot be read.
std::optional<std::string> attribute(const std::string &kpath) {
    char buf[256];
    if (TALVEnclosureFileContentGet(kpath.c_str(), buf, sizeof buf) != 0) return std::nullopt;
    return std::string(buf);
}

std::optional<unsigned long long> address(const std::string &kpath) {
    uint64_t value = 0;
    if (TALVEnclosureSASAddressGet(kpath.c_str(), &value) != 0) return std::nullopt;
    return value;
}

std::string cell(const std::optional<std::string> &text) { return text ? *text : "-"; }
std::string cell(const std::optional<unsigned long long> &value) { return value ? hex_address(*value) : "-"; }
std::string id_cell(int id) { return id != 0 ? std::to_string(id) : "-"; }

nlohmann::ordered_json json_value(const std::optional<std::string> &text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json json_value(const std::optional<unsigned long long> &value) {
    return value ? nlohmann::ordered_json(hex_address(*value)) : nlohmann::ordered_json(nullptr);
}

struct HostRow {
    std::string name;
    std::optional<std::string> board;
    int hbaId = 0;
    std::optional<std::string> firmware;
    std::optional<unsigned long long> sasAddress;
    bool pciExtension = false;
};

void run_hosts() {
    PTLIBC_SZLIST list = TLIBCSzListAlloc(16);
    if (list == nullptr) {
        fail_call("cannot list the SAS host adapters");
        return;
    }
    if (SASHostEnum(&list) != 0) {
        TLIBCSzListFree(list);
        fail_call("cannot list the SAS host adapters");
        return;
    }
    std::vector<HostRow> rows;
    for (int i = 0; i < list->nItem; ++i) {
        const char *name = TLIBCSzListGet(list, i);
        if (name == nullptr) continue;
        HostRow row;
        row.name = name;
        char board[256];
        if (TALVEnclosureHostControllerModelGet(name, board, sizeof board) == 0) row.board = board;
        row.hbaId = TALVEnclosureHostControllerModelIdGet(name);
        row.firmware = attribute("/sys/class/scsi_host/" + row.name + "/version_fw");
        row.sasAddress = address("/sys/class/scsi_host/" + row.name + "/host_sas_address");
        int hostNo = 0;
        char rest = 0;
        if (sscanf(name, "host%d%c", &hostNo, &rest) == 1)
            row.pciExtension = TALVEnclosureHostIsOnPCIExtension(hostNo) == 1;
        rows.push_back(std::move(row));
    }
    TLIBCSzListFree(list);

    if (options().json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const HostRow &r : rows) {
            out.push_back({{"name", r.name},
                           {"boardName", json_value(r.board)},
                           {"hbaId", r.hbaId},
                           {"firmware", json_value(r.firmware)},
                           {"sasAddress", json_value(r.sasAddress)},
                           {"pciExtension", r.pciExtension}});
        }
        print_json({{"hosts", out}});
        return;
    }
    Table table({"HOST", "BOARD", "HBA ID", "FIRMWARE", "SAS ADDRESS", "PCI EXTENSION"});
    for (const HostRow &r : rows) {
        table.add({r.name, cell(r.board), id_cell(r.hbaId), cell(r.firmware), cell(r.sasAddress),
                   r.pciExtension ? "yes" : "no"});
    }
    table.print(std::cout);
}

// Every entry of the expander class folder, enclosure-services expanders or not, by name (read
// through the platform library, so under the appliance root like every other access).
std::vector<std::string> expander_names() {
    std::vector<std::string> names;
    PTLIBC_SZLIST list = nullptr;
    if (TLIBCFileEnumDir("/sys/class/sas_expander", 0, &list, INT_MAX) >= 0 && list != nullptr) {
        for (int i = 0; i < list->nItem; ++i) {
            const char *name = TLIBCSzListGet(list, i);
            if (name != nullptr) names.push_back(name);
        }
    }
    TLIBCSzListFree(list);
    return names;
}

struct ExpanderRow {
    std::string name;
    std::optional<std::string> model;
    int masterId = 0;
    int slaveId = 0;
    std::optional<unsigned long long> sasAddress;
    std::optional<std::string> devNode;
    std::optional<std::string> upper;
};

void run_expanders() {
    std::vector<ExpanderRow> rows;
    for (const std::string &name : expander_names()) {
        ExpanderRow row;
        row.name = name;
        char buf[64];
        if (TALVEnclosureExpanderModelGet(name.c_str(), buf, sizeof buf) == 0) row.model = buf;
        row.masterId = TALVMasterExpanderModelIdGet(name.c_str());
        row.slaveId = TALVSlaveExpanderModelIdGet(name.c_str());
        row.sasAddress = address("/sys/class/sas_device/" + name + "/sas_address");
        char node[32];
        if (TALVSESExpanderDevNodeGet(name.c_str(), node, sizeof node) == 0) row.devNode = node;
        if (TALVEnclosureUpperLayerDeviceNameGet(name.c_str(), buf, sizeof buf) == 0) row.upper = buf;
        rows.push_back(std::move(row));
    }

    if (options().json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const ExpanderRow &r : rows) {
            out.push_back({{"name", r.name},
                           {"model", json_value(r.model)},
                           {"masterId", r.masterId},
                           {"slaveId", r.slaveId},
                           {"sasAddress", json_value(r.sasAddress)},
                           {"devNode", json_value(r.devNode)},
                           {"upperDevice", json_value(r.upper)}});
        }
        print_json({{"expanders", out}});
        return;
    }
    Table table({"EXPANDER", "MODEL", "MASTER ID", "SLAVE ID", "SAS ADDRESS", "SES NODE", "ATTACHED TO"});
    for (const ExpanderRow &r : rows) {
        table.add({r.name, cell(r.model), id_cell(r.masterId), id_cell(r.slaveId), cell(r.sasAddress), cell(r.devNode),
                   cell(r.upper)});
    }
    table.print(std::cout);
}

}  // namespace

void register_topology(CLI::App &app) {
    app.add_subcommand("hosts", "SAS host adapters: board, HBA id, firmware, SAS address, PCI extension")
        ->fallthrough()
        ->callback(run_hosts);
    app.add_subcommand("expanders",
                       "SAS expanders: model, master and slave ids, SAS address, SES node, upstream device")
        ->fallthrough()
        ->callback(run_expanders);
}

}  // namespace talvcli
