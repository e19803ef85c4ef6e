#!/usr/bin/env bash
# Peak memory and time of `hvhelper check-package` on crafted packages that
# try to make the reader allocate: tables of contents that inflate to the
# limit with millions of tiny elements, distinct names, one huge text, huge
# certificate texts, many attributes, many stored files, and a sparse file
# claiming a 64 GiB checksum. Every one must answer NO within the bound
# (64 MiB resident) and quickly.
#
#   bench/package_memory.sh [build-dir]     (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
helper="$build/hvhelper"
[[ -x "$helper" ]] || { echo "no $helper; build the hvhelper target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import hashlib, os, struct, sys, zlib

work = sys.argv[1]
LIMIT = 4 * 1024 * 1024  # the table-of-contents cap
CHECKSUM = '<checksum style="sha1"><offset>0</offset><size>20</size></checksum>'

def package(name, toc, declared=None, heap=b"", checksum_size=None):
    data = toc.encode()
    compressed = zlib.compress(data, 9)
    header = b"xar!" + struct.pack(">HHQQI", 28, 1, len(compressed),
                                   len(data) if declared is None else declared, 1)
    with open(os.path.join(work, name + ".pkg"), "wb") as f:
        f.write(header + compressed + hashlib.sha1(compressed).digest() + heap)
        if checksum_size:
            f.truncate(28 + len(compressed) + checksum_size + 4096)

def fill(unit_of, head, tail=""):
    parts, size, i = [head], len(head) + len(tail) + 16, 0
    while True:
        unit = unit_of(i)
        if size + len(unit) > LIMIT:
            break
        parts.append(unit)
        size += len(unit)
        i += 1
    return "".join(parts) + tail

toc = "<xar><toc>" + CHECKSUM
end = "</toc></xar>"
package("tiny-elements", fill(lambda i: "<a/>", toc, end))
package("tiny-elements-declared-16MiB", fill(lambda i: "<a/>", toc, end), declared=16 << 20)
package("distinct-names", fill(lambda i: "<n%d/>" % i, toc, end))
package("nested-elements", fill(lambda i: "<a>", toc))
package("one-huge-text",
        "<xar><toc><checksum style=\"sha1\"><offset>" + "0" * (LIMIT - 200) +
        "</offset><size>20</size></checksum>" + end)
cert = "<X509Certificate>" + "QUFB" * 400000 + "</X509Certificate>"
package("huge-certificates",
        fill(lambda i: cert, toc + '<signature style="RSA"><offset>20</offset><size>0</size>'
             "<KeyInfo><X509Data>", "</X509Data></KeyInfo></signature>" + end))
def attributes(count, prefix=""):
    return "".join(" %sa%d=''" % (prefix, i) for i in range(count))
# The most attributes a table of contents may hold, all on one element, and
# far more.
package("many-attributes", "<xar><toc>" + CHECKSUM[:9] + attributes(9990) + CHECKSUM[9:] + end)
package("too-many-attributes", "<xar><toc>" + CHECKSUM + "<a" + attributes(300000) + "/>" + end)
package("many-namespaces", fill(lambda i: "<a%d:b/>" % (i % 9990),
                                "<xar" + attributes(9990, "xmlns:") + "><toc>" + CHECKSUM, end))
# As many stored files as the element budget allows (five elements each).
data = ("<file><data><offset>0</offset><length>0</length><archived-checksum>"
        "da39a3ee5e6b4b0d3255bfef95601890afd80709</archived-checksum></data></file>")
package("many-stored-files", toc + data * 19990 + end)
package("sparse-64GiB-checksum",
        "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>%d</size></checksum>%s"
        % (64 << 30, end), checksum_size=64 << 30)
EOF

printf '%-30s %9s %9s %10s %8s %s\n' package "file KB" "toc KB" "peak MiB" "time s" answer
for pkg in "$work"/*.pkg; do
  name=$(basename "$pkg" .pkg)
  size=$(du -k "$pkg" | cut -f1)
  toc=$(($(od -An -j16 -N8 -tu8 --endian=big "$pkg") / 1024))
  answer=$(dbus-run-session -- /usr/bin/time -o "$work/time" -f '%M %e' \
    env -u HV_TRUST_ANCHORS "$helper" check-package "$pkg" 2>/dev/null || true)
  read -r peak seconds < <(tail -n 1 "$work/time")
  printf '%-30s %9s %9s %10.1f %8s %s\n' "$name" "$size" "$toc" "$(echo "$peak / 1024" | bc -l)" \
    "$seconds" "$answer"
done
