#!/usr/bin/env bash
# Runs the benchmark scripts and prints one table of every figure each gives against its named baseline: the
# benchmark, the ratio, the goal the script names for it, whether it is met, and the script's own line.
#
#   bash bench/table.sh [NAME...]      every bench/NAME.sh (default all of them), in turn
#   BENCH_AGAINST=REV (a revision to compare with: its tree is built beside this one, with this tree's bench/ over
#   it so that both are measured the same way, and each benchmark runs on both trees taking turns), ROUNDS=N (runs
#   of each script on each tree, default 1), and what the scripts take: RUNS, BENCH_TMP, BENCH_BUILD_DIR, JOBS.
# Each script's whole output is kept in a folder named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

names=("$@")
if ((${#names[@]} == 0)); then
  for script in bench/*.sh; do
    name=$(basename "$script" .sh)
    [[ $name == lib || $name == table ]] || names+=("$name")
  done
fi
for name in "${names[@]}"; do
  [[ -f bench/$name.sh ]] || { echo "no benchmark bench/$name.sh" >&2; exit 1; }
done

logs=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/bench-table.XXXXXX")
trees=("$(pwd)")
labels=("this")
if [[ -n ${BENCH_AGAINST:-} ]]; then
  against=$logs/against
  git worktree add --detach "$against" "$BENCH_AGAINST" >/dev/null 2>&1 ||
    { echo "cannot check out $BENCH_AGAINST" >&2; exit 1; }
  trap 'git worktree remove --force "$against"; rm -rf "$logs/build-against"' EXIT
  rm -rf "$against/bench"
  cp -r bench "$against/bench"
  trees+=("$against")
  labels+=("$(git rev-parse --short "$BENCH_AGAINST")")
fi

rows=$logs/rows
: >"$rows"
for ((round = 0; round < ${ROUNDS:-1}; round++)); do
  for name in "${names[@]}"; do
    for ((k = 0; k < ${#trees[@]}; k++)); do
      # The trees take turns going first.
      t=$(((k + round) % ${#trees[@]}))
      log=$logs/$name.${labels[t]}.$round.log
      build=${BENCH_BUILD_DIR:-build-bench}
      [[ $t == 0 ]] || build=$logs/build-against
      echo "running $name on ${labels[t]} ($((round + 1))/${ROUNDS:-1})" >&2
      if ! BENCH_BUILD_DIR=$(realpath -m "$build") bash "${trees[t]}/bench/$name.sh" >"$log" 2>&1; then
        printf '%s\t%s\tFAILED\t-\t-\tsee %s\n' "$name" "${labels[t]}" "$log" >>"$rows"
        continue
      fi
      # Every line with a ratio is a figure; its goal, where the line names one, is "goal OP NUMBER".
      awk -v name="$name" -v tree="${labels[t]}" '/ratio [0-9.]+/ {
        line = $0
        gsub(/[ \t]+/, " ", line)
        match(line, /ratio [0-9.]+/)
        ratio = substr(line, RSTART + 6, RLENGTH - 6)
        goal = "-" ; met = "-"
        if (match(line, /goal (<=|<) ?[0-9.]+/)) {
          goal = substr(line, RSTART + 5, RLENGTH - 5)
          split(goal, part, / ?(<=|<) ?/)
          bound = part[2] + 0
          met = (goal ~ /<=/ ? ratio + 0 <= bound : ratio + 0 < bound) ? "yes" : "NO"
        }
        printf "%s\t%s\t%s\t%s\t%s\t%s\n", name, tree, ratio, goal, met, line }' "$log" >>"$rows"
    done
  done
done

{
  printf 'benchmark\ttree\tratio\tgoal\tmet\tthe line\n'
  cat "$rows"
} | column -t -s $'\t'
echo "outputs kept in $logs" >&2
