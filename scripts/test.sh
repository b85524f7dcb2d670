#!/usr/bin/env bash
# Builds and runs the tests. With no argument: every build (i386, x86-64, sanitizers).
#   scripts/test.sh [x86-64|i386|sanitize|fuzz|all]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

jobs=$(nproc)
build() {  # build <dir> <cmake options...>
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_tests() {
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

x86_64() {
  local extra=()
  # The end-to-end suite also drives the i386 program when it has been built.
  [ -x "$root/build/i386/Velmora" ] && extra=(-DVELMORA_EXTRA_PROGRAM="$root/build/i386/Velmora")
  build "$root/build/x86-64" "${extra[@]}"
  # Likewise the link library's word-size crossing test, with the i386 peer.
  local peer="$root/build/i386/tests/linklib/linklib_test_peer"
  if [ -x "$peer" ]; then export LINKLIB_EXTRA_PEER="$peer"; fi
  run_tests "$root/build/x86-64"
}
i386() {
  build "$root/build/i386" -DVELMORA_M32=ON -DVELMORA_BENCH=OFF -DVELMORA_EXAMPLES=OFF
  run_tests "$root/build/i386"
}
sanitize() {
  build "$root/build/sanitize" -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF -DVELMORA_EXAMPLES=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests "$root/build/sanitize"
}
fuzz() {
  if [ -x "$root/fuzz/run.sh" ]; then "$root/fuzz/run.sh" "${FUZZ_SECONDS:-60}"; fi
}

case "${1:-all}" in
  x86-64) x86_64 ;;
  i386) i386 ;;
  sanitize) sanitize ;;
  fuzz) fuzz ;;
  all) i386; x86_64; sanitize; fuzz ;;
  *) echo "usage: scripts/test.sh [x86-64|i386|sanitize|fuzz|all]" >&2; exit 2 ;;
esac
