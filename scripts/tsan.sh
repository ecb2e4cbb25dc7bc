#!/usr/bin/env bash
# Builds the tests that use threads with ThreadSanitizer and runs them: the client's actions and fault guard, the
# detection thread, the device manager's events, the daemon, the file-update driver's worker, the progress
# estimator, the unmount worker, concurrent logging, the controller, the end-to-end update, the POI search, two
# flash devices writing back into one dump file, a device database's connection while another thread lets the
# folders go, and two map devices' clients, one's data operation running while the other connects (or another
# family's device connects through the daemon), and the two download clients, whose workers flush and store what
# the main thread wrote.
# Not part of CI.
#
# Debian's Qt is not built with the sanitizer: cmake/tsan/jxtsanqtsync.cpp tells it what Qt's locks, signals,
# threads and thread pool order, and cmake/tsan/suppressions.txt keeps it out of the libraries' own code. A canary
# program first proves that races through those Qt calls are still reported.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

folder=build-tsan
tests=(
  tst_jxclient tst_jxclientbatch tst_jxexceptionhandler tst_jxclientlifetime
  tst_jxdevicemanager tst_jxdevicedetection tst_jxvolumesearch tst_jxdaemon tst_jxdaemonproxy
  tst_jxfitdevice tst_jxprogressthread tst_jxoperatingsystem tst_jxlinuxudisks tst_jxenv
  tst_dorvcontroller tst_dorvapp tst_dorvforms tst_endtoend tst_vexmorapiclient tst_reriduruclient
  tst_ghpoiquery tst_jxpsfdevice
  tst_ghsql tst_ghdevicedb tst_jxziputil
)
# Test functions of larger programs, run alone.
cases=(tst_jxvolumetwodevices.dataOperationsStayOnTheirDevice tst_jxvolumetwodevices.rawExportKeepsItsModelWhileAnotherDeviceConnects)
# The cases whose action faults under the guard, each "program function" or "program function:row". The guard ends
# the action's thread by unwinding it from inside its signal handler, so the action's own destructors run in signal
# context by design, and the sanitizer reports each one that frees memory as a signal-unsafe call, ending the program
# at the first. Their programs run below, outside ctest, which cannot leave out a function or a row: every other case
# as the rest, then the fault cases apart, checked for races with those reports off. The guard's own path up to the
# unwinding is proven free of them by tst_jxexceptionhandler's fault sites (no log line, a fault inside malloc).
fault_cases=(
  "tst_jxclient faultAfterASuccessFailsTheAction"
  "tst_jxclient faultLeavesNothingStaleForTheNextReader"
  "tst_dorvcontroller softwareUpdateResult:cut off by a segmentation fault"
  "tst_dorvcontroller softwareUpdateResult:cut off by a bus error"
  "tst_dorvcontroller workoutCheckAndInstall:component found, installation cut off by a fault"
  "tst_dorvcontroller assistanceInstallFailureShowsTheBox:cut off by a segmentation fault"
  "tst_dorvcontroller assistanceInstallFailureShowsTheBox:cut off by a bus error"
)
fault_programs=(tst_jxclient tst_dorvcontroller)

cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJX_TSAN=ON >/dev/null

# A program named takes every ctest test it has: its own, its run as on a kernel before 6.8 (".plainMountId"), and its
# tests of a function or a row each ("name.<row>", "name.plainMountId.<row>"). A case takes its function's test in
# either run. tst_jxexceptionhandler runs below, outside ctest. Names hold letters, digits, "_" and "." only; ctest's
# expressions take at most nine groups, so the names go in alternatives of one group.
programs=()
for test in "${tests[@]}"; do
  [[ $test == tst_jxexceptionhandler || " ${fault_programs[*]} " == *" $test "* ]] || programs+=("$test")
done
case_tests=()
for case in "${cases[@]}"; do
  case_tests+=("${case%%.*}\\.${case#*.}|${case%%.*}\\.plainMountId\\.${case#*.}")
done
program_pattern() { echo "^($1)(\\.|\$)"; }
case_pattern() { echo "^($1)\$"; }
# A name that matches no test would run nothing and still end in "no reports": that is a failure. So is an expression
# ctest cannot compile (more groups than it takes): it selects nothing, silently.
matches() { ctest --test-dir "$folder" -N -R "$1" | sed -n 's/^Total Tests: //p'; }
unmatched=0
selected=0
for program in "${programs[@]}"; do
  found=$(matches "$(program_pattern "$program")")
  [[ $found != 0 ]] || { echo "FAILED: $program matches no ctest test"; unmatched=1; }
  selected=$(( selected + found ))
done
for index in "${!cases[@]}"; do
  found=$(matches "$(case_pattern "${case_tests[$index]}")")
  [[ $found != 0 ]] || { echo "FAILED: ${cases[$index]} matches no ctest test"; unmatched=1; }
  selected=$(( selected + found ))
done
(( unmatched == 0 )) || exit 1
pattern="$(program_pattern "$(IFS='|'; echo "${programs[*]}")")|$(case_pattern "$(IFS='|'; echo "${case_tests[*]}")")"
if [[ $(matches "$pattern") != "$selected" ]]; then
  echo "FAILED: the expression of all the names selects $(matches "$pattern") ctest tests, the names one by one $selected"
  exit 1
fi

cmake --build "$folder" -j "$(nproc)" --target jx_tsan_canary "${tests[@]}" "${cases[@]%%.*}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/cmake/tsan/suppressions.txt"

echo "== canary: races through Qt are reported, ordered accesses are not"
canary_failed=0
for scenario in different-locks written-after-signal pool-not-awaited ordered; do
  status=0
  output=$("$folder/jx_tsan_canary" "$scenario" 2>&1) || status=$?
  reported=0
  grep -q "WARNING: ThreadSanitizer: data race" <<<"$output" && reported=1
  if [[ $scenario == ordered ]]; then
    wanted="no report"; ok=$(( status == 0 && reported == 0 ))
  else
    wanted="a data race"; ok=$(( status != 0 && reported == 1 ))
  fi
  if (( ok )); then
    echo "ok: $scenario ($wanted)"
  else
    echo "FAILED: $scenario should give $wanted (exit $status)"
    echo "$output" | head -40
    canary_failed=1
  fi
done
(( canary_failed == 0 )) || exit 1

echo "== tests under ThreadSanitizer: $selected ctest tests"
# The fault scenario of tst_jxexceptionhandler ends the action's thread with pthread_exit from the signal handler;
# under the sanitizer the handler is called from the sanitizer's own signal frames, which cannot be unwound, so
# that one scenario aborts. Its other cases run below, outside ctest, which cannot pick test functions.
ctest --test-dir "$folder" --output-on-failure -j "$(nproc)" -R "$pattern"

# Runs a program as ctest runs its test (its folder, its environment, its own home), with the arguments given.
run_as_ctest() {
  local program=$1
  shift
  local listing command workdir variable
  local -a environment=()
  listing=$(ctest --test-dir "$folder" -R "^$program\$" -N -V)
  command=$(sed -n 's/^[0-9]*: Test command: //p' <<<"$listing")
  workdir=$(sed -n 's/^[0-9]*: Working Directory: //p' <<<"$listing")
  while IFS= read -r variable; do
    environment+=("$variable")
    [[ $variable != HOME=* ]] || mkdir -p "${variable#HOME=}"
  done < <(sed -n '/Environment variables:/,/^ *Test *#/s/^[0-9]*:  //p' <<<"$listing")
  [[ -n $command && -n $workdir ]] || { echo "FAILED: ctest has no test $program"; return 1; }
  (cd "$workdir" && env "${environment[@]}" "$command" "$@")
}

# Whether the first argument is one of the others.
listed() {
  local wanted=$1 item
  shift
  for item in "$@"; do
    [[ $item != "$wanted" ]] || return 0
  done
  return 1
}

# Every case of a program but its fault cases, one a line: a function, or each other row of a function that has one.
# A fault case that names nothing of the program is a failure: the list is kept in step with the tests.
cases_without_faults() {
  local program=$1 entry function row
  local -a functions rows left_out=() parted=()
  for entry in "${fault_cases[@]}"; do
    [[ ${entry%% *} != "$program" ]] || left_out+=("${entry#* }")
  done
  mapfile -t functions < <(run_as_ctest "$program" -functions | sed -n 's/()$//p')
  mapfile -t rows < <(run_as_ctest "$program" -datatags | sed -n 's/^[^ ]* \([^ ]*\) \(.*\)$/\1:\2/p')
  for entry in "${left_out[@]}"; do
    listed "$entry" "${functions[@]}" "${rows[@]}" || { echo "FAILED: $program has no case $entry" >&2; return 1; }
    [[ $entry != *:* ]] || parted+=("${entry%%:*}")
  done
  for function in "${functions[@]}"; do
    if listed "$function" "${left_out[@]}"; then
      continue
    elif ! listed "$function" "${parted[@]}"; then
      echo "$function"
      continue
    fi
    for row in "${rows[@]}"; do
      [[ $row != "$function:"* ]] || listed "$row" "${left_out[@]}" || echo "$row"
    done
  done
}

for program in "${fault_programs[@]}"; do
  echo "== $program without its fault cases"
  program_cases=$(cases_without_faults "$program")
  mapfile -t program_cases <<<"$program_cases"
  run_as_ctest "$program" "${program_cases[@]}"
  echo "== $program: its fault cases, without signal-unsafe reports"
  program_cases=()
  for entry in "${fault_cases[@]}"; do
    [[ ${entry%% *} != "$program" ]] || program_cases+=("${entry#* }")
  done
  TSAN_OPTIONS="$TSAN_OPTIONS report_signal_unsafe=0" run_as_ctest "$program" "${program_cases[@]}"
done

home="$PWD/$folder/Gendrel/tests/home-tst_jxexceptionhandler"
mkdir -p "$home"
(
  cd "$folder/Gendrel/tests"
  TSAN_OPTIONS="$TSAN_OPTIONS handle_segv=0 handle_sigbus=0 handle_sigfpe=0" QT_QPA_PLATFORM=offscreen HOME="$home" \
    JX_RESOURCE_DIR="$PWD/../../Dorv/resources" ./tst_jxexceptionhandler guardedDuringNormalActionAndGivenBackAfter \
    signalsOutsideTheActionActAsSystem brokenPipeNeverEndsTheProgram programsOwnDispositionsAnswerOutsideTheTaskAndComeBack
)
echo "ThreadSanitizer: no reports"
