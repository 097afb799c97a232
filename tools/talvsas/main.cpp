// talvsas - the enclosure library's capabilities for a person at a shell. This file alone includes
// the command-line parser and <iostream>, which set up objects of their own in every file that
// includes them (the verb families add their verbs through Verb and Argument, cli.h).
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string_view>

#include "cli.h"
#include "columns.h"
#include "common/state_paths.h"
#include "completion/bash_completion.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {
int g_exit = kOk;

// A --root that names no folder: the tool would run against nothing.
struct BadRoot : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Options that do not fit the verb chosen (-o of a column it lacks), found before it runs.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The verbs chosen by the parse, as "check links".
std::string parsed_verbs(const CLI::App &app) {
    std::string path;
    const CLI::App *at = &app;
    for (;;) {
        const auto subs = at->get_subcommands();
        if (subs.empty()) return path;
        at = subs.front();
        path += (path.empty() ? "" : " ") + at->get_name();
    }
}

// A machine without SAS host adapters: the verbs that reach the SAS hardware have nothing to
// reach. Found before such a verb runs.
struct NoHostAdapters : std::runtime_error {
    NoHostAdapters() : std::runtime_error("no SAS host adapters found") {}
};

// The verbs that reach the SAS hardware (the rest read catalogues or state files, or wait for
// hardware to appear, as the monitor and the start-up do).
bool reaches_hardware(const std::string &verb) {
    static const std::set<std::string> verbs = {"hosts",  "expanders", "enum",      "led",  "status",  "fan",
                                                "buzzer", "display",   "heartbeat", "list", "check",   "disk",
                                                "power",  "power-off", "firmware",  "sn",   "topology"};
    return verbs.count(verb.substr(0, verb.find(' '))) != 0;
}

// Whether the kernel shows any SAS host adapter; true when that cannot be told (the verb's own
// calls then report what fails).
bool have_sas_hosts() {
    PTLIBC_SZLIST list = TLIBCSzListAlloc(16);
    if (list == nullptr) return true;
    const bool have = SASHostEnum(&list) != 0 || list->nItem > 0;
    TLIBCSzListFree(list);
    return have;
}

void use_root(const std::string &dir) {
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0) throw BadRoot("--root " + dir + ": no such folder");
    if (!S_ISDIR(st.st_mode)) throw BadRoot("--root " + dir + ": not a folder");
    setenv("TALVSAS_ROOT", dir.c_str(), 1);
}
}  // namespace

Options &options() {
    static Options opts;
    return opts;
}

std::ostream &std_out() { return std::cout; }
std::ostream &std_err() { return std::cerr; }
std::istream &std_in() { return std::cin; }

Argument &Argument::required() {
    option_->required();
    return *this;
}
Argument &Argument::range(int lowest, int highest) {
    option_->check(CLI::Range(lowest, highest));
    return *this;
}
Argument &Argument::one_of(std::initializer_list<const char *> words) {
    option_->check(CLI::IsMember(words));
    return *this;
}
bool Argument::given() const { return option_->count() > 0; }

Verb Verb::add_subcommand(const std::string &name, const std::string &description) {
    return Verb(app_->add_subcommand(name, description));
}
Argument Verb::add_option(const std::string &name, std::string &value, const std::string &description) {
    return Argument(app_->add_option(name, value, description));
}
Argument Verb::add_option(const std::string &name, int &value, const std::string &description) {
    return Argument(app_->add_option(name, value, description));
}
Argument Verb::add_flag(const std::string &name, bool &value, const std::string &description) {
    return Argument(app_->add_flag(name, value, description));
}
Verb &Verb::callback(std::function<void()> run) {
    app_->callback(std::move(run));
    return *this;
}
Verb &Verb::require_subcommand(int count) {
    app_->require_subcommand(count);
    return *this;
}
Verb &Verb::require_subcommand(int fewest, int most) {
    app_->require_subcommand(static_cast<std::size_t>(fewest), static_cast<std::size_t>(most));
    return *this;
}
Verb &Verb::fallthrough() {
    app_->fallthrough();
    return *this;
}
bool Verb::subcommand_chosen() const { return !app_->get_subcommands().empty(); }

void set_exit(int status) {
    if (status > g_exit) g_exit = status;
}

int exit_status() { return g_exit; }

void fail(const std::string &text) {
    if (options().json && !json_printed()) print_json({{"error", text}});
    std::cerr << "talvsas: " << printable(text) << "\n";
    set_exit(kFailure);
}

void clear_error() { TLIBCErrSetEx(0, "", 0); }

void fail_call(const std::string &text) {
    std::string line = text;
    if (const int code = TLIBCErrGet(); code != 0) line += std::string(": ") + TALVEnclosureErrorString(code);
    // The hint is for a person at a shell, not part of the JSON error.
    if (options().json && !json_printed()) print_json({{"error", line}});
    std::cerr << "talvsas: " << printable(line) << (options().verbose ? "" : " (-v shows the log)") << "\n";
    set_exit(kFailure);
}

void Table::print(std::ostream &out) const {
    std::vector<std::vector<std::string>> rows = rows_;
    if (options().noHeadings) rows.erase(rows.begin());
    print_aligned(std::move(rows), out);
}

std::string hex_address(unsigned long long address) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%016llx", address);
    return buf;
}

}  // namespace talvcli

namespace {

// The words that are not options (nor the value of a global option that takes one), in order:
// the verb as typed first.
std::vector<std::string> typed_words(int argc, char **argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;  // what follows is an argument, never a verb
        if (a == "--root" || a == "-o" || a == "--output") {
            ++i;
        } else if (a.empty() || a[0] != '-' || a == "-") {
            words.push_back(a);
        }
    }
    return words;
}

std::string verb_list(const CLI::App &app) {
    std::string out;
    for (const CLI::App *sub : app.get_subcommands({})) out += (out.empty() ? "" : ", ") + sub->get_name();
    return out;
}

const CLI::App *sub_verb(const CLI::App &app, const std::string &name) {
    for (const CLI::App *sub : app.get_subcommands({})) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

// "unknown verb X (verbs: ...)" for a verb, or a sub-verb of a verb that has them, that does not
// exist; "" when the words name verbs that exist.
std::string unknown_verb(const CLI::App &app, const std::vector<std::string> &words) {
    const CLI::App *at = &app;
    std::string path;
    for (const std::string &w : words) {
        if (at->get_subcommands({}).empty()) break;
        const CLI::App *next = sub_verb(*at, w);
        if (next == nullptr) {
            return "unknown verb " + (path.empty() ? "" : path + " ") + w + " (" + (path.empty() ? "" : path + " ") +
                   "verbs: " + verb_list(*at) + ")";
        }
        path += (path.empty() ? "" : " ") + w;
        at = next;
    }
    return "";
}

// The verbs the words name, as far as they name verbs: "check links" for check links UNIQUE.
std::string verb_path(const CLI::App &app, const std::vector<std::string> &words) {
    std::string path;
    const CLI::App *at = &app;
    for (const std::string &w : words) {
        const CLI::App *next = sub_verb(*at, w);
        if (next == nullptr) break;
        path += (path.empty() ? "" : " ") + w;
        at = next;
    }
    return path;
}

// What the arguments of the verbs take where their names alone do not say it (the rest follows
// from the names and the choices, see bash_completion.h).
std::string argument_kind(const std::string &verb, const std::string &name) {
    static const struct {
        const char *verb, *name, *kind;
    } kinds[] = {
        {"led", "UNIQUE", "units head"},
        {"power", "UNIQUE", "units all"},
        {"power", "SLOT", "slots all"},
        {"power", "STATE", "{on,off}"},
        {"power-off", "TARGET", "expansion-units chain"},
        {"sn", "UNIQUE", "expansion-units"},
        {"led", "SLOT", "slots all"},
        {"disk", "DEV", "disks all"},
        {"firmware", "--expander", "expanders"},
        {"index", "EXPANDER-NAME", "index-names"},
        {"metrics", "--textfile", "files"},
        {"monitor", "--textfile", "files"},
        {"", "-o", "columns"},
    };
    for (const auto &k : kinds) {
        if (verb == k.verb && name == k.name) return k.kind;
    }
    return "";
}

// The columns -o takes for a verb, as typed.
std::vector<std::string> verb_columns(const std::string &verb) {
    std::vector<std::string> out;
    if (const std::vector<std::string> *headings = talvcli::verb_column_headings(verb)) {
        for (const std::string &h : *headings) out.push_back(talvcli::column_key(h));
    }
    return out;
}

// The verb a path names with no argument typed, when its arguments choose the verb ("index" is
// "index show"); "" for the others. Asked before the parse, while the arguments hold their defaults.
std::string verb_without_arguments(const std::string &path) {
    return talvcli::verb_refined(path) ? talvcli::refined_verb(path) : std::string();
}

// Standard output is the verb's result: when it cannot be written (a full disk, a closed pipe),
// the run failed. A reader that closes the pipe early ends the program with SIGPIPE as usual.
int finish(int status) {
    std::cout.flush();
    const bool bad = !std::cout.good() || fflush(stdout) != 0 || ferror(stdout) != 0;
    if (bad) {
        const int err = errno;
        std::cerr << "talvsas: cannot write to standard output" << (err != 0 ? std::string(": ") + strerror(err) : "")
                  << "\n";
        return talvcli::kFailure;
    }
    return status;
}

// CLI11's messages as our error lines: the first letter small, as in every other line.
std::string usage_text(std::string what) {
    if (what.size() > 1 && isupper(static_cast<unsigned char>(what[0])) && islower(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(tolower(static_cast<unsigned char>(what[0])));
    return what;
}

}  // namespace

namespace {

// The verb families, in the order the help lists their verbs, each with the verbs it adds. A run builds only the
// families of the verb typed: the whole set only when no verb is typed, the one typed is not known, or help is asked
// for before it.
struct VerbFamily {
    std::string_view verbs[5];  // up to five, the rest empty
    void (*add)(talvcli::Verb app);
};
constexpr VerbFamily kVerbFamilies[] = {
    {{"catalogue"}, talvcli::register_catalogue},
    {{"hosts"}, talvcli::register_hosts},
    {{"expanders"}, talvcli::register_expanders},
    {{"enum", "led"}, talvcli::register_enum},
    {{"status", "fan", "buzzer", "display", "heartbeat"}, talvcli::register_services},
    {{"index"}, talvcli::register_index},
    {{"list"}, talvcli::register_list},
    {{"check"}, talvcli::register_check},
    {{"ids", "ac-recover-block"}, talvcli::register_ids},
    {{"disk"}, talvcli::register_disk},
    {{"power", "power-off", "firmware", "sn"}, talvcli::register_control},
    {{"topology"}, talvcli::register_topology},
    {{"metrics"}, talvcli::register_metrics},
    {{"cache", "snapshot", "record-check", "boot"}, talvcli::register_cache},
    {{"monitor", "events"}, talvcli::register_monitor},
};

bool is_help_flag(std::string_view arg) { return arg == "-h" || arg == "--help"; }

// Adds the verbs the command line needs: those of the families of the first word, or every verb.
void add_verbs(CLI::App &app, const std::vector<std::string> &words, int argc, char **argv) {
    bool all = words.empty();
    // Help asked for before the verb lists every verb.
    for (int i = 1; !all && i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--" || arg == words.front()) break;
        all = is_help_flag(arg);
    }
    bool known = false;
    if (!all) {
        for (const VerbFamily &family : kVerbFamilies) {
            for (std::string_view verb : family.verbs) {
                if (verb.empty() || verb != words.front()) continue;
                family.add(talvcli::Verb(&app));
                known = true;
                break;
            }
        }
    }
    if (known) return;
    for (const VerbFamily &family : kVerbFamilies) family.add(talvcli::Verb(&app));
    // A verb that the table does not name would start slowly: a fault of the tool, shown by every run.
    if (!all && sub_verb(app, words.front()) != nullptr) {
        std::cerr << "talvsas: verb " << words.front() << " is missing from the verb families\n";
        talvcli::set_exit(talvcli::kFailure);
    }
}

// The verbs' words from the program down: "check links".
std::string verb_path_of(const CLI::App *app) {
    std::string path;
    for (const CLI::App *at = app; at != nullptr && at->get_parent() != nullptr; at = at->get_parent())
        path = at->get_name() + (path.empty() ? "" : " ") + path;
    return path;
}

// Adds what each verb below `app` says of its columns to its --help.
void add_columns_help(CLI::App *app) {
    for (CLI::App *sub : app->get_subcommands([](CLI::App *) { return true; })) {
        const std::string help = talvcli::columns_footer(verb_path_of(sub), [sub](const std::string &word) {
            return !sub->get_subcommands([&word](CLI::App *s) { return s->get_name() == word; }).empty();
        });
        if (!help.empty()) sub->footer(help);
        add_columns_help(sub);
    }
}

// `talvsas [VERB...] --help`: the help of the verbs typed, printed as the parse would print it.
// -1 for any other command line, which the parse handles.
int help_without_parse(CLI::App &app, const std::vector<std::string> &words, int argc, char **argv) {
    if (argc < 2 || !is_help_flag(argv[argc - 1]) || static_cast<size_t>(argc) != words.size() + 2) return -1;
    std::string prefix = argv[0];
    const CLI::App *at = &app;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != argv[i + 1]) return -1;
        const CLI::App *next = sub_verb(*at, words[i]);
        if (next == nullptr) return -1;
        if (i + 1 < words.size()) prefix += " " + words[i];
        at = next;
    }
    if (at == &app) {
        app.name(prefix);
        std::cout << app.help();
    } else {
        std::cout << at->help(prefix);
    }
    return talvcli::exit_status();
}

}  // namespace

static int run_cli(int argc, char **argv) {
    using namespace talvcli;
    // The version alone needs nothing built.
    if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
        std::cout << "talvsas " TALVSAS_VERSION << std::endl;
        return kOk;
    }
    CLI::App app{"talvsas - SAS enclosure management"};
    Options &opts = options();
    // Global options stand before or after the verb (the verbs pass what they do not know up
    // to here), and take effect while parsing, before any verb's callback runs.
    app.fallthrough();
    app.set_version_flag("-V,--version", "talvsas " TALVSAS_VERSION, "Print the version and exit");
    app.add_option("--root", opts.root, "Appliance root folder (sets TALVSAS_ROOT)")->each(use_root);
    app.add_flag("-j,--json", opts.json, "Print machine-readable JSON");
    app.add_flag("-n,--no-headings", opts.noHeadings,
                 "Print table rows only: no heading line; captions, legends and verdicts go to stderr");
    app.add_option("-o,--output", opts.columns,
                   "Print only these table columns, in this order (comma-separated headings; +COL,... adds "
                   "them to the table's; the verb's --help lists them); with --json the row objects hold "
                   "only their keys")
        ->delimiter(',')
        ->type_name("COLUMNS");
    app.add_flag_function(
        "-v,--verbose",
        [&opts](std::int64_t) {
            opts.verbose = true;
            setenv("TALVSAS_LOG", "stderr", 1);
        },
        "Mirror log lines to stderr");
    app.require_subcommand(1);
    // Runs once the words are parsed, before the verb's callback: -o is checked against the
    // verb's columns before anything is printed.
    app.parse_complete_callback([&app, &opts] {
        set_verb(parsed_verbs(app));
        if (const std::string why = check_columns(verb(), opts.columns); !why.empty()) throw Refused(why);
        if (reaches_hardware(verb()) && !have_sas_hosts()) throw NoHostAdapters();
    });

    const std::vector<std::string> words = typed_words(argc, argv);
    add_verbs(app, words, argc, argv);
    add_columns_help(&app);
    if (const int status = help_without_parse(app, words, argc, argv); status >= 0) return status;

    // The build writes the completion script from the verbs just registered.
    if (argc == 2 && std::string(argv[1]) == "--bash-completion") {
        talvcompletion::write_bash(
            std::cout, {"talvsas", &app, argument_kind, verb_columns, TALV_PATH_LIST_CACHE, verb_without_arguments});
        return finish(kOk);
    }
    // Known before parsing, so that usage errors print the JSON error document as well.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--json" || std::string(argv[i]) == "-j") opts.json = true;
    }
    set_command(verb_path(app, words));
    if (const std::string unknown = unknown_verb(app, words); !unknown.empty()) {
        fail(unknown);
        return finish(kFailure);
    }
    clear_error();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // Usage errors read like every other error line, with the way to the verb's help.
        std::string where;
        const CLI::App *at = &app;
        for (const std::string &w : words) {
            const CLI::App *next = sub_verb(*at, w);
            if (next == nullptr) break;
            where += w + " ";
            at = next;
        }
        std::string what = usage_text(e.what());
        // CLI11 asks for a verb also when it met words it does not know before one: name those.
        std::string unexpected;
        const std::vector<std::string> extra = app.remaining(true);
        for (const std::string &r : extra) unexpected += (unexpected.empty() ? "" : " ") + r;
        // Words the parse did not take are the cause of the argument they leave missing.
        if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr && !unexpected.empty()) {
            what = std::string(extra.size() == 1 ? "the following argument was not expected: "
                                                 : "the following arguments were not expected: ") +
                   unexpected;
        } else if (std::string(e.what()).find("subcommand is required") != std::string::npos) {
            if (!unexpected.empty()) {
                what = std::string(extra.size() == 1 ? "the following argument was not expected: "
                                                     : "the following arguments were not expected: ") +
                       unexpected;
            } else {
                what = (where.empty() ? std::string("no verb given")
                                      : "a verb of " + where.substr(0, where.size() - 1) + " is needed") +
                       " (verbs: " + verb_list(*at) + ")";
            }
        }
        fail(what + " (see talvsas " + where + "--help)");
        return finish(kFailure);
    } catch (const BadRoot &e) {
        fail(e.what());
        return finish(kFailure);
    } catch (const Refused &e) {
        fail(e.what());
        return finish(kFailure);
    } catch (const NoHostAdapters &e) {
        // A problem of the machine, not a failure of the tool: a table verb's table is "none".
        if (opts.json) {
            print_json({{"error", e.what()}});
        } else if (verb_column_headings(verb()) != nullptr) {
            std::cout << "none\n";
        }
        std::cerr << "talvsas: " << e.what() << "\n";
        set_exit(kProblem);
        return finish(exit_status());
    }
    return finish(exit_status());
}

// An exception that no verb turns into its own error line (a failed allocation, say) still ends
// in one error line and the failure status, never in an abort.
int main(int argc, char **argv) {
    try {
        return run_cli(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "talvsas: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "talvsas: unexpected failure\n");
    }
    return talvcli::kFailure;
}
