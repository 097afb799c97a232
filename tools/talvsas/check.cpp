// talvsas check links|hosts|firmware|hba-firmware: whether the cabling and the hardware are as
// they should be; exit 0 ok, 1 a problem, 2 the check could not run.
#include <stdio.h>

#include <memory>
#include <optional>
#include <ostream>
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
    // Gives 1 for found, 0 for not found and -1 for a failed library call; run_check_links turns
    // these into the left-out note, the "no enclosure" error and the enumeration error.
    EnclosureList raw;
    if (TALVEnclosureListEnum(raw.out()) != 0) return -1;
    ENCLOSURE_INFO *rec = nullptr;
    // A successful enumeration can leave the list null; that counts as not found, and the lookup
    // below is not made.
    if (raw.get() == nullptr) return 0;
    if (TALVEnclosureGet(raw.get(), &rec, unique) != 0) return -1;
    // The lookup can succeed without finding a record, so success alone does not mean the
    // enclosure exists.
    return rec != nullptr ? 1 : 0;
}

// An enclosure of the chain and its link check.
struct LinkRow {
    // Borrowed from the EnclosureList that run_check_links holds, so the rows must not be used
    // after that list is freed.
    const ENCLOSURE_INFO *rec = nullptr;
    // An enclosure whose check could not run gets no row at all, so false here means that the
    // check ran and found a bad link.
    bool linksOk = false;
};

// Built on the first call and kept from then on. register_check takes its address to declare the
// columns before the parse, and run_check_links prints through the same object. The first function
// of a column makes its JSON value; a second one, where present, makes the text of the table cell.
const ColumnTable<LinkRow> &link_columns() {
    static const ColumnTable<LinkRow> table(
        {"check links"},
        {
            {{"UNIQUE", "unique", ColumnType::kAddress, "the enclosure's SAS address"},
             [](const LinkRow &r) { return json(hex_address(r.rec->unique)); }},
            {{"MODEL", "model", ColumnType::kString, "model name"},
             [](const LinkRow &r) { return json(model_text(r.rec)); }},
            {{"LINKS", "linksOk", ColumnType::kBool, "whether every wide port is cabled as it should be (ok/bad)"},
             [](const LinkRow &r) { return json(r.linksOk); },
             [](const LinkRow &r) { return std::string(r.linksOk ? "ok" : "bad"); }},
            {{"BAD PORTS", "badPorts", ColumnType::kArray, "the wide ports (from 1) whose link check fails",
              kTableOnly},
             [](const LinkRow &r) {
                 json bad = json::array();
                 // The pointer is tested along with the count, so a record that has a port count
                 // but no port array gives an empty list.
                 for (int i = 0; i < r.rec->widePortNumber && r.rec->widePorts != nullptr; ++i) {
                     // Anything but 1 is listed, so a port whose check failed (-1) appears beside
                     // the broken ones (0). Three ports giving 1, 0 and -1 yield [2, 3], since i
                     // counts from 0 and people count from 1.
                     if (port_link_ok(r.rec, i) != 1) bad.push_back(i + 1);
                 }
                 return bad;
             }},
            {{"PORTS", "ports", ColumnType::kArray, "the wide ports and their far ends", kJsonOnly},
             [](const LinkRow &r) {
                 json ports = json::array();
                 // json_port takes the index from 0, unlike the printed port numbers, so i is
                 // passed on unchanged.
                 for (int i = 0; i < r.rec->widePortNumber && r.rec->widePorts != nullptr; ++i)
                     ports.push_back(json_port(r.rec, i));
                 return ports;
             }},
        });
    return table;
}

// Works in two modes. Without an address it judges the whole chain: the walk, the verdict and the
// links of each enclosure. With one it judges that enclosure alone. The early returns set no exit
// status themselves, because the failing step has already reported the error and recorded status
// 2.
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
    // For a single enclosure the verdict stays empty; it then neither counts below nor gets
    // printed.
    if (!wanted) chain_verdict(held.get(), leftOut, verdict);
    // A bad link elsewhere in the chain must not fail the check of one enclosure, so the walk flag
    // and the verdict count only when the whole chain was asked for.
    bool problem = !wanted && (allValid == 0 || !verdict.ok());
    bool seen = false;
    std::vector<LinkRow> rows;
    for (ENCLOSURE_LIST *n = held.get(); n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr || (wanted && rec->unique != *wanted)) continue;
        // Set before the link check, so that an enclosure whose check fails is still known to be
        // in the chain and is not looked up again below.
        seen = true;
        int allOk = 0;
        // Without this, the error text that fail_call adds could stem from an earlier call,
        // perhaps one for the previous enclosure.
        clear_error();
        if (TALVEnclosureAllLinkCheck(rec, &allOk) != 0) {
            fail_call("link check failed on " + hex_address(rec->unique));
            continue;
        }
        // One enclosure with a bad link is enough; the flag is never taken back by a good one
        // later in the chain.
        if (allOk == 0) problem = true;
        rows.push_back({rec, allOk != 0});
    }
    std::string note;
    if (wanted && !seen) {
        // The address is not in the ordered chain. A new enumeration without the ordering tells an
        // enclosure that was left out from an address that no enclosure has.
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
        // Being left out is a finding and not a failure to run: the document is still printed,
        // with no enclosure rows, and the status is kProblem.
        problem = true;
    }
    if (options().json) {
        nlohmann::ordered_json out = {
            {"ok", !problem}, {"walkStoppedByBadLink", allValid == 0}, {"enclosures", link_columns().array(rows)}};
        // Left out for a single enclosure, as the verdict was not filled then and its "ok" would
        // say nothing about the chain.
        if (!wanted) out["verdict"] = verdict_json(verdict);
        if (!note.empty()) out["note"] = note;
        print_json(out);
    } else {
        if (!rows.empty()) link_columns().print(rows, std_out());
        // Goes through notes(), so that under -o or --no-headings standard output keeps to the
        // table rows.
        if (!note.empty()) notes() << note << "\n";
        print_walk(allValid);
        if (!wanted) print_verdict(verdict);
    }
    set_exit(problem ? kProblem : kOk);
}

// "the head unit 0x... (MODEL)"
std::string head_text(const ENCLOSURE_INFO *head) {
    // The head must not be null; both callers test it first. The model text goes through printable
    // because it ends up on a terminal.
    return "the head unit " + hex_address(head->unique) + " (" + printable(head->model) + ")";
}

// Why the check cannot run on a head: one without an expander has no upstream ports, its bays
// hang on host adapters. "" when that is not the cause.
std::string host_check_refusal(const ENCLOSURE_INFO *head) {
    // An empty result sends the caller on to its general messages; a missing head and a head with
    // an expander both end here.
    if (head == nullptr || head->expanderInfoList != nullptr) return "";
    std::string hosts;
    // Joins the adapter names with commas: host0 and host1 give "the host adapters host0, host1".
    // With no names the sentence below falls back to plain "host adapters".
    for (const HBA_INFO *h = head->HBAInfoList; h != nullptr; h = h->next)
        hosts += (hosts.empty() ? "" : ", ") + printable(h->name);
    return "the host port check does not apply: " + head_text(head) + " has no expander, its bays hang on " +
           (hosts.empty() ? std::string("host adapters") : "the host adapters " + hosts);
}

// The head's upstream ports that are not cabled straight to a host adapter, as "port 2: not
// cabled; port 3: cabled to 0x... port 1".
std::string host_port_faults(const ENCLOSURE_INFO *head) {
    // Only explains a check that has already failed; it does not decide the result. An empty
    // string means that no port matched one of the causes below.
    std::string out;
    if (head == nullptr || head->widePorts == nullptr) return out;
    for (int i = 0; i < head->widePortNumber; ++i) {
        const WIDE_PORT_INFO &p = head->widePorts[i];
        // Skipped ports still advance i, so the number printed is the position among all wide
        // ports of the head: if only the second port is upstream, it is reported as port 2.
        if (p.encPortType != 1) continue;
        std::string why;
        // The order of the tests matters. A target address of 0 means there is no far end to
        // describe, a port number above 0 means the far end is another enclosure, and only what
        // remains is a host adapter link, whose validity is then tested. A valid one leaves the
        // reason empty.
        if (p.targetUnique == 0) {
            why = "not cabled";
        } else if (p.targetPhyUsage > 0) {
            why = "cabled to " + hex_address(p.targetUnique) + " port " + std::to_string(p.targetPhyUsage) +
                  ", not to a host adapter";
        } else if (p.isValid == 0) {
            why = "its link to the host adapter " + hex_address(p.targetUnique) + " is not usable";
        }
        // The separator goes in front of every entry but the first, which gives "port 2: not
        // cabled; port 3: ..." without a trailing one.
        if (!why.empty()) out += (out.empty() ? "" : "; ") + ("port " + std::to_string(i + 1) + ": " + why);
    }
    return out;
}

void run_check_hosts() {
    EnclosureList held;
    if (TALVEnclosureListEnum(held.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return;
    }
    // Looked up before the check, so that the messages for a failed check and for a bad result can
    // both name the head. It points into the held list and is null when that list is empty or has
    // no head.
    const ENCLOSURE_LIST *headNode = held.get() != nullptr ? TALVEnclosureListHeadGet(held.get(), 0) : nullptr;
    const ENCLOSURE_INFO *head = headNode != nullptr ? headNode->info : nullptr;
    int ok = 0;
    clear_error();
    if (TALVEnclosureHostPortCheck(held.get(), &ok) != 0) {
        // The most exact cause comes first. A head without an expander is explained in full, so
        // this uses fail, without the library's error text; the other two branches use fail_call
        // to add it.
        if (const std::string why = host_check_refusal(head); !why.empty()) {
            fail(why);
        } else if (held.get() != nullptr && head == nullptr) {
            fail_call("host port check failed: no head unit among the enclosures");
        } else {
            fail_call("host port check failed on " + (head != nullptr ? head_text(head) : std::string("the chain")));
        }
        return;
    }
    // The ports are searched only after a bad result. The exit status follows the library's answer
    // even if no cause is found, and then the note is simply missing.
    const std::string faults = ok != 0 ? "" : host_port_faults(head);
    if (options().json) {
        nlohmann::ordered_json out = {{"ok", ok != 0}};
        if (!faults.empty()) out["note"] = faults;
        print_json(out);
    } else {
        std_out() << "host ports: " << (ok != 0 ? "ok" : "not cabled straight to a host adapter")
                  << (faults.empty() ? "" : " (" + faults + ")") << "\n";
    }
    set_exit(ok != 0 ? kOk : kProblem);
}

// An expander of an enclosure and its firmware; an enclosure without expanders is one row
// without one.
struct FirmwareRow {
    // Both pointers lead into the list held by run_check_firmware, so the rows depend on it
    // staying alive.
    const ENCLOSURE_INFO *rec = nullptr;
    const EXPANDER_INFO *expander = nullptr;
    std::optional<std::string> revision;  // none: unreadable
    std::optional<std::string> required;  // none: any revision will do
    bool current = false;                 // of the enclosure: every expander up to date
};

const ColumnTable<FirmwareRow> &firmware_columns() {
    static const ColumnTable<FirmwareRow> table(
        {"check firmware"},
        {
            {{"UNIQUE", "unique", ColumnType::kAddress, "the enclosure's SAS address"},
             [](const FirmwareRow &r) { return json(hex_address(r.rec->unique)); }},
            {{"MODEL", "model", ColumnType::kString, "model name"},
             [](const FirmwareRow &r) { return json(model_text(r.rec)); }},
            {{"EXPANDER", "name", ColumnType::kString, "the expander's name"},
             [](const FirmwareRow &r) { return r.expander != nullptr ? json(r.expander->name) : json(nullptr); }},
            {{"REVISION", "firmware", ColumnType::kString, "the firmware revision it runs (the table: ? unreadable)"},
             [](const FirmwareRow &r) { return json_text(r.revision); },
             [](const FirmwareRow &r) {
                 // The table tells two cases apart that are both null in JSON: "-" for an
                 // enclosure without expanders and "?" for a revision that could not be read.
                 return r.expander == nullptr ? std::string("-") : r.revision ? *r.revision : std::string("?");
             }},
            {{"REQUIRED", "requiredFirmware", ColumnType::kString,
              "the revision it requires (the table: any where none is)"},
             [](const FirmwareRow &r) { return json_text(r.required); },
             [](const FirmwareRow &r) {
                 // Here "any" stands for an expander with no required revision, and "-" again for
                 // a row without an expander.
                 return r.expander == nullptr ? std::string("-") : r.required ? *r.required : std::string("any");
             }},
            {{"CURRENT", "current", ColumnType::kBool, "whether the enclosure's expanders run the revision required"},
             [](const FirmwareRow &r) { return json(r.current); }},
        });
    return table;
}

// The document without -o: an object per enclosure holding its expanders.
json firmware_enclosures(const std::vector<FirmwareRow> &rows) {
    const ColumnTable<FirmwareRow> &t = firmware_columns();
    json enclosures = json::array();
    for (size_t i = 0; i < rows.size(); ++i) {
        // Compares with the previous row only, so the rows of one enclosure must be adjacent, as
        // run_check_firmware adds them. Rows of A, A and B become two objects, the first with two
        // expanders.
        if (i == 0 || rows[i].rec != rows[i - 1].rec) {
            json e = t.members(rows[i], {"unique", "model", "current"});
            e["expanders"] = json::array();
            enclosures.push_back(std::move(e));
        }
        // The row of an enclosure without expanders has opened its object above and adds nothing
        // here, so its "expanders" stays an empty array.
        if (rows[i].expander != nullptr)
            enclosures.back()["expanders"].push_back(t.members(rows[i], {"name", "firmware", "requiredFirmware"}));
    }
    return enclosures;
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
    std::vector<FirmwareRow> rows;
    for (ENCLOSURE_LIST *n = held.get(); n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr || (wanted && rec->unique != *wanted)) continue;
        seen = true;
        int current = 0;
        clear_error();
        // The library judges the enclosure as a whole, and this answer alone sets the exit status.
        // The revisions read below are for display and are not compared here.
        if (TALVEnclosureExpanderFirmwareIsUpToDate(rec, &current) != 0) {
            fail_call("firmware check failed on " + hex_address(rec->unique));
            continue;
        }
        if (current == 0) problem = true;
        for (const EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) {
            FirmwareRow r{rec, e, std::nullopt, std::nullopt, current != 0};
            // Large enough for both uses: "0x", at most 16 hexadecimal digits of a 64-bit value
            // and the terminating zero take 19 bytes.
            char text[32];
            unsigned long long rev = 0;
            // A revision that cannot be read leaves the field unset and the loop goes on, so the
            // expander still gets its row.
            if (TALVEnclosureExpanderFirmwareVersionGet(e->name, &rev) == 0) {
                snprintf(text, sizeof text, "0x%llx", rev);
                r.revision = text;
            }
            EXPANDER_SPEC *spec = nullptr;
            // Stays 0 when the lookup fails or finds no entry, which the row shows in the same way
            // as an entry that requires no revision.
            unsigned long long required = 0;
            if (TALVEnclosureExpanderSpecGet(e->expanderId, &spec) == 0 && spec != nullptr)
                required = spec->requiredFirmwareVersion;
            // Freed once the number has been copied out, and before the next expander asks for a
            // spec of its own.
            TALVEnclosureExpanderSpecFree(spec);
            if (required != 0) {
                snprintf(text, sizeof text, "0x%llx", required);
                r.required = text;
            }
            rows.push_back(std::move(r));
        }
        // Without this row an enclosure that has no expanders would be missing from the table and
        // from the JSON, although it was checked.
        if (rec->expanderInfoList == nullptr) rows.push_back({rec, nullptr, std::nullopt, std::nullopt, current != 0});
    }
    // Tested before any output, so that an unknown address gives an error and not an empty
    // document that says ok.
    if (wanted && !seen) {
        fail("no enclosure " + hex_address(*wanted));
        return;
    }
    if (options().json) {
        // Under -o the rows as the table shows them, one an expander.
        if (options().columns.empty()) {
            print_json({{"ok", !problem}, {"enclosures", firmware_enclosures(rows)}});
        } else {
            print_json({{"ok", !problem}, {"expanders", firmware_columns().array(rows)}});
        }
    } else if (rows.empty()) {
        notes() << "no enclosures\n";
    } else {
        firmware_columns().print(rows, std_out());
    }
    set_exit(problem ? kProblem : kOk);
}

// A host adapter and the firmware the catalogue expects of it.
struct HbaFirmwareRow {
    std::string host;
    std::optional<std::string> board;
    // 0 when the catalogue has no model for this adapter; the JSON shows null then.
    int hbaId = 0;
    std::optional<std::string> firmware, expected;
    std::optional<bool> current;  // none: not catalogued, or its firmware unreadable
};

const ColumnTable<HbaFirmwareRow> &hba_firmware_columns() {
    static const ColumnTable<HbaFirmwareRow> table(
        {"check hba-firmware"},
        {
            {{"HOST", "name", ColumnType::kString, "SCSI host name"},
             [](const HbaFirmwareRow &r) { return json(r.host); }},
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
                 // The order protects the last test: current is set only when both the expected
                 // and the running version are known, so it may be dereferenced only after the
                 // first two cases are ruled out.
                 return std::string(!r.expected   ? "not catalogued"
                                    : !r.firmware ? "unreadable"
                                    : *r.current  ? "yes"
                                                  : "no");
             }},
        });
    return table;
}

void run_check_hba_firmware() {
    clear_error();
    int verdict = TALVEnclosureHostControllerFirmwareCheck();
    // Negative means that the check could not run, 0 that the adapters are as expected, and
    // anything above 0 that they are not.
    if (verdict < 0) {
        fail_call("host adapter firmware check failed");
        return;
    }
    clear_error();
    PTLIBC_SZLIST hosts = TLIBCSzListAlloc(512);
    // The list is passed by address, so the call can replace the pointer; the code below uses and
    // frees whatever hosts points to afterwards.
    if (hosts == nullptr || SASHostEnum(&hosts) != 0) {
        TLIBCSzListFree(hosts);
        fail_call("cannot list the host adapters");
        return;
    }
    std::vector<HbaFirmwareRow> rows;
    std::vector<std::string> mismatches;
    for (int i = 0; i < hosts->nItem; ++i) {
        HbaFirmwareRow r;
        // Copied into the row, which outlives the list freed after the loop.
        r.host = TLIBCSzListGet(hosts, i);
        char board[256] = {};
        if (TALVEnclosureHostControllerModelGet(r.host.c_str(), board, sizeof board) == 0) r.board = board;
        r.hbaId = TALVEnclosureHostControllerModelIdGet(r.host.c_str());
        HOST_CONTROLLER_SPEC *spec = nullptr;
        // The catalogue is asked only for a known model ID. Otherwise expected stays unset and the
        // row reads "not catalogued".
        if (r.hbaId != 0 && TALVEnclosureHostControllerSpecGet(r.hbaId, &spec) == 0 && spec != nullptr) {
            r.expected = spec->firmwareVersion != nullptr ? spec->firmwareVersion : "";
        }
        // The version text was copied into the row above; the spec must not be freed before that.
        TALVEnclosureHostControllerSpecFree(spec);
        char fw[256] = {};
        if (TALVEnclosureHostControllerFirmwareGet(r.host.c_str(), fw, sizeof fw) == 0) r.firmware = fw;
        // The version runs current when it begins with the expected one.
        if (r.expected && r.firmware) r.current = r.firmware->compare(0, r.expected->size(), *r.expected) == 0;
        // Only the leading characters count: with 12.00 expected, 12.00.05 matches and adds no
        // line, while 11.00.05 does. An adapter with either version unknown has no value in
        // current and is not listed as a mismatch.
        if (r.current && !*r.current)
            mismatches.push_back(r.host + " runs " + *r.firmware + ", should run " + *r.expected);
        rows.push_back(std::move(r));
    }
    TLIBCSzListFree(hosts);
    if (options().json) {
        // "ok" repeats the library's answer and is not worked out from the rows. The sentences in
        // mismatches are printed only without --json, where the columns carry the same facts.
        print_json({{"ok", verdict == 0}, {"hosts", hba_firmware_columns().array(rows)}});
    } else {
        if (rows.empty()) {
            notes() << "no host adapters\n";
        } else {
            hba_firmware_columns().print(rows, std_out());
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

// Runs before the parse, so it only declares the verbs and their columns; the checks run later
// from the callbacks.
void register_check(Verb app) {
    // Makes the column names known to -o before a verb runs. `check hosts` prints a single line
    // and no table, so it has none to declare.
    declare_verb_columns(&link_columns().info());
    declare_verb_columns(&firmware_columns().info());
    declare_verb_columns(&hba_firmware_columns().info());
    Verb check = app.add_subcommand("check", "Checks of the cabling and the hardware; exit 0 ok, 1 problem, 2 failure");
    check.require_subcommand(1);

    // The parser writes the address into this object after register_check has returned. The
    // callback holds a copy of the shared pointer, which keeps the object alive until then.
    auto linksArgs = std::make_shared<OneEnclosureArgs>();
    Verb links =
        check.add_subcommand("links", "Whether the wide ports of the chain are cabled completely and correctly");
    // Not marked as required: without the argument the string stays empty, which run_check_links
    // takes as the whole chain.
    links.add_option("UNIQUE", linksArgs->unique, "SAS address of one enclosure (hexadecimal)");
    links.callback([linksArgs] { run_check_links(linksArgs->unique); });

    Verb hosts = check.add_subcommand("hosts", "Whether the head's upstream ports go straight to a host adapter");
    hosts.callback([] { run_check_hosts(); });

    // Separate from the object of `check links`, so that each verb reads only its own argument.
    auto firmwareArgs = std::make_shared<OneEnclosureArgs>();
    Verb firmware = check.add_subcommand("firmware", "Whether the expanders run the firmware revision they require");
    firmware.add_option("UNIQUE", firmwareArgs->unique, "SAS address of one enclosure (hexadecimal)");
    firmware.callback([firmwareArgs] { run_check_firmware(firmwareArgs->unique); });

    Verb fw = check.add_subcommand("hba-firmware", "Whether the host adapters run the firmware the catalogue expects");
    fw.callback([] { run_check_hba_firmware(); });
}

}  // namespace talvcli
