#!/usr/bin/env bash
# The man pages say what the programs' help says: the same verbs, and every option and choice of
# a verb's help is named in its page; the pages render without warnings.
#   manpage_test.sh BIN-DIR SOURCE-DIR
set -euo pipefail
bin=$1 source=$2
man=$source/packaging/man
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# Entries of a man page section: the first word after ".B" on the line following each ".TP".
section_entries() {
  awk -v want="$2" '/^\.SH / { on = ($2 == want); next }
    on && prev == ".TP" && /^\.B[IR]? / { w = $2; gsub(/\\/, "", w); sub(/,$/, "", w); if (w !~ /^-/) print w }
    { prev = $0 }' "$1" | sort -u
}
# Words of a help section ("Subcommands:", "Options:"): the first word of each entry line.
help_entries() {
  awk -v want="$1" '/^[A-Z][a-z]+:$/ { on = ($0 == want); next }
    on && /^  [^ ]/ { print $1 }' | sort -u
}
same() {
  local what=$1 a=$2 b=$3
  if [ "$a" != "$b" ]; then
    fail "$what differ"; diff <(echo "$a") <(echo "$b") | sed 's/^/    /' >&2
  fi
}
named_in_page() {  # the word appears bold or as an option in the page
  local page=$1 word=$2 escaped=${2//-/\\\\-}
  grep -qE "(^\.BR? |\\\\fB|^\.B[IR]? .*)${escaped}\b" "$page"
}

page=$man/talvsas.1
help=$("$bin/talvsas" --help)
same "talvsas verbs (help, then man page)" "$(help_entries Subcommands: <<<"$help")" "$(section_entries "$page" VERBS)"
# Global options: every option name of the help (short and long) has its entry.
option_names() { tr ',' '\n' | grep -E '^-' | sort -u; }
page_option_names() {
  awk '/^\.SH / { on = ($2 == "OPTIONS"); next } on && prev == ".TP" { print } { prev = $0 }' "$1" |
    sed 's/\\-/-/g' | grep -oE '(^| )--?[a-z][a-z-]*' | tr -d ' ' | sort -u
}
same "talvsas global options (help, then man page)" "$(help_entries Options: <<<"$help" | option_names)" \
  "$(page_option_names "$page")"
for verb in $(help_entries Subcommands: <<<"$help"); do
  vhelp=$("$bin/talvsas" "$verb" --help)
  for sub in $(help_entries Subcommands: <<<"$vhelp"); do
    named_in_page "$page" "$sub" || fail "talvsas.1: '$verb $sub' not described"
  done
  for opt in $(help_entries Options: <<<"$vhelp" | tr ',' '\n' | grep '^--' | grep -vx -- --help); do
    named_in_page "$page" "$opt" || fail "talvsas.1: option $opt of '$verb' not described"
  done
  for choice in $(grep -o ':{[^}]*}' <<<"$vhelp" | tr -d ':{}' | tr ',' ' '); do
    named_in_page "$page" "$choice" || fail "talvsas.1: '$verb $choice' not described"
  done
done

page=$man/talvsas-sim.1
usage=$("$bin/talvsas-sim" --help)
sim_verbs=$( (sed -n 's/^\(usage:\)\{0,1\} *talvsas-sim \([a-z]*\).*/\2/p' <<<"$usage"; echo help) | sort -u)
same "talvsas-sim verbs (usage, then man page)" "$sim_verbs" "$(section_entries "$page" VERBS)"
for opt in $(grep -o -- '--[a-z-]*' <<<"$usage" | sort -u); do
  named_in_page "$page" "$opt" || fail "talvsas-sim.1: option $opt not described"
done

if command -v groff >/dev/null; then
  for p in "$man"/*.1; do
    warnings=$(groff -man -ww -z "$p" 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$p") renders with warnings: $warnings"
  done
fi
[ "$status" -eq 0 ] && echo "man pages agree with the help"
exit "$status"
