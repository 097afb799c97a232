#!/usr/bin/env bash
# The bash completions of talvsas and talvsas-sim as the build writes them, driven through
# bash-completion's own loader with the words split as bash splits them (at "=" and ":" too):
# verbs, sub-verbs, choices, options, table columns, enclosure addresses and slots of the
# published list, disks, expanders, index names, files and folders.
#   completion_test.sh BIN-DIR SOURCE-DIR COMPLETION-DIR
set -o pipefail
bin=$1 source=$2 completions=$3
loader=/usr/share/bash-completion/bash_completion
if [ ! -r "$loader" ]; then
  echo "SKIP: bash-completion is not installed ($loader; make deps installs it)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/talvsas-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
export PATH=$bin:$PATH
unset TALVSAS_ROOT TALVSAS_LOG
# shellcheck source=/dev/null
source "$loader"
# shellcheck source=/dev/null
source "$completions/talvsas"
# shellcheck source=/dev/null
source "$completions/talvsas-sim"

die() { echo "FAIL: $*" >&2; exit 1; }
appliance=$work/appliance multipath=$work/multipath fresh=$work/fresh
talvsas-sim build "$source/examples/u15-dual-link.json" "$appliance" >/dev/null || die "cannot build u15"
talvsas-sim build "$source/examples/u08-multipath.json" "$multipath" >/dev/null || die "cannot build u08"
talvsas-sim build "$source/examples/u15-dual-link.json" "$fresh" >/dev/null || die "cannot build the fresh one"
talvsas --root "$appliance" cache update >/dev/null || die "cannot publish the list of u15"
talvsas --root "$multipath" boot >/dev/null 2>&1 || die "cannot boot u08"
touch "$work/image.bin" "$work/textfile.prom"

# What the programs say, read independently of the completion: the verbs from the help, the
# units from the published list.
verbs=$(talvsas --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [^ ]/ { print $1 }' | sort | tr '\n' ' ')
sim_verbs=$(talvsas-sim --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [^ ]/ { print $1 }' | sort | tr '\n' ' ')
uniques=$(talvsas --root "$appliance" --no-headings -o unique cache show 2>/dev/null | sort | tr "\n" " ")
head_unique=$(talvsas --root "$appliance" --json cache show |
  awk '/"isInternal": true/ { h = 1 } h && /"unique"/ { gsub(/[",]/, "", $2); print $2; exit }')
[ "$(wc -w <<<"$uniques")" -eq 4 ] || die "the appliance lists: $uniques"
[ -n "$head_unique" ] || die "the appliance has no head unit"
expansion=$(tr ' ' '\n' <<<"$uniques" | grep -vx "$head_unique" | sed '/^$/d' | tr '\n' ' ')
unit=${expansion%% *}
slots24=$(printf '%s\n' $(seq 1 24) all | sort | tr '\n' ' ')
# Every column -o takes: those of the table and those shown only when named (the help lists both).
# A verb of several tables lists the columns of each ("Columns of the fans table:").
columns_of() {
  talvsas "$@" --help | awk '/^Columns( of the [a-z]+ table)?:$/ { on = 1; next } on && /^  [a-z]/ { print $1; next }
    on { exit }' | sort -u | tr '\n' ' '
}
# The columns the help of VERB lists under "talvsas CHOSEN:", of the verb an argument chooses
# ("talvsas disk all:" in the help of disk): columns_chosen CHOSEN VERB...
columns_chosen() {
  local chosen=$1
  shift
  talvsas "$@" --help | awk -v s="talvsas $chosen:" '$0 == s { in_it = 1; next }
    in_it && /^Columns( of the [a-z]+ table)?:$/ { on = 1; next } on && /^  [a-z]/ { print $1; next }
    on { exit }' | sort -u | tr '\n' ' '
}
# The verbs below VERB..., each as its words, from the help of each.
every_verb() {
  local v
  for v in $(talvsas "$@" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [^ ]/ { print $1; next } on { exit }'); do
    echo "$* $v" | sed 's/^ //'
    every_verb "$@" "$v"
  done
}
columns_of_list=$(columns_of list)
[ "$(wc -w <<<"$columns_of_list")" -ge 5 ] || die "list has the columns: $columns_of_list"
columns_of_status=$(columns_of status)
columns_of_disk=$(columns_of disk)
columns_of_firmware_check=$(columns_of check firmware)
[ "$(wc -w <<<"$columns_of_status")" -ge 7 ] || die "status has the columns: $columns_of_status"

# The words of LINE as bash hands them to a completion: blanks separate words, and each of the
# COMP_WORDBREAKS characters "=" and ":" is a word of its own.
split_line() {
  local line=$1 word="" c i
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    case $c in
      " ") [ -n "$word" ] && COMP_WORDS+=("$word"); word="" ;;
      "=" | ":") [ -n "$word" ] && COMP_WORDS+=("$word"); COMP_WORDS+=("$c"); word="" ;;
      *) word+=$c ;;
    esac
  done
  if [ -n "$word" ] || [[ $line == *" " ]]; then COMP_WORDS+=("$word"); fi
}

# What bash offers at the end of LINE (or where "@" stands in it), sorted, one blank after each.
complete_line() {
  local line=${1%%@*} after="" fn
  [[ $1 == *@* ]] && after=${1#*@}
  split_line "$after"
  local -a rest=("${COMP_WORDS[@]}")
  split_line "$line"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line$after COMP_POINT=${#line}
  COMP_WORDS+=("${rest[@]}")
  COMPREPLY=()
  fn=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  [ -n "$fn" ] || { echo "no completion for ${COMP_WORDS[0]}"; return; }
  "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' '
}

status=0 count=0
# Whether the completion at the end of LINE offers WANT.
offers() {
  local what=$1 line=$2 want=$3 got
  got=$(complete_line "$line")
  count=$((count + 1))
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: '$line' offers '$got', expected '$want'" >&2
    status=1
  fi
}
# Table: description | line | what is offered.
while IFS='|' read -r what line want; do
  [ -z "$what" ] && continue
  line=$(eval "printf '%s' \"$line\"") want=$(eval "printf '%s' \"$want\"")
  offers "$what" "$line" "$want"
done <<'CASES'
the verbs|talvsas |$verbs
a verb by its start|talvsas ch|check 
the sub-verbs|talvsas check |firmware hba-firmware hosts links 
a positional's choices|talvsas catalogue |expanders hosts models 
the choices after a unit|talvsas --root $appliance fan $unit |speed stop 
the options of a verb and the global ones|talvsas led --f|--force 
a global option|talvsas --j|--json 
--root DIR|talvsas --root $work/app|$appliance 
--root=DIR|talvsas --root=$work/app|$appliance 
--root=DIR after the verb|talvsas list --root=$work/app|$appliance 
the units of the published list|talvsas --root $appliance status |$uniques
the units, --root=DIR after the verb|talvsas status --root=$appliance |$uniques
a unit by its start|talvsas --root $appliance status $head_unique|$head_unique 
led: the units and head|talvsas --root $appliance led |$(printf '%s\n' $uniques head | sort | tr '\n' ' ')
led head: its slots|talvsas --root $appliance led head |$slots24
led UNIQUE: its slots|talvsas --root $appliance led $unit 2|2 20 21 22 23 24 
led: the states|talvsas --root $appliance led $unit 3 |fault off on 
power: the units and all|talvsas --root $appliance power |$(printf '%s\n' $uniques all | sort | tr '\n' ' ')
power all: the states|talvsas --root $appliance power all |off on 
power UNIQUE SLOT: the states|talvsas --root $appliance power $unit 3 |off on 
power-off: the expansion units and chain|talvsas --root $appliance power-off |$(printf '%s\n' $expansion chain | sort | tr '\n' ' ')
sn: never the head|talvsas --root $appliance sn |$expansion
no published list: no units, no walk|talvsas --root $fresh status |
-o: the verb's columns|talvsas list -o |$columns_of_list
-o: a comma list|talvsas list -o unique,mo|unique,model unique,model-id 
-o: +COL|talvsas list -o +di|+disks 
-o before the verb|talvsas -o uni@ list|unique 
-o: the columns of status's tables|talvsas --root $appliance status $unit -o |$columns_of_status
-o: a column of status's fan table|talvsas status $unit -o fan,status-|fan,status-raw 
-o: heartbeat's columns|talvsas heartbeat $unit -o |item value 
-o: disk DEV's columns|talvsas disk sas2 -o |$columns_of_disk
-o: check firmware's columns|talvsas check firmware -o +|$(printf '+%s ' $columns_of_firmware_check)
-o: disk all's columns|talvsas disk all -o |$(columns_chosen 'disk all' disk)
-o: a column of disk all|talvsas disk all -o sl|slot 
-o before disk all|talvsas -o sl@ disk all|slot 
-o: index show's columns|talvsas index show -o |$(columns_chosen 'index show' index)
-o: index without an action is index show|talvsas index -o +|$(printf '+%s ' $(columns_chosen 'index show' index))
-o: ids show's columns|talvsas ids show -o |$(columns_chosen 'ids show' ids)
-o: ids without an action is ids show|talvsas ids -o |$(columns_chosen 'ids show' ids)
-o: no columns for index remove|talvsas index remove -o |
-o: no columns for ids update|talvsas ids update -o |
-o: no columns for ids clear|talvsas -o en@ ids clear|
-o before ids|talvsas -o en@ ids|enclosure-id 
-o: no columns for heartbeat send|talvsas heartbeat $unit send -o |
-o: no columns for a verb without a table|talvsas led -o |
--output=COLS|talvsas list --output=mo|model model-id 
disks|talvsas --root $appliance disk sas2|sas2 sas20 sas21 sas22 sas23 sas24 sas25 sas26 sas27 sas28 sas29 
disk all|talvsas --root $appliance disk al|all 
firmware: the image file|talvsas --root $appliance firmware $unit $work/im|$work/image.bin 
firmware --expander|talvsas --root $multipath firmware --expander expander-1|expander-1:0 expander-1:1 
firmware --expander after the colon|talvsas --root $multipath firmware --expander expander-2:|0 1 
index: the actions|talvsas index |remove show 
index remove: the recorded names|talvsas --root $multipath index remove |expander-1:0 expander-1:1 expander-2:0 expander-2:1 
metrics --textfile|talvsas metrics --textfile $work/text|$work/textfile.prom 
the simulator's verbs|talvsas-sim |$sim_verbs
the simulator's options|talvsas-sim -|--help --version -V -h 
a verb's options|talvsas-sim build --|--clean --force --help --kernel 
--kernel's choices|talvsas-sim build --kernel |current legacy 
a topology file|talvsas-sim build $source/examples/u15-|$source/examples/u15-dual-link.json 
a root folder|talvsas-sim reboot $work/app|$appliance 
pull ROOT: its disks|talvsas-sim pull $appliance sas1|sas1 sas10 sas11 sas12 sas13 sas14 sas15 sas16 sas17 sas18 sas19 
pull: the disks of the ROOT typed|talvsas-sim pull $multipath sas2|sas2 sas25 sas26 sas27 sas28 
nothing after a topology check|talvsas-sim check $source/examples/u15-dual-link.json |
CASES

# Every verb: -o offers the columns its help lists, and those of each verb an argument of it
# chooses ("talvsas disk all:") after that argument; nothing for a verb whose help lists none.
verbs_with_columns=0
while read -r verb; do
  want=$(columns_of $verb)
  [ -n "$want" ] && verbs_with_columns=$((verbs_with_columns + 1))
  offers "-o of $verb" "talvsas $verb -o " "$want"
  for chosen in $(talvsas $verb --help | sed -n "s/^talvsas \($verb .*\):$/\1/p" | tr ' ' '~'); do
    chosen=${chosen//\~/ }
    offers "-o of $chosen" "talvsas $chosen -o " "$(columns_chosen "$chosen" $verb)"
  done
done < <(every_verb)
[ "$verbs_with_columns" -ge 10 ] || die "only $verbs_with_columns verbs list columns in their help"

# No completion walked the hardware: the appliance that had no published list still has none.
[ -e "$fresh/run/talvsas/.encList" ] && { echo "FAIL: a completion published the list of $fresh" >&2; status=1; }
[ "$status" -eq 0 ] && echo "$count completions offer what the programs accept"
exit "$status"
