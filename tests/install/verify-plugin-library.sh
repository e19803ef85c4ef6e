#!/usr/bin/env bash
# Installs the plug-in library alone (components plugin-runtime and
# plugin-dev) into a throwaway prefix, checks what it holds, builds the example
# host against it in fresh CMake projects, once through the CMake package and
# once through pkg-config, and runs both builds against the real agent on a
# private session bus, in socket and in notification mode.
# Usage: verify-plugin-library.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
agent=$build/hOutlookPluginAgent.app/Contents/MacOS/hOutlookPluginAgent
client_version="5.17.2 (4310)"
work=$(mktemp -d /tmp/hv-pluginlib.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$*" >&2
  exit 1
}

prefix=$work/prefix
for component in plugin-runtime plugin-dev; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done

# The runtime: the versioned library under its SONAME, needing only what it
# uses, and exporting only the API.
library=$(find "$prefix" -name 'libhvplugin.so.1.*' -type f)
[[ -n "$library" ]] || fail "libhvplugin.so.1.* was not installed"
libdir=$(dirname "$library")
[[ -L "$libdir/libhvplugin.so.1" && -L "$libdir/libhvplugin.so" ]] ||
  fail "the SONAME link or the development link is missing"
dynamic=$(readelf -d "$library")
grep -qF '(SONAME)             Library soname: [libhvplugin.so.1]' <<<"$dynamic" ||
  fail "wrong SONAME: $dynamic"
if grep '(NEEDED)' <<<"$dynamic" | grep -E 'ssl|crypto|xml2|pango|libz'; then
  fail "the library needs more than it uses"
fi
exported=$(nm -D --defined-only "$library" | c++filt | cut -d' ' -f3-)
if grep -vE '^(hv::|HVPLUGIN_1$)' <<<"$exported" || grep -E '^hv::(DBus|Linux)' <<<"$exported"; then
  fail "the library exports more than its API"
fi

# Each installed header compiles on its own.
includes=$prefix/include/hvplugin
while IFS= read -r header; do
  printf '#include "%s"\n' "$header" |
    "${CXX:-c++}" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$includes" -x c++ - ||
    fail "$header does not compile alone"
done < <(cd "$includes" && find . -name '*.h' -printf '%P\n')

# The guide shows the example as it is.
awk '/^```cpp$/ { shown = 1; next } /^```$/ { shown = 0 } shown' \
  "$source_dir/docs/plugin-library.md" | diff - "$source_dir/examples/plugin-host/main.cpp" ||
  fail "docs/plugin-library.md does not show examples/plugin-host/main.cpp as it is"

# The example, built in fresh projects through either way of finding the
# library.
example=$source_dir/examples/plugin-host
cmake -S "$example" -B "$work/with-package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-package" >/dev/null
PKG_CONFIG_PATH=$libdir/pkgconfig cmake -S "$example" -B "$work/with-pkg-config" -G Ninja \
  -DHVPLUGIN_USE_PKG_CONFIG=ON >/dev/null
cmake --build "$work/with-pkg-config" >/dev/null

# A private session bus, a home with Outlook's container, and a system root
# with the meeting client installed.
mapfile -t bus < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
[[ ${#bus[@]} -eq 2 ]] || fail "dbus-daemon could not start a private bus"
pids+=("${bus[1]}")
export DBUS_SESSION_BUS_ADDRESS=${bus[0]}
home=$work/home
container=$home/Library/Containers/com.microsoft.Outlook/Data
root=$work/root
mkdir -p "$container" "$root/Applications/HalvoDesk.app/Contents/MacOS"
cat >"$root/Applications/HalvoDesk.app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>halvo.xos</string>
<key>CFBundleVersion</key><string>$client_version</string>
</dict></plist>
PLIST

# Runs the example at `host` inside the container in `mode`; the meeting
# client must see its message and the example must print the version.
check_host() { # host, mode
  local host=$1 mode=$2 watched=$work/watched answer=""
  "$build/hvpeer" client watch HalvoOutlookPluginToHalvoVideoClient --count 1 --wait 20 \
    --ready >"$watched" &
  local watcher=$!
  pids+=("$watcher")
  for _ in $(seq 100); do
    grep -q ready "$watched" && break
    sleep 0.1
  done
  # The agent hears requests once its start-up is done; until then a request
  # goes unanswered, so it is asked again.
  for _ in $(seq 10); do
    answer=$(HOME=$container HV_SYSTEM_VERSION=$mode "$host" 2 2>/dev/null) && break
  done
  [[ "$answer" == "client version: $client_version" ]] ||
    fail "$host in $mode answered '$answer'"
  wait "$watcher" || fail "the meeting client did not see the message of $host in $mode"
  grep -qF '"content":{"text":"hello from plugin-host"}' "$watched" ||
    fail "the meeting client saw: $(cat "$watched")"
}

for mode in 10.15.7 10.14.6; do
  HOME=$home HV_SYSTEM_ROOT=$root HV_SYSTEM_VERSION=$mode "$agent" &
  agent_pid=$!
  pids+=("$agent_pid")
  if [[ $mode == 10.15.7 ]]; then
    for _ in $(seq 100); do
      [[ -S "$container/s.hop" ]] && break
      sleep 0.1
    done
  fi
  check_host "$work/with-package/plugin-host" "$mode"
  check_host "$work/with-pkg-config/plugin-host" "$mode"
  kill "$agent_pid"
  wait "$agent_pid" || true
done

# Without an agent, no answer comes: the example says so and fails.
if status=$(HOME=$container HV_SYSTEM_VERSION=10.14.6 "$work/with-package/plugin-host" 0.5 \
  2>"$work/error"); then
  fail "the example succeeded without an agent: $status"
fi
grep -q "no answer" "$work/error" || fail "the example's failure said: $(cat "$work/error")"
echo "plug-in library installed, built against and run"
