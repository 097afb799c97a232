// talvsas check links|hosts|firmware|hba-firmware: whether the cabling and the hardware are as
// they should be; exit 0 ok, 1 a problem, 2 the check could not run.
#include <stdio.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain.h"
#include "cli.h"
#include "columns.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

using json = nlohmann::ordered_json;

// Whether an enclosure of that unique exists at all, in a fresh unordered enumeration.
int discovered(uint64_t unique) {
    EnclosureList raw;
    if (TALVEnclosureListEnum(raw.out()) != 0) return -1;
    ENCLOSURE_INFO *rec = nullptr;
    if (raw.get() == nullptr) return 0;
    if (TALVEnclosureGet(raw.get(), &rec, unique) != 0) return -1;
    return rec != nullptr ? 1 : 0;
}

// An enclosure of the chain and its link check.
struct LinkRow {
    const ENCLOSURE_INFO *rec = nullptr;
    bool linksOk = false;
};

const ColumnTable<LinkRow> kLinkColumns(
    {"check links"},
    {
        {{"UNIQUE", "unique", ColumnType::kAddress, "the enclosure's SAS address"},
         [](const LinkRow &r) { return json(hex_address(r.rec->unique)); }},
        {{"MODEL", "model", ColumnType::kString, "model name"},
         [](const LinkRow &r) { return json(model_text(r.rec)); }},
        {{"LINKS", "linksOk", ColumnType::kBool, "whether every wide port is cabled as it should be (ok/bad)"},
         [](const LinkRow &r) { return json(r.linksOk); },
         [](const LinkRow &r) { return std::string(r.linksOk ? "ok" : "bad"); }},
        {{"BAD PORTS", "badPorts", ColumnType::kArray, "the wide ports (from 1) whose link check fails", kTableOnly},
         [](const LinkRow &r) {
             json bad = json::array();
             for (int i = 0; i < r.rec->widePortNumber && r.rec->widePorts != nullptr; ++i) {
                 if (port_link_ok(r.rec, i) != 1) bad.push_back(i + 1);
             }
             return bad;
         }},
        {{"PORTS", "ports", ColumnType::kArray, "the wide ports and their far ends", kJsonOnly},
         [](const LinkRow &r) {
             json ports = json::array();
             for (int i = 0; i < r.rec->widePortNumber && r.rec->widePorts != nullptr; ++i)
                 ports.push_back(json_port(r.rec, i));
             return ports;
         }},
    });

void run_check_links(const std::string &uniqueText) {
    std::optional<uint64_t> wanted;
    if (!uniqueText.empty()) {
        wanted = parse_unique(uniqueText);
        if (!wanted) return;
    }
    EnclosureList held;
    int allValid = 1;
    std::vector<uint64_t> leftOut;
    if (!enumerate_and_order(held, &allValid, leftOut)) return;
    Verdict verdict;
    if (!wanted) chain_verdict(held.get(), leftOut, verdict);
    bool problem = !wanted && (allValid == 0 || !verdict.ok());
    bool seen = false;
    std::vector<LinkRow> rows;
    for (ENCLOSURE_LIST *n = held.get(); n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr || (wanted && rec->unique != *wanted)) continue;
        seen = true;
        int allOk = 0;
        clear_error();
        if (TALVEnclosureAllLinkCheck(rec, &allOk) != 0) {
            fail_call("link check failed on " + hex_address(rec->unique));
            continue;
        }
        if (allOk == 0) problem = true;
        rows.push_back({rec, allOk != 0});
    }
    std::string note;
    if (wanted && !seen) {
        int found = discovered(*wanted);
        if (found < 0) {
            fail_call("cannot enumerate the enclosures");
            return;
        }
        if (found == 0) {
            fail("no enclosure " + hex_address(*wanted));
            return;
        }
        note = hex_address(*wanted) + " is left out of the ordered chain";
        problem = true;
    }
    if (options().json) {
        nlohmann::ordered_json out = {
            {"ok", !problem}, {"walkStoppedByBadLink", allValid == 0}, {"enclosures", kLinkColumns.array(rows)}};
        if (!wanted) out["verdict"] = verdict_json(verdict);
        if (!note.empty()) out["note"] = note;
        print_json(out);
    } else {
        if (!rows.empty()) kLinkColumns.print(rows, std::cout);
        if (!note.empty()) notes() << note << "\n";
        print_walk(allValid);
        if (!wanted) print_verdict(verdict);
    }
    set_exit(problem ? kProblem : kOk);
}

void run_check_hosts() {
    EnclosureList held;
    if (TALVEnclosureListEnum(held.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return;
    }
    int ok = 0;
    clear_error();
    if (TALVEnclosureHostPortCheck(held.get(), &ok) != 0) {
        fail_call("host port check failed");
        return;
    }
    if (options().json) {
        print_json({{"ok", ok != 0}});
    } else {
        std::cout << "host ports: " << (ok != 0 ? "ok" : "not cabled straight to a host adapter") << "\n";
    }
    set_exit(ok != 0 ? kOk : kProblem);
}

void run_check_firmware(const std::string &uniqueText) {
    std::optional<uint64_t> wanted;
    if (!uniqueText.empty()) {
        wanted = parse_unique(uniqueText);
        if (!wanted) return;
    }
    // Unordered on purpose: the ordering leaves units with outdated firmware out.
    EnclosureList held;
    if (TALVEnclosureListEnum(held.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return;
    }
    bool problem = false;
    bool seen = false;
    Table table({"UNIQUE", "MODEL", "EXPANDER", "REVISION", "REQUIRED", "CURRENT"});
    nlohmann::ordered_json enclosures = nlohmann::ordered_json::array();
    for (ENCLOSURE_LIST *n = held.get(); n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr || (wanted && rec->unique != *wanted)) continue;
        seen = true;
        int current = 0;
        clear_error();
        if (TALVEnclosureExpanderFirmwareIsUpToDate(rec, &current) != 0) {
            fail_call("firmware check failed on " + hex_address(rec->unique));
            continue;
        }
        if (current == 0) problem = true;
        nlohmann::ordered_json expanders = nlohmann::ordered_json::array();
        for (const EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) {
            unsigned long long rev = 0;
            bool haveRev = TALVEnclosureExpanderFirmwareVersionGet(e->name, &rev) == 0;
            EXPANDER_SPEC *spec = nullptr;
            unsigned long long required = 0;
            if (TALVEnclosureExpanderSpecGet(e->expanderId, &spec) == 0 && spec != nullptr)
                required = spec->requiredFirmwareVersion;
            TALVEnclosureExpanderSpecFree(spec);
            char revText[32], reqText[32];
            snprintf(revText, sizeof revText, "0x%llx", rev);
            snprintf(reqText, sizeof reqText, "0x%llx", required);
            table.add({hex_address(rec->unique), model_text(rec), e->name, haveRev ? revText : "?",
                       required != 0 ? reqText : "any", current ? "yes" : "no"});
            expanders.push_back(
                {{"name", e->name},
                 {"firmware", haveRev ? nlohmann::ordered_json(revText) : nlohmann::ordered_json()},
                 {"requiredFirmware", required != 0 ? nlohmann::ordered_json(reqText) : nlohmann::ordered_json()}});
        }
        if (rec->expanderInfoList == nullptr) {
            table.add({hex_address(rec->unique), model_text(rec), "-", "-", "-", current ? "yes" : "no"});
        }
        enclosures.push_back({{"unique", hex_address(rec->unique)},
                              {"model", model_text(rec)},
                              {"current", current != 0},
                              {"expanders", expanders}});
    }
    if (wanted && !seen) {
        fail("no enclosure " + hex_address(*wanted));
        return;
    }
    if (options().json) {
        print_json({{"ok", !problem}, {"enclosures", enclosures}});
    } else if (table.empty()) {
        notes() << "no enclosures\n";
    } else {
        table.print(std::cout);
    }
    set_exit(problem ? kProblem : kOk);
}

// A host adapter and the firmware the catalogue expects of it.
struct HbaFirmwareRow {
    std::string host;
    std::optional<std::string> board;
    int hbaId = 0;
    std::optional<std::string> firmware, expected;
    std::optional<bool> current;  // none: not catalogued, or its firmware unreadable
};

const ColumnTable<HbaFirmwareRow> kHbaFirmwareColumns(
    {"check hba-firmware"},
    {
        {{"HOST", "name", ColumnType::kString, "SCSI host name"}, [](const HbaFirmwareRow &r) { return json(r.host); }},
        {{"BOARD", "boardName", ColumnType::kString, "board name of the catalogue"},
         [](const HbaFirmwareRow &r) { return json_text(r.board); }},
        {{"HBA", "hbaId", ColumnType::kNumber, "HBA model ID of the catalogue"},
         [](const HbaFirmwareRow &r) { return r.hbaId != 0 ? json(r.hbaId) : json(nullptr); }},
        {{"FIRMWARE", "firmware", ColumnType::kString, "firmware version as the adapter reports it"},
         [](const HbaFirmwareRow &r) { return json_text(r.firmware); }},
        {{"EXPECTED", "requiredFirmware", ColumnType::kString, "the version the catalogue expects"},
         [](const HbaFirmwareRow &r) { return json_text(r.expected); }},
        {{"CURRENT", "current", ColumnType::kBool,
          "whether the version begins with the expected one (the table: not catalogued, unreadable)"},
         [](const HbaFirmwareRow &r) { return r.current ? json(*r.current) : json(nullptr); },
         [](const HbaFirmwareRow &r) {
             return std::string(!r.expected   ? "not catalogued"
                                : !r.firmware ? "unreadable"
                                : *r.current  ? "yes"
                                              : "no");
         }},
    });

void run_check_hba_firmware() {
    clear_error();
    int verdict = TALVEnclosureHostControllerFirmwareCheck();
    if (verdict < 0) {
        fail_call("host adapter firmware check failed");
        return;
    }
    clear_error();
    PTLIBC_SZLIST hosts = TLIBCSzListAlloc(512);
    if (hosts == nullptr || SASHostEnum(&hosts) != 0) {
        TLIBCSzListFree(hosts);
        fail_call("cannot list the host adapters");
        return;
    }
    std::vector<HbaFirmwareRow> rows;
    std::vector<std::string> mismatches;
    for (int i = 0; i < hosts->nItem; ++i) {
        HbaFirmwareRow r;
        r.host = TLIBCSzListGet(hosts, i);
        char board[256] = {};
        if (TALVEnclosureHostControllerModelGet(r.host.c_str(), board, sizeof board) == 0) r.board = board;
        r.hbaId = TALVEnclosureHostControllerModelIdGet(r.host.c_str());
        HOST_CONTROLLER_SPEC *spec = nullptr;
        if (r.hbaId != 0 && TALVEnclosureHostControllerSpecGet(r.hbaId, &spec) == 0 && spec != nullptr) {
            r.expected = spec->firmwareVersion != nullptr ? spec->firmwareVersion : "";
        }
        TALVEnclosureHostControllerSpecFree(spec);
        char fw[256] = {};
        if (TALVEnclosureHostControllerFirmwareGet(r.host.c_str(), fw, sizeof fw) == 0) r.firmware = fw;
        // The version runs current when it begins with the expected one.
        if (r.expected && r.firmware) r.current = r.firmware->compare(0, r.expected->size(), *r.expected) == 0;
        if (r.current && !*r.current)
            mismatches.push_back(r.host + " runs " + *r.firmware + ", should run " + *r.expected);
        rows.push_back(std::move(r));
    }
    TLIBCSzListFree(hosts);
    if (options().json) {
        print_json({{"ok", verdict == 0}, {"hosts", kHbaFirmwareColumns.array(rows)}});
    } else {
        if (rows.empty()) {
            notes() << "no host adapters\n";
        } else {
            kHbaFirmwareColumns.print(rows, std::cout);
        }
        for (const std::string &n : mismatches) notes() << n << "\n";
        notes() << "host adapter firmware: " << (verdict == 0 ? "ok" : "not as expected") << "\n";
    }
    set_exit(verdict == 0 ? kOk : kProblem);
}

// The arguments of `check links` and `check firmware`: one enclosure, or all when empty.
struct OneEnclosureArgs {
    std::string unique;
};

}  // namespace

void register_check(CLI::App &app) {
    CLI::App *check =
        app.add_subcommand("check", "Checks of the cabling and the hardware; exit 0 ok, 1 problem, 2 failure");
    check->require_subcommand(1);

    auto linksArgs = std::make_shared<OneEnclosureArgs>();
    CLI::App *links =
        check->add_subcommand("links", "Whether the wide ports of the chain are cabled completely and correctly");
    links->add_option("UNIQUE", linksArgs->unique, "SAS address of one enclosure (hexadecimal)");
    links->callback([linksArgs] { run_check_links(linksArgs->unique); });

    CLI::App *hosts = check->add_subcommand("hosts", "Whether the head's upstream ports go straight to a host adapter");
    hosts->callback([] { run_check_hosts(); });

    auto firmwareArgs = std::make_shared<OneEnclosureArgs>();
    CLI::App *firmware =
        check->add_subcommand("firmware", "Whether the expanders run the firmware revision they require");
    firmware->add_option("UNIQUE", firmwareArgs->unique, "SAS address of one enclosure (hexadecimal)");
    firmware->callback([firmwareArgs] { run_check_firmware(firmwareArgs->unique); });

    CLI::App *fw =
        check->add_subcommand("hba-firmware", "Whether the host adapters run the firmware the catalogue expects");
    fw->callback([] { run_check_hba_firmware(); });
}

}  // namespace talvcli
