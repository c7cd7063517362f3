#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (with Xvfb and PulseAudio of its own).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
bash scripts/with-test-services.sh ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
# Bounded fuzzing of the stored-format parsers (a found crash fails the run).
bash scripts/fuzz.sh 20
