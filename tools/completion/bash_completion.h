// bash_completion.h - the bash completion script of a program, written from its CLI11 definitions
// (verbs, sub-verbs, options, positional arguments, their choices, and the table columns of each
// verb), so that the completion cannot drift from what the program accepts. The build runs each
// program with --bash-completion and installs what it prints.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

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
//   columns         the table columns of the verb, comma-separated, "+" to append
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
};

// The kind of an argument by its name alone: UNIQUE units, SLOT slots, DEV/DEVICE disks, FILE
// files, TOPOLOGY topologies, ROOT root, DIR and --root dirs; else the choices its validator lists.
std::string default_kind(const CLI::Option &option);

// Writes the script: a `complete -F` function for program.name.
void write_bash(std::ostream &out, const Program &program);

}  // namespace talvcompletion
