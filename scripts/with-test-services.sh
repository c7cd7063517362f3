#!/usr/bin/env bash
# Runs a command with the services the tests need: a private Xvfb display, a private session bus and a
# private PulseAudio daemon with null sinks, all stopped again when the command ends. The user's display,
# session bus and sound server are never used. Usage: with-test-services.sh CMD...
set -euo pipefail

runtime=$(mktemp -d /tmp/lumbrevix-services-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT

# Stops the script for a service that did not come up: one line naming it, then the end of its log.
fail() {
  echo "with-test-services: $1 did not start; the end of its log:" >&2
  tail -n 20 "$2" >&2 || true
  exit 1
}

# wait_for PID SECONDS CMD...: runs CMD until it succeeds, while the service's process PID lives and for at
# most SECONDS of real time; fails otherwise.
wait_for() {
  local pid=$1 seconds=$2
  shift 2
  local end=$(($(date +%s%N) + seconds * 1000000000))
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$(date +%s%N)" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# Display: a free number the server picks itself (-displayfd: it writes the number once it listens, and
# two of these scripts started at once never share one); 1920x1080 unless LUMBREVIX_TEST_SCREEN gives
# another size (WxH, e.g. for capture_engine_bench --size 2560x1440). -noreset: the server must not reset
# (and drop new connections for a moment) each time the last client of one test program goes away.
Xvfb -displayfd 3 -screen 0 "${LUMBREVIX_TEST_SCREEN:-1920x1080}x24" -nolisten tcp -noreset +extension RANDR \
  +extension Composite 3>"$runtime/display" >"$runtime/xvfb.log" 2>&1 &
pids+=($!)
display=""
display_listens() {
  display=$(head -n 1 "$runtime/display" 2>/dev/null || true)
  [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ]
}
wait_for "${pids[-1]}" 20 display_listens || fail Xvfb "$runtime/xvfb.log"
export DISPLAY=":$display"

# Session bus: a dbus-daemon of our own, its address exported, so that nothing started from here uses the
# user's session bus or autolaunches one on the display (libdbus does that without an address, and a
# sound server there would take the PulseAudio names of the desktop's). It activates no services: no
# desktop daemon (settings, key or password daemons) starts on it behind a test's back. Tests that need
# a desktop's services (the accessibility bus) start a bus of their own (testsupport/DesktopSession).
# The system bus is left as it is.
cat >"$runtime/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/session-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$runtime/session-bus.conf" --nofork --nopidfile --nosyslog --print-address=3 \
  3>"$runtime/bus-address" >"$runtime/bus.log" 2>&1 &
pids+=($!)
bus_listens() { [ -s "$runtime/bus-address" ] && [ -S "$runtime/session-bus" ]; }
wait_for "${pids[-1]}" 20 bus_listens || fail dbus-daemon "$runtime/bus.log"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$runtime/bus-address")
export DBUS_SESSION_BUS_ADDRESS

# Sound: a PulseAudio daemon of our own with its own runtime folder (and the bus above), so the user's
# is never touched.
mkdir -p "$runtime/pulse"
export XDG_RUNTIME_DIR="$runtime"
export PULSE_RUNTIME_PATH="$runtime/pulse"
export PULSE_SERVER="unix:$runtime/pulse/native"
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --system=false -n \
  --load="module-native-protocol-unix socket=$runtime/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=lumbrevix_test_out sink_properties=device.description=TestOutput" \
  --load="module-always-sink" \
  >"$runtime/pulse.log" 2>&1 &
pids+=($!)
sound_answers() { pactl info >/dev/null 2>&1; }
wait_for "${pids[-1]}" 20 sound_answers || fail pulseaudio "$runtime/pulse.log"
pactl set-default-sink lumbrevix_test_out >"$runtime/pactl.log" 2>&1 || fail "pulseaudio's test sink" "$runtime/pactl.log"
# A null sink that nobody listens to renders up to 2 s ahead, and a stream that starts listening then
# waits that long for its first sound. A quiet listener with a small latency keeps the test sink
# rendering in small blocks, like a sound card.
parec --latency-msec=10 --device=lumbrevix_test_out.monitor --client-name=lumbrevix-test-keeper \
  >/dev/null 2>"$runtime/keeper.log" &
pids+=($!)
sink_renders_in_small_blocks() {
  local sinks latency
  sinks=$(pactl list sinks 2>/dev/null) || return 1
  latency=$(sed -n 's/^[[:space:]]*Latency: \([0-9]*\) usec.*/\1/p' <<<"$sinks" | sed -n 1p)
  [ -n "$latency" ] && [ "$latency" -lt 100000 ]
}
wait_for "${pids[-1]}" 20 sink_renders_in_small_blocks || fail "the test sink's listener (parec)" "$runtime/keeper.log"

"$@"
