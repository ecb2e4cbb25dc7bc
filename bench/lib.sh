# shellcheck shell=bash
# Sourced by every benchmark script, from the repository's root: the one Release build they all use.
#   BENCH_BUILD_DIR=DIR (the Release build, default build-bench), JOBS=N (build jobs, default 3)
# The simulated flash device some benchmarks need is built with the tests, so the build has them configured; only
# the benchmark targets asked for are built.

build=$(realpath -m "${BENCH_BUILD_DIR:-build-bench}")

# bench_build TARGET...: configures the build and builds the targets; quiet unless it fails, which ends the script.
bench_build() {
  local log
  if ! log=$({ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=ON &&
    cmake --build "$build" -j "${JOBS:-3}" --target "$@"; } 2>&1); then
    printf '%s\n' "$log" >&2
    echo "failed to build $*" >&2
    exit 1
  fi
}
