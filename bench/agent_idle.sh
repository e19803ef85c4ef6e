#!/usr/bin/env bash
# The agent's cost while idle (no Outlook running), against a floor measured
# in the same run: build/bench/bench_idle_floor, a program that only runs a
# half-second sd-event timer with a bus connection and one match. Both run
# side by side on one private session bus, among 600 processes of their user
# (sleeping processes are added to reach that number: the costly case for the
# agent's process scans), under a throwaway home folder and system root.
#
#   bench/agent_idle.sh [build folder] [seconds] [churn]   (defaults: build, 60, 0)
#
# Run as root, the bus, the agent, the floor and the sleepers run as a user
# of their own (nobody, uid 65534, through setpriv), so that the machine's other
# processes (builds of other users) count as other users' processes, as on a
# desktop; `churn` then starts that many short processes a second as root
# (other users' process churn). Run as another user, everything is that
# user's, and `churn` is not available.
#
# Prints, for the agent and the floor, the CPU time over the measured period
# (the scheduler's run time of every thread, /proc/<pid>/task/*/schedstat) as
# a percentage of one core, the wake-ups a second (voluntary context
# switches) and the private memory (RssAnon); then the agent's CPU as a
# multiple of the floor's. Goals: at most 1.5 times the floor, 2 wake-ups a
# second, RssAnon at most 1 MiB.
set -euo pipefail

build=$(realpath "${1:-build}")
seconds=${2:-60}
churn=${3:-0}
target_processes=600
agent="$build/hOutlookPluginAgent.app/Contents/MacOS/hOutlookPluginAgent"
floor="$build/bench/bench_idle_floor"
[[ -x "$agent" && -x "$floor" ]] || { echo "build the agent and bench_idle_floor first" >&2; exit 1; }

as_user=()
bench_uid=$(id -u)
if [[ $bench_uid -eq 0 ]]; then
  bench_uid=65534
  as_user=(setpriv --reuid="$bench_uid" --regid="$bench_uid" --clear-groups)
elif [[ $churn -ne 0 ]]; then
  echo "churn by another user needs root" >&2
  exit 1
fi

scratch=$(mktemp -d)
chmod 755 "$scratch"
pids=()
churn_pid=""
cleanup() {
  [[ -n "$churn_pid" ]] && kill "$churn_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/home" "$scratch/root"
chown -R "$bench_uid" "$scratch/home" "$scratch/root" 2>/dev/null || true

# A private session bus of the bench's user.
"${as_user[@]}" dbus-daemon --session --nofork --nopidfile --print-address=1 \
  >"$scratch/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s "$scratch/bus" ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$scratch/bus")

# The bench user's processes: up to the target count (the agent is one more).
own_count() { ps -U "$bench_uid" -o pid= | wc -l || true; }
missing=$((target_processes - $(own_count) - 2))
for ((i = 0; i < missing; i++)); do
  "${as_user[@]}" sleep 100000 &
  pids+=($!)
done

cd "$scratch"
HOME="$scratch/home" HV_SYSTEM_ROOT="$scratch/root" HV_SYSTEM_VERSION=10.15.7 \
  "${as_user[@]}" "$agent" >/dev/null 2>&1 &
agent_pid=$!
pids+=($agent_pid)
"${as_user[@]}" "$floor" &
floor_pid=$!
pids+=($floor_pid)
sleep 3 # start-up is not part of idling
kill -0 "$agent_pid" 2>/dev/null || { echo "the agent did not stay up" >&2; exit 1; }

if [[ $churn -gt 0 && ${#as_user[@]} -gt 0 ]]; then
  # Other users' processes: `churn` a second, each gone at once.
  (
    interval=$(awk -v n="$churn" 'BEGIN { printf "%.4f", 1 / n }')
    while :; do /bin/true; sleep "$interval"; done
  ) &
  churn_pid=$!
fi

ns_used() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }
wakeups() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s }'; }
rss_anon() { awk '/^RssAnon/ { print $2 }' /proc/"$1"/status; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
ids_before=$(awk '{ print $5 }' /proc/loadavg)
agent_ns=$(ns_used "$agent_pid") floor_ns=$(ns_used "$floor_pid")
agent_w=$(wakeups "$agent_pid") floor_w=$(wakeups "$floor_pid")
start=$(date +%s.%N)
sleep "$seconds"
end=$(date +%s.%N)
agent_ns=$(($(ns_used "$agent_pid") - agent_ns)) floor_ns=$(($(ns_used "$floor_pid") - floor_ns))
agent_w=$(($(wakeups "$agent_pid") - agent_w)) floor_w=$(($(wakeups "$floor_pid") - floor_w))
ids=$(($(awk '{ print $5 }' /proc/loadavg) - ids_before))
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

awk -v start="$start" -v end="$end" -v own="$(own_count)" -v ids="$ids" -v churn="$churn" \
  -v lb="$load_before" -v la="$load_after" \
  -v ans="$agent_ns" -v fns="$floor_ns" -v aw="$agent_w" -v fw="$floor_w" \
  -v ar="$(rss_anon "$agent_pid")" -v fr="$(rss_anon "$floor_pid")" 'BEGIN {
    wall = end - start
    printf "processes of the user: %d; ids handed out: %.1f a second (churn asked: %d a second)\n", own, ids / wall, churn
    printf "load average before: %s, after: %s; measured %.1f s\n", lb, la, wall
    printf "agent: %.4f %% of one core, %.1f wake-ups a second, RssAnon %d KiB\n", 100 * ans / 1e9 / wall, aw / wall, ar
    printf "floor: %.4f %% of one core, %.1f wake-ups a second, RssAnon %d KiB\n", 100 * fns / 1e9 / wall, fw / wall, fr
    printf "agent / floor (CPU): %.2f\n", ans / fns
  }'
