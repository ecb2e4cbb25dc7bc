#!/usr/bin/env bash
# Times the second-generation route import against a plain read of the same GPX file (see bench/bench_psfimport.cpp):
# tracks of 100,000 and 200,000 points with 30 m steps (too many points once densified: refused for room), and of
# 12,500 and 25,000 points (stored whole). Prints the median of each side and the ratios. Goals: import <= 3x the
# baseline, the larger track of each pair <= 2.2x the smaller.
#
#   bash bench/psfimport.sh
#   RUNS=N (runs per side, default 5), BENCH_BUILD_DIR=DIR and JOBS=N (the build; see bench/lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/lib.sh
bench_build bench_psfimport
"$build/bench/bench_psfimport" "${RUNS:-5}"
