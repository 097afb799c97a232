#!/usr/bin/env bash
# Configure-only checks of how talvsas is built by others: -DTALVSAS_BUILD_TESTING=OFF, and talvsas
# as a subproject (add_subdirectory), leave GoogleTest and Google Benchmark out and define no test
# or benchmark targets; the subproject's parent links talvsas::talvsas.
#   build_options_test.sh CMAKE SOURCE-DIR
set -euo pipefail
cmake=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/talvsas-options.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

no_test_dependencies() {
  local what=$1 dir=$2
  if grep -E '^(GTest|benchmark)_DIR:PATH=' "$dir/CMakeCache.txt" | grep -v NOTFOUND; then
    fail "$what looks for GoogleTest or Benchmark"
  fi
  "$cmake" --build "$dir" --target help >"$work/targets" 2>&1 || fail "$what: no target list"
  grep -q '\btalvsas\b' "$work/targets" || fail "$what: no talvsas target"
  if grep -E '\b(test_|bench_|talvtest_support)' "$work/targets"; then fail "$what defines test targets"; fi
}

"$cmake" -S "$source" -B "$work/off" -DTALVSAS_BUILD_TESTING=OFF >"$work/off.log" 2>&1 ||
  { cat "$work/off.log" >&2; fail "configure with TALVSAS_BUILD_TESTING=OFF"; }
no_test_dependencies "TALVSAS_BUILD_TESTING=OFF" "$work/off"

mkdir "$work/outer"
cat >"$work/outer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES C CXX)
add_subdirectory("$source" talvsas)
add_executable(outer "$source/examples/consumer/consumer.c")
target_link_libraries(outer PRIVATE talvsas::talvsas)
CMAKE
"$cmake" -S "$work/outer" -B "$work/outer/build" >"$work/outer.log" 2>&1 ||
  { cat "$work/outer.log" >&2; fail "configure as a subproject"; }
grep -q '^TALVSAS_BUILD_TESTING:BOOL=OFF$' "$work/outer/build/CMakeCache.txt" || fail "tests on by default in a subproject"
no_test_dependencies "subproject" "$work/outer/build"
echo "TALVSAS_BUILD_TESTING=OFF and the subproject build leave the tests out"
