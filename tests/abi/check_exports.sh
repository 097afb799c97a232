#!/usr/bin/env bash
# The header's functions and objects, the version script and the library's exported dynamic
# symbols must be the same set.
set -euo pipefail
header=$1 map=$2 lib=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Declarations marked TALVSAS_API: the name before "(" (functions) or before ";" (objects).
perl -0777 -ne 's{/\*.*?\*/}{}gs; s{^\s*#.*$}{}mg; while (/TALVSAS_API\b([^;]*);/g) { my $d = $1;
  if ($d =~ /([A-Za-z_]\w*)\s*\(/) { print "$1\n" } elsif ($d =~ /([A-Za-z_]\w*)\s*$/) { print "$1\n" } }' \
  "$header" | grep -v '^TALVSAS_API$' | sort -u >"$tmp/header"
perl -0777 -ne 's{/\*.*?\*/}{}gs; if (/global:(.*?)local:/s) { my $g = $1; print "$_\n" for ($g =~ /([A-Za-z_]\w*)\s*;/g) }' \
  "$map" | sort -u >"$tmp/map"
nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ { sub(/@.*/, "", $3); print $3 }' | sort -u >"$tmp/lib"

status=0
report() {
  local what=$1 a=$2 b=$3
  local only
  only=$(comm -23 "$tmp/$a" "$tmp/$b")
  if [ -n "$only" ]; then
    echo "$what:"; echo "$only" | sed 's/^/  /'; status=1
  fi
}
report "in the header, not in the version script" header map
report "in the version script, not in the header" map header
report "declared, not exported by the library" header lib
report "exported by the library, not declared" lib header
[ "$status" -eq 0 ] && echo "$(wc -l <"$tmp/header") exported names agree"
exit "$status"
