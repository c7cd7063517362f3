#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (with a display, a session bus and a
# PulseAudio of its own, so the user's session is left alone), after a bounded fuzzing run of the parsers
# of stored files and protocol lines.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh
jobs=$(nproc)
bash scripts/configure.sh build
cmake --build build -j "$jobs"
# A found crash fails the run; the input is kept and its folder printed.
bash scripts/fuzz.sh 20
# A test that fails is run once more before the run fails: the real-time capture and desktop tests share
# one display and the machine's cores with the rest of the suite.
bash scripts/with-test-services.sh ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 \
  --repeat until-pass:2
