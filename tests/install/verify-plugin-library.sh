#!/usr/bin/env bash
# Installs the plug-in library alone (components plugin-runtime and
# plugin-dev) into a throwaway prefix, checks what it holds and that it
# exports exactly the symbols of cmake/debian/libhvplugin1.symbols, builds the
# example host against it three ways (the CMake package, pkg-config in CMake,
# and the guide's plain c++ command) and runs the builds against the real
# agent on a private session bus, in socket and in notification mode.
# Usage: verify-plugin-library.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
agent=$build/hOutlookPluginAgent.app/Contents/MacOS/hOutlookPluginAgent
hvpeer=$build/hvpeer
work=$(mktemp -d /tmp/hv-pluginlib.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "verify-plugin-library: $*" >&2
  exit 1
}
source "$(dirname "$0")/plugin-host-checks.sh"

prefix=$work/prefix
for component in plugin-runtime plugin-dev; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done

# The runtime: the versioned library under its SONAME in the multiarch
# folder, needing only what it uses.
libdir=$prefix/lib/$(gcc -print-multiarch)
library=$libdir/libhvplugin.so.1.0.0
[[ -f "$library" ]] || fail "libhvplugin.so.1.0.0 is not in $libdir: $(cd "$prefix" && find .)"
[[ -L "$libdir/libhvplugin.so.1" && -L "$libdir/libhvplugin.so" ]] ||
  fail "the SONAME link or the development link is missing"
dynamic=$(readelf -d "$library")
grep -qF '(SONAME)             Library soname: [libhvplugin.so.1]' <<<"$dynamic" ||
  fail "wrong SONAME: $dynamic"
if grep '(NEEDED)' <<<"$dynamic" | grep -E 'ssl|crypto|xml2|pango|libz'; then
  fail "the library needs more than it uses"
fi

# The ABI: exactly the symbols of the symbols file, so that an accidental
# change fails here; and a symbols file with one symbol less is caught.
check_symbols() { # symbols file
  local package=$work/symbols-package
  rm -rf "$package"
  mkdir -p "$package/usr/lib"
  cp -P "$library" "$libdir/libhvplugin.so.1" "$package/usr/lib/"
  (cd "$work" && dpkg-gensymbols -plibhvplugin1 -v1.0.0 -P"$package" -e"$package/usr/lib/libhvplugin.so.1.0.0" \
    -I"$1" -c4 -O"$work/symbols.out" >"$work/symbols.diff" 2>&1)
}
check_symbols "$source_dir/cmake/debian/libhvplugin1.symbols" ||
  fail "the exported symbols differ from cmake/debian/libhvplugin1.symbols: $(cat "$work/symbols.diff")"
sed '/_ZN8hvplugin4Host4stopEv/d' "$source_dir/cmake/debian/libhvplugin1.symbols" >"$work/short.symbols"
if check_symbols "$work/short.symbols"; then fail "the ABI check missed a symbol that appeared"; fi
exported=$(nm -D --defined-only "$library" | c++filt | cut -d' ' -f3-)
if grep -vE '^(hvplugin::|HVPLUGIN_1$)' <<<"$exported" || grep -E '::State::' <<<"$exported"; then
  fail "the library exports more than its API"
fi

# The headers: one folder, hvplugin/, holding only the API, with no locks
# and no members but the private state; each compiles on its own as C++17.
[[ $(cd "$prefix/include" && echo *) == hvplugin ]] || fail "more than hvplugin/ in include/"
includes=$prefix/include
if grep -nE 'std::(mutex|condition_variable)|#include <(mutex|condition_variable)>' \
  "$includes"/hvplugin/*.h; then
  fail "an installed header holds a lock"
fi
while IFS= read -r header; do
  printf '#include <%s>\n' "$header" |
    "${CXX:-c++}" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$includes" -x c++ - ||
    fail "$header does not compile alone as C++17"
done < <(cd "$includes" && find hvplugin -name '*.h')

# The guide shows the example as it is.
awk '/^```cpp$/ { shown = 1; next } /^```$/ { shown = 0 } shown' \
  "$source_dir/docs/plugin-library.md" | diff - "$source_dir/examples/plugin-host/main.cpp" ||
  fail "docs/plugin-library.md does not show examples/plugin-host/main.cpp as it is"

# The example, built in fresh projects through either way of finding the
# library, and by the guide's plain command (with the prefix's library
# folder as the run path: a prefix in the loader's path, such as /usr/local
# after ldconfig, needs none).
example=$source_dir/examples/plugin-host
cmake -S "$example" -B "$work/with-package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-package" >/dev/null
PKG_CONFIG_PATH=$libdir/pkgconfig cmake -S "$example" -B "$work/with-pkg-config" -G Ninja \
  -DHVPLUGIN_USE_PKG_CONFIG=ON >/dev/null
cmake --build "$work/with-pkg-config" >/dev/null
# shellcheck disable=SC2046
"${CXX:-c++}" -o "$work/plain" "$example/main.cpp" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs hvplugin) -Wl,-rpath,"$libdir" ||
  fail "the guide's plain build failed"

start_private_bus
check_hosts_with_agent "$agent" "$work/with-package/plugin-host" \
  "$work/with-pkg-config/plugin-host" "$work/plain"
echo "plug-in library installed, built against and run"
