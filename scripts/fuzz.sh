#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (QX_FUZZ_SECONDS, default 20).
# A crash leaves its input in fuzz/regressions/<target>/, where the test suite runs it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QX_FUZZ_SECONDS:-20}
jobs=$(nproc 2>/dev/null || echo 2)
# The targets, a name a line, as the build reads them too.
mapfile -t targets < <(grep -E '^[A-Za-z]' fuzz/targets.txt)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQX_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
  mkdir -p "$work/$target" "fuzz/regressions/$target"
  cp fuzz/seeds/"$target"/* "$work/$target/" 2>/dev/null || true
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     build-fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=4096 \
       -artifact_prefix="fuzz/regressions/$target/" -print_final_stats=1 "$work/$target" \
       >"$work/$target.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $target: ${seconds}s, $runs inputs, no crash"
  else
    echo "fuzz $target: FAILED (input kept in fuzz/regressions/$target/)"
    tail -n 40 "$work/$target.log"
    status=1
  fi
  rmdir "fuzz/regressions/$target" 2>/dev/null || true
done
exit $status
