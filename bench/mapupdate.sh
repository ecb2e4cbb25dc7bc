#!/usr/bin/env bash
# Times the map device's map update (old country files removed, the resources copied onto the map volume with
# their times kept, each copy flushed and read back from the disk and checked against its source, the new map
# description switched in) against two shell baselines on the same resources in the same run. The fair one does
# the work the driver must do: cp --preserve=timestamps of each country's files into the Countries folder, sync -f
# of the volume, the copies dropped from the page cache, md5sum of the sources and md5sum -c of the copies, and mv
# of the description. The old one, printed beside it, is the same without the flush and the drop (its check reads
# the copies from the cache). The map volume is a folder. Resources of about 2 GB (three map files of 512 MB and
# 1,000 files of 512 KB in four countries) and, to show that memory does not follow the file size, of about 0.7 GB
# (map files of 64 MB). Prints the median of each side, the ratio driver/baseline and the peak resident memory.
# Goal: within 1.0x of the fair baseline, and the driver's peak memory independent of the file size.
#
#   bash bench/mapupdate.sh
#   RUNS=N (runs per side, default 5), SIZES="512 64" (map file sizes in MB), BENCH_TMP=DIR (where the workloads go;
#   default the system's temporary folder, a disk), BENCH_BUILD_DIR=DIR and JOBS=N (the build; see bench/lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
. bench/lib.sh
bench_build bench_mapupdate
bench=$build/bench/bench_mapupdate

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/mapupdate.XXXXXX")
trap 'rm -rf "$work"' EXIT
df -h "$work" | tail -1 | awk '{print "free space where the workloads go: " $4}'

median() {
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

# Runs one command on a fresh run folder OUT (a map volume OUT/zelto60map and a user-data folder) and prints
# "microseconds peak-kilobytes". Dirty pages of earlier runs are written out before the clock starts.
run_number=0
measure() {
  local command=$1 out=$work/run.$((run_number += 1))
  "$bench" make-volume "$out/zelto60map"
  mkdir -p "$out/user"
  sync
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -f %M -o "$out.rss" bash -c "${command//OUT/$out}" >/dev/null; then
    echo "failed: ${command//OUT/$out}" >&2
    echo "FAILED"
    return
  fi
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(cat "$out.rss")"
  rm -rf "$out" "$out.rss"
}

# measure_into TIMES RSS COMMAND: appends one run's figures to the two arrays named; a failed run ends the script.
measure_into() {
  local -n times=$1 rss=$2
  local t m
  read -r t m <<<"$(measure "$3")"
  [[ $t == FAILED ]] && exit 1
  times+=("$t")
  rss+=("$m")
}

echo "median of $runs runs each (ratio = driver / baseline; goal <= 1.00 against the fair baseline)"
for mb in ${SIZES:-512 64}; do
  resources=$work/maps$mb
  "$bench" make-maps "$resources" "$mb"
  total=$(du -sm "$resources" | cut -f1)

  ours="'$bench' update '$resources' OUT/zelto60map OUT/user"
  copy="countries=OUT/zelto60map/data/mapengine/map/Countries; \
for country in '$resources'/*/; do cp --preserve=timestamps \"\$country\"* \"\$countries\"/ || exit 1; done;"
  check="for country in '$resources'/*/; do \
  (cd \"\$country\" && md5sum -- * >OUT/sums) && (cd \"\$countries\" && md5sum --quiet -c OUT/sums) || exit 1; \
done; \
mv -f OUT/zelto60map/data/mapsinfo/temp.xml OUT/zelto60map/data/mapsinfo/currentMap.xml"
  # What the driver must do between the copy and the check: the copies on the disk, and read from it.
  fair="$copy sync -f \"\$countries\" && '$bench' drop \"\$countries\" || exit 1; $check"
  old="$copy $check"

  ours_times=() fair_times=() old_times=() ours_rss=() fair_rss=() old_rss=()
  for ((i = 0; i < runs; i++)); do
    # The sides take turns going first.
    case $((i % 3)) in
      0)
        measure_into ours_times ours_rss "$ours"
        measure_into fair_times fair_rss "$fair"
        measure_into old_times old_rss "$old"
        ;;
      1)
        measure_into fair_times fair_rss "$fair"
        measure_into old_times old_rss "$old"
        measure_into ours_times ours_rss "$ours"
        ;;
      2)
        measure_into old_times old_rss "$old"
        measure_into ours_times ours_rss "$ours"
        measure_into fair_times fair_rss "$fair"
        ;;
    esac
  done
  rm -rf "$resources"

  peak() { printf '%s\n' "$@" | sort -n | tail -1; }
  o=$(median "${ours_times[@]}") om=$(peak "${ours_rss[@]}")
  for side in fair old; do
    if [[ $side == fair ]]; then
      label="cp+sync -f+drop+md5sum -c" t=$(median "${fair_times[@]}") tm=$(peak "${fair_rss[@]}")
    else
      label="cp+md5sum -c (old)" t=$(median "${old_times[@]}") tm=$(peak "${old_rss[@]}")
    fi
    awk -v size="map update of $total MB" -v label="$label" -v o="$o" -v t="$t" -v om="$om" -v tm="$tm" 'BEGIN {
      printf "%-22s driver %9.1f ms  %-26s %9.1f ms  ratio %.2f   peak memory driver %6.1f MB  baseline %6.1f MB\n",
        size, o / 1000, label, t / 1000, o / t, om / 1024, tm / 1024 }'
  done
done
