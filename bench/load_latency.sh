#!/usr/bin/env bash
# How soon Outlook gets its first load event after it owns its bus name, with
# 100 other connections on the bus. The real agent runs on a private session
# bus under a throwaway home folder and system root; a stand-in Outlook
# (tests/peers/outlook_standin, run from inside "Microsoft Outlook.app" as a
# real one is) stamps the time it owned "com.microsoft.Outlook" and the time
# each event arrived, and after the fourth event times one bare call to the
# bus: the floor, measured in the same run.
#
#   bench/load_latency.sh [build folder] [runs]     (defaults: build, 20)
#
# Two cases, `runs` Outlook runs each:
#   at-once  Outlook registers as soon as it starts, before the agent has
#            seen its process (the agent learns of it from the bus);
#   late     Outlook registers 2.5 s after it starts (the agent found it long
#            before and its first event waits for the connection).
# Prints, per case, the median, 90th percentile and longest time from owning
# the name to the first event (negative: the event came first, to the
# connection, before the name was owned), and the p90 as a multiple of the
# median bare call. Goal: p90 within 1 ms in both cases.
set -euo pipefail

build=${1:-build}
runs=${2:-20}
agent="$build/hOutlookPluginAgent.app/Contents/MacOS/hOutlookPluginAgent"
standin="$build/tests/peers/outlook_standin"
[[ -x "$agent" && -x "$standin" ]] || { echo "build the agent and peer_outlook_standin first" >&2; exit 1; }

scratch=$(mktemp -d)
others=()
bus_pid=""
agent_pid=""
cleanup() {
  [[ -n "$agent_pid" ]] && kill "$agent_pid" 2>/dev/null || true
  for pid in "${others[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

source "$(dirname "$0")/private_bus.sh"
start_private_bus "$scratch"

# 100 other connections, each with a match that nothing sends.
for ((i = 0; i < 100; i++)); do
  dbus-monitor --session "type='signal',interface='org.example.Nothing'" >/dev/null 2>&1 &
  others+=($!)
done

bundle="$scratch/root/Applications/Microsoft Outlook.app"
mkdir -p "$scratch/home" "$bundle/Contents/MacOS"
cat >"$bundle/Contents/Info.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.microsoft.Outlook</string>
<key>CFBundleExecutable</key><string>Microsoft Outlook</string></dict></plist>
EOF
outlook="$bundle/Contents/MacOS/Microsoft Outlook"

HOME="$scratch/home" HV_SYSTEM_ROOT="$scratch/root" HV_SYSTEM_VERSION=10.15.7 \
  "$agent" >/dev/null 2>&1 &
agent_pid=$!
sleep 2

# One Outlook run registering `$1` ms after its start; prints "<latency ns>
# <round trip ns>" once it has its four events.
one_run() {
  local record="$scratch/record"
  rm -f "$record"
  cp "$standin" "$outlook"
  "$outlook" "$record" "$outlook" "--register-after=$1" --stamp &
  local pid=$!
  for _ in $(seq 200); do
    grep -q '^roundtrip' "$record" 2>/dev/null && break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk '/^owned/ { owned = $2 } /^(pid|name) / && !first { first = $4 } /^roundtrip/ { rt = $2 }
       END { if (owned && first && rt) print first - owned, rt; else print "none" }' "$record"
  sleep 0.7 # the agent takes in the end of this run before the next
}

summarise() { # case name, file of "<latency> <round trip>" lines
  local median_rt
  median_rt=$(cut -d' ' -f2 "$2" | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
  cut -d' ' -f1 "$2" | sort -n | awk -v name="$1" -v rt="${median_rt:-0}" '
    { latency[NR] = $1 }
    END {
      n = NR; if (n == 0 || rt == 0) { print name ": no run got its events"; exit }
      p90 = latency[int(0.9 * n + 0.999)]
      printf "%-8s runs %d  median %.3f ms  p90 %.3f ms  max %.3f ms  bare call %.3f ms  p90/bare %.1f\n",
        name, n, latency[int((n + 1) / 2)] / 1e6, p90 / 1e6, latency[n] / 1e6, rt / 1e6, p90 / rt
    }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for case in at-once late; do
  delay=0
  [[ $case == late ]] && delay=2500
  : >"$scratch/$case"
  for ((run = 0; run < runs; run++)); do
    result=$(one_run "$delay")
    [[ "$result" == none ]] || echo "$result" >>"$scratch/$case"
  done
  summarise "$case" "$scratch/$case"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
