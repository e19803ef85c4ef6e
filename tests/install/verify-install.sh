#!/usr/bin/env bash
# Installs the build into a throwaway prefix and checks the layout, the
# systemd user unit, the tools' defaults, and that the unit runs with its own
# settings beside the Debian package's drop-in. Usage: verify-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/hv-install.XXXXXX)
runtime=$(mktemp -d /tmp/hv-runtime.XXXXXX)
package_root=$(mktemp -d /tmp/hv-package-root.XXXXXX)
trap 'rm -rf "$prefix" "$runtime" "$package_root"' EXIT
fail() { echo "verify-install: $*" >&2; exit 1; }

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
settings="$prefix/etc/hOutlookPluginAgent/settings.env"
grep -qF "ExecStart=\"$bundle/Contents/MacOS/hOutlookPluginAgent\"" "$unit"
# The unit reads the settings of its own install; the agent verifies code
# signatures with the installed tool.
grep -qxF "EnvironmentFile=$settings" "$unit" || fail "the unit does not read $settings"
grep -qxF "HV_CODESIGN=\"$prefix/bin/hvcodesign\"" "$settings" ||
  fail "the settings do not name the installed hvcodesign"
[[ ! -e "$unit.d" ]] || fail "a drop-in beside the unit would lose to the package's"
chmod 700 "$runtime"
MANPATH=$prefix/share/man XDG_RUNTIME_DIR=$runtime systemd-analyze verify --user "$unit"

# Beside the Debian package: its drop-in (from an install into "/", here
# under DESTDIR) applies to every user unit of the name, this one too, as
# systemd --user --test shows with the package's settings folder first in
# the search path, as /etc/systemd/user is. The unit's own settings file
# must then set every variable the drop-in sets, for EnvironmentFile= wins
# over Environment=. systemd refuses --user as root: it runs as nobody.
DESTDIR=$package_root cmake --install "$build" --prefix / >/dev/null
package_settings=$package_root/etc/systemd/user
[[ -f "$package_settings/halvo-outlook-plugin-agent.service.d/settings.conf" ]] ||
  fail "no package drop-in in $package_settings"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chown nobody "$runtime"
  chmod -R a+rX "$prefix" "$package_root"
  chmod a+x "$(dirname "$prefix")" "$(dirname "$package_root")"
fi
dump=$("${as_user[@]}" env HOME=/nonexistent XDG_RUNTIME_DIR="$runtime" \
  SYSTEMD_UNIT_PATH="$package_settings:$prefix/share/systemd/user:" \
  /lib/systemd/systemd --user --test --no-pager --unit=halvo-outlook-plugin-agent.service 2>&1 |
  awk '/^\t-> Unit / { inside = ($3 == "halvo-outlook-plugin-agent.service:") } inside')
grep -qF "Fragment Path: $unit" <<<"$dump" || fail "systemd did not load the unit: $dump"
grep -qF "DropIn Path: $package_settings/" <<<"$dump" || fail "the package's drop-in did not apply"
grep -qF "EnvironmentFile: $settings" <<<"$dump" || fail "systemd does not read $settings"
for name in $(sed -n 's/^\t*Environment: \([A-Z_]*\)=.*/\1/p' <<<"$dump"); do
  grep -q "^$name=" "$settings" || fail "$settings leaves $name to the package's drop-in"
done

# The installed tools take their install's system root (the real one here,
# the package's /opt/halvo in the package), the setting still winning.
folder_of() { # root setting (- for none)
  local setting=(env -u HV_SYSTEM_ROOT)
  [[ $1 == - ]] || setting=(env "HV_SYSTEM_ROOT=$1")
  "${setting[@]}" dbus-run-session -- "$prefix/bin/hvhelper" plugin-paths |
    sed -n 's/^Microsoft folder: *//p'
}
[[ $(folder_of -) == /Library/* ]] || fail "the installed hvhelper does not use the real root: $(folder_of -)"
[[ $(folder_of /srv/root) == /srv/root/Library/* ]] || fail "HV_SYSTEM_ROOT does not win"
[[ $(env -u HV_SYSTEM_ROOT dbus-run-session -- "$package_root/usr/bin/hvhelper" plugin-paths |
  sed -n 's/^Microsoft folder: *//p') == /opt/halvo/Library/* ]] ||
  fail "hvhelper in the package's layout does not use /opt/halvo"
# The installed tools trust the shipped root without any setting: a real
# package chained to it verifies.
fixtures=$(dirname "$0")/../../../shared/fixtures/packages
if [[ -f "$fixtures/scanline-2.3.pkg" ]]; then
  answer=$(env -u HV_TRUST_ANCHORS dbus-run-session -- "$prefix/bin/hvhelper" check-package \
    "$fixtures/scanline-2.3.pkg" "Boat Launch, Inc." 3M8T4B982V || true)
  [[ "$answer" == YES ]] || { echo "installed hvhelper refused the real package: $answer" >&2; exit 1; }
fi
echo "install layout and unit verified"
