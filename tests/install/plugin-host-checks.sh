# Sourced by the plug-in library's install tests: runs a built plug-in host
# (examples/plugin-host) against a real agent on a private session bus, in
# socket and in notification mode. The caller sets `work` (a scratch folder it
# removes), `pids` (an array of processes it kills on exit), `hvpeer` and
# `fail`.
client_version="5.17.2 (4310)"

# A private session bus, a home with Outlook's container, and a system root
# with the meeting client installed.
start_private_bus() {
  mapfile -t bus < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  [[ ${#bus[@]} -eq 2 ]] || fail "dbus-daemon could not start a private bus"
  pids+=("${bus[1]}")
  export DBUS_SESSION_BUS_ADDRESS=${bus[0]}
  home=$work/home
  container=$home/Library/Containers/com.microsoft.Outlook/Data
  system_root=$work/system-root
  mkdir -p "$container" "$system_root/Applications/HalvoDesk.app/Contents/MacOS"
  cat >"$system_root/Applications/HalvoDesk.app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>halvo.xos</string>
<key>CFBundleVersion</key><string>$client_version</string>
</dict></plist>
PLIST
}

# Runs the host at `host` in the agent's `mode`; the meeting client must see
# its message and the host must print the version. The host asks the agent
# for the mode and the socket: it runs with neither HOME nor
# HV_SYSTEM_VERSION.
check_host() { # host, mode
  local host=$1 mode=$2 watched=$work/watched answer=""
  "$hvpeer" client watch HalvoOutlookPluginToHalvoVideoClient --count 1 --wait 30 \
    --ready >"$watched" &
  local watcher=$!
  pids+=("$watcher")
  for _ in $(seq 100); do
    grep -q ready "$watched" && break
    sleep 0.1
  done
  # Until the agent's start-up is done it does not answer, or not yet in
  # its final mode; the host is run again then, for up to 20 s.
  local deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)); do
    answer=$(env -u HOME -u HV_SYSTEM_VERSION "$host" 2 2>"$work/host-error") && break
    sleep 0.2
  done
  [[ "$answer" == "client version: $client_version" ]] ||
    fail "$host in $mode answered '$answer' ($(cat "$work/host-error"))"
  wait "$watcher" || fail "the meeting client did not see the message of $host in $mode"
  grep -qF '"content":{"text":"hello from plugin-host"}' "$watched" ||
    fail "the meeting client saw: $(cat "$watched")"
}

# Runs the agent at `agent` in each mode and every host given against it;
# then, without an agent, the first host must fail and say why.
check_hosts_with_agent() { # agent, host...
  local agent=$1 mode agent_pid status host
  shift
  for mode in 10.15.7 10.14.6; do
    HOME=$home HV_SYSTEM_ROOT=$system_root HV_SYSTEM_VERSION=$mode "$agent" &
    agent_pid=$!
    pids+=("$agent_pid")
    if [[ $mode == 10.15.7 ]]; then
      for _ in $(seq 100); do
        [[ -S "$container/s.hop" ]] && break
        sleep 0.1
      done
    fi
    for host in "$@"; do check_host "$host" "$mode"; done
    kill "$agent_pid"
    wait "$agent_pid" || true
  done
  if status=$(env -u HOME "$1" 0.5 2>"$work/error"); then
    fail "the example succeeded without an agent: $status"
  fi
  grep -q "the agent does not answer" "$work/error" ||
    fail "the example's failure said: $(cat "$work/error")"
}
