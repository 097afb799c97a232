#!/usr/bin/env bash
# Hot-plug bursts end in one snapshot refresh. The udev rule hands every SAS expander or end device
# event to systemd as "restart talvsas-snapshot.service"; this test plays systemd's part on a
# virtual appliance: each restart stops the unit's running request (SIGTERM, then waits for it)
# and starts the unit's ExecStart anew, with systemd's start rate limit as the unit sets it.
#   burst EVENTS: that many events a few milliseconds apart; then the last request waits out the
#   quiet period (15 s, scaled) and refreshes once; at most two requests are alive at any moment.
#   A second burst after the first one ends refreshes once more: one refresh per burst.
#   hotplug_burst_test.sh BIN-DIR SOURCE-DIR
set -euo pipefail
bin=$(realpath "$1") source=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/talvsas-burst.XXXXXX")
watcher=""
trap '[ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true; rm -rf "$work"' EXIT
rule=$source/packaging/udev/70-talvsas.rules.in
units=$source/packaging/systemd

# The rule: SAS expanders and end devices, add and remove, one RUN that restarts a named unit
# without waiting for it.
[ "$(grep -c 'RUN+=' "$rule")" -eq 1 ] || fail "one RUN per rule file expected"
grep -q 'ACTION=="add|remove", SUBSYSTEM=="sas_expander|sas_end_device"' "$rule" ||
  fail "the rule does not match adds and removes of SAS expanders and end devices"
read -r -a run <<<"$(sed -n 's/.*RUN+="\([^"]*\)".*/\1/p' "$rule")"
[ "${run[*]:0:3}" = "@TALV_SYSTEMCTL@ --no-block restart" ] && [ "${#run[@]}" -eq 4 ] ||
  fail "the rule does not hand its events to one unit with systemctl --no-block restart: ${run[*]}"
unit=$units/${run[3]}.in
[ -f "$unit" ] || fail "the rule restarts ${run[3]}, which is not one of the units"

# The unit: a oneshot running the delayed snapshot request, whose stop by SIGTERM is a success.
grep -qx 'Type=oneshot' "$unit" || fail "${run[3]} is not Type=oneshot"
grep -qx 'SuccessExitStatus=SIGTERM' "$unit" || fail "${run[3]} would fail on each hand-over (SIGTERM)"
read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$unit" | sed "s|@TALV_BINDIR@|$bin|g")"
[ "${command[*]}" = "$bin/talvsas snapshot request" ] || fail "${run[3]} runs ${command[*]}"
# systemd's start rate limit (defaults: 5 starts in 10 s), which a burst must not run into.
interval=$(sed -n 's/^StartLimitIntervalSec=//p' "$unit"); interval=${interval:-10}
burst_limit=$(sed -n 's/^StartLimitBurst=//p' "$unit"); burst_limit=${burst_limit:-5}

appliance=$work/appliance
"$bin/talvsas-sim" build "$source/examples/u15-dual-link.json" "$appliance" >/dev/null
snapshot=$appliance/run/talvsas/.encSnapShot
rm -f "$snapshot"
export TALVSAS_ROOT=$appliance TALVSAS_TIME_SCALE=0.02
quiet_ns=$((15 * 20 * 1000 * 1000)) # 15 s at the scale above

now_ns() { date +%s%N; }
# Requests of this test alive now: descendants of this shell running talvsas.
alive() {
  ps -e -o pid=,ppid=,comm= | awk -v top=$$ '{ parent[$1] = $2; name[$1] = $3 }
    END { n = 0; for (p in parent) { if (name[p] != "talvsas") continue
            for (q = parent[p]; q != "" && q != 0; q = parent[q]) if (q == top) { n++; break } }
          print n }'
}
# Distinct snapshots seen (inode and change time), sampled while a burst runs.
watch_snapshot() {
  while :; do stat -c '%i %z' "$snapshot" 2>/dev/null || true; sleep 0.002; done >"$1"
}

pid="" max_alive=0 starts=() requests=0
last_event=0
restart() {
  local t; t=$(now_ns)
  last_event=$t
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    local status=0; wait "$pid" || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 143 ] || fail "a stopped request ended with status $status"
  fi
  # The rate limit: more than burst_limit starts within interval seconds fail the unit.
  if [ "$interval" != 0 ]; then
    starts+=("$t")
    local n=${#starts[@]}
    if [ "$n" -gt "$burst_limit" ] && [ $((t - ${starts[n - burst_limit - 1]})) -lt $((interval * 1000000000)) ]; then
      fail "systemd refuses the restart: $n starts within ${interval}s (StartLimitBurst=$burst_limit)"
    fi
  fi
  requests=$((requests + 1))
  "${command[@]}" >"$work/request.$requests" 2>&1 &
  pid=$!
  local a; a=$(alive)
  [ "$a" -le "$max_alive" ] || max_alive=$a
}

refreshes_total=0
burst() {
  local events=$1 what=$2 first=$requests
  local before; before=$(stat -c '%i %z' "$snapshot" 2>/dev/null || true)
  watch_snapshot "$work/seen.$what" &
  watcher=$!
  for ((e = 0; e < events; e++)); do
    restart
    sleep "0.00$((RANDOM % 4))"
  done
  local last=$last_event
  local status=0; wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "$what: the last request failed ($status): $(cat "$work/request.$requests")"
  sleep 0.05; kill "$watcher"; wait "$watcher" 2>/dev/null || true; watcher=""
  [ -f "$snapshot" ] || fail "$what: no snapshot after the burst"
  local refreshed; refreshed=$(cat "$work"/request.* | grep -c '^snapshot refreshed' || true)
  refreshed=$((refreshed - refreshes_total))
  local seen; seen=$(sort -u "$work/seen.$what" | grep -vxF -- "${before:-none}" | wc -l)
  grep -q '^snapshot refreshed' "$work/request.$requests" || fail "$what: the last request did not refresh"
  [ "$refreshed" -eq 1 ] || fail "$what: $refreshed refreshes for one burst of $events events"
  [ "$seen" -le 1 ] || fail "$what: the snapshot was replaced $seen times"
  local m; m=$(stat -c %.9Y "$snapshot"); m=${m/./}
  [ $((m - last)) -ge "$quiet_ns" ] || fail "$what: refreshed $(((m - last) / 1000000)) ms after the last event, before the quiet period"
  refreshes_total=$((refreshes_total + refreshed))
  printf '%-14s %4d events, %4d requests started, at most %d alive at once, %d refresh, %d ms after the last event\n' \
    "$what" "$events" $((requests - first)) "$max_alive" "$refreshed" $(((m - last) / 1000000))
}

burst 200 "first burst"
burst 20 "second burst"
[ "$max_alive" -le 2 ] || fail "$max_alive requests alive at once"
[ "$refreshes_total" -eq 2 ] || fail "$refreshes_total refreshes for two bursts"
echo "each burst of hot-plug events ends in one refresh"
