#!/usr/bin/env bash
# The update-query client's download of a package through the main thread's event loop (bench_download): a local
# update server offers a package of 1, 50 and 150 MB (a zip holding a release.ini and one image of random bytes,
# stored), the real client fetches it into a fresh cache folder on a disk, and a timer ticking every millisecond on
# the main thread measures the longest time that thread ran no event: a window showing the download stalls that long.
# Prints, for each size, the median of the longest stall and the largest growth of the peak resident memory over
# the runs, each as a ratio of its goal: a stall of at most 50 ms and a growth of at most 32 MB at 150 MB, the growth
# not rising with the package. Then the same for a package of 34 MB with the cache folder on a slow write-through
# volume, as a home folder on a network or FUSE volume is: every write of a file in it returns only after its bytes'
# time at 2 MB/s (bench_download's BENCH_VOLUME_MBPS), where the page cache hides nothing; the same goals.
# Compare trees with bench/table.sh's BENCH_AGAINST.
#
#   bash bench/download.sh
#   RUNS=N (runs per size, default 5), BENCH_SIZES="1 50 150", SLOW_RUNS=N (runs per size on the slow volume,
#   default 3), BENCH_SLOW_SIZES="34", BENCH_VOLUME_MBPS=N (default 2), BENCH_TMP=DIR (where packages and caches go;
#   default the system's temporary folder, a disk), BENCH_BUILD_DIR=DIR and JOBS=N (see bench/lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
. bench/lib.sh
bench_build bench_download
bench=$build/bench/bench_download

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/download.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() {
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

# measure MB RUNS VOLUME_MBPS: prints the figures of RUNS downloads of a package of MB megabytes, into a cache folder
# on a volume of VOLUME_MBPS MB/s (0: the disk as it is).
measure() {
  local mb=$1 count=$2 mbps=$3 where md5 figures stall growth total
  mkdir -p "$work/images"
  printf '[OS]\nName=os.bin\nVersion=9.9.9.9\n' >"$work/images/release.ini"
  head -c $((mb * 1024 * 1024)) /dev/urandom >"$work/images/os.bin"
  (cd "$work/images" && zip -0 -q ../Total.zip release.ini os.bin)
  rm -rf "$work/images"
  md5=$(md5sum "$work/Total.zip" | cut -d' ' -f1)

  stalls=() growths=() totals=()
  for ((i = 0; i < count; i++)); do
    # Dirty pages of earlier runs are written out before the clock starts.
    sync
    if ! figures=$(BENCH_VOLUME_MBPS=$mbps "$bench" "$work/Total.zip" "$md5" "$work/cache.$i" 2>"$work/log"); then
      cat "$work/log" >&2
      echo "failed: download of $mb MB" >&2
      exit 1
    fi
    read -r stall growth total <<<"$figures"
    stalls+=("$stall") growths+=("$growth") totals+=("$total")
    rm -rf "$work/cache.$i"
  done
  rm -f "$work/Total.zip"

  where=""
  [[ $mbps == 0 ]] || where=" to a $mbps MB/s volume"
  awk -v mb="$mb" -v where="$where" -v stall="$(median "${stalls[@]}")" -v total="$(median "${totals[@]}")" \
    -v growth="$(printf '%s\n' "${growths[@]}" | sort -n | tail -1)" \
    -v goals="$([[ $mb == 150 || $mbps != 0 ]] && echo yes)" 'BEGIN {
    printf "download of %3d MB%s: longest stall of the main thread %7.1f ms  ratio %.3f%s   whole download %7.1f ms\n",
      mb, where, stall / 1000, stall / 1000 / 50, goals ? " (goal <= 1.00)" : "", total / 1000
    printf "download of %3d MB%s: peak memory growth %7.1f MB  ratio %.3f%s\n",
      mb, where, growth / 1024, growth / 1024 / 32, goals ? " (goal <= 1.00)" : "" }'
}

echo "median of $runs runs (ratio = figure / goal)"
for mb in ${BENCH_SIZES:-1 50 150}; do
  measure "$mb" "$runs" 0
done
slow_runs=${SLOW_RUNS:-3}
volume=${BENCH_VOLUME_MBPS:-2}
echo "median of $slow_runs runs, the cache folder on a write-through volume of $volume MB/s"
for mb in ${BENCH_SLOW_SIZES:-34}; do
  measure "$mb" "$slow_runs" "$volume"
done
