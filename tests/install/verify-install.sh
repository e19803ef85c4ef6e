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
  "$bundle/Contents/Resources/AppleIncRootCertificate.pem" \
  "$prefix/share/hOutlookPluginAgent/AppleIncRootCertificate.pem" \
  "$prefix/bin/hvpeer" "$prefix/bin/hvhelper" "$prefix/bin/hvcodesign"; do
  [[ -e "$file" ]] || { echo "missing: $file" >&2; exit 1; }
done
for page in hvhelper hvpeer hvcodesign hOutlookPluginAgent; do
  [[ -f "$prefix/share/man/man1/$page.1.gz" ]] || { echo "missing manual page: $page" >&2; exit 1; }
done
# Under a prefix there is no preset: the user enables the unit.
[[ ! -e "$prefix/usr" && ! -e "$prefix/share/lintian" ]] ||
  { echo "the prefix install holds the package's files" >&2; exit 1; }
unit="$prefix/share/systemd/user/halvo-outlook-plugin-agent.service"
grep -qF "ExecStart=\"$bundle/Contents/MacOS/hOutlookPluginAgent\"" "$unit"
[[ -f "$unit.d/settings.conf" ]]
# The agent verifies code signatures with the installed tool.
grep -qxF "Environment=\"HV_CODESIGN=$prefix/bin/hvcodesign\"" "$unit.d/settings.conf" ||
  { echo "the settings drop-in does not name the installed hvcodesign" >&2; exit 1; }
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime systemd-analyze verify --user "$unit"
# The installed tools trust the shipped root without any setting: a real
# package chained to it verifies.
fixtures=$(dirname "$0")/../../../shared/fixtures/packages
if [[ -f "$fixtures/scanline-2.3.pkg" ]]; then
  answer=$(env -u HV_TRUST_ANCHORS dbus-run-session -- "$prefix/bin/hvhelper" check-package \
    "$fixtures/scanline-2.3.pkg" "Boat Launch, Inc." 3M8T4B982V || true)
  [[ "$answer" == YES ]] || { echo "installed hvhelper refused the real package: $answer" >&2; exit 1; }
fi
echo "install layout and unit verified"
