#!/usr/bin/env bash
# Times the file-update driver's whole software update (bench_update) onto a volume that behaves as a slow USB device:
# one request at a time, each flush of a file writing the bytes given since its last flush at BENCH_DEVICE_MBPS MB per
# second (default 2) and then costing BENCH_FLUSH_S seconds more (default 5), each read of a file on it at
# BENCH_DEVICE_READ_MBPS MB per second (default 4). Packages of 64 MB and 256 MB (BENCH_SIZES), each one large image
# and three small ones, one of them not newer: 63 and 253 MB of images go onto the device.
#
# No shell baseline can be slowed that way; the baseline is the device's floor, what no update of those images can
# take less than: their bytes at the write speed, read back at the read speed, and one flush per image and one for
# update.ini, floor = B/W + B/R + 4 F. The ratio is the driver's time over the floor. The driver's time is its flushes'
# fixed cost, n F (n the file flushes it made, printed), plus what does not depend on F, so a run with a shorter F
# (quicker) tells the ratio at any other: (T - n F + n F') / (floor - 4 F + 4 F'), printed for F' = 5 s.
# Compare trees with bench/table.sh's BENCH_AGAINST.
#
#   bash bench/slowupdate.sh
#   RUNS=N (default 3), BENCH_FLUSH_S=S, BENCH_DEVICE_MBPS=N, BENCH_DEVICE_READ_MBPS=N, BENCH_SIZES="64 256",
#   BENCH_TMP=DIR, BENCH_BUILD_DIR=DIR and JOBS=N (see bench/lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-3}
write=${BENCH_DEVICE_MBPS:-2}
read=${BENCH_DEVICE_READ_MBPS:-4}
flush=${BENCH_FLUSH_S:-5}
. bench/lib.sh
bench_build bench_update
bench=$build/bench/bench_update

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/slowupdate.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "median of $runs runs (write $write MB/s, read $read MB/s, $flush s per flush; ratio = driver / floor)"
for mb in ${BENCH_SIZES:-64 256}; do
  "$bench" make-images "$work/images" "$mb"
  (cd "$work/images" && zip -q ../Total.zip release.ini os.bin boot.bin lang.bin tz.bin)
  rm -rf "$work/images"

  results=()
  for ((i = 0; i < runs; i++)); do
    out=$work/run.$i
    "$bench" make-volume "$out/volume"
    mkdir -p "$out/user"
    sync
    start=$(date +%s%N)
    counts=$(BENCH_DEVICE_MBPS=$write BENCH_DEVICE_READ_MBPS=$read BENCH_FLUSH_S=$flush \
      "$bench" update "$work/Total.zip" "$out/volume" "$out/user")
    end=$(date +%s%N)
    # "microseconds file-flushes folder-flushes"
    results+=("$(((end - start) / 1000)) $(awk '{print $2, $4}' <<<"$counts")")
    rm -rf "$out"
  done
  rm -f "$work/Total.zip"

  printf '%s\n' "${results[@]}" | sort -n | awk -v mb="$mb" -v w="$write" -v r="$read" -v f="$flush" '
    { t[NR] = $1 / 1e6; n[NR] = $2; g[NR] = $3 }
    END {
      m = int((NR + 1) / 2)
      bytes = mb - 1                       # MB of images copied
      floor = bytes / w + bytes / r + 4 * f
      ratio = t[m] / floor
      at5 = (t[m] - n[m] * f + n[m] * 5) / (floor - 4 * f + 4 * 5)
      printf "update of %3d MB: driver %7.1f s (runs %.1f to %.1f)  floor %7.1f s  flushes %d (floor 4, folders %d)  ratio %.3f (goal <= 1.20)  with 5 s per flush %.3f\n",
        mb, t[m], t[1], t[NR], floor, n[m], g[m], ratio, at5 }'
done
