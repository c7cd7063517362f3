#!/usr/bin/env bash
# Runs a command with the services the tests need: a private Xvfb display and a private PulseAudio
# daemon with null sinks, both stopped again when the command ends. Usage: with-test-services.sh CMD...
set -euo pipefail

runtime=$(mktemp -d /tmp/lumbrevix-services-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT

# Display: a free number the server picks itself (-displayfd: it writes the number once it listens, and
# two of these scripts started at once never share one); 1920x1080 unless LUMBREVIX_TEST_SCREEN gives
# another size (WxH, e.g. for capture_engine_bench --size 2560x1440). -noreset: the server must not reset
# (and drop new connections for a moment) each time the last client of one test program goes away.
Xvfb -displayfd 3 -screen 0 "${LUMBREVIX_TEST_SCREEN:-1920x1080}x24" -nolisten tcp -noreset +extension RANDR \
  +extension Composite 3>"$runtime/display" >"$runtime/xvfb.log" 2>&1 &
pids+=($!)
display=""
for _ in $(seq 1 200); do
  display=$(head -n 1 "$runtime/display" 2>/dev/null || true)
  [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "with-test-services: Xvfb did not start:" >&2
  cat "$runtime/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

# Sound: a PulseAudio daemon of our own with its own runtime folder, so the user's is never touched.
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
for _ in $(seq 1 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
pactl set-default-sink lumbrevix_test_out >/dev/null 2>&1 || true
# A null sink that nobody listens to renders up to 2 s ahead, and a stream that starts listening then
# waits that long for its first sound. A quiet listener with a small latency keeps the test sink
# rendering in small blocks, like a sound card.
parec --latency-msec=10 --device=lumbrevix_test_out.monitor --client-name=lumbrevix-test-keeper \
  >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 60); do
  latency=$(pactl list sinks 2>/dev/null | sed -n 's/^[[:space:]]*Latency: \([0-9]*\) usec.*/\1/p' | head -n 1)
  [ -n "$latency" ] && [ "$latency" -lt 100000 ] && break
  sleep 0.05
done

"$@"
