#!/usr/bin/env bash
# What it costs the talvsas tool to start: `talvsas --version` and `talvsas --help` beside
# `lsscsi --version`, as whole processes.
#   bench/startup.sh [BIN-DIR] [RUNS]      (BIN-DIR defaults to build/bin, RUNS to 200)
# For each command: the median and the lowest wall time of RUNS interleaved runs, and its ratio to
# lsscsi's median; then, for talvsas --version, the shared objects loaded, the relocations
# processed (LD_DEBUG=statistics), the static initialisers of both programs (nm) and the
# .init_array entries of the libraries beside them, and, where perf, valgrind and ltrace are
# installed, `perf stat -r 50` task clock (and instructions where the machine counts them), the
# instructions valgrind counts in one run, and the library calls (`ltrace -c`).
#
# What remains of the start, and why:
# - one static initialiser per program, that of main.cpp: CLI11 defines its validators
#   (CLI::ExistingFile, CLI::Number, ...) as objects at namespace scope in its headers, built in
#   every file that includes them, and <iostream> puts a std::ios_base::Init in every file that
#   includes it (g++ 12's libstdc++); main.cpp is the one file of each program that includes
#   either. The first std::ios_base::Init builds the standard streams and the locale: most of the
#   initialiser's cost, and needed as soon as a stream prints. The libraries have none (their
#   .init_array holds the compiler's own frame_dummy entry);
# - the dynamic loader: libstdc++ binds some 1,700 of its own symbols when it is loaded, most of
#   the relocations counted here and about nine tenths of the instructions of `--version`. The
#   library needs libstdc++ too, so linking it into the program statically loads it all the same
#   (-static-libstdc++ -static-libgcc measured: 1,848 relocations instead of 1,949, 2.03 million
#   instructions instead of 2.33, the same task clock) and would carry a second copy; the library
#   stays a shared library.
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
# initialisers PROGRAM: its static initialisers, each once (their .cold parts and the sanitizers'
# module constructors, _GLOBAL__sub_I_00099_..., left aside).
initialisers() { nm "$1" | grep '_GLOBAL__sub_I_' | grep -v '\.cold' | grep -vc '_GLOBAL__sub_I_000' || true; }
for p in "$talvsas" "$bin/talvsas-sim"; do
  [ -x "$p" ] && printf '%-40s %3d static initialisers (nm: _GLOBAL__sub_I)\n' "${p##*/}" "$(initialisers "$p")"
done
libdir=$(dirname "$bin")/lib
for l in "$libdir"/lib*.so.[0-9]; do
  [ -e "$l" ] || continue
  size=$(readelf -S -W "$l" | awk '$2 == ".init_array" { print $6 }')
  printf '%-40s %3d .init_array entries\n' "${l##*/}" "$((16#${size:-0} / 8))"
done

if command -v perf >/dev/null && perf stat -r 1 true >/dev/null 2>&1; then
  for c in "$lsscsi --version" "$talvsas --version" "$talvsas --help"; do
    stat=$(perf stat -r 50 -x, -e task-clock,instructions:u $c 2>&1 >/dev/null)
    clock=$(awk -F, '/task-clock/ { print $1 }' <<<"$stat")
    instructions=$(awk -F, '/instructions/ && $1 ~ /^[0-9]+$/ { print $1 }' <<<"$stat")
    printf '%-40s %8.3f ms task clock%s (perf stat -r 50)\n' "${c##*/}" "$clock" \
      "${instructions:+, $instructions instructions}"
  done
fi
if command -v valgrind >/dev/null; then
  for c in "$lsscsi --version" "$talvsas --version" "$talvsas --help" "$talvsas list --help"; do
    refs=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $c 2>&1 >/dev/null |
      awk '/I *refs:/ { gsub(",", "", $NF); print $NF }')
    printf '%-40s %8s instructions (valgrind --tool=callgrind)\n' "${c##*/}" "$refs"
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
