#!/usr/bin/env bash
# Installs what is missing, builds, and runs the newest runnable deliverable. The application does not
# exist yet: this runs the part-writer benchmark, which records synthetic 1080p video into crash-proof
# part files and compares its speed with the ffmpeg command line.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ -x build/bin/part_writer_bench ]; then
  exec build/bin/part_writer_bench "$@"
fi
echo "nothing runnable has been built yet"
