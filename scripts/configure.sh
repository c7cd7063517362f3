#!/usr/bin/env bash
# Configures a build folder the way the scripts and CI build: warnings as errors, a unity build (each
# target's sources compiled in batches), ccache when installed.
# Usage: scripts/configure.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
launcher=()
if command -v ccache >/dev/null; then
  # Paths below the checkout's parent are hashed relative to it, so clones in other folders share the
  # cache.
  with="/usr/bin/env;CCACHE_BASEDIR=$(dirname "$PWD");CCACHE_NOHASHDIR=1;ccache"
  launcher=("-DCMAKE_C_COMPILER_LAUNCHER=$with" "-DCMAKE_CXX_COMPILER_LAUNCHER=$with")
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMBREVIX_WERROR=ON -DLUMBREVIX_UNITY_BUILD=ON \
  "${launcher[@]}" "$@"
