#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a bounded time.
# Exits non-zero only when a target fails to build or a fuzzer finds a crash, leak, timeout or
# out-of-memory input (the input is kept under the printed folder).
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
targets=(fuzz_activity_log fuzz_manifest_load fuzz_recorder_message fuzz_box_walk fuzz_repair_scanner)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/setup-debian.sh installs it)" >&2
  exit 1
fi

CC=clang CXX=clang++ bash scripts/configure.sh build-fuzz \
  -DLUMBREVIX_FUZZ=ON -DLUMBREVIX_TESTS=OFF -DLUMBREVIX_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

# More seeds for the box walk (beside the small damaged movies in core/fuzz/corpus; the payload scanner has
# its own 2 KiB payloads there): movies made with ffmpeg (H.264 with AAC, HEVC with PCM), their first and
# last 64 KiB (media, index), and their start behind a control byte.
make_movie_seeds() {
  local out=$1 tmp
  command -v ffmpeg >/dev/null || return 0
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumbrevix-seeds.XXXXXX")
  ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i sine=f=440:r=48000 -t 1 \
    -c:v libx264 -preset veryfast -g 10 -bf 2 -c:a aac -ac 2 "$tmp/h264.mp4" || true
  ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i sine=f=440:r=48000 -t 1 \
    -c:v libx265 -x265-params log-level=error:keyint=10 -tag:v hvc1 -c:a pcm_s16le -f mov "$tmp/hevc.mov" || true
  for f in "$tmp"/*.mp4 "$tmp"/*.mov; do
    [ -f "$f" ] || continue
    head -c 65536 "$f" >"$out/$(basename "$f").head"
    tail -c 65536 "$f" >"$out/$(basename "$f").tail"
    # Control byte 0x26: H.264, 4-byte NAL lengths, an AAC track to size (the fuzzer flips the rest). `head` closes
    # the pipe early, which must not end the script.
    { printf '\x26'; cat "$f"; } | head -c 65536 >"$out/$(basename "$f").scan" || true
  done
  rm -rf "$tmp"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrevix-fuzz.XXXXXX")
status=0
for target in "${targets[@]}"; do
  seeds=core/fuzz/corpus/${target#fuzz_}
  corpus=$work/$target/corpus
  artifacts=$work/$target/artifacts
  mkdir -p "$corpus" "$artifacts"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  case "$target" in
    fuzz_box_walk) make_movie_seeds "$corpus" ;;
  esac
  # The repair's targets read movies: box types and codec words as a dictionary. The payload scanner
  # resynchronises byte by byte, so 2 KiB inputs (many packets of a small movie) reach all of it; the box
  # walk keeps whole small movies.
  options=(-max_len=65536)
  case "$target" in
    fuzz_box_walk) options+=(-dict=core/fuzz/movie_boxes.dict) ;;
    fuzz_repair_scanner) options=(-max_len=2048 -dict=core/fuzz/movie_boxes.dict) ;;
  esac
  echo "fuzz: $target for ${seconds} s"
  # -timeout: one input running longer than 10 s counts as a finding; -rss_limit_mb keeps a leak from
  # taking the machine down. libFuzzer exits non-zero only on a finding.
  if ! ./build-fuzz/bin/"$target" -max_total_time="$seconds" "${options[@]}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$work/$target/log" 2>&1; then
    echo "fuzz: $target FOUND A PROBLEM; input kept in $artifacts" >&2
    tail -n 60 "$work/$target/log" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work/$target/log" || true
  fi
done
if [ "$status" -eq 0 ]; then rm -rf "$work"; fi
exit "$status"
