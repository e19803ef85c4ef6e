#!/usr/bin/env bash
# Plays a new user on a machine without a session bus: starts ./scripts/run
# in one "terminal", pastes the bus line it prints into a second one, and runs
# the README's "Talking to a running agent" commands there exactly as the
# README writes them. Checks that each one reaches the agent, and that Ctrl-C
# leaves no bus, agent or socket behind.
#
#   readme-commands.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: readme-commands.sh BUILD_DIR}" && pwd)
readme=$source_dir/README.md

sandbox=$(mktemp -d /tmp/hv-readme.XXXXXX)
run_pid=""
background=()
cleanup() {
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "$run_pid" ]] && kill -TERM -- "-$run_pid" 2>/dev/null || true
  rm -rf "$sandbox"
}
trap cleanup EXIT
fail() {
  echo "readme-commands: $*" >&2
  echo "--- scripts/run said:" >&2
  cat "$sandbox/run.out" >&2 || true
  exit 1
}

# wait_for SECONDS COMMAND...: retries COMMAND every 0.2 s.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# The commands of a README section's sh blocks, a line each, with continued
# lines joined and comments left out.
section_commands() { # heading
  awk -v heading="$1" '
    /^## / { inside = ($0 == "## " heading) }
    inside && /^```sh$/ { block = 1; next }
    inside && /^```$/ { block = 0; next }
    block && !/^#/ && NF {
      line = line $0
      if (sub(/\\$/, "", line)) { sub(/ +$/, " ", line); next }
      gsub(/  +/, " ", line); print line; line = ""
    }' "$readme"
}

# ---- The first terminal: a user with no session bus ------------------------

export HOME=$sandbox/home
export XDG_RUNTIME_DIR=$sandbox/runtime
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
export HV_BUILD_DIR=$build

setsid "$source_dir/scripts/run" >"$sandbox/run.out" 2>&1 &
run_pid=$!
printed_line() { grep -m1 '^ *export DBUS_SESSION_BUS_ADDRESS=' "$sandbox/run.out"; }
wait_for 300 printed_line >/dev/null || fail "scripts/run printed no bus line"

# ---- The second terminal ---------------------------------------------------

line=$(printed_line | sed 's/^ *//')
documented=$(section_commands "Quick start" | grep '^export DBUS_SESSION_BUS_ADDRESS=') ||
  fail "the README shows no bus line"
eval "$documented"
[[ "$line" == "export DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" ]] ||
  fail "printed '$line', the README's line gives $DBUS_SESSION_BUS_ADDRESS"
unset DBUS_SESSION_BUS_ADDRESS
eval "$line"

socket=$HOME/Library/Containers/com.microsoft.Outlook/Data/s.hop
wait_for 30 test -S "$socket" || fail "the agent did not open its socket"

# The README's commands name the tools as build/...; run them from a folder
# where build/ is this build.
mkdir "$sandbox/terminal" && ln -s "$build" "$sandbox/terminal/build"
cd "$sandbox/terminal"
mapfile -t commands < <(section_commands "Talking to a running agent")
((${#commands[@]} >= 5)) || fail "found only ${#commands[@]} commands in the README"

# Commands that watch until stopped run in the background, each printing to
# a file of its own; the others must end with status 0.
watchers=()
for index in "${!commands[@]}"; do
  command=${commands[$index]}
  case "$command" in
    *"client watch"* | dbus-monitor*)
      bash -c "$command" >"$sandbox/watch.$index" 2>&1 &
      background+=($!)
      watchers+=("$index")
      ;;
  esac
done

run_the_others() {
  local index
  for index in "${!commands[@]}"; do
    [[ " ${watchers[*]} " == *" $index "* ]] && continue
    timeout 30 bash -c "${commands[$index]}" >"$sandbox/out.$index" 2>&1 ||
      fail "'${commands[$index]}' failed: $(cat "$sandbox/out.$index")"
  done
}
# What each command must show for it to have reached the agent.
reached_everyone() {
  local index
  for index in "${!commands[@]}"; do
    case "${commands[$index]}" in
      *"client watch HalvoOutlookPluginToHalvoVideoClient"*)
        grep -q '"a":1' "$sandbox/watch.$index" || return 1 ;;
      dbus-monitor*)
        grep -q 'HalvoOutlookPlugin.LaunchClient' "$sandbox/watch.$index" || return 1 ;;
      *"plugin request HalvoOutlookPlugin.GetClientVersion"*)
        grep -q 'NotiHandleSocket_GetRequestDone_OLPluginAgent' "$sandbox/out.$index" || return 1 ;;
    esac
  done
}
# The watchers subscribe on their own time: send again until they have seen it.
for attempt in $(seq 10); do
  run_the_others
  reached_everyone && break
  ((attempt < 10)) || fail "the README's commands did not all reach the agent"
  sleep 0.5
done

# ---- Ctrl-C in the first terminal ------------------------------------------

bus_socket=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
kill -INT -- "-$run_pid"
wait_for 15 bash -c "! kill -0 $run_pid 2>/dev/null" || fail "scripts/run did not stop on Ctrl-C"
run_pid=""
[[ ! -e "$bus_socket" ]] || fail "the private bus's socket is left behind"
if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetId >/dev/null 2>&1; then
  fail "the private bus still answers"
fi
echo "the README's commands reach an agent started by scripts/run without a session bus"
