// talvsas hosts: the SAS host adapters the kernel shows.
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
                           {"boardName", json_text(r.board)},
                           {"hbaId", r.hbaId},
                           {"firmware", json_text(r.firmware)},
                           {"sasAddress", json_address_or_null(r.sasAddress)},
                           {"pciExtension", r.pciExtension}});
        }
        print_json({{"hosts", out}});
        return;
    }
    Table table({"HOST", "BOARD", "HBA ID", "FIRMWARE", "SAS ADDRESS", "PCI EXTENSION"});
    for (const HostRow &r : rows) {
        table.add({r.name, text_cell(r.board), id_cell(r.hbaId), text_cell(r.firmware), address_cell(r.sasAddress),
                   r.pciExtension ? "yes" : "no"});
    }
    table.print(std::cout);
}

}  // namespace

void register_hosts(CLI::App &app) {
    app.add_subcommand("hosts", "SAS host adapters: board, HBA id, firmware, SAS address, PCI extension")
        ->fallthrough()
        ->callback(run_hosts);
}

}  // namespace talvcli
