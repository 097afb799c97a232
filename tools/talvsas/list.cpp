// talvsas list, talvsas check links|hosts|firmware: the ordered, validated chain and its checks.
#include <stdlib.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "cli.h"
#include "common/state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

std::string model_text(const ENCLOSURE_INFO *rec) {
    char buf[64] = {};
    if (TALVEnclosureModelGet(rec, buf, sizeof buf) != 0) return "?";
    return buf;
}

// 1 port fine, 0 broken or missing, -1 the check failed.
int port_link_ok(const ENCLOSURE_INFO *rec, int idx) {
    int ok = 0;
    if (TALVEnclosureLinkCheck(rec, idx, &ok) != 0) return -1;
    return ok;
}

std::string port_text(const ENCLOSURE_INFO *rec, int idx) {
    const WIDE_PORT_INFO &p = rec->widePorts[idx];
    std::string text = std::to_string(idx + 1) + ":" + port_type_name(p.encPortType) + "->";
    if (p.targetUnique == 0) {
        text += "-";
    } else {
        text += hex_address(p.targetUnique);
        text += p.targetPhyUsage > 0 ? "/" + std::to_string(p.targetPhyUsage) : "/host";
    }
    int ok = port_link_ok(rec, idx);
    if (ok == 0) text += "!";
    if (ok < 0) text += "?";
    return text;
}

int disks_present(const ENCLOSURE_INFO *rec) {
    int present = 0;
    for (int i = 0; i < rec->diskMax && rec->diskIds != nullptr; ++i) {
        if (rec->diskIds[i] != 0) ++present;
    }
    return present;
}

// The persistent index of an expansion unit, where the appliance keeps one (multipath).
std::optional<int> persistent_index(const ENCLOSURE_INFO *rec, bool multipath) {
    if (rec->isInternal != 0 || !multipath) return std::nullopt;
    int idx = 0;
    if (TALVEnclosureGetIndexFromRecordByUnique(rec->unique, &idx) != 0) return std::nullopt;
    return idx;
}

// The chain an enclosure belongs to (appliances with two chains), where the record says.
std::optional<int> chain_id(const ENCLOSURE_INFO *rec) {
    int chain = 0;
    if (TALVEnclosureChainIdGet(rec, &chain) != 0) return std::nullopt;
    return chain;
}

std::string cell(const std::optional<int> &v) { return v ? std::to_string(*v) : "-"; }
nlohmann::ordered_json json_of(const std::optional<int> &v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json enclosures_json(const ENCLOSURE_LIST *list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    const bool multipath = TLIBCSupportMultipath() != 0;
    int pos = 0;
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr) continue;
        nlohmann::ordered_json e = {{"position", pos++},
                                    {"model", model_text(rec)},
                                    {"modelId", rec->modelId},
                                    {"isInternal", rec->isInternal != 0},
                                    {"unique", hex_address(rec->unique)},
                                    {"diskCount", disks_present(rec)},
                                    {"slotCount", rec->diskMax}};
        e["index"] = json_of(persistent_index(rec, multipath));
        e["id"] = json_of(enclosure_id(rec));
        e["chain"] = json_of(chain_id(rec));
        e["ports"] = nlohmann::ordered_json::array();
        for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr; ++i)
            e["ports"].push_back(json_port(rec, i));
        out.push_back(e);
    }
    return out;
}

void print_enclosure_table(const ENCLOSURE_LIST *list) {
    Table table({"POS", "MODEL", "UNIQUE", "INDEX", "ID", "CHAIN", "DISKS", "PORTS"});
    const bool multipath = TLIBCSupportMultipath() != 0;
    int pos = 0;
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr) continue;
        std::optional<int> idx = persistent_index(rec, multipath);
        std::optional<int> id = enclosure_id(rec);
        std::string ports;
        for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr; ++i) {
            if (!ports.empty()) ports += " ";
            ports += port_text(rec, i);
        }
        table.add({std::to_string(pos++), model_text(rec), hex_address(rec->unique), cell(idx), cell(id),
                   cell(chain_id(rec)), std::to_string(disks_present(rec)) + "/" + std::to_string(rec->diskMax),
                   ports.empty() ? "-" : ports});
    }
    if (table.empty()) {
        notes() << "no enclosures\n";
    } else {
        table.print(std::cout);
        notes() << "ports: N:type->far-unique/far-port (host: a host adapter, -: not cabled); ! link check fails, "
                   "? link check could not run\n";
    }
}

namespace {

// Whether every discovered enclosure is in the ordered chain and every link of the chain is good.
struct Verdict {
    std::vector<uint64_t> leftOut;                   // discovered, not placed in the chain
    std::vector<std::pair<uint64_t, int>> badLinks;  // enclosure and port (from 1)
    bool ok() const { return leftOut.empty() && badLinks.empty(); }
};

void fail_ordering();

// The ordered chain and what was discovered before the ordering left anything out, from one
// discovery ordered as TALVEnclosureEnumByValidLink orders it. When that fails, the library's one
// call is asked, so that its account of the failure (the error, and the log with -v) is the one
// reported, and what it discovered is asked afterwards (only when `wantDiscovered`). False when the
// enclosures cannot be discovered or ordered (reported).
bool enumerate_and_order(EnclosureList &ordered, int *allValid, std::vector<uint64_t> &discovered,
                         bool wantDiscovered) {
    const int initialValid = *allValid;
    {
        EnclosureList raw;
        if (TALVEnclosureListEnum(raw.out()) == 0) {
            for (const ENCLOSURE_LIST *n = raw.get(); n != nullptr; n = n->next) {
                if (n->info != nullptr) discovered.push_back(n->info->unique);
            }
            if (raw.get() == nullptr) return true;
            TALV_ENCLOSURE_LIST_SORT_FUNC sort = TALVEnclosureListSortFunctionGet(raw.get());
            ENCLOSURE_LIST *list = raw.release();
            int rc = sort != nullptr ? sort(&list, allValid) : -1;
            if (rc == 0) {
                ordered.reset(list);
                return true;
            }
            TALVEnclosureListFree(list);
        }
    }
    discovered.clear();
    *allValid = initialValid;
    if (TALVEnclosureEnumByValidLink(ordered.out(), allValid) != 0) {
        fail_ordering();
        return false;
    }
    if (!wantDiscovered) return true;
    EnclosureList raw;
    if (TALVEnclosureListEnum(raw.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return false;
    }
    for (const ENCLOSURE_LIST *n = raw.get(); n != nullptr; n = n->next) {
        if (n->info != nullptr) discovered.push_back(n->info->unique);
    }
    return true;
}

void chain_verdict(const ENCLOSURE_LIST *ordered, const std::vector<uint64_t> &discovered, Verdict &v) {
    for (uint64_t unique : discovered) {
        bool placed = false;
        for (const ENCLOSURE_LIST *o = ordered; o != nullptr && !placed; o = o->next) {
            placed = o->info != nullptr && o->info->unique == unique;
        }
        if (!placed) v.leftOut.push_back(unique);
    }
    for (const ENCLOSURE_LIST *o = ordered; o != nullptr; o = o->next) {
        const ENCLOSURE_INFO *rec = o->info;
        if (rec == nullptr) continue;
        for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr; ++i) {
            if (port_link_ok(rec, i) != 1) v.badLinks.push_back({rec->unique, i + 1});
        }
    }
}

nlohmann::ordered_json verdict_json(const Verdict &v) {
    nlohmann::ordered_json leftOut = nlohmann::ordered_json::array();
    for (uint64_t u : v.leftOut) leftOut.push_back(hex_address(u));
    nlohmann::ordered_json bad = nlohmann::ordered_json::array();
    for (const auto &[u, port] : v.badLinks) bad.push_back({{"unique", hex_address(u)}, {"port", port}});
    return {{"ok", v.ok()}, {"leftOut", leftOut}, {"badLinks", bad}};
}

// The walk flag of the ordering says only whether a bad link stopped the walk.
void print_walk(int allValid) { notes() << "walk stopped by a bad link: " << (allValid != 0 ? "no" : "yes") << "\n"; }

void print_verdict(const Verdict &v) {
    if (v.ok()) {
        notes() << "verdict: ok, every discovered enclosure is in the chain and every link is good\n";
        return;
    }
    std::string text;
    if (!v.leftOut.empty()) {
        text += "left out of the chain:";
        for (uint64_t u : v.leftOut) text += " " + hex_address(u);
    }
    if (!v.badLinks.empty()) {
        if (!text.empty()) text += "; ";
        text += "bad links:";
        for (const auto &[u, port] : v.badLinks) text += " " + hex_address(u) + " port " + std::to_string(port);
    }
    notes() << "verdict: problem, " << text << "\n";
}

// The ordering of a multipath appliance reads the index record; after a restart its working copy
// comes back from the persistent copy first, and until then the record is not rebuilt piecemeal.
void fail_ordering() {
    constexpr const char kCache[] = TALV_PATH_INDEX_RECORD_CACHE;
    constexpr const char kPersistent[] = TALV_PATH_INDEX_RECORD;
    if (TLIBCSupportMultipath() != 0 && TALVEnclosureRecordExist(kCache) == 0 &&
        TALVEnclosureRecordExist(kPersistent) != 0) {
        fail(std::string("cannot order the enclosures: the index record is not restored after the restart (") + kCache +
             " is missing, " + kPersistent + " holds the record)");
        return;
    }
    fail_call("cannot enumerate and order the enclosures");
}

void run_list() {
    EnclosureList held;
    int allValid = 1;
    std::vector<uint64_t> uniques;
    if (!enumerate_and_order(held, &allValid, uniques, true)) return;
    const bool notReady = held.get() != nullptr && held.get()->notReady != 0;
    Verdict verdict;
    chain_verdict(held.get(), uniques, verdict);
    if (options().json) {
        nlohmann::ordered_json out = {{"walkStoppedByBadLink", allValid == 0}, {"notReady", notReady}};
        out["verdict"] = verdict_json(verdict);
        out["enclosures"] = enclosures_json(held.get());
        print_json(out);
        return;
    }
    print_enclosure_table(held.get());
    print_walk(allValid);
    print_verdict(verdict);
    if (notReady) notes() << "note: some disk or port status could not be read (not ready)\n";
}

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

// The "check" verb, shared with other families that may have added it first.
CLI::App *check_command(CLI::App &app) {
    for (CLI::App *sub : app.get_subcommands([](CLI::App *s) { return s->get_name() == "check"; })) return sub;
    CLI::App *check =
        app.add_subcommand("check", "Checks of the cabling and the hardware; exit 0 ok, 1 problem, 2 failure");
    check->require_subcommand(1);
    return check;
}

}  // namespace

void register_list(CLI::App &app) {
    CLI::App *list = app.add_subcommand("list", "The ordered, validated enclosure chain");
    list->callback([] { run_list(); });

    CLI::App *check = check_command(app);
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
}

}  // namespace talvcli
