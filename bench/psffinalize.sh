#!/usr/bin/env bash
# One finalize of a filled second-generation 2 MB flash image on the simulated device, against the minimal command
# sequence sent straight to the simulator in the same run (see bench/bench_psffinalize.cpp). The simulator lives with
# the tests, so this build keeps them configured; only the benchmark is built.
#
#   bash bench/psffinalize.sh
#   BENCH_BUILD_DIR=DIR and JOBS=N (the build; see bench/lib.sh), BENCH_TMP=DIR (user-data folder;
#   default the system's)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/lib.sh
bench_build bench_psffinalize
# The transport layer reports every open and close on standard output.
"$build/bench/bench_psffinalize" | grep -v -e "^MyOpenUserClient" -e "^IOServiceClose"
