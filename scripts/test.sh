#!/usr/bin/env bash
# Installs what is missing, builds Quorvel with its tests and runs every test.
# With --sanitize the build uses AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/.
# With --thread the build uses ThreadSanitizer, in build-tsan/, and runs the tests that use threads:
# the lanes, the file runner, the walk, the output, the command line (reports and checks) and the
# window.
# With --clang the build uses Clang (clang++) instead of GCC, in build-clang/, window included, and
# runs every test on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

folder=build
options=(-DCMAKE_BUILD_TYPE=Release)
subset=()
case "${1:-}" in
  --sanitize)
    folder=build-asan
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BENCH=OFF)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_stack_use_after_return=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
  --thread)
    folder=build-tsan
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=thread -DQUORVEL_BENCH=OFF)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
    subset=(-R '^(Lanes|BlockRing|ReadAhead|Runner|RunnerStress|RunQueueTest|Walk|DeepWalk|ParallelWalk|LineOutput|Cli|CliTree|ProgressLine|Check|CheckCli|WindowTest)\.')
    ;;
  --clang)
    folder=build-clang
    options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_BENCH=OFF)
    ;;
esac
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$folder" "${options[@]}"
cmake --build "$folder" -j"$(nproc)"
ctest --test-dir "$folder" --output-on-failure -j"$(nproc)" "${subset[@]}"
