#!/usr/bin/env bash
# The agent's peak memory when a peer on the session bus posts one huge
# meeting-client reply, "HalvoVideoClientToHalvoOutlookPlugin", which the
# agent relays to the plug-in in socket mode. The agent runs on a private
# session bus under a throwaway home folder and system root, with hvpeer as
# the plug-in on the socket. After the huge post a small reply is posted; the
# run ends when the plug-in has received it, so the huge one has been handled
# (relayed or refused) by then: both come from one connection, so the bus
# delivers them in order.
#
#   bench/notification_flood.sh [build folder] [text BYTES | array COUNT]
#                                              (defaults: build, text 64000000)
#
# Prints the agent's resident memory before the post and at its peak (VmHWM of
# /proc/<pid>/status), and whether the agent is still running. Run it under
# the machine-wide lock of the end-to-end tests.
set -euo pipefail

build=${1:-build}
kind=${2:-text}
size=${3:-64000000}
agent="$build/hOutlookPluginAgent.app/Contents/MacOS/hOutlookPluginAgent"
hvpeer="$build/hvpeer"
sender="$build/bench/bench_big_notification"
for program in "$agent" "$hvpeer" "$sender"; do
  [[ -x "$program" ]] || { echo "no $program; build it first" >&2; exit 1; }
done

scratch=$(mktemp -d)
bus_pid=""
agent_pid=""
listener_pid=""
cleanup() {
  for pid in "$listener_pid" "$agent_pid" "$bus_pid"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# A private session bus.
source "$(dirname "$0")/private_bus.sh"
start_private_bus "$scratch"
export HV_SYSTEM_VERSION=10.15.7

container="$scratch/home/Library/Containers/com.microsoft.Outlook/Data"
mkdir -p "$container" "$scratch/root"
HOME="$scratch/home" HV_SYSTEM_ROOT="$scratch/root" "$agent" >/dev/null 2>&1 &
agent_pid=$!

# The plug-in, once the agent listens: waits for one relayed reply.
for _ in $(seq 100); do [[ -S "$container/s.hop" ]] && break; sleep 0.1; done
HOME="$container" "$hvpeer" plugin listen --count 1 --wait 60 --ready >"$scratch/heard" &
listener_pid=$!
for _ in $(seq 100); do grep -q ready "$scratch/heard" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$scratch/heard" || { echo "the plug-in did not reach the agent" >&2; exit 1; }

kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$agent_pid/status"; }
before=$(kib VmRSS)
start=$(date +%s.%N)
"$sender" HalvoVideoClientToHalvoOutlookPlugin "$kind" "$size"
wait "$listener_pid" || { echo "the plug-in did not hear the small reply" >&2; exit 1; }
listener_pid=""
end=$(date +%s.%N)

if kill -0 "$agent_pid" 2>/dev/null; then running=yes; else running=no; fi
echo "post: $kind $size"
echo "agent resident before: $before KiB"
echo "agent peak resident:   $(kib VmHWM) KiB"
echo "agent still running:   $running"
awk -v s="$start" -v e="$end" 'BEGIN { printf "both posts handled in %.2f s\n", e - s }'
echo "the plug-in heard: $(cat "$scratch/heard" | grep -v ready)"
