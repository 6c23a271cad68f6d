#!/usr/bin/env bash
# Every test in one command, on a fresh Debian 12 machine as root:
#   1. installs the packages (tools/setup.sh),
#   2. builds the native core with AddressSanitizer and UBSan and runs its unit
#      tests (ctest, build/),
#   3. builds the Windows program (build-win/, dist/tovra.exe, tovra-rec.exe),
#   4. runs the black-box tests of the client under Wine (tests/wine/run_tests.py,
#      two workers), and beside them, at the lowest priority, the unit tests under
#      ThreadSanitizer (build-tsan/) and every fuzz target for a short time
#      (tools/fuzz.sh, build-fuzzers/).
# The last line is the summary "N passed, N failed"; the exit status is non-zero
# when anything failed, a build included.
#
# TOVRA_BUILD_DIR, TOVRA_WIN_BUILD_DIR and TOVRA_DIST_DIR change the folders
# (defaults build/, build-win/ and dist/).
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build=${TOVRA_BUILD_DIR:-$repo/build}
win_build=${TOVRA_WIN_BUILD_DIR:-$repo/build-win}
dist=${TOVRA_DIST_DIR:-$repo/dist}
jobs=2

passed=0
failed=0
problems=()
timings=()
started=$(date +%s)
step_start=$started

step() {
  echo
  echo "======== $1"
  step_start=$(date +%s)
}

step_done() {
  timings+=("$1: $(( $(date +%s) - step_start )) s")
}

fail() {
  problems+=("$1")
  failed=$((failed + 1))
}

step "Packages (tools/setup.sh)"
if [ "$(id -u)" = 0 ]; then
  bash tools/setup.sh || fail "tools/setup.sh failed"
else
  echo "Not root: skipping tools/setup.sh."
fi
step_done "packages"

python=$(command -v /usr/bin/python3 || command -v python3)
step "Demo server tests"; if "$python" server/test_demo.py; then passed=$((passed + 1)); else fail "the demo server's tests failed"; fi; step_done "demo server tests"

step "Native build with sanitizers ($build)"
if cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOVRA_SANITIZE=ON &&
   cmake --build "$build" -j"$jobs"; then
  step_done "native build"
  step "Unit tests (ctest)"
  ctest_log="$build/ctest-output.txt"
  timeout -k 30 1200 ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 2>&1 |
    tee "$ctest_log"
  ctest_status=${PIPESTATUS[0]}
  summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$ctest_log" | tail -n 1)
  if [ -n "$summary" ]; then
    n_failed=$(echo "$summary" | awk '{print $1}')
    n_total=$(echo "$summary" | awk '{print $6}')
    n_skipped=$(grep -c '(Skipped)$' "$ctest_log" || true)
    passed=$((passed + n_total - n_failed - n_skipped))
    [ "$n_skipped" -gt 0 ] && echo "($n_skipped unit test(s) skipped)"
    failed=$((failed + n_failed))
    [ "$n_failed" -gt 0 ] && problems+=("$n_failed unit test(s) failed")
    if [ "$n_total" -eq 0 ]; then fail "no unit test was found"; fi
  elif [ "$ctest_status" -ne 0 ] || ! grep -q 'tests passed' "$ctest_log"; then
    fail "ctest did not run the unit tests"
  fi
  step_done "unit tests"
else
  fail "the native build failed"
  step_done "native build"
fi

# ThreadSanitizer over the unit tests (receiving thread, module worker, UI bridge),
# then a short run of every fuzz target (tools/fuzz.sh; crashes become regressions).
# Both run at the lowest priority beside the black-box tests, which spend most of
# their time waiting on the client: their output is printed after them. Each check
# writes "pass" or "fail <problem>" and its time to the status file.
tsan_build=${TOVRA_TSAN_BUILD_DIR:-$repo/build-tsan}
background_log="$build/background-checks-output.txt"
background_status="$build/background-checks-status.txt"
mkdir -p "$build"
background_checks() {
  local t0
  renice -n 19 -p "$BASHPID" >/dev/null
  t0=$(date +%s)
  echo "======== Unit tests under ThreadSanitizer ($tsan_build)"
  # Both test programs: unit_tests (over the recording audio backend) and engine_tests
  # (the audio engine with its stream workers and output).
  if cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=Debug -DTOVRA_SANITIZE=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" \
       -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null &&
     cmake --build "$tsan_build" -j"$jobs" --target unit_tests engine_tests &&
     TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" timeout -k 30 900 "$tsan_build/unit_tests" --gtest_brief=1 &&
     TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" timeout -k 30 900 "$tsan_build/engine_tests" --gtest_brief=1; then
    echo "pass" >>"$background_status"
  else
    echo "fail the unit tests under ThreadSanitizer failed" >>"$background_status"
  fi
  echo "time ThreadSanitizer (in the background): $(( $(date +%s) - t0 )) s" >>"$background_status"
  t0=$(date +%s)
  echo
  echo "======== Fuzzing (tools/fuzz.sh, ${TOVRA_FUZZ_SECONDS:-20} s per target)"
  if bash tools/fuzz.sh "${TOVRA_FUZZ_SECONDS:-20}"; then
    echo "pass" >>"$background_status"
  else
    echo "fail fuzzing found a crash (kept in fuzz/regressions/)" >>"$background_status"
  fi
  echo "time fuzzing (in the background): $(( $(date +%s) - t0 )) s" >>"$background_status"
}

step "Windows build ($win_build)"
if cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
     -DCMAKE_BUILD_TYPE=Release -DTOVRA_DIST_DIR="$dist" &&
   cmake --build "$win_build" -j"$jobs"; then
  step_done "Windows build"
  rm -f "$background_status"
  (background_checks >"$background_log" 2>&1) &
  background_pid=$!
  step "Black-box tests under Wine (two workers; ThreadSanitizer and fuzzing beside them)"
  wine_log="$win_build/wine-tests-output.txt"
  # A bound on the whole suite, should the client hang somewhere no test expects.
  timeout -k 30 1500 "$python" tests/wine/run_tests.py --build "$win_build" --jobs 2 2>&1 | tee "$wine_log"
  wine_status=${PIPESTATUS[0]}
  summary=$(grep -E '^wine tests: [0-9]+ passed, [0-9]+ failed' "$wine_log" | tail -n 1)
  if [ -n "$summary" ]; then
    n_passed=$(echo "$summary" | awk '{print $3}')
    n_failed=$(echo "$summary" | awk '{print $5}')
    passed=$((passed + n_passed))
    failed=$((failed + n_failed))
    [ "$n_failed" -gt 0 ] && problems+=("$n_failed black-box test(s) failed (screenshots in $win_build/test-artifacts*)")
  else
    fail "the black-box tests did not run (status $wine_status)"
  fi
  step_done "black-box tests"
  step "ThreadSanitizer and fuzzing (run beside the black-box tests)"
  wait "$background_pid"
  cat "$background_log"
  step_done "waiting for ThreadSanitizer and fuzzing"
else
  fail "the Windows build failed"
  step_done "Windows build"
  rm -f "$background_status"
  background_checks 2>&1 | tee "$background_log"
fi
checks_reported=0
while read -r word rest; do
  case "$word" in
    pass) passed=$((passed + 1)); checks_reported=$((checks_reported + 1)) ;;
    fail) fail "$rest"; checks_reported=$((checks_reported + 1)) ;;
    time) timings+=("$rest") ;;
  esac
done < <(cat "$background_status" 2>/dev/null)
if [ "$checks_reported" -ne 2 ]; then fail "ThreadSanitizer and fuzzing did not both report (see $background_log)"; fi

echo
echo "======== Summary"
for t in "${timings[@]}"; do echo "  $t"; done
echo "  total: $(( $(date +%s) - started )) s"
for p in "${problems[@]+"${problems[@]}"}"; do echo "  problem: $p"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
