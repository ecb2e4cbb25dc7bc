#!/usr/bin/env bash
# Times the file-update driver's whole software update (bench_update) onto a volume that writes as a USB device
# does: each flush of a file waits for the bytes written since its last flush at BENCH_DEVICE_MBPS MB per second
# (default 20). No shell baseline can be slowed that way, so the ratio is the driver's time over the device's own
# writing time for the images (63 MB of the 64 MB package): what the update adds to what the device cannot hide.
# Compare trees with bench/table.sh's BENCH_AGAINST.
#
#   bash bench/slowupdate.sh
#   RUNS=N (default 3), BENCH_DEVICE_MBPS=N, BENCH_TMP=DIR, BENCH_BUILD_DIR=DIR and JOBS=N (see bench/lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-3}
mbps=${BENCH_DEVICE_MBPS:-20}
. bench/lib.sh
bench_build bench_update
bench=$build/bench/bench_update

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/slowupdate.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bench" make-images "$work/images" 64
(cd "$work/images" && zip -q ../Total.zip release.ini os.bin boot.bin lang.bin tz.bin)
rm -rf "$work/images"

times=()
for ((i = 0; i < runs; i++)); do
  out=$work/run.$i
  "$bench" make-volume "$out/volume"
  mkdir -p "$out/user"
  sync
  start=$(date +%s%N)
  BENCH_DEVICE_MBPS=$mbps "$bench" update "$work/Total.zip" "$out/volume" "$out/user" >/dev/null
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
  rm -rf "$out"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
awk -v t="$median" -v mbps="$mbps" 'BEGIN {
  device = 63 / mbps * 1000000
  printf "update of 64 MB on a %d MB/s device: driver %8.1f ms  device writing %8.1f ms  ratio %.3f\n",
    mbps, t / 1000, device / 1000, t / device }'
