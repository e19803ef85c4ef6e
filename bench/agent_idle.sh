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
source "$(dirname "$0")/private_bus.sh"
start_private_bus "$scratch"

# By globbing: a process that ends while /proc is walked would make find fail.
process_count() {
  local entries=(/proc/[0-9]*)
  echo "${#entries[@]}"
}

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
# The machine's load and how many process and thread ids it handed out: each
# new id makes the agent look at /proc, many at once make it list /proc.
load_before=$(cat /proc/loadavg)
ids_before=$(awk '{ print $5 }' /proc/loadavg)
# Times the agent's threads went to sleep and were woken (a wake-up costs
# about as much as the agent's work on a virtual machine).
wakeups() { cat /proc/"$agent_pid"/task/*/status | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s }'; }
wakeups_before=$(wakeups)
ticks_before=$(ticks_used)
ns_before=$(ns_used)
start=$(date +%s.%N)
sleep "$seconds"
ticks_after=$(ticks_used)
ns_after=$(ns_used)
end=$(date +%s.%N)
ids_after=$(awk '{ print $5 }' /proc/loadavg)
wakeups_after=$(wakeups)
load_after=$(cat /proc/loadavg)

hz=$(getconf CLK_TCK)
awk -v t="$((ticks_after - ticks_before))" -v hz="$hz" -v ns="$((ns_after - ns_before))" \
  -v start="$start" -v end="$end" -v processes="$processes" \
  -v ids="$((ids_after - ids_before))" -v wakeups="$((wakeups_after - wakeups_before))" -v load_before="$load_before" -v load_after="$load_after" 'BEGIN {
    wall = end - start
    printf "processes on the machine: %d\n", processes
    printf "load average before: %s\n", load_before
    printf "load average after:  %s\n", load_after
    printf "ids handed out: %d (%.1f a second; negative: they went round)\n", ids, ids / wall
    printf "measured: %.1f s\n", wall
    printf "wake-ups: %d (%.1f a second)\n", wakeups, wakeups / wall
    printf "CPU from stat:      %d ticks (%.3f s) = %.4f %% of one core\n", t, t / hz, 100 * t / hz / wall
    printf "CPU from schedstat: %.4f s = %.4f %% of one core\n", ns / 1e9, 100 * ns / 1e9 / wall
  }'
