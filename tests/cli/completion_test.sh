#!/usr/bin/env bash
# The bash completions of talvsas and talvsas-sim: verbs, sub-verbs, choices, options, enclosure
# addresses of the appliance --root names, and topology files.
#   completion_test.sh BIN-DIR SOURCE-DIR
set -euo pipefail
bin=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/talvsas-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
export PATH=$bin:$PATH
unset TALVSAS_ROOT TALVSAS_LOG
# shellcheck source=/dev/null
source "$source/packaging/bash-completion/talvsas-sim"

appliance=$work/appliance
talvsas-sim build "$source/examples/u15-dual-link.json" "$appliance" >/dev/null
uniques=$(talvsas --root "$appliance" --json list | sed -n 's/^      "unique": "\(.*\)",*$/\1/p' | sort | tr '\n' ' ')
[ "$(wc -w <<<"$uniques")" -eq 4 ] || { echo "FAIL: the appliance lists: $uniques" >&2; exit 1; }
verbs=$(talvsas --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [^ ]/ { print $1 }' | sort | tr '\n' ' ')

status=0
# complete LINE: what bash offers at the end of LINE (a trailing blank starts a new word).
complete_line() {
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  case ${COMP_WORDS[0]} in
    talvsas | talvsas-sim) _talvsas ;;
  esac
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' '
}
expect() {
  local line=$1 want=$2 got
  got=$(complete_line "$line")
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' offers '$got', expected '$want'" >&2
    status=1
  fi
}

expect "talvsas " "$verbs"
expect "talvsas ch" "check "
expect "talvsas check " "firmware hba-firmware hosts links "
expect "talvsas catalogue " "expanders hosts models "
expect "talvsas --root $appliance status " "$uniques"
expect "talvsas status --root $appliance " "$uniques"
expect "talvsas --root $appliance status 0x500e0ec00002" "0x500e0ec000020000 "
expect "talvsas --root $appliance led 0x500e0ec000020000 3 " "fault off on "
expect "talvsas --root $appliance fan 0x500e0ec000020000 " "speed stop "
expect "talvsas --root $appliance disk al" "all "
expect "talvsas --root $appliance disk sas2" "sas2 sas20 sas21 sas22 sas23 sas24 sas25 sas26 sas27 sas28 sas29 "
expect "talvsas led --f" "--force "
expect "talvsas --j" "--json "
expect "talvsas --root $work/app" "$appliance "
expect "talvsas-sim " "build check pull reboot "
expect "talvsas-sim -" "--help --version -V -h "
expect "talvsas-sim build --" "--clean --force --help --kernel "
expect "talvsas-sim build $source/examples/u15-" "$source/examples/u15-dual-link.json "
expect "talvsas-sim check $source/examples/u15-dual-link.json " ""
expect "talvsas-sim reboot $work/app" "$appliance "
[ "$status" -eq 0 ] && echo "completions offer what the programs accept"
exit "$status"
