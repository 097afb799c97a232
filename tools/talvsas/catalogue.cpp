// talvsas catalogue: the built-in hardware catalogues.
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "columns.h"
#include "talvsas.h"

namespace talvcli {

namespace {

// Catalogue ids are small; every row lies within this range.
constexpr int kLastId = 30;

// The longest result, 0x and 16 digits with the terminator, takes 19 of the 32 bytes. 255 gives
// "0xff".
std::string hex(unsigned long long value) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", value);
    return buf;
}

using json = nlohmann::ordered_json;

// A row of the enclosure model catalogue.
struct ModelRow {
    // show_models fills this row by position, so a field added, removed or moved here needs the
    // same change in its initializer; swapping two int fields would still compile and show the
    // numbers under the wrong headings.
    int modelId = 0;
    std::string name;
    bool internal = false;
    int slots = 0, cacheSlots = 0, ports = 0, fans = 0, fanModules = 0, supplies = 0;
    bool powerOff = false;
};

// The table is built on the first call and lives until the program ends, which lets
// register_catalogue hand out the address of its info. Each entry pairs a column description with
// a function giving the JSON value; KIND adds a second one for the printed text, so true reads
// "head" in the table. The table is declared for two commands because the bare verb prints the
// models as well.
const ColumnTable<ModelRow> &model_columns() {
    static const ColumnTable<ModelRow> table(
        {"catalogue", "catalogue models"},
        {
            {{"ID", "modelId", ColumnType::kNumber, "model ID"}, [](const ModelRow &r) { return json(r.modelId); }},
            {{"NAME", "model", ColumnType::kString, "model name"}, [](const ModelRow &r) { return json(r.name); }},
            {{"KIND", "isInternal", ColumnType::kBool, "the head unit or an expansion unit (head/expansion)"},
             [](const ModelRow &r) { return json(r.internal); },
             [](const ModelRow &r) { return std::string(r.internal ? "head" : "expansion"); }},
            {{"DISKS", "slotCount", ColumnType::kNumber, "disk slots"},
             [](const ModelRow &r) { return json(r.slots); }},
            {{"CACHE", "cacheSlotCount", ColumnType::kNumber, "cache slots"},
             [](const ModelRow &r) { return json(r.cacheSlots); }},
            {{"PORTS", "widePortCount", ColumnType::kNumber, "wide ports"},
             [](const ModelRow &r) { return json(r.ports); }},
            {{"FANS", "fanCount", ColumnType::kNumber, "fans"}, [](const ModelRow &r) { return json(r.fans); }},
            {{"FAN MODULES", "fanModuleCount", ColumnType::kNumber, "fan modules"},
             [](const ModelRow &r) { return json(r.fanModules); }},
            {{"SUPPLIES", "supplyCount", ColumnType::kNumber, "power supplies"},
             [](const ModelRow &r) { return json(r.supplies); }},
            {{"POWER-OFF", "powerOffSupported", ColumnType::kBool, "whether it takes the power-off request"},
             [](const ModelRow &r) { return json(r.powerOff); }},
        });
    return table;
}

// Tries each id from 1 to kLastId and collects the rows before anything is printed, so JSON and
// table come from the same data. A model with an id above kLastId would be left out without a
// message.
void show_models() {
    std::vector<ModelRow> rows;
    for (int id = 1; id <= kLastId; ++id) {
        ENCLOSURE_MODEL_SPEC *spec = nullptr;
        // An id the library gives no spec for is a gap in the numbering, not an error, so the loop
        // goes on.
        if (TALVEnclosureModelSpecGet(id, &spec) != 0) continue;
        // The row takes copies, the name as a std::string, so nothing in it points into the spec
        // once that is freed.
        rows.push_back({spec->modelId, spec->modelName, spec->isInternal != 0, spec->diskMax, spec->cacheMax,
                        spec->widePortNumber, spec->fanCount, spec->fanModuleCount, spec->powerCount,
                        spec->powerOffSupported != 0});
        TALVEnclosureModelSpecFree(spec);
    }
    if (options().json) {
        print_json({{"models", model_columns().array(rows)}});
    } else {
        model_columns().print(rows, std_out());
    }
}

// A row of the expander catalogue.
struct ExpanderSpecRow {
    int expanderId = 0;
    std::string model;
    int modelId = 0, phys = 0, slots = 0, cacheSlots = 0;
    // Its size is the wide port count of both outputs, so no separate count has to be kept in
    // step.
    std::vector<int> portTypes;
    unsigned long long requiredFirmware = 0;  // 0: any
    bool internal = false;
};

// Cache slots and port types are marked JSON only; the table shows the types inside the PORTS
// column instead. A required firmware of 0 becomes null in JSON and "any" in the table.
const ColumnTable<ExpanderSpecRow> &expander_spec_columns() {
    static const ColumnTable<ExpanderSpecRow> table(
        {"catalogue expanders"},
        {
            {{"ID", "expanderId", ColumnType::kNumber, "expander model ID"},
             [](const ExpanderSpecRow &r) { return json(r.expanderId); }},
            {{"NAME", "model", ColumnType::kString, "model name"},
             [](const ExpanderSpecRow &r) { return json(r.model); }},
            {{"MODEL", "modelId", ColumnType::kNumber, "enclosure model ID it belongs to"},
             [](const ExpanderSpecRow &r) { return json(r.modelId); }},
            {{"PHYS", "phyCount", ColumnType::kNumber, "phys"}, [](const ExpanderSpecRow &r) { return json(r.phys); }},
            {{"DISKS", "slotCount", ColumnType::kNumber, "disk slots"},
             [](const ExpanderSpecRow &r) { return json(r.slots); }},
            {{"CACHE", "cacheSlotCount", ColumnType::kNumber, "cache slots", kJsonOnly},
             [](const ExpanderSpecRow &r) { return json(r.cacheSlots); }},
            {{"PORTS", "widePortCount", ColumnType::kNumber, "wide ports (the table: with their types)"},
             [](const ExpanderSpecRow &r) { return json(r.portTypes.size()); },
             [](const ExpanderSpecRow &r) {
                 // Types 1, 2, 2 give "3 (up, down, down)"; without ports the text is a plain "0",
                 // with no brackets.
                 std::string ports = std::to_string(r.portTypes.size());
                 for (size_t i = 0; i < r.portTypes.size(); ++i) {
                     ports += (i == 0 ? " (" : ", ");
                     ports += port_type_name(r.portTypes[i]);
                 }
                 if (!r.portTypes.empty()) ports += ")";
                 return ports;
             }},
            {{"PORT TYPES", "portTypes", ColumnType::kArray, "the type of each wide port", kJsonOnly},
             [](const ExpanderSpecRow &r) {
                 // Starting from an explicit array makes an expander without ports yield [] and
                 // not null.
                 json types = json::array();
                 for (int t : r.portTypes) types.push_back(json_port_type(t));
                 return types;
             }},
            {{"FIRMWARE", "requiredFirmware", ColumnType::kString, "the firmware revision it requires (any: none)"},
             [](const ExpanderSpecRow &r) { return r.requiredFirmware != 0 ? json(hex(r.requiredFirmware)) : json(); },
             [](const ExpanderSpecRow &r) {
                 return r.requiredFirmware != 0 ? hex(r.requiredFirmware) : std::string("any");
             }},
            {{"HEAD", "isInternal", ColumnType::kBool, "whether it is the head unit's expander"},
             [](const ExpanderSpecRow &r) { return json(r.internal); }},
        });
    return table;
}

// Works as show_models does, but fills the row field by field, since the model id comes from a
// separate lookup and the port types need a loop.
void show_expanders() {
    std::vector<ExpanderSpecRow> rows;
    for (int id = 1; id <= kLastId; ++id) {
        EXPANDER_SPEC *spec = nullptr;
        if (TALVEnclosureExpanderSpecGet(id, &spec) != 0) continue;
        ExpanderSpecRow r;
        r.expanderId = spec->expanderId;
        r.model = spec->modelName;
        r.modelId = TALVEnclosureModelIdFromExpanderIDGet(id);
        r.phys = spec->phyCount;
        r.slots = spec->diskMax;
        r.cacheSlots = spec->cacheMax;
        // Port types are copied in port order, so the position in the list tells the wide port.
        for (int i = 0; i < spec->widePortNumber; ++i) r.portTypes.push_back(spec->encPortType[i]);
        r.requiredFirmware = spec->requiredFirmwareVersion;
        r.internal = spec->isInternal != 0;
        rows.push_back(std::move(r));
        // The spec is freed last, after the name and port types were copied; each spec obtained in
        // the loop is released in the same pass.
        TALVEnclosureExpanderSpecFree(spec);
    }
    if (options().json) {
        print_json({{"expanders", expander_spec_columns().array(rows)}});
    } else {
        expander_spec_columns().print(rows, std_out());
    }
}

// A row of the host adapter catalogue.
struct HostSpecRow {
    int hbaId = 0;
    std::string board, firmware;
    int phys = 0, slots = 0;
    // Stays empty when the adapter's spec has no port index list, which the JSON output shows as
    // null.
    std::optional<int> externalPort;  // from 1
    int modelId = 0;
};

const ColumnTable<HostSpecRow> &host_spec_columns() {
    static const ColumnTable<HostSpecRow> table(
        {"catalogue hosts"},
        {
            {{"HBA", "hbaId", ColumnType::kNumber, "HBA model ID"}, [](const HostSpecRow &r) { return json(r.hbaId); }},
            {{"BOARD", "boardName", ColumnType::kString, "board name"},
             [](const HostSpecRow &r) { return json(r.board); }},
            {{"FIRMWARE", "requiredFirmware", ColumnType::kString, "the firmware version it should run"},
             [](const HostSpecRow &r) { return json(r.firmware); }},
            {{"PHYS", "phyCount", ColumnType::kNumber, "phys"}, [](const HostSpecRow &r) { return json(r.phys); }},
            {{"DISKS", "slotCount", ColumnType::kNumber, "disk slots of the head it serves"},
             [](const HostSpecRow &r) { return json(r.slots); }},
            {{"EXTERNAL PORT", "externalPort", ColumnType::kNumber, "the wide port (from 1) cabled to the chain"},
             [](const HostSpecRow &r) { return r.externalPort ? json(*r.externalPort) : json(nullptr); }},
            {{"MODEL", "modelId", ColumnType::kNumber, "enclosure model ID of the head"},
             [](const HostSpecRow &r) { return json(r.modelId); }},
        });
    return table;
}

// Follows the same pattern as the other two catalogues: skip ids without a spec, copy, free, then
// print once.
void show_hosts() {
    std::vector<HostSpecRow> rows;
    for (int id = 1; id <= kLastId; ++id) {
        HOST_CONTROLLER_SPEC *spec = nullptr;
        if (TALVEnclosureHostControllerSpecGet(id, &spec) != 0) continue;
        HostSpecRow r;
        r.hbaId = spec->hbaId;
        r.board = spec->boardName;
        r.firmware = spec->firmwareVersion;
        r.phys = spec->phyCount;
        r.slots = spec->diskMax;
        // The library counts ports from 0 and the output from 1, so index 0 is shown as port 1.
        // The first entry of the list is the one reported.
        if (spec->widePortIdx != nullptr) r.externalPort = spec->widePortIdx[0] + 1;
        r.modelId = TALVEnclosureModelIdFromHBAIDGet(id);
        rows.push_back(std::move(r));
        TALVEnclosureHostControllerSpecFree(spec);
    }
    if (options().json) {
        print_json({{"hosts", host_spec_columns().array(rows)}});
    } else {
        host_spec_columns().print(rows, std_out());
    }
}

}  // namespace

// The column tables are declared before the verbs are added. Each callback sets the full command
// name before it prints, so the bare verb goes by "catalogue models", just like the spelled-out
// form.
void register_catalogue(Verb app) {
    declare_verb_columns(&model_columns().info());
    declare_verb_columns(&expander_spec_columns().info());
    declare_verb_columns(&host_spec_columns().info());
    Verb cmd = app.add_subcommand("catalogue", "Print the built-in hardware catalogues (models without a table named)");
    cmd.require_subcommand(0, 1);
    cmd.add_subcommand("models", "Enclosure models").callback([] {
        set_command("catalogue models");
        show_models();
    });
    cmd.add_subcommand("expanders", "Expander models").callback([] {
        set_command("catalogue expanders");
        show_expanders();
    });
    cmd.add_subcommand("hosts", "Host adapter models").callback([] {
        set_command("catalogue hosts");
        show_hosts();
    });
    // The handle is captured by value because the callback runs after this function has returned,
    // when a reference to the local would dangle.
    cmd.callback([cmd] {
        // Leaves the output to the chosen sub-verb; without this test, naming "hosts" could print
        // the models too.
        if (!!cmd.subcommand_chosen()) return;
        set_command("catalogue models");
        show_models();
    });
}

}  // namespace talvcli
