#!/usr/bin/env bash
# Installs the build into a throwaway prefix and checks the layout and the
# systemd user unit.  Usage: verify-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/hv-install.XXXXXX)
runtime=$(mktemp -d /tmp/hv-runtime.XXXXXX)
trap 'rm -rf "$prefix" "$runtime"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
bundle="$prefix/Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app"
for file in "$bundle/Contents/Info.plist" "$bundle/Contents/MacOS/hOutlookPluginAgent" \
  "$prefix/bin/hvpeer" "$prefix/bin/hvhelper"; do
  [[ -e "$file" ]] || { echo "missing: $file" >&2; exit 1; }
done
unit="$prefix/share/systemd/user/halvo-outlook-plugin-agent.service"
grep -qF "ExecStart=\"$bundle/Contents/MacOS/hOutlookPluginAgent\"" "$unit"
[[ -f "$unit.d/settings.conf" ]]
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime systemd-analyze verify --user "$unit"
echo "install layout and unit verified"
