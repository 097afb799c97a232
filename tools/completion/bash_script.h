// bash_script.h - the bash completion script of a program from what the script knows of it: the
// sub-verbs, options, option values, positional arguments and table columns of each verb path.
// bash_completion.h fills it from the parser's definitions.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace talvcompletion {

// (key, value) entries of one of the script's associative arrays; the key of a verb path is its
// words ("check links"), "." for the program itself.
using Entries = std::vector<std::pair<std::string, std::string>>;

struct Script {
    std::string name;       // "talvsas": the command completed
    Entries subs;           // path -> its sub-verbs, blank-separated
    Entries opts;           // path -> its options as spelled, blank-separated
    Entries values;         // "path|-o" -> what the option's value takes ("-" for nothing to offer)
    Entries args;           // path -> what its positional arguments take, ";"-separated
    Entries columns;        // path -> its -o columns, blank-separated; "path WORD" -> those of the
                            // verb an argument word chooses ("disk all"), "" for none
    bool global = false;    // the program's options stand after the verb as well
    std::string listCache;  // the published list, under the root ("" for none)
};

// Writes the script: a `complete -F` function for script.name.
void write_script(std::ostream &out, const Script &script);

}  // namespace talvcompletion
