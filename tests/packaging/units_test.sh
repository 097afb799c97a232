#!/usr/bin/env bash
# The systemd units as systemd judges them: systemd-analyze verify accepts every unit without a
# word, and every service scores an exposure of at most 4.5 in systemd-analyze security (offline,
# from the unit file). The sandbox lines a unit must keep are checked by name as well, so that a
# service that scores well by accident but drops one of them is caught.
#   units_test.sh UNIT-DIR BIN-DIR [INSTALLED-BINDIR]
# UNIT-DIR holds the units (*.in templates, or installed units that name INSTALLED-BINDIR); their
# programs are taken from BIN-DIR, so that verify finds them.
set -euo pipefail
units=$1 bin=$(realpath "$2") named=${3:-@TALV_BINDIR@}
fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian's systemd package; make deps installs it where it can)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/talvsas-units.XXXXXX")
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
files=("$units"/talvsas-*.service* "$units"/talvsas-*.timer*)
[ "${#files[@]}" -ge 4 ] || fail "expected the boot, metrics and snapshot units in $units, found: ${files[*]}"
for u in "${files[@]}"; do
  name=${u##*/}; name=${name%.in}
  sed "s|$named/|$bin/|g; s|@TALV_SYSTEMCTL@|/usr/bin/systemctl|g" "$u" >"$work/$name"
  if grep -n '@[A-Z_]*@' "$work/$name"; then fail "$name keeps a placeholder"; fi
done

# verify: no warning at all (it prints nothing when the units are sound).
verify=$(cd "$work" && systemd-analyze verify --man=no ./talvsas-* 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"

printf '%-28s %s\n' unit exposure
for s in "$work"/*.service; do
  name=${s##*/}
  out=$(cd "$work" && systemd-analyze security --offline=true --threshold=45 "./$name" 2>&1) ||
    fail "$name: exposure above 4.5: $(grep 'Overall exposure' <<<"$out")"
  level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$out")
  [ -n "$level" ] || fail "$name: no exposure level in: $out"
  printf '%-28s %s\n' "$name" "$level"
  # The sandbox every service keeps, and the device nodes it may open.
  for line in ProtectSystem=strict PrivateTmp=yes ProtectHome=yes NoNewPrivileges=yes \
    ProtectKernelTunables=yes ProtectKernelModules=yes ProtectControlGroups=yes \
    RestrictAddressFamilies=AF_UNIX RestrictNamespaces=yes SystemCallArchitectures=native \
    LockPersonality=yes DevicePolicy=closed 'DeviceAllow=char-sg rw' 'DeviceAllow=char-bsg rw' \
    'DeviceAllow=block-sd rw' CapabilityBoundingSet=CAP_SYS_RAWIO RuntimeDirectory=talvsas \
    RuntimeDirectoryPreserve=yes StateDirectory=talvsas; do
    grep -qx "$line" "$s" || fail "$name lacks $line"
  done
  # Every program it runs is one of ours or systemd's, by absolute path.
  while read -r cmd; do
    [[ $cmd == "$bin"/* ]] || fail "$name runs $cmd, not a program of $bin"
  done < <(sed -n 's/^Exec[A-Za-z]*=[-@+!:]*\([^ ]*\).*/\1/p' "$s")
done
echo "systemd-analyze verify is silent and every service scores at most 4.5"
