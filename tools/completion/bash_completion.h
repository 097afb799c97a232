// bash_completion.h - the bash completion script of a program, written from its CLI11 definitions
// (verbs, sub-verbs, options, positional arguments, their choices, and the table columns of each
// verb), so that the completion cannot drift from what the program accepts. The build runs each
// program with --bash-completion and installs what it prints.
//
// Included by the one file of each program that includes CLI11: the definitions are read here,
// inline, and the script is written by bash_script.h, so that the completion library does not
// include CLI11 (which sets up objects of its own in every file that includes it).
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "bash_script.h"

namespace talvcompletion {

// What an argument (a positional, or the value of an option) takes, as the words the script
// offers for it, separated by blanks:
//   units           the SAS addresses of the enclosures in the published list under the root
//   expansion-units the same without the head unit
//   head, all, chain  the word itself
//   slots           the slot numbers of the enclosure named before (on off after all)
//   disks           the disks (sasN) of the root
//   expanders       the expanders (expander-H:E) of the root
//   index-names     the expander names of the enclosure index record
//   columns         the table columns of the verb (of the one an argument word typed chooses,
//                   "disk all"), comma-separated, "+" to append
//   files, topologies (*.json), dirs, root (a folder that is the appliance root)
//   {a,b,c}         one of these words
// "" when nothing is offered.
using KindOf = std::function<std::string(const std::string &verb, const std::string &name)>;

struct Program {
    std::string name;               // "talvsas": the command completed
    const CLI::App *app = nullptr;  // every verb registered
    KindOf kind;                    // the kinds a program names; "" leaves the default
    std::function<std::vector<std::string>(const std::string &verb)> columns;  // -o columns of a verb
    std::string listCache;  // the published list, under the root ("" for none)
    // Of a verb path whose arguments choose the verb ("disk all" beside "disk DEV", "index show"):
    // the verb it is with no argument typed; "" for a path whose arguments choose none. A word its
    // arguments take ("all", the choices of an ACTION) then names the verb "PATH WORD".
    std::function<std::string(const std::string &path)> verbWithoutArguments = {};
};

namespace detail {

inline std::string joined(const std::vector<std::string> &words, const char *sep) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : sep) + w;
    return out;
}

inline bool takes_value(const CLI::Option &opt) { return opt.get_expected_min() > 0; }

// The choices of an option's validators: CLI11 shows IsMember as ":{a,b,c}" after the type name.
inline std::string validator_choices(const CLI::Option &opt) {
    const std::string type = opt.get_type_name();
    const size_t open = type.find(":{");
    if (open == std::string::npos) return "";
    const size_t close = type.find('}', open);
    if (close == std::string::npos) return "";
    return type.substr(open + 1, close - open);
}

// The key of a verb path in the script's arrays: "." for the program itself.
inline std::string key_of(const std::string &path) { return path.empty() ? "." : path; }

// The words themselves among what an argument takes ("all" of "disks all", the choices of
// "{show,remove}"), not the kinds that stand for words found when completing.
inline void add_literal_words(const std::string &kind, std::vector<std::string> &words) {
    static const char *const kKinds[] = {
        "units",   "expansion-units", "slots",      "disks", "expanders", "index-names",
        "columns", "files",           "topologies", "dirs",  "root",      "-"};
    std::string word;
    auto add = [&words](const std::string &w) {
        if (!w.empty() && std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    };
    for (size_t at = 0; at <= kind.size(); ++at) {
        if (at < kind.size() && kind[at] != ' ') {
            word += kind[at];
            continue;
        }
        if (word.size() > 2 && word.front() == '{' && word.back() == '}') {
            std::string choice;
            for (char c : word.substr(1, word.size() - 2) + ",") {
                if (c != ',') {
                    choice += c;
                    continue;
                }
                add(choice);
                choice.clear();
            }
        } else if (std::find(std::begin(kKinds), std::end(kKinds), word) == std::end(kKinds)) {
            add(word);
        }
        word.clear();
    }
}

}  // namespace detail

// The kind of an argument by its name alone: UNIQUE units, SLOT slots, DEV/DEVICE disks, FILE
// files, TOPOLOGY topologies, ROOT root, DIR and --root dirs; else the choices its validator lists.
inline std::string default_kind(const CLI::Option &option) {
    const std::string name = option.nonpositional() ? option.get_name(false, true) : option.get_name();
    if (name == "UNIQUE") return "units";
    if (name == "SLOT") return "slots";
    if (name == "DEV" || name == "DEVICE") return "disks";
    if (name == "FILE") return "files";
    if (name == "TOPOLOGY") return "topologies";
    if (name == "ROOT") return "root";
    if (name == "DIR" || name == "--root") return "dirs";
    return detail::validator_choices(option);
}

namespace detail {

inline void collect(const Program &program, const CLI::App &app, const std::string &path, Script &script) {
    std::vector<std::string> subs;
    for (const CLI::App *sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;  // hidden
        subs.push_back(sub->get_name());
    }
    if (!subs.empty()) script.subs.emplace_back(key_of(path), joined(subs, " "));

    std::vector<std::string> names, positionals, literals;
    for (const CLI::Option *opt : app.get_options()) {
        if (opt->get_group().empty()) continue;  // hidden
        if (!opt->nonpositional()) {
            std::string kind = program.kind ? program.kind(path, opt->get_name()) : "";
            if (kind.empty()) kind = default_kind(*opt);
            positionals.push_back(kind);
            add_literal_words(kind, literals);
            continue;
        }
        std::vector<std::string> spelled;
        for (const std::string &s : opt->get_snames()) spelled.push_back("-" + s);
        for (const std::string &l : opt->get_lnames()) spelled.push_back("--" + l);
        for (const std::string &s : spelled) {
            names.push_back(s);
            if (!takes_value(*opt)) continue;
            std::string kind;
            for (const std::string &n : spelled) {
                if (kind.empty() && program.kind) kind = program.kind(path, n);
            }
            if (kind.empty()) kind = default_kind(*opt);
            // A value without words to offer is still a value: the word after it is no verb.
            script.values.emplace_back(key_of(path) + "|" + s, kind.empty() ? "-" : kind);
        }
    }
    if (!names.empty()) script.opts.emplace_back(key_of(path), joined(names, " "));
    if (!positionals.empty()) script.args.emplace_back(key_of(path), joined(positionals, ";"));
    if (program.columns && !path.empty()) {
        const std::string plain = program.verbWithoutArguments ? program.verbWithoutArguments(path) : "";
        std::vector<std::string> cols = program.columns(plain.empty() ? path : plain);
        if (!cols.empty()) script.columns.emplace_back(key_of(path), joined(cols, " "));
        // The verbs its argument words choose, those without columns as well (nothing offered).
        if (!plain.empty()) {
            for (const std::string &word : literals)
                script.columns.emplace_back(path + " " + word, joined(program.columns(path + " " + word), " "));
        }
    }
    for (const CLI::App *sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;
        collect(program, *sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), script);
    }
}

}  // namespace detail

// Writes the script: a `complete -F` function for program.name.
inline void write_bash(std::ostream &out, const Program &program) {
    Script script;
    script.name = program.name;
    detail::collect(program, *program.app, "", script);
    script.global = program.app->get_fallthrough();
    script.listCache = program.listCache;
    write_script(out, script);
}

}  // namespace talvcompletion
