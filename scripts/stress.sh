#!/usr/bin/env bash
# Runs the whole suite as a busy machine runs it: the AddressSanitizer and UndefinedBehaviorSanitizer build, twice
# as many test jobs as cores, and as many busy loops beside them, round after round until the first failure or the
# given number of rounds (default 3). Each failing test's output is printed. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [rounds]" >&2
  exit 2
fi

bash scripts/install-deps.sh

folder=build-asan
cores=$(nproc)
jobs=$((2 * cores))
# The load slows every test about fourfold: the hang bound grows with it, as these rounds look for races, not speed.
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJX_SANITIZE=ON -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DJX_TEST_TIMEOUT=1200 >/dev/null
cmake --build "$folder" -j "$cores"

# The load is ended however the script ends: a failed round, an interrupt, an error.
load=()
stop_load() {
  ((${#load[@]} == 0)) && return
  kill "${load[@]}" 2>/dev/null || true
  wait "${load[@]}" 2>/dev/null || true
  load=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < jobs; ++i)); do
  bash -c 'while :; do :; done' &
  load+=($!)
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
# Qt's test library stops a test function after its own 5 minutes: the load stretches that bound as well.
export QTEST_FUNCTION_TIMEOUT=1200000
export LSAN_OPTIONS="suppressions=$PWD/cmake/asan/lsan-suppressions.txt:print_suppressions=0"
for ((round = 1; round <= rounds; ++round)); do
  started=$SECONDS
  echo "== round $round of $rounds: $jobs test jobs beside $jobs busy loops"
  if ! ctest --test-dir "$folder" --output-on-failure -j "$jobs"; then
    echo "round $round failed after $((SECONDS - started)) s" >&2
    exit 1
  fi
  echo "round $round clean in $((SECONDS - started)) s"
done
echo "all $rounds rounds clean"
