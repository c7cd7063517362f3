#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application (`lumbrevix`, an X11 desktop program:
# its panel opens at the top right and its icon sits in the desktop's tray when there is one).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
exec build/bin/lumbrevix "$@"
