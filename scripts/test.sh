#!/usr/bin/env bash
# Installs what is missing, builds Quorvel with its tests and runs every test.
# With --sanitize the build uses AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

folder=build
options=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  folder=build-asan
  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BENCH=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_stack_use_after_return=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$folder" "${options[@]}"
cmake --build "$folder" -j"$(nproc)"
ctest --test-dir "$folder" --output-on-failure -j"$(nproc)"
