#!/usr/bin/env bash
# What it costs the talvsas tool to start: `talvsas --version` and `talvsas --help` beside
# `lsscsi --version`, as whole processes.
#   bench/startup.sh [BIN-DIR] [RUNS]      (BIN-DIR defaults to build/bin, RUNS to 200)
# For each command: the median and the lowest wall time of RUNS interleaved runs, and its ratio to
# lsscsi's median; then, for talvsas --version, the shared objects loaded, the relocations
# processed (LD_DEBUG=statistics), the static initialisers of the program (nm), and, where perf and
# ltrace are installed, `perf stat -r 50` task clock and the library calls (`ltrace -c`).
set -euo pipefail
bin=${1:-build/bin}
runs=${2:-200}
talvsas=$bin/talvsas
[ -x "$talvsas" ] || { echo "no $talvsas (build first)" >&2; exit 2; }
lsscsi=$(command -v lsscsi || true)
[ -n "$lsscsi" ] || { echo "lsscsi is missing (make test installs it)" >&2; exit 2; }

# now_ns: a monotonic clock in nanoseconds.
now_ns() { date +%s%N; }

# The commands measured, one per line.
commands=("$lsscsi --version" "$talvsas --version" "$talvsas --help" "$talvsas list --help")
declare -A times
for ((r = 0; r < runs; ++r)); do
  for c in "${commands[@]}"; do
    t0=$(now_ns)
    $c >/dev/null 2>&1 || true
    t1=$(now_ns)
    times[$c]+="$(((t1 - t0) / 1000)) "
  done
done

# median LIST / lowest LIST: microseconds.
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
lowest() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | head -1; }

base=$(median "${times[${commands[0]}]}")
printf '%-40s %10s %10s %8s\n' "command ($runs runs each)" "median us" "lowest us" "ratio"
for c in "${commands[@]}"; do
  m=$(median "${times[$c]}")
  printf '%-40s %10d %10d %8.2f\n' "${c##*/}" "$m" "$(lowest "${times[$c]}")" "$(awk -v a="$m" -v b="$base" 'BEGIN { print a / b }')"
done

echo
for c in "$lsscsi --version" "$talvsas --version"; do
  stats=$(LD_DEBUG=statistics $c 2>&1 >/dev/null || true)
  objects=$(LD_DEBUG=files $c 2>&1 >/dev/null | grep -c 'generating link map' || true)
  relocs=$(awk '/final number of relocations:/ { print $NF }' <<<"$stats")
  relative=$(awk '/number of relative relocations:/ { print $NF }' <<<"$stats")
  printf '%-40s %3d shared objects loaded, %5d symbol and %5d relative relocations\n' "${c##*/}" "$objects" \
    "$relocs" "$relative"
done
printf '%-40s %3d static initialisers (nm: _GLOBAL__sub_I)\n' "talvsas" \
  "$(nm -C "$talvsas" | grep '_GLOBAL__sub_I' | grep -vc '\.cold' || true)"

if command -v perf >/dev/null && perf stat -r 1 true >/dev/null 2>&1; then
  for c in "$lsscsi --version" "$talvsas --version" "$talvsas --help"; do
    clock=$(perf stat -r 50 -x, -e task-clock $c 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }')
    printf '%-40s %8.3f ms task clock (perf stat -r 50)\n' "${c##*/}" "$clock"
  done
fi
if command -v ltrace >/dev/null; then
  summary=$(mktemp)
  for c in "$lsscsi --version" "$talvsas --version" "$talvsas --help" "$talvsas list --help"; do
    ltrace -c -o "$summary" $c >/dev/null 2>&1 || true
    printf '%-40s %8s library calls (ltrace -c)\n' "${c##*/}" "$(awk '$NF == "total" { print $(NF-1) }' "$summary")"
  done
  rm -f "$summary"
fi
