#!/usr/bin/env bash
# Checks the plug-in library's Debian packages that the package build made
# (verify-package.sh runs it on the packages of its first build, after
# lintian): the contents and control files, the dependencies against
# dpkg-shlibdeps, the stripping and the debug package of the library, and
# its exported symbols against the symbols file. Then installs the agent's
# package and both library packages into a throwaway root with dpkg
# (maintainer scripts run on the host against that root), builds the example
# host against the root through the CMake package and through pkg-config,
# and runs both, without LD_LIBRARY_PATH, against the packaged agent in
# socket and in notification mode, the packaged hvpeer standing in for the
# meeting client. Never touches the real system.
# Usage: verify-plugin-packages.sh SOURCE_DIR PACKAGE_DIR (the .debs' folder)
set -euo pipefail
source_dir=$1
packages=$2
work=$(mktemp -d /tmp/hv-pluginpkg.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "verify-plugin-packages: $*" >&2
  exit 1
}
source "$(dirname "$0")/plugin-host-checks.sh"
multiarch=$(gcc -print-multiarch)
libdir=usr/lib/$multiarch

package_file() { # name
  local found=("$packages"/"$1"_*.deb)
  [[ ${#found[@]} -eq 1 && -f ${found[0]} ]] || fail "no single package $1: ${found[*]}"
  echo "${found[0]}"
}
agent_deb=$(package_file halvo-outlook-plugin-agent)
runtime_deb=$(package_file libhvplugin1)
dev_deb=$(package_file libhvplugin-dev)

# Contents: the runtime holds the library, the development package the rest.
contents() { dpkg-deb -c "$1" | sed -E 's/^([^ ]+ +){5}\.\///; s/ -> .*//' | grep -v '/$'; }
expect_contents() { # package file, expected files...
  local deb=$1
  shift
  diff <(contents "$deb" | sort) <(printf '%s\n' "$@" | sort) ||
    fail "$(basename "$deb") holds other files than expected"
}
expect_contents "$runtime_deb" "$libdir/libhvplugin.so.1.0.0" "$libdir/libhvplugin.so.1" \
  usr/share/doc/libhvplugin1/copyright usr/share/doc/libhvplugin1/changelog.Debian.gz \
  usr/share/lintian/overrides/libhvplugin1
expect_contents "$dev_deb" "$libdir/libhvplugin.so" "$libdir/pkgconfig/hvplugin.pc" \
  "$libdir/cmake/hvplugin/hvpluginConfig.cmake" "$libdir/cmake/hvplugin/hvpluginConfigVersion.cmake" \
  usr/include/hvplugin/Host.h usr/include/hvplugin/Message.h usr/include/hvplugin/Options.h \
  usr/include/hvplugin/Status.h usr/include/hvplugin/Subscription.h \
  usr/share/doc/libhvplugin-dev/copyright usr/share/doc/libhvplugin-dev/changelog.Debian.gz \
  usr/share/lintian/overrides/libhvplugin-dev
if contents "$agent_deb" | grep -E 'libhvplugin|/include/'; then
  fail "the agent's package holds the plug-in library"
fi

# Control files: the ldconfig trigger and no maintainer script, the shlibs
# and symbols files, and the development package tied to its library.
dpkg-deb -e "$runtime_deb" "$work/control"
[[ $(cat "$work/control/triggers") == "activate-noawait ldconfig" ]] || fail "no ldconfig trigger"
[[ ! -e "$work/control/postinst" && ! -e "$work/control/postrm" ]] ||
  fail "libhvplugin1 has maintainer scripts"
[[ $(cat "$work/control/shlibs") == "libhvplugin 1 libhvplugin1 (>= 1.0.0)" ]] ||
  fail "wrong shlibs: $(cat "$work/control/shlibs")"
diff "$work/control/symbols" "$source_dir/cmake/debian/libhvplugin1.symbols" ||
  fail "the packaged symbols file is not cmake/debian/libhvplugin1.symbols"
[[ $(dpkg-deb -f "$dev_deb" Depends) == "libhvplugin1 (= $(dpkg-deb -f "$runtime_deb" Version))" ]] ||
  fail "libhvplugin-dev does not depend on its own libhvplugin1"

# The library (hardened: verify-package.sh): stripped, its debug information
# in the dbgsym package under its build ID, and exactly the symbols file's
# symbols.
dpkg-deb -x "$runtime_deb" "$work/runtime"
library=$work/runtime/$libdir/libhvplugin.so.1.0.0
file -L "$library" | grep -q ', stripped' || fail "the packaged library is not stripped"
build_id=$(readelf -n "$library" | sed -n 's/.*Build ID: //p')
dbgsym=("$packages"/libhvplugin1-dbgsym_*.deb)
if [[ -f ${dbgsym[0]} ]]; then
  dpkg-deb -c "${dbgsym[0]}" >"$work/dbgsym.contents"
  grep -qF "./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" "$work/dbgsym.contents" ||
    fail "libhvplugin1-dbgsym lacks the library's debug information ($build_id)"
fi
(cd "$work" && dpkg-gensymbols -plibhvplugin1 -v1.0.0 -P"$work/runtime" -e"$library" \
  -I"$source_dir/cmake/debian/libhvplugin1.symbols" -c4 -O"$work/symbols.out") >"$work/symbols.diff" 2>&1 ||
  fail "the exported symbols differ from the symbols file: $(cat "$work/symbols.diff")"
# The dependencies written in cmake/debian/plugin-runtime.cmake are what
# dpkg-shlibdeps finds.
mkdir -p "$work/shlibs/debian"
printf 'Source: libhvplugin\n\nPackage: libhvplugin1\nArchitecture: any\n' >"$work/shlibs/debian/control"
found=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$library" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
depends=$(dpkg-deb -f "$runtime_deb" Depends)
[[ "$depends" == "default-dbus-session-bus | dbus-session-bus, $found" ]] ||
  fail "libhvplugin1 depends on '$depends', dpkg-shlibdeps finds '$found'"

# Install the three packages into a throwaway root.
root=$work/root
# /opt is base-files' folder, which the agent's package does not claim.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/systemd" "$root/opt"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --log=/dev/null --force-depends --force-not-root --force-script-chrootless \
  --install "$agent_deb" "$runtime_deb" "$dev_deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --install failed"; }

# The example, built against the root both ways; CMake links it with the
# root's library folder as its run path, so it runs without LD_LIBRARY_PATH.
example=$source_dir/examples/plugin-host
cmake -S "$example" -B "$work/with-package" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/with-package" >/dev/null
PKG_CONFIG_PATH=$root/$libdir/pkgconfig cmake -S "$example" -B "$work/with-pkg-config" -G Ninja \
  -DHVPLUGIN_USE_PKG_CONFIG=ON >/dev/null
cmake --build "$work/with-pkg-config" >/dev/null
for host in with-package with-pkg-config; do
  env -u LD_LIBRARY_PATH ldd "$work/$host/plugin-host" | grep -qF "$root/$libdir/libhvplugin.so.1" ||
    fail "$host does not load the root's library"
done

hvpeer=$root/usr/bin/hvpeer
start_private_bus
unset LD_LIBRARY_PATH
bundle="opt/halvo/Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app"
check_hosts_with_agent "$root/$bundle/Contents/MacOS/hOutlookPluginAgent" \
  "$work/with-package/plugin-host" "$work/with-pkg-config/plugin-host"
echo "plug-in library packages checked, installed, built against and run"
