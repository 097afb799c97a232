#!/usr/bin/env bash
# cmake --install at a prefix outside /usr, as a user would: the installed programs start, the
# libraries find the platform stand-ins beside them, and examples/consumer builds against the
# installed files with pkg-config and with CMake and lists the chain of a virtual appliance built
# by the installed talvsas-sim, as the installed talvsas lists it. Nothing sets LD_LIBRARY_PATH.
# The units and the udev rule name the programs of the prefix installed to (also under DESTDIR).
#   install_test.sh CMAKE BUILD-DIR
set -euo pipefail
cmake=$1 build=$2
unset LD_LIBRARY_PATH TALVSAS_ROOT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix_configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
case $prefix_configured in /usr | /usr/ | /)
  echo "SKIP: the build is configured for the system prefix $prefix_configured (no RUNPATH); configure another prefix"
  exit 77 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/talvsas-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
P=$work/prefix
"$cmake" --install "$build" --prefix "$P" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install"; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
lib=$P/${libdir:-lib}

# Headers in include/talvsas only; the search paths are relative to the installed files.
for h in talvsas talvcore talvses talvdiskmap; do [ -f "$P/include/talvsas/$h.h" ] || fail "no include/talvsas/$h.h"; done
[ -z "$(find "$P/include" -maxdepth 1 -type f)" ] || fail "headers directly in include/: $(find "$P/include" -maxdepth 1 -type f)"
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
for so in libtalvsas.so.1 libtalvcore.so.6 libtalvses.so.1 libtalvdiskmap.so.1; do
  [ "$(runpath "$lib/$so")" = '$ORIGIN' ] || fail "$so: RUNPATH '$(runpath "$lib/$so")', not \$ORIGIN"
  if readelf -d "$lib/$so" | grep -q '(RPATH)'; then fail "$so carries an RPATH"; fi
done
for p in talvsas talvsas-sim; do
  [[ $(runpath "$P/bin/$p") == '$ORIGIN/../'* ]] || fail "$p: RUNPATH '$(runpath "$P/bin/$p")'"
done

"$P/bin/talvsas" --version >"$work/version" 2>&1 || fail "talvsas --version: $(cat "$work/version")"
appliance=$work/appliance
"$P/bin/talvsas-sim" build "$P/share/talvsas/examples/u15-dual-link.json" "$appliance" >/dev/null ||
  fail "the installed talvsas-sim cannot build an appliance"
"$P/bin/talvsas" --root "$appliance" --json list >"$work/list.json" || fail "the installed talvsas cannot list"
# "position N / "model" M / "unique" U of each enclosure, as the consumer prints them.
awk -F'"' '/^      "model": /    { model = $4 }
           /^      "position": / { split($3, p, /[ ,]+/); position = p[2] }
           /^      "unique": /   { print position " " model " " $4 }
           /^  "walkStoppedByBadLink": / { stopped = ($3 ~ /true/) ? "yes" : "no" }
           END { print "walk stopped by a bad link: " stopped }' "$work/list.json" >"$work/expected"
[ "$(wc -l <"$work/expected")" -ge 3 ] || fail "the appliance's chain is too short: $(cat "$work/expected")"
run_consumer() {
  local how=$1 program=$2
  TALVSAS_ROOT=$appliance "$program" >"$work/$how.out" 2>&1 || fail "consumer built with $how failed: $(cat "$work/$how.out")"
  diff -u "$work/expected" "$work/$how.out" || fail "consumer built with $how lists another chain"
}

# pkg-config, from the installed .pc files only: it links, and runs from where it was built.
pc() { PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH= pkg-config "$@" | sed 's/ *$//'; }
[ "$(realpath "$(pc --variable=libdir talvsas)")" = "$(realpath "$lib")" ] || fail "libdir $(pc --variable=libdir talvsas)"
[[ " $(pc --libs talvsas) " == *" -ltalvsas "* && " $(pc --libs talvsas) " == *" -Wl,-rpath,"* ]] || fail "pkg-config --libs talvsas: $(pc --libs talvsas)"
[[ " $(pc --cflags talvsas) " == *"/include/talvsas "* ]] || fail "pkg-config --cflags talvsas: $(pc --cflags talvsas)"
[[ "$(pc --static --libs talvsas)" =~ -ltalvses.*-ltalvdiskmap ]] || fail "pkg-config --static --libs talvsas: $(pc --static --libs talvsas)"
cp -r "$P/share/talvsas/examples/consumer" "$work/pc"
PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH= make -s -C "$work/pc" >"$work/pc.log" 2>&1 ||
  { cat "$work/pc.log" >&2; fail "pkg-config build"; }
run_consumer pkg-config "$work/pc/talvsas-consumer"

# CMake: find_package(talvsas) from the prefix.
"$cmake" -S "$P/share/talvsas/examples/consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$P" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; fail "cmake configure"; }
grep -q "^talvsas_DIR:PATH=$lib/cmake/talvsas$" "$work/cm/CMakeCache.txt" ||
  fail "find_package(talvsas) found another copy: $(grep talvsas_DIR "$work/cm/CMakeCache.txt")"
"$cmake" --build "$work/cm" >>"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; fail "cmake build"; }
run_consumer cmake "$work/cm/talvsas-consumer"

# The units and the rule name this prefix's programs; tmpfiles.d declares the state folders.
units=$P/lib/systemd/system
for u in talvsas-boot.service talvsas-metrics.service talvsas-metrics.timer talvsas-snapshot.service; do
  [ -f "$units/$u" ] || fail "no $u installed"
done
while read -r cmd; do
  [[ $cmd == "$P/bin/talvsas" ]] || fail "a unit runs $cmd, not $P/bin/talvsas"
done < <(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$units"/*.service)
grep -q 'restart talvsas-snapshot.service' "$P/lib/udev/rules.d/70-talvsas.rules" || fail "the udev rule does not hand over to the snapshot unit"
grep -qx 'd /run/talvsas 0755 root root -' "$P/lib/tmpfiles.d/talvsas.conf" || fail "tmpfiles.d lacks /run/talvsas"
grep -qx 'd /var/lib/talvsas 0755 root root -' "$P/lib/tmpfiles.d/talvsas.conf" || fail "tmpfiles.d lacks /var/lib/talvsas"
# ExecStart of a unit, with the textfile folder under $work.
exec_start() {
  sed -n 's/^ExecStart=//p' "$units/$1" | sed "s|/var/lib/prometheus/node-exporter|$work/textfile|g"
}
mkdir "$work/textfile"
read -r -a command <<<"$(exec_start talvsas-metrics.service)"
TALVSAS_ROOT=$appliance "${command[@]}" || fail "the metrics unit's command fails: ${command[*]}"
grep -q '^talvsas_chain_enclosures 4$' "$work/textfile/talvsas.prom" || fail "the metrics unit wrote no chain"
read -r -a command <<<"$(exec_start talvsas-boot.service)"
TALVSAS_ROOT=$appliance TALVSAS_TIME_SCALE=0.001 "${command[@]}" >/dev/null || fail "the boot unit's command fails: ${command[*]}"
read -r -a command <<<"$(exec_start talvsas-snapshot.service)"
TALVSAS_ROOT=$appliance TALVSAS_TIME_SCALE=0.001 "${command[@]}" >/dev/null || fail "the snapshot unit's command fails: ${command[*]}"
[ -s "$appliance/run/talvsas/.encSnapShot" ] || fail "the snapshot unit's command left no snapshot"

# Staged (DESTDIR): the files go below DESTDIR, the units name the prefix.
DESTDIR=$work/stage "$cmake" --install "$build" --prefix /opt/talvsas >"$work/stage.log" 2>&1 ||
  { cat "$work/stage.log" >&2; fail "cmake --install with DESTDIR"; }
[ -x "$work/stage/opt/talvsas/bin/talvsas" ] || fail "DESTDIR: no talvsas under the stage"
grep -qx 'ExecStart=/opt/talvsas/bin/talvsas boot' "$work/stage/opt/talvsas/lib/systemd/system/talvsas-boot.service" ||
  fail "DESTDIR: the boot unit names $(grep ExecStart= "$work/stage/opt/talvsas/lib/systemd/system/talvsas-boot.service")"

echo "installed at $P, without LD_LIBRARY_PATH the consumers list the chain:"; cat "$work/expected"
