#!/bin/sh
# Builds the decoder fuzzer with clang and runs it for a bounded time.
#   fuzz/run.sh [seconds]        (default 60)
# Environment: FUZZ_BUILD_DIR (default: build/fuzz inside the source tree,
# so that two checkouts side by side never share one CMake cache). A crashing
# input is written to fuzz/regressions/; the test suite replays that
# directory, so add it to the repository with the fix.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}

cmake -S "$root" -B "$build" -DVELMORA_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target fuzz_decoder -j4

# New inputs go to a scratch directory so the seed corpus stays as committed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/fuzz/fuzz_decoder" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$root/fuzz/regressions/" "$work" "$root/fuzz/corpus"
