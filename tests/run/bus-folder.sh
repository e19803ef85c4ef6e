#!/usr/bin/env bash
# scripts/run without a session bus starts its private bus in
# $TMPDIR/hOutlookPluginAgent-<uid> only when that folder is the user's own,
# of mode 0700 and not a link, and checks that before it asks whether a bus
# already answers there: a folder another user made first, with that user's
# bus in it, is refused with one line, and no advice to use that bus.
# Needs root (to make a folder of another user, nobody); skips otherwise.
#
#   bus-folder.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: bus-folder.sh BUILD_DIR}" && pwd)
skip=77
if [[ $(id -u) -ne 0 ]] || ! id nobody >/dev/null 2>&1; then
  echo "bus-folder: skipped: needs root and the user nobody to make another user's folder"
  exit $skip
fi

sandbox=$(mktemp -d /tmp/hv-bus-folder.XXXXXX)
other_bus=""
cleanup() {
  [[ -n "$other_bus" ]] && kill "$other_bus" 2>/dev/null || true
  rm -rf "$sandbox"
}
trap cleanup EXIT
fail() { echo "bus-folder: $*" >&2; exit 1; }
# A shared temporary folder, as /tmp is.
chmod 1777 "$sandbox"
folder=$sandbox/hOutlookPluginAgent-$(id -u)
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }

# Another user's folder, 0700 as scripts/run would make it, with that user's
# bus answering in it; root may connect to it.
other_user_bus() {
  as_nobody mkdir -m 700 "$folder"
  printf '%s\n' '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"' \
    '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' \
    '<busconfig><include>/usr/share/dbus-1/session.conf</include>' \
    '<policy context="default"><allow user="*"/></policy></busconfig>' >"$sandbox/other.conf"
  other_bus=$(as_nobody dbus-daemon --config-file="$sandbox/other.conf" --fork --nopidfile \
    --print-pid=1 --address="unix:path=$folder/bus")
  DBUS_SESSION_BUS_ADDRESS=unix:path=$folder/bus gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId >/dev/null ||
    fail "the other user's bus does not answer root: the case would show nothing"
}
a_link() {
  mkdir -m 700 "$sandbox/mine"
  ln -s "$sandbox/mine" "$folder"
}
too_open() { mkdir -m 755 "$folder"; }

# setup | what the refusal says
cases=(
  "other_user_bus|it belongs to nobody, not to you"
  "a_link|it is a symbolic link"
  "too_open|its mode is 755, not 700"
)
for entry in "${cases[@]}"; do
  setup=${entry%%|*} reason=${entry#*|}
  rm -rf "$folder" "$sandbox/mine"
  "$setup"
  status=0
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR TMPDIR="$sandbox" HOME="$sandbox/home" \
    HV_BUILD_DIR="$build" "$source_dir/scripts/run" >"$sandbox/out" 2>"$sandbox/err" || status=$?
  [[ $status -eq 1 ]] || fail "$setup: scripts/run exited $status, not 1: $(cat "$sandbox/out" "$sandbox/err")"
  expected="scripts/run: not starting a bus in $folder: $reason"
  grep -qF "$expected" "$sandbox/err" || fail "$setup: expected \"$expected\", got: $(cat "$sandbox/err")"
  ! grep -q "DBUS_SESSION_BUS_ADDRESS" "$sandbox/out" "$sandbox/err" ||
    fail "$setup: scripts/run handed out a bus: $(cat "$sandbox/out" "$sandbox/err")"
  [[ ! -e "$sandbox/home" ]] || fail "$setup: scripts/run went on to prepare the user's home"
  if [[ -n "$other_bus" ]]; then
    kill -0 "$other_bus" || fail "$setup: the other user's bus is gone"
    kill "$other_bus"
    other_bus=""
  fi
done
echo "scripts/run refused every folder that is not the user's own"
