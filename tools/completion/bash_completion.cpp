// The bash completion script of a program, from its CLI11 definitions: the data of every verb as
// associative arrays, and one function that reads them (with bash-completion's helpers).
#include "bash_completion.h"

#include <string_view>

namespace talvcompletion {

namespace {

// A single-quoted bash word holding `text` as it stands (a quote inside closes, escapes, reopens).
std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string joined(const std::vector<std::string> &words, const char *sep) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : sep) + w;
    return out;
}

bool takes_value(const CLI::Option &opt) { return opt.get_expected_min() > 0; }

// The choices of an option's validators: CLI11 shows IsMember as ":{a,b,c}" after the type name.
std::string validator_choices(const CLI::Option &opt) {
    const std::string type = opt.get_type_name();
    const size_t open = type.find(":{");
    if (open == std::string::npos) return "";
    const size_t close = type.find('}', open);
    if (close == std::string::npos) return "";
    return type.substr(open + 1, close - open);
}

struct Data {
    std::vector<std::pair<std::string, std::string>> subs, opts, values, args, columns;
};

// The key of a verb path in the script's arrays: "." for the program itself.
std::string key_of(const std::string &path) { return path.empty() ? "." : path; }

void collect(const Program &program, const CLI::App &app, const std::string &path, Data &data) {
    std::vector<std::string> subs;
    for (const CLI::App *sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;  // hidden
        subs.push_back(sub->get_name());
    }
    if (!subs.empty()) data.subs.emplace_back(key_of(path), joined(subs, " "));

    std::vector<std::string> names, positionals;
    for (const CLI::Option *opt : app.get_options()) {
        if (opt->get_group().empty()) continue;  // hidden
        if (!opt->nonpositional()) {
            std::string kind = program.kind ? program.kind(path, opt->get_name()) : "";
            if (kind.empty()) kind = default_kind(*opt);
            positionals.push_back(kind);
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
            data.values.emplace_back(key_of(path) + "|" + s, kind.empty() ? "-" : kind);
        }
    }
    if (!names.empty()) data.opts.emplace_back(key_of(path), joined(names, " "));
    if (!positionals.empty()) data.args.emplace_back(key_of(path), joined(positionals, ";"));
    if (program.columns && !path.empty()) {
        std::vector<std::string> cols = program.columns(path);
        if (!cols.empty()) data.columns.emplace_back(key_of(path), joined(cols, " "));
    }
    for (const CLI::App *sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;
        collect(program, *sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), data);
    }
}

void write_array(std::ostream &out, const std::string &name,
                 const std::vector<std::pair<std::string, std::string>> &entries) {
    out << "declare -gA " << name << "=(\n";
    for (const auto &[key, value] : entries) out << "    [" << quoted(key) << "]=" << quoted(value) << "\n";
    out << ")\n";
}

// The function every generated script carries (the same text in each: a second definition is the
// first again). $1 is the prefix of the program's arrays; words, cword, cur, prev and split are
// those of _init_completion.
constexpr std::string_view kCompleter = R"BASH(
# The enclosures of the published list under the root: "UNIQUE SLOTS HEAD" lines. Only the
# published file is read (through the program); a missing file offers none, never a walk.
__talvsas_enclosures() {
    local prog=$1 root=$2 cache=$3
    [[ -n $cache && -f ${root%/}$cache ]] || return 0
    local -a rooted=()
    [[ -n $root ]] && rooted=(--root "$root")
    "$prog" "${rooted[@]}" --json cache show 2>/dev/null | awk '
        /^      "isInternal": / { head = ($2 ~ /true/) }
        /^      "unique": / { gsub(/[",]/, "", $2); unique = $2 }
        /^      "slotCount": / { gsub(/,/, "", $2); print unique, $2, head }'
}

# Adds what one KIND offers to COMPREPLY.
__talvsas_offer() {
    local p=$1 kind=$2 prog=$3 root=$4 path=$5
    local -n cache=${p}_cache columns=${p}_columns
    local -a out=()
    local k word
    for k in $kind; do
        case $k in
            files) _filedir ;;
            topologies) _filedir json ;;
            dirs | root) _filedir -d ;;
            units | expansion-units)
                local unique slots head
                while read -r unique slots head; do
                    [[ $k == expansion-units && $head == 1 ]] || out+=("$unique")
                done < <(__talvsas_enclosures "$prog" "$root" "$cache")
                ;;
            slots)
                # The slots of the enclosure named by the argument before; after "all" (power
                # all STATE) the states.
                local unit=${__talvsas_args[${#__talvsas_args[@]} - 1]-} unique slots head n
                if [[ $unit == all ]]; then
                    out=(on off)
                    break
                fi
                while read -r unique slots head; do
                    if [[ $unique == "$unit" || ($unit == head && $head == 1) ]]; then
                        for ((n = 1; n <= slots; n++)); do out+=("$n"); done
                    fi
                done < <(__talvsas_enclosures "$prog" "$root" "$cache")
                ;;
            disks)
                for word in "${root%/}"/dev/sas*; do
                    [[ ${word##*/} =~ ^sas[0-9]+$ ]] && out+=("${word##*/}")
                done
                ;;
            expanders)
                for word in "${root%/}"/sys/class/sas_expander/expander-*; do
                    [[ -e $word ]] && out+=("${word##*/}")
                done
                ;;
            index-names)
                local -a rooted=()
                [[ -n $root ]] && rooted=(--root "$root")
                out+=($("$prog" "${rooted[@]}" --json index 2>/dev/null |
                    sed -n 's/^ *"\(primary\|secondary\)": "\([A-Za-z0-9:_.-]*\)",\{0,1\}$/\2/p'))
                ;;
            columns)
                # A comma-separated list; "+" in front appends to the default columns.
                local before="" last=$cur
                if [[ $last == *,* ]]; then
                    before=${last%,*},
                    last=${last##*,}
                elif [[ $last == +* ]]; then
                    before=+
                    last=${last#+}
                fi
                COMPREPLY+=($(compgen -P "$before" -W "${columns[$path]-}" -- "$last"))
                compopt -o nospace 2>/dev/null
                ;;
            -) ;;
            {*}) local choices=${k#\{}; choices=${choices%\}}; out+=(${choices//,/ }) ;;
            *) out+=("$k") ;;
        esac
    done
    ((${#out[@]})) && COMPREPLY+=($(compgen -W "${out[*]}" -- "$cur"))
    return 0
}

__talvsas_complete() {
    local p=$1
    local -n subs=${p}_subs opts=${p}_opts values=${p}_values args=${p}_args global=${p}_global
    local prog=${words[0]} path=. root=${TALVSAS_ROOT:-} i w name kinds
    local -a __talvsas_args=()
    # The verb path and the positional arguments before the word completed; the verb also from
    # the words after it (-o before the verb still completes the verb's columns).
    for ((i = 1; i < ${#words[@]}; i++)); do
        ((i == cword)) && continue
        w=${words[i]}
        if [[ $w == -?* ]]; then
            name=${w%%=*}
            if [[ $w != *=* ]] && [[ -n ${values["$path|$name"]-} || ($global == 1 && -n ${values[".|$name"]-}) ]]; then
                ((i++))
                [[ $name == --root ]] && ((i < cword)) && root=${words[i]}
            elif [[ $name == --root ]]; then
                root=${w#*=}
            fi
            continue
        fi
        if ((${#__talvsas_args[@]} == 0)) && [[ " ${subs[$path]-} " == *" $w "* ]]; then
            [[ $path == . ]] && path=$w || path="$path $w"
            continue
        fi
        ((i > cword)) && continue
        IFS=';' read -r -a kinds <<<"${args[$path]-}"
        [[ ${kinds[${#__talvsas_args[@]}]-} == root ]] && root=$w
        __talvsas_args+=("$w")
    done

    COMPREPLY=()
    # The value of an option: --opt=VALUE (split) or --opt VALUE.
    local kind=${values["$path|$prev"]-}
    [[ -z $kind && $global == 1 ]] && kind=${values[".|$prev"]-}
    if [[ -n $kind && ($split == true || $prev == -*) ]]; then
        __talvsas_offer "$p" "$kind" "$prog" "$root" "$path"
        __ltrim_colon_completions "$cur"
        return 0
    fi
    if [[ $cur == -* ]]; then
        local all=${opts[$path]-}
        [[ $global == 1 && $path != . ]] && all+=" ${opts[.]-}"
        COMPREPLY=($(compgen -W "$all" -- "$cur"))
        return 0
    fi
    if [[ -n ${subs[$path]-} ]] && ((${#__talvsas_args[@]} == 0)); then
        COMPREPLY=($(compgen -W "${subs[$path]}" -- "$cur"))
        return 0
    fi
    IFS=';' read -r -a kinds <<<"${args[$path]-}"
    kind=${kinds[${#__talvsas_args[@]}]-}
    [[ -n $kind ]] && __talvsas_offer "$p" "$kind" "$prog" "$root" "$path"
    __ltrim_colon_completions "$cur"
    return 0
}
)BASH";

std::string function_name(const std::string &program) {
    std::string name = "_";
    for (char c : program) name += (c == '-') ? '_' : c;
    return name;
}

}  // namespace

std::string default_kind(const CLI::Option &option) {
    const std::string name = option.nonpositional() ? option.get_name(false, true) : option.get_name();
    if (name == "UNIQUE") return "units";
    if (name == "SLOT") return "slots";
    if (name == "DEV" || name == "DEVICE") return "disks";
    if (name == "FILE") return "files";
    if (name == "TOPOLOGY") return "topologies";
    if (name == "ROOT") return "root";
    if (name == "DIR" || name == "--root") return "dirs";
    return validator_choices(option);
}

void write_bash(std::ostream &out, const Program &program) {
    const std::string fn = function_name(program.name);
    Data data;
    collect(program, *program.app, "", data);
    out << "# bash completion for " << program.name << "                       -*- shell-script -*-\n"
        << "# Written by `" << program.name << " --bash-completion` when the program is built: the verbs,\n"
        << "# options, arguments and table columns are the program's own. Do not edit.\n";
    write_array(out, fn + "_subs", data.subs);
    write_array(out, fn + "_opts", data.opts);
    write_array(out, fn + "_values", data.values);
    write_array(out, fn + "_args", data.args);
    write_array(out, fn + "_columns", data.columns);
    out << "declare -g " << fn << "_global=" << (program.app->get_fallthrough() ? 1 : 0) << "\n";
    out << "declare -g " << fn << "_cache=" << quoted(program.listCache) << "\n";
    out << kCompleter << "\n";
    out << fn << "() {\n"
        << "    local cur prev words cword split\n"
        << "    _init_completion -s -n =: || return\n"
        << "    __talvsas_complete " << fn << "\n"
        << "}\n"
        << "complete -F " << fn << " " << program.name << "\n";
}

}  // namespace talvcompletion
