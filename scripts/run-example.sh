#!/usr/bin/env bash
# The main job: builds the program, the host stand-in and the double-slit
# example, runs it and writes its frames as PNG images.
#   scripts/run-example.sh [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build/x86-64"
out=$(realpath -m "${1:-$build/double-slit}")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target Velmora double_slit
"$build/examples/double_slit" "$build/Velmora" "$out"
echo "The pictures are in $out (frame-000.png to the last frame)."
