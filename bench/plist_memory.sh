#!/usr/bin/env bash
# Peak memory and read time of a 10 MB property list, XML and binary, read
# by the agent's reader (bench_plist_read: plist::readFile, as the agent
# reads its files) against python3's plistlib on the same generated file,
# each as a whole process. The list is an ordinary one: an array of records
# (texts, integers, a boolean, a real, a date, an array of short texts),
# written by plistlib itself; the binary file holds about a million values.
# Prints min/median/max of each figure over the runs and the ratios of the
# medians (ours / plistlib's).
#
#   bench/plist_memory.sh [build-dir] [runs]     (default: build 3)
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
reader="$build/bench/bench_plist_read"
[[ -x "$reader" ]] || { echo "no $reader; build the bench_plist_read target first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "skipped: no python3 to compare with"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import datetime, os, plistlib, sys

TARGET = 10_000_000

def record(i):
    return {"name": "Item %d" % i, "identifier": i, "bundle": "com.example.app%d" % (i % 500),
            "enabled": i % 3 == 0, "score": i * 0.25,
            "modified": datetime.datetime(2020, 1, 1) + datetime.timedelta(seconds=37 * i),
            "tags": ["mail", "calendar", "t%d" % (i % 17), "u%d" % (i % 5)], "size": i * 1024,
            "flags": [i % 2 == 0, i % 7 == 0, True, False]}

for name, fmt in (("list.xml", plistlib.FMT_XML), ("list.bplist", plistlib.FMT_BINARY)):
    count = 2000
    for _ in range(3):  # scale the record count until the file is 10 MB
        data = plistlib.dumps([record(i) for i in range(count)], fmt=fmt)
        count = int(count * TARGET / len(data))
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(data)
PY

cat >"$work/plistlib_read.py" <<'PY'
import plistlib, sys, time
start = time.perf_counter()
with open(sys.argv[1], "rb") as f:
    plistlib.load(f)
print("read in %.1f ms" % ((time.perf_counter() - start) * 1000))
PY

# One run: prints "<peak KiB> <read ms>".
measure() {
  /usr/bin/time -o "$work/time" -f '%M' "$@" >"$work/out"
  echo "$(cat "$work/time") $(sed -n 's/.*read in \([0-9.]*\) ms.*/\1/p' "$work/out")"
}

# min/median/max of the numbers on standard input.
spread() { sort -n | awk '{v[NR]=$1} END {printf "%s/%s/%s", v[1], v[int((NR+1)/2)], v[NR]}'; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $runs runs each"
printf '%-12s %9s %-10s %-26s %-26s %7s %7s\n' file "size MB" values "peak MiB ours" \
  "peak MiB plistlib" "peak×" "time×"
for file in "$work"/list.xml "$work"/list.bplist; do
  values=$("$reader" "$file" | cut -d' ' -f1)
  : >"$work/ours"
  : >"$work/theirs"
  for _ in $(seq "$runs"); do
    measure "$reader" "$file" >>"$work/ours"
    measure python3 "$work/plistlib_read.py" "$file" >>"$work/theirs"
  done
  mib() { awk '{printf "%.1f\n", $1 / 1024}' "$1"; }
  ms() { awk '{print $2}' "$1"; }
  peak_ratio=$(echo "$(mib "$work/ours" | median) $(mib "$work/theirs" | median)" |
    awk '{printf "%.2f", $1 / $2}')
  time_ratio=$(echo "$(ms "$work/ours" | median) $(ms "$work/theirs" | median)" |
    awk '{printf "%.2f", $1 / $2}')
  printf '%-12s %9.1f %-10s %-26s %-26s %7s %7s\n' "$(basename "$file")" \
    "$(echo "$(stat -c %s "$file") / 1000000" | bc -l)" "$values" \
    "$(mib "$work/ours" | spread) ($(ms "$work/ours" | spread) ms)" \
    "$(mib "$work/theirs" | spread) ($(ms "$work/theirs" | spread) ms)" "$peak_ratio" "$time_ratio"
done
