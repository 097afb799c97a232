// talvsas hosts: the SAS host adapters the kernel shows.
#include <stdio.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "columns.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace talvcli {

namespace {

// Lists the SAS host adapters, one HostRow each, as JSON or as a table. run_hosts gets the names
// from SASHostEnum, asks the library for each adapter's details and fills a row, where a text or
// address query that fails leaves its optional unset without dropping the row. host_columns then
// describes how a row is shown, and register_hosts hands the same description to the command line
// code.
struct HostRow {
    std::string name;
    std::optional<std::string> board;
    int hbaId = 0;
    std::optional<std::string> firmware;
    std::optional<unsigned long long> sasAddress;
    bool pciExtension = false;
};

using json = nlohmann::ordered_json;

// Columns appear in the order written here. HBA ID has a second function for its table cell, so
// JSON carries the plain number while the table goes through id_cell.
const ColumnTable<HostRow> &host_columns() {
    static const ColumnTable<HostRow> table(
        {"hosts"},
        {
            {{"HOST", "name", ColumnType::kString, "SCSI host name"}, [](const HostRow &r) { return json(r.name); }},
            {{"BOARD", "boardName", ColumnType::kString, "board name of the catalogue"},
             [](const HostRow &r) { return json_text(r.board); }},
            {{"HBA ID", "hbaId", ColumnType::kNumber, "HBA model ID of the catalogue (0: not catalogued)"},
             [](const HostRow &r) { return json(r.hbaId); },
             [](const HostRow &r) { return id_cell(r.hbaId); }},
            {{"FIRMWARE", "firmware", ColumnType::kString, "firmware version as the adapter reports it"},
             [](const HostRow &r) { return json_text(r.firmware); }},
            {{"SAS ADDRESS", "sasAddress", ColumnType::kAddress, "the adapter's SAS address"},
             [](const HostRow &r) { return json_address_or_null(r.sasAddress); }},
            {{"PCI EXTENSION", "pciExtension", ColumnType::kBool, "whether it sits on a PCI extension board"},
             [](const HostRow &r) { return json(r.pciExtension); }},
        });
    return table;
}

void run_hosts() {
    PTLIBC_SZLIST list = TLIBCSzListAlloc(16);
    if (list == nullptr) {
        fail_call("cannot list the SAS host adapters");
        return;
    }
    // From here on the list must be freed on every way out, so this failure path releases it
    // before reporting.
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
        char firmware[256];
        if (TALVEnclosureHostControllerFirmwareGet(name, firmware, sizeof firmware) == 0) row.firmware = firmware;
        uint64_t sasAddress = 0;
        if (TALVEnclosureHostSASAddressGet(name, &sasAddress) == 0) row.sasAddress = sasAddress;
        int hostNo = 0;
        char rest = 0;
        // The trailing %c catches leftover text, so exactly one conversion means the name is
        // "host" plus a number and nothing more. "host3" converts one item and gives 3; "host3x"
        // converts two and is rejected. A rejected name keeps pciExtension false, as does any
        // answer other than 1.
        if (sscanf(name, "host%d%c", &hostNo, &rest) == 1)
            row.pciExtension = TALVEnclosureHostIsOnPCIExtension(hostNo) == 1;
        rows.push_back(std::move(row));
    }
    // The list can go now because the names were copied into the rows; the name pointers used in
    // the loop must not be used past this point.
    TLIBCSzListFree(list);

    if (options().json) {
        print_json({{"hosts", host_columns().array(rows)}});
        return;
    }
    host_columns().print(rows, std_out());
}

}  // namespace

void register_hosts(Verb app) {
    declare_verb_columns(&host_columns().info());
    app.add_subcommand("hosts", "SAS host adapters: board, HBA id, firmware, SAS address, PCI extension")
        .fallthrough()
        .callback(run_hosts);
}

}  // namespace talvcli
