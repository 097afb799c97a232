#!/usr/bin/env bash
# The Debian packages of make package, as Debian judges them and as they install:
# - lintian --fail-on error,warning passes (overrides only in debian/*.lintian-overrides);
# - hardening-check passes on every program and library (PIE, stack protector, fortify, RELRO,
#   BIND_NOW; control-flow protection where the toolchain's own start files carry it);
# - each package carries what it should and nothing of another (no RUNPATH, headers only in
#   /usr/include/talvsas, compressed man pages, symbols files and ldconfig triggers, the platform's
#   virtual packages);
# - dpkg installs them into a scratch root (with the host's libc and libstdc++ registered there),
#   running their maintainer scripts against that root: tmpfiles.d makes the state folders and
#   the start-up unit is enabled there;
# - in that root (chroot), the installed talvsas-sim builds a virtual appliance, the installed
#   talvsas lists it, and examples/consumer, built against the root's files with pkg-config and
#   with CMake, lists the same chain. Nothing sets LD_LIBRARY_PATH.
#   deb_test.sh PACKAGE-DIR
set -euo pipefail
pkgdir=$(realpath "$1")
unset LD_LIBRARY_PATH TALVSAS_ROOT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing with dpkg into a scratch root and chroot need root"; exit 77; }
for t in lintian hardening-check dpkg-deb pkg-config cmake chroot; do
  command -v "$t" >/dev/null || fail "$t is missing (make package-deps installs the packaging tools)"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/talvsas-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg runs as root below: never let an empty or odd folder name reach --root.
case $work in /?*/?*) ;; *) fail "unusable scratch folder: $work" ;; esac
root=$work/root
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -l "$(dirname "$0")/../../debian/changelog" -S Version)

packages=(libtalvsas1 libtalvsas-dev talvsas talvsas-sim libtalvcore6 libtalvses1 libtalvdiskmap1
  libtalvcore-dev libtalvses-dev libtalvdiskmap-dev)
with_dbgsym=(libtalvsas1 talvsas talvsas-sim libtalvcore6 libtalvses1 libtalvdiskmap1)
deb() { echo "$pkgdir/${1}_${version}_$(dpkg --print-architecture).deb"; }
for p in "${packages[@]}"; do [ -f "$(deb "$p")" ] || fail "no package $p in $pkgdir"; done
for p in "${with_dbgsym[@]}"; do [ -f "$(deb "$p-dbgsym")" ] || fail "no debug symbols package $p-dbgsym"; done
shopt -s nullglob
changes=("$pkgdir"/*.changes)
[ "${#changes[@]}" -eq 1 ] || fail "expected one .changes file in $pkgdir"

# lintian, on every package of the upload.
echo "== lintian"
lintian --fail-on error,warning --tag-display-limit 0 "${changes[0]}" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian" >&2; fail "lintian"; }
grep -v 'running with root privileges' "$work/lintian" || true

# hardening-check on every ELF file of the packages.
echo "== hardening-check"
cfi=()
printf 'int main(void) { return 0; }\n' >"$work/cet.c"
cc -fcf-protection -o "$work/cet" "$work/cet.c"
if ! readelf -n "$work/cet" | grep -q 'x86 feature: IBT, SHSTK'; then
  echo "the toolchain's start files lack control-flow protection: not asked of the binaries"
  cfi=(--nocfprotection)
fi
for p in "${packages[@]}"; do mkdir -p "$work/x/$p"; dpkg-deb -x "$(deb "$p")" "$work/x/$p"; done
elves=0
while IFS= read -r -d '' f; do
  [ "$(od -An -tx1 -N4 "$f" | tr -d ' ')" = 7f454c46 ] || continue
  elves=$((elves + 1))
  hardening-check "${cfi[@]}" "$f" >"$work/hc" 2>&1 || { cat "$work/hc" >&2; fail "hardening-check ${f#"$work"/x/}"; }
  if readelf -d "$f" | grep -qE '\((RUNPATH|RPATH)\)'; then fail "${f#"$work"/x/} carries a search path"; fi
done < <(find "$work/x" -type f -print0)
[ "$elves" -eq 6 ] || fail "expected 6 programs and libraries, found $elves"
echo "$elves programs and libraries pass"

# What each package carries.
echo "== contents"
listing() { dpkg-deb -c "$(deb "$1")" | awk '{ print substr($6, 2) }' | grep -v '/$'; }
expect_files() {
  local package=$1; shift
  local files; files=$(listing "$package")
  for f in "$@"; do grep -qx "$f" <<<"$files" || fail "$package lacks $f"; done
}
refuse_files() {
  local package=$1 pattern=$2
  if listing "$package" | grep -E "$pattern"; then fail "$package carries files matching $pattern"; fi
}
L=/usr/lib/$multiarch
expect_files libtalvsas1 $L/libtalvsas.so.1 $L/libtalvsas.so.1.0.0
refuse_files libtalvsas1 'libtalv(core|ses|diskmap)|\.so$|/include/|/bin/'
for so in core:6 ses:1 diskmap:1; do
  n=${so%%:*} v=${so##*:}
  expect_files libtalv$n$v $L/libtalv$n.so.$v
  refuse_files libtalv$n$v "libtalvsas|\.so$|/include/|libtalv[^$n]"
  expect_files libtalv$n-dev /usr/include/talvsas/talv$n.h $L/libtalv$n.so $L/pkgconfig/talv$n.pc
  dpkg-deb -f "$(deb libtalv$n$v)" Provides | grep -qx 'talvsas-platform' || fail "libtalv$n$v does not provide talvsas-platform"
  dpkg-deb -f "$(deb libtalv$n-dev)" Provides | grep -qx 'talvsas-platform-dev' || fail "libtalv$n-dev does not provide talvsas-platform-dev"
done
expect_files libtalvsas-dev /usr/include/talvsas/talvsas.h $L/libtalvsas.so $L/pkgconfig/talvsas.pc \
  $L/cmake/talvsas/talvsasConfig.cmake /usr/share/talvsas/examples/consumer/consumer.c
refuse_files libtalvsas-dev 'talv(core|ses|diskmap)'
expect_files talvsas /usr/bin/talvsas /usr/share/man/man1/talvsas.1.gz /lib/systemd/system/talvsas-boot.service \
  /lib/systemd/system/talvsas-snapshot.service /lib/systemd/system/talvsas-monitor.service /lib/udev/rules.d/70-talvsas.rules /usr/lib/tmpfiles.d/talvsas.conf \
  /usr/share/bash-completion/completions/talvsas /usr/share/doc/talvsas/copyright
refuse_files talvsas 'talvsas-sim|/examples/|/lib/[^/]*\.so'
expect_files talvsas-sim /usr/bin/talvsas-sim /usr/share/man/man1/talvsas-sim.1.gz /usr/share/talvsas/examples/u15-dual-link.json
if find "$work/x" -path '*/usr/include/*' -type f | grep -v '/usr/include/talvsas/'; then fail "headers outside /usr/include/talvsas"; fi
if find "$work/x" -path '*/man/*' -type f ! -name '*.gz' | grep .; then fail "uncompressed man pages"; fi
# The development package takes any platform's development files, never the stand-ins by version.
dev_depends=$(dpkg-deb -f "$(deb libtalvsas-dev)" Depends)
for n in core ses diskmap; do
  grep -q "libtalv$n-dev | talvsas-platform-dev" <<<"$dev_depends" || fail "libtalvsas-dev: $dev_depends"
done
if grep -Eq 'libtalv(core|ses|diskmap)[^,]*\(=' <<<"$dev_depends"; then fail "libtalvsas-dev pins a stand-in: $dev_depends"; fi
lib_depends=$(dpkg-deb -f "$(deb libtalvsas1)" Depends)
grep -q 'libtalvcore6 (>= [^)]*) | talvsas-platform' <<<"$lib_depends" || fail "libtalvsas1: $lib_depends"
# Symbols files and ldconfig triggers of the libraries; debug symbols by build ID.
for p in libtalvsas1 libtalvcore6 libtalvses1 libtalvdiskmap1; do
  dpkg-deb -I "$(deb "$p")" symbols >/dev/null 2>&1 || fail "$p has no symbols file"
  dpkg-deb -I "$(deb "$p")" triggers 2>/dev/null | grep -x 'activate-noawait ldconfig' >/dev/null || fail "$p has no ldconfig trigger"
  dpkg-deb -c "$(deb "$p-dbgsym")" | grep '/usr/lib/debug/.build-id/.*\.debug$' >/dev/null || fail "$p-dbgsym has no debug file"
done
for p in "${packages[@]}"; do
  maintainer=$(dpkg-deb -f "$(deb "$p")" Maintainer)
  [[ $maintainer =~ ^[^\<]+\ \<[^@]+@[a-z0-9.-]+\.[a-z]+\>$ && $maintainer != *localhost* ]] || fail "$p: maintainer $maintainer"
done
echo "every package carries its own files"

# dpkg into the scratch root, with the C and C++ runtime of the host registered (and copied) there.
echo "== dpkg --root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/tmp"
touch "$root/var/lib/dpkg/available"
# The runtime: every package outside ours that our packages depend on, and what those depend on,
# as the host has them installed.
arch=$(dpkg --print-architecture)
installed_name() { dpkg-query -W -f='${Status}' "$1:$arch" 2>/dev/null | grep -q 'ok installed' && echo "$1:$arch" ||
  { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed' && echo "$1"; }; }
depends_of() { tr ',' '\n' | while IFS= read -r alt; do
    for choice in ${alt//|/ }; do
      case $choice in \(*|*\)|'') continue ;; esac
      if n=$(installed_name "${choice%%:*}"); then echo "${n%%:*}"; break; fi
    done
  done; true; }
ours=" ${packages[*]} "
queue=$(for p in "${packages[@]}"; do dpkg-deb -f "$(deb "$p")" Depends Pre-Depends | sed 's/^[A-Za-z-]*: //' | tr '\n' ','; done |
  sed 's/([^)]*)//g' | depends_of | sort -u)
runtime=()
while [ -n "$queue" ]; do
  next=""
  for r in $queue; do
    case "$ours ${runtime[*]} " in *" $r "*) continue ;; esac
    runtime+=("$r")
    next+=" $(dpkg-query -W -f='${Depends},${Pre-Depends}' "$(installed_name "$r")" | sed 's/([^)]*)//g' | depends_of)"
  done
  queue=$(tr ' ' '\n' <<<"$next" | sort -u | tr '\n' ' ' | sed 's/^ *//; s/ *$//')
done
for r in "${runtime[@]}"; do
  dpkg-query -s "$(installed_name "$r")"
  echo
done >"$root/var/lib/dpkg/status"
for r in "${runtime[@]}"; do dpkg-query -L "$(installed_name "$r")"; done | sort -u | while IFS= read -r f; do
  [ -d "$f" ] && continue # folders (and the merged /usr links to them) are made as needed
  if [ -f "$f" ] || [ -L "$f" ]; then mkdir -p "$root${f%/*}" && cp -a "$f" "$root${f%/*}/"; fi
done
debs=()
for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
for p in "${with_dbgsym[@]}"; do debs+=("$(deb "$p-dbgsym")"); done
# The maintainer scripts run outside the root with DPKG_ROOT set (systemd-tmpfiles --root,
# deb-systemd-helper), so they act on the scratch root only.
dpkg --root="$root" --force-script-chrootless --log=/dev/null -i "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
for p in "${packages[@]}"; do
  dpkg --root="$root" -s "$p" | grep -qx 'Status: install ok installed' || fail "$p is not installed"
done
[ -d "$root/run/talvsas" ] && [ -d "$root/var/lib/talvsas" ] || fail "tmpfiles.d made no state folders at installation"
[ "$(stat -c %a "$root/var/lib/talvsas")" = 755 ] || fail "/var/lib/talvsas is $(stat -c %a "$root/var/lib/talvsas")"
[ -L "$root/etc/systemd/system/multi-user.target.wants/talvsas-boot.service" ] || fail "the start-up unit is not enabled"
[ ! -e "$root/etc/systemd/system/timers.target.wants/talvsas-metrics.timer" ] || fail "the metrics timer is enabled by default"
[ -L "$root/etc/systemd/system/multi-user.target.wants/talvsas-monitor.service" ] || fail "the monitor is not enabled"
if find "$root/etc/systemd/system" -name talvsas-snapshot.service | grep .; then fail "the snapshot unit is enabled (udev alone starts it)"; fi
# The hand-over: the installed rule restarts the snapshot unit only while no monitor runs.
rule=$root/lib/udev/rules.d/70-talvsas.rules
grep -q 'TEST!="/run/talvsas/monitor.running", RUN+="/[^ ]*systemctl --no-block restart talvsas-snapshot.service"' "$rule" ||
  fail "the udev rule hands events over whether or not the monitor runs: $(grep RUN "$rule")"
echo "installed; state folders made, start-up unit and monitor enabled, udev hands over only without a monitor"

# The installed programs and both consumers in the root.
echo "== programs"
# in_root [NAME=VALUE...] PROGRAM ARGS...: run in the root (which has no env program of its own).
in_root() {
  local vars=()
  while [[ $1 == *=* ]]; do vars+=("$1"); shift; done
  env -u LD_LIBRARY_PATH "${vars[@]}" chroot "$root" "$@"
}
in_root /usr/bin/talvsas --version >"$work/version" 2>&1 || fail "talvsas --version: $(cat "$work/version")"
in_root /usr/bin/talvsas-sim build /usr/share/talvsas/examples/u15-dual-link.json /tmp/appliance >/dev/null ||
  fail "the installed talvsas-sim cannot build an appliance"
in_root /usr/bin/talvsas --root /tmp/appliance --json list >"$work/list.json" || fail "the installed talvsas cannot list"
awk -F'"' '/^      "model": /    { model = $4 }
           /^      "position": / { split($3, p, /[ ,]+/); position = p[2] }
           /^      "unique": /   { print position " " model " " $4 }
           /^  "walkStoppedByBadLink": / { stopped = ($3 ~ /true/) ? "yes" : "no" }
           END { print "walk stopped by a bad link: " stopped }' "$work/list.json" >"$work/expected"
[ "$(wc -l <"$work/expected")" -ge 3 ] || fail "the appliance's chain is too short: $(cat "$work/expected")"
run_consumer() {
  local how=$1 program=$2
  cp "$program" "$root/tmp/consumer-$how"
  in_root TALVSAS_ROOT=/tmp/appliance "/tmp/consumer-$how" >"$work/$how.out" 2>&1 ||
    fail "consumer built with $how failed: $(cat "$work/$how.out")"
  diff -u "$work/expected" "$work/$how.out" || fail "consumer built with $how lists another chain"
}
# Built against the root as against a sysroot: the root's pkg-config files, and its library
# folder for the libraries' own dependencies (-rpath-link).
lib=$root/usr/lib/$multiarch
cp -r "$root/usr/share/talvsas/examples/consumer" "$work/pc"
PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH= make -s -C "$work/pc" LDFLAGS="-Wl,-rpath-link,$lib" >"$work/pc.log" 2>&1 ||
  { cat "$work/pc.log" >&2; fail "pkg-config build"; }
pclibs=$(PKG_CONFIG_LIBDIR=$lib/pkgconfig pkg-config --libs talvsas)
if [[ $pclibs == *rpath* ]]; then fail "talvsas.pc adds a search path: $pclibs"; fi
run_consumer pkg-config "$work/pc/talvsas-consumer"
cmake -S "$root/usr/share/talvsas/examples/consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; fail "cmake configure"; }
grep -q "^talvsas_DIR:PATH=$lib/cmake/talvsas$" "$work/cm/CMakeCache.txt" ||
  fail "find_package(talvsas) found another copy: $(grep talvsas_DIR "$work/cm/CMakeCache.txt")"
cmake --build "$work/cm" >>"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; fail "cmake build"; }
run_consumer cmake "$work/cm/talvsas-consumer"

# The installed monitor on the appliance: the name the udev rule tests leads to it while it
# runs, and nowhere once it is killed (the rule hands events over again).
marker=$root/tmp/appliance/run/talvsas/monitor.running
# (env execs chroot, which execs talvsas: one process, the one $! names)
env -u LD_LIBRARY_PATH TALVSAS_ROOT=/tmp/appliance chroot "$root" /usr/bin/talvsas monitor --interval 86400 \
  >"$work/monitor.out" 2>&1 &
monitor=$!
for _ in $(seq 300); do [ -e "$marker" ] && break; sleep 0.1; done
[ -e "$marker" ] || { kill -9 "$monitor" 2>/dev/null || true; fail "the running monitor made no $marker: $(cat "$work/monitor.out")"; }
kill -9 "$monitor"; wait "$monitor" 2>/dev/null || true
[ -L "$marker" ] && [ ! -e "$marker" ] || fail "the marker of a killed monitor still leads somewhere"
echo "the installed monitor owns the appliance while it runs; killed, it hands over to udev"

# The installed units as systemd judges them, with the root's programs.
units_status=0
bash "$(dirname "$0")/units_test.sh" "$root/lib/systemd/system" "$root/usr/bin" /usr/bin || units_status=$?
[ "$units_status" -eq 0 ] || [ "$units_status" -eq 77 ] || fail "the installed units"

echo "the packages install; the installed programs and both consumers list the chain:"; cat "$work/expected"
