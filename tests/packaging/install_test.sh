#!/usr/bin/env bash
# The Debian packages of this build, installed into a scratch root: the files land in the package
# they belong to, and examples/consumer builds against the installed files with pkg-config and
# with CMake and lists the chain of a virtual appliance built by the installed talvsas-sim, as the
# installed talvsas lists it.
#   install_test.sh CPACK CMAKE BUILD-DIR
set -euo pipefail
cpack=$1 cmake=$2 build=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/talvsas-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg runs as root below: never let an empty or odd folder name reach --root.
case $work in /?*/?*) ;; *) echo "unusable scratch folder: $work" >&2; exit 1 ;; esac
root=$work/root
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/debs/*.deb)
[ "${#debs[@]}" -eq 4 ] || fail "expected 4 packages, got: ${debs[*]}"

# Install with dpkg itself (so the packages' dependencies on each other are checked) into its own
# database under the scratch root; without root rights, unpack them.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
if [ "$(id -u)" -eq 0 ]; then
  dpkg --root="$root" --log=/dev/null --ignore-depends=libc6,libstdc++6,libgcc-s1 -i "${debs[@]}" \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
  listing() { dpkg --root="$root" -L "$1"; }
else
  for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
  listing() { dpkg-deb -c "$work"/debs/"$1"_*.deb | awk '{ print substr($6, 2) }'; }
fi
lib=$root/usr/lib

# Which package carries what.
expect_files() {
  local package=$1; shift
  local files; files=$(listing "$package")
  for f in "$@"; do grep -qx "$f" <<<"$files" || fail "$package lacks $f"; done
}
refuse_files() {
  local package=$1 pattern=$2
  if listing "$package" | grep -E "$pattern"; then fail "$package carries files matching $pattern"; fi
}
expect_files libtalvsas1 /usr/lib/libtalvsas.so.1 /usr/lib/libtalvsas.so.1.0.0
refuse_files libtalvsas1 'libtalv(core|ses|diskmap)|\.so$|/include/'
expect_files talvsas-platform-standin /usr/lib/libtalvcore.so.6 /usr/lib/libtalvses.so.1 /usr/lib/libtalvdiskmap.so.1
refuse_files talvsas-platform-standin 'libtalvsas|\.so$|/include/'
expect_files libtalvsas-dev /usr/include/talvsas/talvsas.h /usr/include/talvsas/talvcore.h /usr/lib/libtalvsas.so \
  /usr/lib/pkgconfig/talvsas.pc /usr/lib/cmake/talvsas/talvsasConfig.cmake
expect_files talvsas /usr/bin/talvsas /usr/bin/talvsas-sim /usr/share/talvsas/examples/u15-dual-link.json
for so in libtalvsas.so.1 libtalvcore.so.6 libtalvses.so.1 libtalvdiskmap.so.1; do
  readelf -d "$lib/$so" | grep -q "Library soname: \[$so\]" || fail "$so: wrong soname"
  if readelf -d "$lib/$so" | grep -qE 'R(UN)?PATH'; then fail "$so keeps a search path into the build"; fi
done
# The enclosure library needs nothing but libc (and the platform).
needed=$(readelf -d "$lib/libtalvsas.so.1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libtalvcore.so.6 libtalvdiskmap.so.1 libtalvses.so.1 " ] ||
  fail "libtalvsas.so.1 needs: $needed"

# Only the installed files from here on: no build folder on any search path.
export LD_LIBRARY_PATH=$lib
unset TALVSAS_ROOT
appliance=$work/appliance
"$root/usr/bin/talvsas-sim" build "$root/usr/share/talvsas/examples/u15-dual-link.json" "$appliance" >/dev/null
"$root/usr/bin/talvsas" --root "$appliance" --json list >"$work/list.json"
# "position N / "model" M / "unique" U of each enclosure, as the consumer prints them.
awk -F'"' '/^      "model": /    { model = $4 }
           /^      "position": / { split($3, p, /[ ,]+/); position = p[2] }
           /^      "unique": /   { print position " " model " " $4 }
           /^  "walkStoppedByBadLink": / { stopped = ($3 ~ /true/) ? "yes" : "no" }
           END { print "walk stopped by a bad link: " stopped }' "$work/list.json" >"$work/expected"
[ "$(wc -l <"$work/expected")" -ge 3 ] || fail "the appliance's chain is too short: $(cat "$work/expected")"

run_consumer() {
  local how=$1 program=$2
  TALVSAS_ROOT=$appliance "$program" >"$work/$how.out" || fail "consumer built with $how failed"
  diff -u "$work/expected" "$work/$how.out" || fail "consumer built with $how lists another chain"
}

# pkg-config, from the installed .pc files only.
cp -r "$root/usr/share/talvsas/examples/consumer" "$work/pc"
PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH= make -s -C "$work/pc" >"$work/pc.log" 2>&1 ||
  { cat "$work/pc.log" >&2; fail "pkg-config build"; }
# The error state (talvcore) is part of the interface; enclosure services and the disk map are
# linked by the library itself and show only in a static link.
pc() { PKG_CONFIG_LIBDIR=$lib/pkgconfig pkg-config "$@" | sed 's/ *$//'; }
[[ "$(pc --libs talvsas)" =~ ^-L[^\ ]+\ -ltalvsas\ -ltalvcore$ ]] || fail "pkg-config --libs talvsas: $(pc --libs talvsas)"
[[ "$(pc --static --libs talvsas)" =~ -ltalvses.*-ltalvdiskmap ]] || fail "pkg-config --static --libs talvsas: $(pc --static --libs talvsas)"
[ "$(realpath "$(pc --variable=libdir talvsas)")" = "$lib" ] || fail "libdir $(pc --variable=libdir talvsas)"
run_consumer pkg-config "$work/pc/talvsas-consumer"

# CMake: find_package(talvsas) from the scratch root.
"$cmake" -S "$root/usr/share/talvsas/examples/consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; fail "cmake configure"; }
grep -q "^talvsas_DIR:PATH=$root/usr/lib/cmake/talvsas$" "$work/cm/CMakeCache.txt" ||
  fail "find_package(talvsas) found another copy: $(grep talvsas_DIR "$work/cm/CMakeCache.txt")"
"$cmake" --build "$work/cm" >>"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; fail "cmake build"; }
run_consumer cmake "$work/cm/talvsas-consumer"

# The systemd units: systemd accepts them (with the programs where the scratch root has them),
# and their command lines are what the installed talvsas accepts, on the appliance.
units=$root/usr/lib/systemd/system
[ -f "$units/talvsas-metrics.timer" ] || fail "no systemd units installed"
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for u in "$units"/talvsas-*; do sed "s|/usr/bin/talvsas|$root/usr/bin/talvsas|g" "$u" >"$work/units/${u##*/}"; done
  verify=$(cd "$work/units" && systemd-analyze verify --man=no ./* 2>&1) || fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"
fi
# ExecStart of a unit, with the scratch root's program and the folders under $work.
exec_start() {
  sed -n 's/^ExecStart=//p' "$units/$1" | sed "s|/usr/bin/talvsas|$root/usr/bin/talvsas|g; s|/var/lib/prometheus/node-exporter|$work/textfile|g"
}
mkdir "$work/textfile"
read -r -a command <<<"$(exec_start talvsas-metrics.service)"
TALVSAS_ROOT=$appliance "${command[@]}" || fail "the metrics unit's command fails: ${command[*]}"
grep -q '^talvsas_chain_enclosures 4$' "$work/textfile/talvsas.prom" || fail "the metrics unit wrote no chain"

# The boot unit's command starts the appliance up.
read -r -a command <<<"$(exec_start talvsas-boot.service)"
TALVSAS_ROOT=$appliance TALVSAS_TIME_SCALE=0.001 "${command[@]}" >/dev/null || fail "the boot unit's command fails: ${command[*]}"
# The hot-plug rule: SAS expanders and end devices, never waiting in udev (systemd-run --no-block),
# and the command it hands over is one the installed talvsas accepts.
rule=$root/usr/lib/udev/rules.d/70-talvsas.rules
[ -f "$rule" ] || fail "no udev rule installed"
run=$(sed -n 's/.*RUN+="\([^"]*\)".*/\1/p' "$rule")
[[ $(grep -c 'RUN+=' "$rule") -eq 1 ]] || fail "one RUN per rule file expected"
grep -q 'SUBSYSTEM=="sas_expander|sas_end_device"' "$rule" || fail "the rule does not match SAS expanders and end devices"
read -r -a words <<<"$run"
[ "${words[0]}" = /usr/bin/systemd-run ] && [[ " ${words[*]} " == *" --no-block "* ]] || fail "the rule may block udev: $run"
i=1; while [[ ${words[i]} == -* ]]; do i=$((i + 1)); done
[ "${words[i]}" = /usr/bin/talvsas ] || fail "the rule runs ${words[i]}, not talvsas"
TALVSAS_ROOT=$appliance TALVSAS_TIME_SCALE=0.001 "$root/usr/bin/talvsas" "${words[@]:i+1}" >/dev/null ||
  fail "talvsas refuses the rule's command: ${words[*]:i}"
[ -s "$appliance/run/talvsas/.encSnapShot" ] || fail "the rule's command left no snapshot"

echo "packages install and the consumer lists the chain:"; cat "$work/expected"
