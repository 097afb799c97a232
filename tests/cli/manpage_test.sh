#!/usr/bin/env bash
# The man pages say what the programs' help says: the same verbs, and every option and choice of
# a verb's help is named in its page; the pages are lint-clean and render without warnings.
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

# check_program PROGRAM PAGE: verbs, global options, and each verb's sub-verbs, options and choices.
check_program() {
  local prog=$1 page=$2 name; name=$(basename "$2")
  local help; help=$("$bin/$prog" --help)
  same "$prog verbs (help, then $name)" "$(help_entries Subcommands: <<<"$help")" "$(section_entries "$page" VERBS)"
  same "$prog options (help, then $name)" "$(help_entries Options: <<<"$help" | option_names)" \
    "$(page_option_names "$page")"
  local verb vhelp sub opt choice
  for verb in $(help_entries Subcommands: <<<"$help"); do
    vhelp=$("$bin/$prog" "$verb" --help)
    for sub in $(help_entries Subcommands: <<<"$vhelp"); do
      named_in_page "$page" "$sub" || fail "$name: '$verb $sub' not described"
    done
    for opt in $(help_entries Options: <<<"$vhelp" | option_names | grep -vxE -- '-h|--help'); do
      named_in_page "$page" "$opt" || fail "$name: option $opt of '$verb' not described"
    done
    for choice in $(grep -o ':{[^}]*}' <<<"$vhelp" | tr -d ':{}' | tr ',' ' '); do
      named_in_page "$page" "$choice" || fail "$name: '$verb $choice' not described"
    done
  done
}
# Options of a help section and of a page's OPTIONS section: every name, short and long.
option_names() { tr ',' '\n' | grep -E '^-' | sort -u; }
page_option_names() {
  awk '/^\.SH / { on = ($2 == "OPTIONS"); next } on && prev == ".TP" { print } { prev = $0 }' "$1" |
    sed 's/\\-/-/g' | grep -oE '(^| )--?[a-zA-Z][a-z-]*' | tr -d ' ' | sort -u
}

check_program talvsas "$man/talvsas.1"
check_program talvsas-sim "$man/talvsas-sim.1"

# mandoc's lint: a date, the sections in order, no overlong or broken lines. The test installs it
# when it is missing (make deps does too), and fails without it.
if ! command -v mandoc >/dev/null && command -v apt-get >/dev/null; then
  sudo=; [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mandoc >/dev/null 2>&1 || true
fi
if command -v mandoc >/dev/null; then
  for p in "$man"/*.1; do
    lint=$(mandoc -Tlint -W style "$p" 2>&1) || true
    [ -z "$lint" ] || fail "$(basename "$p") is not lint-clean (mandoc -Tlint): $lint"
  done
else
  fail "mandoc is not installed (apt-get install mandoc)"
fi
if command -v groff >/dev/null; then
  for p in "$man"/*.1; do
    warnings=$(groff -man -ww -z "$p" 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$p") renders with warnings: $warnings"
  done
fi
[ "$status" -eq 0 ] && echo "man pages agree with the help"
exit "$status"
