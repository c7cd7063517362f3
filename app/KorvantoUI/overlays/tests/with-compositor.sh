#!/usr/bin/env bash
# Runs a command on the test display with a compositing manager (xcompmgr) running, so the overlays
# take their translucent forms. Usage: with-compositor.sh DEVTOOL CMD...
set -euo pipefail
devtool=$1
shift
xcompmgr >/dev/null 2>&1 &
compositor=$!
trap 'kill $compositor 2>/dev/null || true; wait $compositor 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  "$devtool" compositor >/dev/null 2>&1 && break
  sleep 0.05
done
"$devtool" compositor
"$@"
