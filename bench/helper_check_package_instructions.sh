#!/usr/bin/env bash
# Instructions executed by `hvhelper check-package` against `openssl dgst
# -sha256` of the same file, as whole processes (the dynamic loader, OpenSSL's
# set-up and the exit included), counted by callgrind: unlike times, the
# counts do not depend on the machine's load, so the ratio repeats exactly.
# For each real package it prints both counts and their ratio (goal: at most
# 1.5).
#
#   bench/helper_check_package_instructions.sh [build-dir] [packages folder]
#       (defaults: build, ../shared/fixtures/packages beside the source tree)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
folder=$(realpath "${2:-$source_dir/../shared/fixtures/packages}")
helper="$build/hvhelper"
[[ -x "$helper" ]] || { echo "no $helper; build the hvhelper target first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl x509 -inform der -in "$folder/AppleIncRootCertificate.cer" -out "$work/anchors.pem"

# Ir, the instructions executed, of the command after `--` (its output dropped).
instructions() {
  local out="$work/callgrind.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$work/valgrind.log" || true
  awk '/^totals:/ { print $2 }' "$out"
}

for name in scanline-2.3.pkg scanline-1.0.1.pkg scanline-1.0.pkg; do
  package="$folder/$name"
  helper_count=$(
    export HV_TRUST_ANCHORS="$work/anchors.pem" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
    instructions "$helper" check-package "$package" "Boat Launch, Inc." 3M8T4B982V
  )
  openssl_count=$(instructions openssl dgst -sha256 "$package")
  awk -v name="$name" -v h="$helper_count" -v o="$openssl_count" 'BEGIN {
    printf "%-20s hvhelper check-package %11d   openssl dgst %11d   ratio %.3f (goal <= 1.5)\n",
           name, h, o, h / o }'
done
