#!/usr/bin/env bash
# Makes the Debian packages twice, by the documented package build in two
# build folders of different paths, and checks that both give the same
# bytes, and lintian's verdict on every package; checks the agent's package:
# its version, contents, hardening; installs it into a throwaway root with
# dpkg (maintainer scripts run on the host against that root, as DPKG_ROOT
# tells them), then removes and purges it and checks that only dpkg's own
# files are left. Then checks the plug-in library's packages of the same
# build (verify-plugin-packages.sh). Never touches the real system.
# Usage: verify-package.sh SOURCE_DIR
# (HV_PACKAGE_JOBS: parallel jobs of each build, default all processors).
set -euo pipefail
source_dir=$(cd "${1:?usage: verify-package.sh SOURCE_DIR}" && pwd)
work=$(mktemp -d /tmp/hv-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "verify-package: $*" >&2; exit 1; }

package=halvo-outlook-plugin-agent
unit=halvo-outlook-plugin-agent.service
bundle="opt/halvo/Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app"
settings=etc/systemd/user/$unit.d/settings.conf
doc=usr/share/doc/$package

# The package build, as docs/packaging.md gives it, in a folder of its own.
package_build() { # build folder
  { cmake -S "$source_dir" -B "$1" -G Ninja -DHV_PACKAGE_BUILD=ON &&
    cmake --build "$1" -j "${HV_PACKAGE_JOBS:-$(nproc)}" &&
    (cd "$1" && cpack -G DEB); } >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log" >&2; fail "the package build in $1 failed"; }
}
package_build "$work/first/build"
package_build "$work/second/elsewhere/b"
(cd "$work/first/build" && ls -- *.deb) >"$work/debs"
[[ -s "$work/debs" ]] || fail "the package build made no package"
while read -r made; do
  cmp -s "$work/first/build/$made" "$work/second/elsewhere/b/$made" || {
    diff <(dpkg-deb -c "$work/first/build/$made") <(dpkg-deb -c "$work/second/elsewhere/b/$made") >&2 || true
    fail "$made differs between two build folders: not reproducible"
  }
done <"$work/debs"
debs=("$work"/first/build/"$package"_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one $package package, found: ${debs[*]}"
deb=${debs[0]}

# The version is the Debian changelog's, <upstream>-<revision>.
version=$(dpkg-parsechangelog -l "$source_dir/cmake/debian/changelog" -S Version)
[[ "$version" == *-* && $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
  fail "the package's version $(dpkg-deb -f "$deb" Version) is not the changelog's $version"
[[ $(basename "$deb") == "${package}_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "unexpected file name $(basename "$deb")"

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
  usr/share/hOutlookPluginAgent/AppleIncRootCertificate.pem usr/share/hOutlookPluginAgent/defaults.conf \
  usr/lib/systemd/user/$unit usr/lib/systemd/user-preset/90-$package.preset "$settings" \
  $doc/copyright $doc/changelog.Debian.gz $doc/README.md.gz $doc/docs/settings.md.gz \
  $doc/docs/packaging.md.gz $doc/docs/hvhelper.md.gz \
  usr/share/man/man1/hvhelper.1.gz usr/share/man/man1/hvpeer.1.gz \
  usr/share/man/man1/hvcodesign.1.gz usr/share/man/man1/hOutlookPluginAgent.1.gz; do
  grep -qxF "$file" "$work/contents" || fail "missing from the package: $file"
done
stray=$(grep -vE '^(etc/(systemd/(user/([^/]+\.service\.d/([^/]+)?)?)?)?|opt/(halvo/.*)?|usr/(bin/.*|lib/(systemd/(user(-preset)?/.*)?)?|share/(doc/(halvo-outlook-plugin-agent/.*)?|man/.*|hOutlookPluginAgent/.*|lintian/.*)?)?)$' \
  "$work/contents" || true)
[[ -z "$stray" ]] || fail "files outside the layout: $stray"
# The administrator's documents only, compressed; the developers' stay in
# the source.
extra_docs=$(grep "^$doc/." "$work/contents" | grep -vxE "$doc/(copyright|changelog\.Debian\.gz|README\.md\.gz|docs/|docs/(settings|packaging|hvhelper)\.md\.gz)" || true)
[[ -z "$extra_docs" ]] || fail "documents that are not the administrator's: $extra_docs"
# /opt is base-files' folder, owned by no package; this one must not claim it.
! grep -qxF opt/ "$work/contents" || fail "the package claims /opt"
foreign=$(grep -E '\.so(\.|$)|/include/|\.pc$|/cmake/|/test_|/bench_' "$work/contents" || true)
[[ -z "$foreign" ]] || fail "files of the plug-in library or the tests: $foreign"

dpkg-deb -x "$deb" "$work/extracted"
grep -qF "ExecStart=\"/$bundle/Contents/MacOS/hOutlookPluginAgent\"" \
  "$work/extracted/usr/lib/systemd/user/$unit" || fail "the unit does not start the packaged agent"
grep -qxF 'Environment="HV_SYSTEM_ROOT=/opt/halvo"' "$work/extracted/$settings" ||
  fail "the drop-in does not put the agent's system root in /opt/halvo"
grep -qxF 'Environment="HV_CODESIGN=/usr/bin/hvcodesign"' "$work/extracted/$settings" ||
  fail "the drop-in does not name the packaged hvcodesign"

# Every executable and library, the agent's and the plug-in library's, is
# hardened with Debian's flags: relocations read-only and bound at start,
# executables position-independent, a stack protector, fortified calls.
runtime_debs=("$work"/first/build/libhvplugin1_*.deb)
[[ ${#runtime_debs[@]} -eq 1 && -f "${runtime_debs[0]}" ]] || fail "expected one libhvplugin1 package"
dpkg-deb -x "${runtime_debs[0]}" "$work/extracted-library"
while IFS= read -r -d '' file; do
  [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]] || continue
  name=${file#"$work/"}
  dynamic=$(readelf -d "$file")
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$name is not linked with -z now"
  readelf -lW "$file" | grep -q GNU_RELRO || fail "$name has no RELRO segment"
  if readelf -lW "$file" | grep -q INTERP; then
    [[ $(readelf -hW "$file" | awk '/Type:/ { print $2 }') == DYN ]] && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" ||
      fail "$name is not a position-independent executable"
  fi
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  grep -qE ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || fail "$name has no fortified calls"
done < <(find "$work/extracted" "$work/extracted-library" -type f -print0)

# No error and no warning on any package (the kept ones are overridden in
# the agent's package, and listed in docs/packaging.md).
lintian --fail-on error,warning "$work"/first/build/*.deb >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }

# Install into a throwaway root: dpkg's database, the folder where
root=$work/root
# systemd (absent here) keeps its state, and /opt, which base-files makes.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/systemd" "$root/opt"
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
# Every manual page fits 80 columns without a warning of troff, and names
# other documents by their manual page or by an installed path.
for page in hvhelper hvpeer hvcodesign hOutlookPluginAgent; do
  rendered=$(MANWIDTH=80 man --warnings -E ascii -M "$root/usr/share/man" "$page" 2>"$work/man.log")
  grep -q "^NAME" <<<"$rendered" || fail "man $page shows no page"
  [[ ! -s "$work/man.log" ]] || fail "man $page: $(cat "$work/man.log")"
  wide=$(awk 'length > 80' <<<"$rendered")
  [[ -z "$wide" ]] || fail "man $page is wider than 80 columns: $wide"
  while read -r named; do
    [[ "$named" == /usr/share/doc/$package/* && -f "$root$named" ]] ||
      fail "man $page names $named, neither a manual page nor an installed document"
  done < <(grep -oE '[^ ()]*\.md(\.gz)?' <<<"$rendered" || true)
done
# The packaged tools take the package's system root by themselves; the
# setting still wins.
microsoft_folder() { # env arguments
  env -u HV_SYSTEM_ROOT -u HV_CODESIGN "$@" dbus-run-session -- "$root/usr/bin/hvhelper" plugin-paths |
    sed -n 's/^Microsoft folder: *//p'
}
[[ $(microsoft_folder) == /opt/halvo/Library/* ]] ||
  fail "the packaged hvhelper does not use /opt/halvo: $(microsoft_folder)"
[[ $(microsoft_folder HV_SYSTEM_ROOT=/srv/other) == /srv/other/Library/* ]] ||
  fail "HV_SYSTEM_ROOT does not win over the package's system root"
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
! grep -i warning "$work/dpkg.log" >&2 || fail "purge warned"
[[ -d "$root/opt" ]] || fail "purge removed /opt"
rest=$(listing | comm -13 "$work/before" -)
[[ -z "$rest" ]] || fail "purge left behind: $rest"
echo "package built, checked, installed and purged"

# The plug-in library's packages, from the same build.
"$(dirname "$0")/verify-plugin-packages.sh" "$source_dir" "$work/first/build"
