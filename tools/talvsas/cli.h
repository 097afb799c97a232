// cli.h - what the verbs of the talvsas tool share: global options, tables, JSON output.
#pragma once

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "talvsas.h"
#include "talvses.h"

// The command-line parser's own classes: only main.cpp includes the parser, which sets up objects
// of its own in every file that includes it.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace talvcli {

// Standard output, standard error and standard input. The streams are set up in main.cpp alone
// (<iostream> sets them up again in every file that includes it); the other files print through
// these and include <ostream> or <istream>.
std::ostream &std_out();
std::ostream &std_err();
std::istream &std_in();

// An argument of a verb, positional or option, as a verb family declares it: a handle on the
// parser's object, which lives as long as the parse.
class Argument {
public:
    explicit Argument(CLI::Option *option) : option_(option) {}
    // The verb needs it.
    Argument &required();
    // An integer from `lowest` to `highest`.
    Argument &range(int lowest, int highest);
    // One of these words.
    Argument &one_of(std::initializer_list<const char *> words);
    // Whether the command line gave it.
    bool given() const;

private:
    CLI::Option *option_;
};

// A verb (or the program itself) as a verb family adds to it: a handle on the parser's object,
// which lives as long as the parse. The names are those of the parser's own calls.
class Verb {
public:
    explicit Verb(CLI::App *app) : app_(app) {}
    // A sub-verb `name` with its help line.
    Verb add_subcommand(const std::string &name, const std::string &description);
    // A positional argument (NAME) or an option (--name, -n,--name) taking a value.
    Argument add_option(const std::string &name, std::string &value, const std::string &description);
    Argument add_option(const std::string &name, int &value, const std::string &description);
    Argument add_flag(const std::string &name, bool &value, const std::string &description);
    // What runs when the parse chose this verb.
    Verb &callback(std::function<void()> run);
    // How many sub-verbs it takes: exactly `count`, or from `fewest` to `most`.
    Verb &require_subcommand(int count);
    Verb &require_subcommand(int fewest, int most);
    // Options it does not know go to the verb above (the global options after the verb).
    Verb &fallthrough();
    // Whether the parse chose one of its sub-verbs.
    bool subcommand_chosen() const;

private:
    CLI::App *app_;
};

struct Options {
    bool json = false;                 // --json: print JSON instead of tables
    bool verbose = false;              // -v: log lines to stderr
    std::string root;                  // --root DIR
    bool noHeadings = false;           // --no-headings: tables without their heading line
    std::vector<std::string> columns;  // -o [+]COLUMNS: the table columns to print, in this order
};

// A column's name for -o: its heading in lower case, blanks as "-" ("BAD PORTS" is bad-ports).
std::string column_key(const std::string &name);
// The headings of the columns a verb ("check links") has, those its tables show first; nullptr for
// a verb without a table. With column_key, what -o accepts (and what completion offers).
const std::vector<std::string> *verb_column_headings(const std::string &verb);
// Why the -o columns asked for do not fit the verb ("" when they do): a verb without a table,
// or columns it does not have. Checked before the verb runs.
std::string check_columns(const std::string &verb, const std::vector<std::string> &asked);

// Where captions, legends, blank separators and verdicts go: standard output, or standard error
// under --no-headings or -o, so that standard output holds the table rows alone.
std::ostream &notes();

// The global options, filled before any verb runs.
Options &options();

// Exit status of a verb: 0 all is well, 1 something is wrong (a check failed), 2 failure.
enum Exit { kOk = 0, kProblem = 1, kFailure = 2 };

// A verb's callback returns its exit status; main exits with it.
void set_exit(int status);
int exit_status();

// Prints an error line "talvsas: <text>" to stderr and records exit status 2.
void fail(const std::string &text);

// The same for a failed library call: "talvsas: <text>: <error text of the platform error state>",
// then, without -v, the hint that -v shows the log. Call clear_error() before the library call.
void fail_call(const std::string &text);
void clear_error();

// Aligned text table that is part of a block (enum's sub-tables, index's faulty map): printed
// whole, without its heading line under --no-headings; -o does not reach it. A verb's tables of
// rows declare their columns with the column model instead (columns.h).
class Table {
public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print(std::ostream &out) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

// The verbs the parse chose ("check links"), known before the verb runs.
void set_verb(const std::string &verb);
const std::string &verb();
// A verb whose argument chooses another table ("disk all" beside "disk DEV") names it from the
// arguments parsed: set_verb(verb) then takes the name `refine` returns.
void refine_verb(const std::string &verb, std::function<std::string()> refine);
// Whether the arguments of `verb` choose the verb's name (refine_verb), and the name they choose
// as parsed so far (before the parse: the one of the verb typed without arguments, "index show").
bool verb_refined(const std::string &verb);
std::string refined_verb(const std::string &verb);

// The one JSON vocabulary of every verb, described by talvsas.schema.json beside this file and
// docs/JSON.md:
// - every document is an object that starts with "version" (kJsonVersion) and "command" (the verb
//   words that chose the document, "check links", "ids clear"), which print_json puts first;
// - SAS addresses are "0x%016llx" strings, null for none; flags are booleans; empty slots null;
// - one cable end everywhere, {"unique", "port", "type"} (nulls for none), a host adapter's end
//   with its "sasAddress" after a null "unique"; a wide port is
//   {"port", "type", "to": END, "isValid", "linkOk"}, a cable of topology {"from": END, "to": END,
//   "linkOk"}; port types "up", "down", "internal", null for none;
// - counts end in "Count"; the one result flag of an action is "done"; keys and enum values are
//   camelCase;
// - a failure prints {"version", "command", "error": TEXT} on stdout as well as the error line on stderr
//   (unless the verb printed its document already).
constexpr int kJsonVersion = 2;
// The "command" of the documents printed from here on: main sets the verb words typed; a verb
// whose argument chooses another document ("ids clear") names it before it prints.
void set_command(const std::string &name);
const std::string &command_name();
void print_json(const nlohmann::ordered_json &value);
bool json_printed();
nlohmann::ordered_json json_address(uint64_t address);
nlohmann::ordered_json json_port_type(int type);
// One end of a cable: the enclosure's unique, its port (from 1) and the port's type.
nlohmann::ordered_json json_cable_end(uint64_t unique, int port, int type);
// The end of a cable at a host adapter: its SAS address, no unique, no port number.
nlohmann::ordered_json json_host_end(uint64_t sasAddress, int type);
// Wide port idx (from 0) of a record; linkOk from the link check, null when the check fails.
nlohmann::ordered_json json_port(const ENCLOSURE_INFO *rec, int idx);
// A slot's disk ID (the N of /dev/sasN), null for an empty slot.
nlohmann::ordered_json json_slot(int diskId);

// "0x%016llx"
std::string hex_address(unsigned long long address);

// Cells and JSON values of what may be missing: "-" in a table, null in JSON.
inline std::string text_cell(const std::optional<std::string> &text) { return text ? *text : "-"; }
inline std::string address_cell(const std::optional<unsigned long long> &value) {
    return value ? hex_address(*value) : "-";
}
// A model ID of the catalogue, 0 for none.
inline std::string id_cell(int id) { return id != 0 ? std::to_string(id) : "-"; }
inline nlohmann::ordered_json json_text(const std::optional<std::string> &text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
inline nlohmann::ordered_json json_address_or_null(const std::optional<unsigned long long> &value) {
    return value ? nlohmann::ordered_json(hex_address(*value)) : nlohmann::ordered_json(nullptr);
}

// An enclosure's SAS address as typed by a person: hexadecimal, "0x" optional, at most 16 digits,
// not 0; no sign, no blanks. Reports "not an enclosure SAS address: TEXT" (exit 2) when it is not.
std::optional<uint64_t> parse_unique(const std::string &text);

// A slot number of an enclosure with `slots` slots, counted from 1. Reports "slot N is out of
// range 1-M" (exit 2) for a number outside, "not a slot number: TEXT" for anything else.
std::optional<int> parse_slot(const std::string &text, int slots);

// A disk as typed by a person: "sasN" (N a decimal number from 1 without leading zeros, at most
// INT_MAX), optionally followed by "pM" (a partition number from 1 to kMaxPartition), or the
// native path form "nSasN" likewise, "/dev/" in front allowed. Reports "not a disk name: TEXT"
// (exit 2) for anything else, which is never matched to another disk.
inline constexpr int kMaxPartition = 255;
std::optional<std::string> parse_disk_name(const std::string &text);

// A fan speed level as the enclosure services take it: kFanLevelMin to kFanLevelMax. Reports
// "fan speed level TEXT is out of range 1-7" or "fan speed needs a level (an integer)" (exit 2).
inline constexpr int kFanLevelMin = TALVSES_FAN_LEVEL_MIN;
inline constexpr int kFanLevelMax = TALVSES_FAN_LEVEL_MAX;
std::optional<int> parse_fan_level(const std::string &text);

// The largest firmware or configuration image an expander takes (16 MiB).
inline constexpr long long kMaxImageSize = TALVSES_IMAGE_SIZE_MAX;
// Checks an image file before anything is sent or locked: a regular file, not empty, at most
// kMaxImageSize bytes (one that cannot be looked at is left to the download). Reports what is
// wrong (exit 2); false then.
bool check_image(const std::string &file);

// `text` as printed to a terminal: control characters (and DEL) shown as "\xHH", so that text
// from devices, files or arguments cannot move the cursor, recolour or split a line.
std::string printable(const std::string &text);

// The name of a wide port's type (encPortType, targetPortType): up, down, internal, "-" for none.
const char *port_type_name(int type);

// Owns a list handed out by the library and frees it with TALVEnclosureListFree.
class EnclosureList {
public:
    EnclosureList() = default;
    ~EnclosureList() { TALVEnclosureListFree(list_); }
    EnclosureList(const EnclosureList &) = delete;
    EnclosureList &operator=(const EnclosureList &) = delete;
    // Where a call hands the list over; a list held before is freed first.
    ENCLOSURE_LIST **out() {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        return &list_;
    }
    ENCLOSURE_LIST *get() const { return list_; }
    // Hands the list over to the caller / takes one over (a list held before is freed).
    ENCLOSURE_LIST *release() {
        ENCLOSURE_LIST *l = list_;
        list_ = nullptr;
        return l;
    }
    void reset(ENCLOSURE_LIST *list) {
        TALVEnclosureListFree(list_);
        list_ = list;
    }
    // The record of that unique in the list, or nullptr.
    ENCLOSURE_INFO *find(uint64_t unique) const;

private:
    ENCLOSURE_LIST *list_ = nullptr;
};

// The enclosures of a list as `talvsas list` shows them: its table ("no enclosures" for none), and
// the "enclosures" array of its JSON.
void print_enclosure_table(const ENCLOSURE_LIST *list);
// Declares the columns of those tables (list, cache show, snapshot show) for -o and the help.
void declare_enclosure_columns();
nlohmann::ordered_json enclosures_json(const ENCLOSURE_LIST *list);

// Some library calls write lines of their own on standard output (progress, a failure note).
// With --json they go to standard error while this object lives, so that standard output stays
// one JSON document; without --json nothing changes.
class LibraryOutputAside {
public:
    LibraryOutputAside();
    ~LibraryOutputAside();
    LibraryOutputAside(const LibraryOutputAside &) = delete;
    LibraryOutputAside &operator=(const LibraryOutputAside &) = delete;

private:
    int saved_ = -1;
};

// The enclosure ID of a record where one is known: the head unit's 0, the ID a serialized record
// carries, or the entry of the mapping file; nothing when there is no mapping yet.
std::optional<int> enclosure_id(const ENCLOSURE_INFO *rec);

// Leaves this boot's marker (TALV_PATH_BOOTED): the start-up sequence ran, by `talvsas boot` or by
// the monitor, and the monitor does not run it again. A failure is logged, never fatal.
void mark_booted();

// Verb families; each adds its subcommands to the app, and declares the column tables of its verbs.
void register_catalogue(Verb app);  // catalogue
void register_hosts(Verb app);      // hosts
void register_expanders(Verb app);  // expanders
void register_enum(Verb app);       // enum, led
void register_services(Verb app);   // status, fan, buzzer, display, heartbeat
void register_index(Verb app);      // index
void register_list(Verb app);       // list
void register_check(Verb app);      // check links|hosts|firmware|hba-firmware
void register_ids(Verb app);        // ids, ac-recover-block
void register_disk(Verb app);       // disk DEV|all
void register_control(Verb app);    // power, power-off, firmware, sn
void register_metrics(Verb app);    // metrics
void register_topology(Verb app);   // topology
void register_cache(Verb app);      // cache, snapshot, record-check, boot
void register_monitor(Verb app);    // monitor, events

// The text `talvsas metrics` prints for the ordered `list` the caller holds (walkValid as the
// ordering set it): the chain and its hardware in the Prometheus text format.
std::string chain_metrics_text(const ENCLOSURE_LIST *list, int walkValid);

}  // namespace talvcli
