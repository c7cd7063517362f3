#!/usr/bin/env bash
# scripts/with-test-services.sh where developers run it: inside a logged-in desktop (a session bus on which
# the desktop's sound server holds the PulseAudio names), on a machine without a session bus but with
# dbus-x11 (libdbus would autolaunch one on the display), and with a service that cannot start. The
# command runs on a bus and a sound server of the script's own and the desktop's are as they were; a
# service that does not start stops the script with a line naming it. Usage: test-services-test.sh
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/with-test-services.sh"
work=$(mktemp -d /tmp/lumbrevix-services-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT CMD...: runs CMD, counts a failure naming WHAT when it fails
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

# What the command sees under the script: its own bus (no autolaunched one on its display) and on it the
# PulseAudio names held by its own sound server, which has the test sink.
cat >"$work/probe.sh" <<'PROBE'
set -u
[ "${DBUS_SESSION_BUS_ADDRESS:-}" != "$1" ] || { echo "the command got the outer session bus" >&2; exit 1; }
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
  string:org.PulseAudio1 >/dev/null || { echo "no sound server on the script's bus" >&2; exit 1; }
pactl list short sinks | grep -q lumbrevix_test_out || { echo "no test sink" >&2; exit 1; }
if xprop -root | grep -q _DBUS_SESSION_BUS_SELECTION; then echo "a bus was autolaunched on the display" >&2; exit 1; fi
exit 0
PROBE

if [ "${1:-}" = "--desktop" ]; then
  # Inside dbus-run-session: the desktop's sound server first, holding the names on the desktop's bus.
  mkdir -p "$work/desktop"
  PULSE_RUNTIME_PATH="$work/desktop" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --use-pid-file=false --load="module-native-protocol-unix socket=$work/desktop/native auth-anonymous=1" \
    --load="module-null-sink sink_name=desktop_out" >"$work/desktop.log" 2>&1 &
  desktop=$!
  export PULSE_SERVER="unix:$work/desktop/native"
  owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
      string:org.PulseAudio1 2>/dev/null | sed -n 's/.*string "\(.*\)"/\1/p'
  }
  end=$(($(date +%s) + 20))
  until [ -n "$(owner)" ] && pactl info >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$end" ] || { echo "the desktop's sound server did not start:" >&2; cat "$work/desktop.log" >&2; exit 1; }
    sleep 0.1
  done
  before=$(owner)
  check "the services start inside a desktop session" bash "$script" bash "$work/probe.sh" "$DBUS_SESSION_BUS_ADDRESS"
  check "the desktop's sound server still runs" kill -0 "$desktop"
  check "it still holds its names on the desktop's bus" test "$(owner)" = "$before"
  check "it has its own sink only" test "$(pactl list short sinks | cut -f2 | tr '\n' ' ')" = "desktop_out "
  kill "$desktop"
  wait "$desktop" || true
  exit "$failures"
fi

# A desktop session: a session bus of its own with a sound server on it, started before the script.
check "inside a desktop session" dbus-run-session -- bash "$0" --desktop
# No session bus at all (libdbus would autolaunch one on the display when dbus-x11 is installed).
check "without a session bus" env -u DBUS_SESSION_BUS_ADDRESS bash "$script" bash "$work/probe.sh" ""
# A sound server that cannot start: one line naming it, the end of its log, a failed status, and the
# command never runs.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "E: the sound card is on fire" >&2\nexit 1\n' >"$work/bin/pulseaudio"
chmod +x "$work/bin/pulseaudio"
status=0
PATH="$work/bin:$PATH" bash "$script" touch "$work/ran" 2>"$work/failed.log" || status=$?
check "a sound server that does not start fails the script" test "$status" -ne 0
check "it is named in one line" grep -qx "with-test-services: pulseaudio did not start; the end of its log:" "$work/failed.log"
check "with the end of its log" grep -q "the sound card is on fire" "$work/failed.log"
check "and the command did not run" test ! -e "$work/ran"
exit "$failures"
