// talvsas check links|hosts|firmware|hba-firmware: whether the cabling and the hardware are as
// they should be; exit 0 ok, 1 a problem, 2 the check could not run.
#include <stdio.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "chain.h"
#include "cli.h"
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

void run_check_links(const std::string &uniqueText) {
    std::optional<uint64_t> wanted;
    if (!uniqueText.empty()) {
        wanted = parse_unique(uniqueText);
        if (!wanted) return;
    }
    EnclosureList held;
    int allValid = 1;
    std::vector<uint64_t> uniques;
    if (!enumerate_and_order(held, &allValid, uniques, !wanted)) return;
    Verdict verdict;
    if (!wanted) chain_verdict(held.get(), uniques, verdict);
    bool problem = !wanted && (allValid == 0 || !verdict.ok());
    bool seen = false;
    nlohmann::ordered_json enclosures = nlohmann::ordered_json::array();
    Table table({"UNIQUE", "MODEL", "LINKS", "BAD PORTS"});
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
        std::string badPorts;
        nlohmann::ordered_json ports = nlohmann::ordered_json::array();
        for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr; ++i) {
            int ok = port_link_ok(rec, i);
            ports.push_back(json_port(rec, i));
            if (ok != 1) badPorts += (badPorts.empty() ? "" : ",") + std::to_string(i + 1);
        }
        if (allOk == 0) problem = true;
        table.add({hex_address(rec->unique), model_text(rec), allOk ? "ok" : "bad", badPorts.empty() ? "-" : badPorts});
        enclosures.push_back({{"unique", hex_address(rec->unique)},
                              {"model", model_text(rec)},
                              {"linksOk", allOk != 0},
                              {"ports", ports}});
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
            {"ok", !problem}, {"walkStoppedByBadLink", allValid == 0}, {"enclosures", enclosures}};
        if (!wanted) out["verdict"] = verdict_json(verdict);
        if (!note.empty()) out["note"] = note;
        print_json(out);
    } else {
        if (!table.empty()) table.print(std::cout);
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
    Table table({"HOST", "BOARD", "HBA", "FIRMWARE", "EXPECTED", "CURRENT"});
    json rows = json::array();
    std::vector<std::string> mismatches;
    for (int i = 0; i < hosts->nItem; ++i) {
        std::string host = TLIBCSzListGet(hosts, i);
        char board[256] = {};
        std::optional<std::string> boardName;
        if (TALVEnclosureHostControllerModelGet(host.c_str(), board, sizeof board) == 0) boardName = board;
        int hbaId = TALVEnclosureHostControllerModelIdGet(host.c_str());
        std::optional<std::string> expected;
        HOST_CONTROLLER_SPEC *spec = nullptr;
        if (hbaId != 0 && TALVEnclosureHostControllerSpecGet(hbaId, &spec) == 0 && spec != nullptr) {
            expected = spec->firmwareVersion != nullptr ? spec->firmwareVersion : "";
        }
        TALVEnclosureHostControllerSpecFree(spec);
        char fw[256] = {};
        std::optional<std::string> firmware;
        std::string path = "/sys/class/scsi_host/" + host + "/version_fw";
        if (TALVEnclosureFileContentGet(path.c_str(), fw, sizeof fw) == 0) firmware = fw;
        // The version runs current when it begins with the expected one.
        std::optional<bool> current;
        if (expected && firmware) current = firmware->compare(0, expected->size(), *expected) == 0;
        std::string state = !expected ? "not catalogued" : !firmware ? "unreadable" : *current ? "yes" : "no";
        table.add({host, text_cell(boardName), hbaId != 0 ? std::to_string(hbaId) : "-", text_cell(firmware),
                   text_cell(expected), state});
        rows.push_back({{"name", host},
                        {"boardName", json_text(boardName)},
                        {"hbaId", hbaId != 0 ? json(hbaId) : json(nullptr)},
                        {"firmware", json_text(firmware)},
                        {"requiredFirmware", json_text(expected)},
                        {"current", current ? json(*current) : json(nullptr)}});
        if (current && !*current) mismatches.push_back(host + " runs " + *firmware + ", should run " + *expected);
    }
    TLIBCSzListFree(hosts);
    if (options().json) {
        print_json({{"ok", verdict == 0}, {"hosts", rows}});
    } else {
        if (table.empty()) {
            notes() << "no host adapters\n";
        } else {
            table.print(std::cout);
        }
        for (const std::string &n : mismatches) notes() << n << "\n";
        notes() << "host adapter firmware: " << (verdict == 0 ? "ok" : "not as expected") << "\n";
    }
    set_exit(verdict == 0 ? kOk : kProblem);
}

}  // namespace

void register_check(CLI::App &app) {
    CLI::App *check =
        app.add_subcommand("check", "Checks of the cabling and the hardware; exit 0 ok, 1 problem, 2 failure");
    check->require_subcommand(1);

    static std::string linksUnique;
    CLI::App *links =
        check->add_subcommand("links", "Whether the wide ports of the chain are cabled completely and correctly");
    links->add_option("UNIQUE", linksUnique, "SAS address of one enclosure (hexadecimal)");
    links->callback([] { run_check_links(linksUnique); });

    CLI::App *hosts = check->add_subcommand("hosts", "Whether the head's upstream ports go straight to a host adapter");
    hosts->callback([] { run_check_hosts(); });

    static std::string firmwareUnique;
    CLI::App *firmware =
        check->add_subcommand("firmware", "Whether the expanders run the firmware revision they require");
    firmware->add_option("UNIQUE", firmwareUnique, "SAS address of one enclosure (hexadecimal)");
    firmware->callback([] { run_check_firmware(firmwareUnique); });

    CLI::App *fw =
        check->add_subcommand("hba-firmware", "Whether the host adapters run the firmware the catalogue expects");
    fw->callback([] { run_check_hba_firmware(); });
}

}  // namespace talvcli
