#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks its contents and
# lintian's verdict, installs it into a throwaway root with dpkg (maintainer
# scripts run on the host against that root, as DPKG_ROOT tells them), then
# removes and purges it and checks that only dpkg's own files are left.
# Never touches the real system. Usage: verify-package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/hv-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "verify-package: $*" >&2; exit 1; }

package=halvo-outlook-plugin-agent
unit=halvo-outlook-plugin-agent.service
bundle="opt/halvo/Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app"
settings=etc/systemd/user/$unit.d/settings.conf

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
# The same run makes the plug-in library's packages (verify-plugin-packages.sh).
debs=("$work"/out/"$package"_*.deb)
[[ ${#debs[@]} -eq 1 ]] || fail "expected one agent package, found: ${debs[*]}"
deb=${debs[0]}

# Control fields: the name, and dependencies computed from the binaries.
[[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "wrong package name"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in 'libc6 (>=' 'libssl3' 'libsystemd0' 'dbus-user-session'; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $(dpkg-deb --info "$deb" conffiles) == "/$settings" ]] || fail "conffiles is not the settings drop-in"

# Contents: every file in its place, nothing from the plug-in library or the
# tests, nothing outside the FHS folders of the layout.
dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}\.\///; s/ -> .*//' >"$work/contents"
for file in "$bundle/Contents/MacOS/hOutlookPluginAgent" "$bundle/Contents/Info.plist" \
  "$bundle/Contents/Resources/AppleIncRootCertificate.pem" \
  usr/bin/hvhelper usr/bin/hvpeer usr/bin/hvcodesign \
  usr/share/hOutlookPluginAgent/AppleIncRootCertificate.pem \
  usr/lib/systemd/user/$unit usr/lib/systemd/user-preset/90-$package.preset "$settings" \
  usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz \
  usr/share/doc/$package/README.md \
  usr/share/man/man1/hvhelper.1.gz usr/share/man/man1/hvpeer.1.gz \
  usr/share/man/man1/hvcodesign.1.gz usr/share/man/man1/hOutlookPluginAgent.1.gz; do
  grep -qxF "$file" "$work/contents" || fail "missing from the package: $file"
done
stray=$(grep -vE '^(etc/(systemd/(user/([^/]+\.service\.d/([^/]+)?)?)?)?|opt/(halvo/.*)?|usr/(bin/.*|lib/(systemd/(user(-preset)?/.*)?)?|share/(doc/(halvo-outlook-plugin-agent/.*)?|man/.*|hOutlookPluginAgent/.*|lintian/.*)?)?)$' \
  "$work/contents" || true)
[[ -z "$stray" ]] || fail "files outside the layout: $stray"
foreign=$(grep -E '\.so(\.|$)|/include/|\.pc$|/cmake/|/test_|/bench_' "$work/contents" || true)
[[ -z "$foreign" ]] || fail "files of the plug-in library or the tests: $foreign"

dpkg-deb -x "$deb" "$work/extracted"
grep -qF "ExecStart=\"/$bundle/Contents/MacOS/hOutlookPluginAgent\"" \
  "$work/extracted/usr/lib/systemd/user/$unit" || fail "the unit does not start the packaged agent"
grep -qxF 'Environment="HV_SYSTEM_ROOT=/opt/halvo"' "$work/extracted/$settings" ||
  fail "the drop-in does not put the agent's system root in /opt/halvo"
grep -qxF 'Environment="HV_CODESIGN=/usr/bin/hvcodesign"' "$work/extracted/$settings" ||
  fail "the drop-in does not name the packaged hvcodesign"

# No error and no warning (the kept ones are overridden in the package, and
# listed in docs/packaging.md).
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }

# Install into a throwaway root: dpkg's database and the folder where
# systemd (absent here) keeps its state, as on a Debian system.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/systemd"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
listing() { (cd "$root" && find . ! -path './var/lib/dpkg/*' | sort); }
listing >"$work/before"
in_root() {
  dpkg --root="$root" --log=/dev/null --force-depends --force-not-root \
    --force-script-chrootless "$@" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg $* failed"; }
}
in_root --install "$deb"
[[ -x "$root/usr/bin/hvhelper" && -x "$root/$bundle/Contents/MacOS/hOutlookPluginAgent" ]] ||
  fail "not installed in the root"
# The preset enables the unit for every user.
[[ $(readlink "$root/etc/systemd/user/default.target.wants/$unit") == "/usr/lib/systemd/user/$unit" ]] ||
  fail "the unit is not enabled for every user"
for page in hvhelper hvpeer hvcodesign hOutlookPluginAgent; do
  MANWIDTH=80 man -M "$root/usr/share/man" "$page" 2>/dev/null | grep -q "^NAME" ||
    fail "man $page shows no page"
done
# The installed tools trust the shipped root without any setting.
fixtures=${HV_FIXTURES_DIR:-$(dirname "$0")/../../../shared/fixtures}/packages
if [[ -f "$fixtures/scanline-2.3.pkg" ]]; then
  answer=$(env -u HV_TRUST_ANCHORS dbus-run-session -- "$root/usr/bin/hvhelper" check-package \
    "$fixtures/scanline-2.3.pkg" "Boat Launch, Inc." 3M8T4B982V || true)
  [[ "$answer" == YES ]] || fail "the packaged hvhelper refused the real package: $answer"
fi

# An upgrade keeps the administrator's choices: the unit disabled for
# everyone, an edited settings drop-in.
systemctl --root="$root" --global disable "$unit" 2>/dev/null
echo 'Environment="HV_SYSTEM_VERSION=10.14.6"' >>"$root/$settings"
in_root --install "$deb"
[[ ! -e "$root/etc/systemd/user/default.target.wants/$unit" ]] || fail "an upgrade enabled the unit again"
grep -qxF 'Environment="HV_SYSTEM_VERSION=10.14.6"' "$root/$settings" ||
  fail "an upgrade replaced the edited settings drop-in"
systemctl --root="$root" --global enable "$unit" 2>/dev/null

# Removal keeps the administrator's settings; purge leaves nothing of it.
in_root --remove "$package"
[[ ! -e "$root/usr/bin/hvhelper" && ! -e "$root/$bundle" ]] || fail "remove left the programs"
[[ -f "$root/$settings" ]] || fail "remove took the settings drop-in"
[[ $(readlink "$root/etc/systemd/user/$unit") == /dev/null ]] ||
  fail "remove did not mask the unit whose enablement it keeps"
in_root --purge "$package"
rest=$(listing | comm -13 "$work/before" -)
[[ -z "$rest" ]] || fail "purge left behind: $rest"
echo "package built, checked, installed and purged"
