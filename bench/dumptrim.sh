#!/usr/bin/env bash
# One trim of the second generation's dump file with ten pinned dumps, whose digests the program remembers, against
# the same trim of a copy it has not seen, which hashes them all again (see bench/bench_dumptrim.cpp).
#
#   bash bench/dumptrim.sh
#   BENCH_BUILD_DIR=DIR and JOBS=N (the build; see bench/lib.sh), BENCH_TMP=DIR (the dump files; default the
#   system's temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/lib.sh
bench_build bench_dumptrim
"$build/bench/bench_dumptrim"
