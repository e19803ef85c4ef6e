#!/usr/bin/env bash
# The agent's CPU use while idle: no Outlook running, on a machine with 600
# processes (sleeping processes of the same user are added to reach that
# number, the costly case for the agent's process scans). The agent runs on a
# private session bus under a throwaway home folder and system root.
#
#   bench/agent_idle.sh [build folder] [seconds]     (defaults: build, 60)
#
# Prints the CPU time that the agent used over the measured period, from
# /proc/<pid>/stat (utime + stime, in clock ticks) and, more finely, from the
# scheduler's per-thread run time (/proc/<pid>/task/*/schedstat, in ns), as a
# percentage of one core. Target: at most 0.05 %.
set -euo pipefail

build=${1:-build}
seconds=${2:-60}
target_processes=600
agent="$build/hOutlookPluginAgent.app/Contents/MacOS/hOutlookPluginAgent"
[[ -x "$agent" ]] || { echo "no agent at $agent; build it first" >&2; exit 1; }

scratch=$(mktemp -d)
sleepers=()
bus_pid=""
agent_pid=""
cleanup() {
  [[ -n "$agent_pid" ]] && kill "$agent_pid" 2>/dev/null || true
  for pid in "${sleepers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# A private session bus.
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$scratch/bus" &
bus_pid=$!
for _ in $(seq 50); do [[ -s "$scratch/bus" ]] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$scratch/bus")
export DBUS_SESSION_BUS_ADDRESS

process_count() { find /proc -maxdepth 1 -name '[0-9]*' | wc -l; }

# Sleeping processes up to the target count (the agent is one more).
missing=$((target_processes - $(process_count) - 1))
for ((i = 0; i < missing; i++)); do
  sleep 100000 &
  sleepers+=($!)
done

mkdir -p "$scratch/home" "$scratch/root"
HOME="$scratch/home" HV_SYSTEM_ROOT="$scratch/root" HV_SYSTEM_VERSION=10.15.7 \
  "$agent" >/dev/null 2>&1 &
agent_pid=$!
sleep 2 # start-up is not part of idling

# utime + stime of the whole process, in clock ticks (fields 14 and 15,
# counted after the command name in parentheses).
ticks_used() { sed 's/.*) //' "/proc/$agent_pid/stat" | awk '{ print $12 + $13 }'; }
# Run time of every thread, in ns.
ns_used() { cat /proc/"$agent_pid"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }

kill -0 "$agent_pid" 2>/dev/null || { echo "the agent did not stay up" >&2; exit 1; }
processes=$(process_count)
ticks_before=$(ticks_used)
ns_before=$(ns_used)
start=$(date +%s.%N)
sleep "$seconds"
ticks_after=$(ticks_used)
ns_after=$(ns_used)
end=$(date +%s.%N)

hz=$(getconf CLK_TCK)
awk -v t="$((ticks_after - ticks_before))" -v hz="$hz" -v ns="$((ns_after - ns_before))" \
  -v start="$start" -v end="$end" -v processes="$processes" 'BEGIN {
    wall = end - start
    printf "processes on the machine: %d\n", processes
    printf "measured: %.1f s\n", wall
    printf "CPU from stat:      %d ticks (%.3f s) = %.4f %% of one core\n", t, t / hz, 100 * t / hz / wall
    printf "CPU from schedstat: %.4f s = %.4f %% of one core\n", ns / 1e9, 100 * ns / 1e9 / wall
  }'
