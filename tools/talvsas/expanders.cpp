// talvsas expanders: the SAS expanders the kernel shows.
#include <limits.h>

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

std::optional<unsigned long long> address(const std::string &kpath) {
    uint64_t value = 0;
    if (TALVEnclosureSASAddressGet(kpath.c_str(), &value) != 0) return std::nullopt;
    return value;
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
                           {"model", json_text(r.model)},
                           {"masterId", r.masterId},
                           {"slaveId", r.slaveId},
                           {"sasAddress", json_address_or_null(r.sasAddress)},
                           {"devNode", json_text(r.devNode)},
                           {"upperDevice", json_text(r.upper)}});
        }
        print_json({{"expanders", out}});
        return;
    }
    Table table({"EXPANDER", "MODEL", "MASTER ID", "SLAVE ID", "SAS ADDRESS", "SES NODE", "ATTACHED TO"});
    for (const ExpanderRow &r : rows) {
        table.add({r.name, text_cell(r.model), id_cell(r.masterId), id_cell(r.slaveId), address_cell(r.sasAddress),
                   text_cell(r.devNode), text_cell(r.upper)});
    }
    table.print(std::cout);
}

}  // namespace

void register_expanders(CLI::App &app) {
    app.add_subcommand("expanders",
                       "SAS expanders: model, master and slave ids, SAS address, SES node, upstream device")
        ->fallthrough()
        ->callback(run_expanders);
}

}  // namespace talvcli
