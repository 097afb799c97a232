// The bash completion script of a program from what it knows of the program (bash_script.h): the
// data of every verb as associative arrays, and one function that reads them (with
// bash-completion's helpers). The parser's definitions are read in bash_completion.h.
#include "bash_script.h"

#include <ostream>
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

void write_array(std::ostream &out, const std::string &name, const Entries &entries) {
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
                # The columns of the verb an argument word chooses ("disk all"), else the verb's.
                # A comma-separated list; "+" in front appends to the default columns.
                local table=$path before="" last=$cur
                for word in "${__talvsas_words[@]}"; do
                    [[ -n ${columns["$path $word"]+set} ]] && table="$path $word"
                done
                if [[ $last == *,* ]]; then
                    before=${last%,*},
                    last=${last##*,}
                elif [[ $last == +* ]]; then
                    before=+
                    last=${last#+}
                fi
                COMPREPLY+=($(compgen -P "$before" -W "${columns[$table]-}" -- "$last"))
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
    local -a __talvsas_args=() __talvsas_words=()
    # The verb path and the positional arguments before the word completed; the verb and the
    # argument words also from the words after it (-o before the verb still completes the columns
    # of the verb, and of the one its argument chooses).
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
        __talvsas_words+=("$w")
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

void write_script(std::ostream &out, const Script &script) {
    const std::string fn = function_name(script.name);
    out << "# bash completion for " << script.name << "                       -*- shell-script -*-\n"
        << "# Written by `" << script.name << " --bash-completion` when the program is built: the verbs,\n"
        << "# options, arguments and table columns are the program's own. Do not edit.\n";
    write_array(out, fn + "_subs", script.subs);
    write_array(out, fn + "_opts", script.opts);
    write_array(out, fn + "_values", script.values);
    write_array(out, fn + "_args", script.args);
    write_array(out, fn + "_columns", script.columns);
    out << "declare -g " << fn << "_global=" << (script.global ? 1 : 0) << "\n";
    out << "declare -g " << fn << "_cache=" << quoted(script.listCache) << "\n";
    out << kCompleter << "\n";
    out << fn << "() {\n"
        << "    local cur prev words cword split\n"
        << "    _init_completion -s -n =: || return\n"
        << "    __talvsas_complete " << fn << "\n"
        << "}\n"
        << "complete -F " << fn << " " << script.name << "\n";
}

}  // namespace talvcompletion
