#!/usr/bin/env bash
# Runs every libFuzzer target (fuzz/fuzz_<name>.cpp) for a set time and prints a
# report: executions, coverage and crashes per target.
#
#   tools/fuzz.sh [seconds per target, default 20] [target names...]
#
# Each target starts from its seeds (fuzz/corpus/<name>/) and its kept crash inputs
# (fuzz/regressions/<name>/); what it learns goes to a working corpus in the build
# folder, so the repository only changes when a crash is found: the input is then
# copied to fuzz/regressions/<name>/, where the unit test fuzz_regression_test
# replays it on every test run. The exit status is non-zero when a target crashed or
# did not build.
#
# TOVRA_FUZZ_BUILD_DIR changes the build folder (default build-fuzzers/). Needs
# clang and libclang-rt-14-dev (tools/setup.sh installs them).
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVRA_FUZZ_BUILD_DIR:-$repo/build-fuzzers}
seconds=${1:-20}
shift || true

if ! CC=clang CXX=clang++ cmake -S "$repo/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
   ! cmake --build "$build" -j2 >"$build/build-output.txt" 2>&1; then
  cat "$build/build-output.txt" 2>/dev/null | tail -n 30
  echo "fuzz: the fuzz targets did not build"
  exit 2
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$repo"/fuzz/fuzz_*.cpp; do
    name=$(basename "$f" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

rows=()
crashed=0
for t in "${targets[@]}"; do
  program="$build/fuzz_$t"
  work="$build/work/$t"
  mkdir -p "$work/corpus" "$work/artifacts" "$repo/fuzz/corpus/$t" "$repo/fuzz/regressions/$t"
  rm -f "$work/artifacts"/*
  log="$work/log.txt"
  # One process, stopped at the first crash; a hung input counts as a crash after
  # 10 s, and 2 GiB of memory as one too. The decoders get 30 s: a sound of several
  # minutes fits in a few kilobytes and its decoding, instrumented, takes seconds
  # on a loaded machine.
  limit=10
  case "$t" in vorbis_*) limit=30 ;; esac
  timeout -k 10 $((seconds + 120)) "$program" -max_total_time="$seconds" -timeout="$limit" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$repo/fuzz/corpus/$t" "$repo/fuzz/regressions/$t" >"$log" 2>&1
  status=$?
  execs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  new=0
  for a in "$work/artifacts"/*; do
    [ -e "$a" ] || continue
    cp "$a" "$repo/fuzz/regressions/$t/"
    new=$((new + 1))
    echo "fuzz: $t: kept $(basename "$a") in fuzz/regressions/$t/"
    grep -E 'ERROR|SUMMARY|invariant|runtime error' "$log" | head -n 5 | sed 's/^/    /'
  done
  if [ "$status" -ne 0 ] && [ "$new" -eq 0 ]; then
    new=1
    echo "fuzz: $t: ended with status $status and left no input (log: $log)"
  fi
  [ "$new" -gt 0 ] && crashed=$((crashed + 1))
  rows+=("$(printf '%-12s %12s  %-22s %s' "$t" "${execs:-?}" "${cov:-?}" "$new")")
done

echo
echo "fuzz report ($seconds s per target)"
printf '%-12s %12s  %-22s %s\n' target executions coverage crashes
for r in "${rows[@]}"; do echo "$r"; done
echo "fuzz: ${#targets[@]} targets, $crashed with crashes"
[ "$crashed" -eq 0 ]
