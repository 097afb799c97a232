// talvsas expanders: the SAS expanders the kernel shows.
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

// Every SAS expander the kernel shows, enclosure-services expanders or not, by name; empty
// (reported) when they cannot be listed.
std::vector<std::string> expander_names(bool &ok) {
    std::vector<std::string> names;
    // The enumeration gets the address of this pointer and can replace the list, so the code below
    // must keep using the variable and not an earlier copy of it.
    PTLIBC_SZLIST list = TLIBCSzListAlloc(16);
    clear_error();
    // A failed allocation ends the test before the enumeration is called, and both failures leave
    // ok false.
    ok = list != nullptr && SASExpanderEnum(&list) == 0;
    // Testing ok first keeps the loop from touching list when it is null.
    for (int i = 0; ok && i < list->nItem; ++i) {
        const char *name = TLIBCSzListGet(list, i);
        // The name is copied into a std::string here, so the result stays valid after the list is
        // freed below.
        if (name != nullptr) names.push_back(name);
    }
    TLIBCSzListFree(list);
    if (!ok) fail_call("cannot list the SAS expanders");
    return names;
}

// One output row. An optional left unset means that its query failed for this expander, which is
// distinct from an empty text; the two model IDs use 0 for none instead.
struct ExpanderRow {
    std::string name;
    std::optional<std::string> model;
    int masterId = 0;
    int slaveId = 0;
    std::optional<unsigned long long> sasAddress;
    std::optional<std::string> devNode;
    std::optional<std::string> upper;
};

using json = nlohmann::ordered_json;

// Built on the first call and shared afterwards by the registration, the JSON output and the
// printed table, which keeps keys and headings in one place. The first function of a column gives
// its JSON value; the ID columns add a second one for the table cell, so 0 can look different
// there while JSON keeps the number.
const ColumnTable<ExpanderRow> &expander_columns() {
    static const ColumnTable<ExpanderRow> table(
        {"expanders"}, {
                           {{"EXPANDER", "name", ColumnType::kString, "expander name"},
                            [](const ExpanderRow &r) { return json(r.name); }},
                           {{"MODEL", "model", ColumnType::kString, "expander model of the catalogue"},
                            [](const ExpanderRow &r) { return json_text(r.model); }},
                           {{"MASTER ID", "masterId", ColumnType::kNumber, "master expander model ID (0: none)"},
                            [](const ExpanderRow &r) { return json(r.masterId); },
                            [](const ExpanderRow &r) { return id_cell(r.masterId); }},
                           {{"SLAVE ID", "slaveId", ColumnType::kNumber, "slave expander model ID (0: none)"},
                            [](const ExpanderRow &r) { return json(r.slaveId); },
                            [](const ExpanderRow &r) { return id_cell(r.slaveId); }},
                           {{"SAS ADDRESS", "sasAddress", ColumnType::kAddress, "the expander's SAS address"},
                            [](const ExpanderRow &r) { return json_address_or_null(r.sasAddress); }},
                           {{"SES NODE", "devNode", ColumnType::kString, "its enclosure services device node"},
                            [](const ExpanderRow &r) { return json_text(r.devNode); }},
                           {{"ATTACHED TO", "upperDevice", ColumnType::kString, "the device upstream of it"},
                            [](const ExpanderRow &r) { return json_text(r.upper); }},
                       });
    return table;
}

void run_expanders() {
    std::vector<ExpanderRow> rows;
    bool listed = false;
    const std::vector<std::string> names = expander_names(listed);
    // No message is needed here, because expander_names has already reported the failure. An empty
    // list that was read successfully goes on and is printed as such.
    if (!listed) return;
    for (const std::string &name : names) {
        ExpanderRow row;
        row.name = name;
        char buf[64];
        // Each query stands alone: a failure leaves its field unset and the row is still shown
        // with the rest.
        if (TALVEnclosureExpanderModelGet(name.c_str(), buf, sizeof buf) == 0) row.model = buf;
        row.masterId = TALVMasterExpanderModelIdGet(name.c_str());
        row.slaveId = TALVSlaveExpanderModelIdGet(name.c_str());
        // The query writes to a local first, so the optional is filled on success alone and a
        // failed call cannot pass off 0 as an address.
        uint64_t sasAddress = 0;
        if (TALVEnclosureExpanderSASAddressGet(name.c_str(), &sasAddress) == 0) row.sasAddress = sasAddress;
        char node[32];
        if (TALVSESExpanderDevNodeGet(name.c_str(), node, sizeof node) == 0) row.devNode = node;
        // buf can be reused because row.model already holds its own copy of the earlier text.
        if (TALVEnclosureUpperLayerDeviceNameGet(name.c_str(), buf, sizeof buf) == 0) row.upper = buf;
        rows.push_back(std::move(row));
    }

    if (options().json) {
        print_json({{"expanders", expander_columns().array(rows)}});
        return;
    }
    expander_columns().print(rows, std_out());
}

}  // namespace

void register_expanders(Verb app) {
    // This call builds the column table during registration, whichever verb is run later. The
    // table is static, so the pointer handed over stays valid after this function returns.
    declare_verb_columns(&expander_columns().info());
    app.add_subcommand("expanders",
                       "SAS expanders: model, master and slave ids, SAS address, SES node, upstream device")
        .fallthrough()
        .callback(run_expanders);
}

}  // namespace talvcli
