#!/usr/bin/env bash
# Builds everything and runs every test: unit and end-to-end tests on a plain
# build and on one with AddressSanitizer and UndefinedBehaviorSanitizer, the
# unit tests under ThreadSanitizer, and the sound file fuzzer (its saved
# inputs, then a bounded minute).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
jobs="$(nproc)"

cmake -S . -B build >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-sanitize -DGAMELIB_SANITIZE=ON -DGAMELIB_BENCHMARKS=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"

echo "== unit tests, ThreadSanitizer build"
cmake -S . -B build-tsan -DGAMELIB_TSAN=ON -DGAMELIB_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target gamelib-unit-tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan -LE e2e -j"$jobs" --output-on-failure

echo "== fuzzing: seeds and saved crashes, then 60 s"
tests/fuzz/run-fuzzer.sh --replay
tests/fuzz/run-fuzzer.sh 60 --jobs 4

echo "== tests, sanitizer build"
# Leaks are checked on their own (scripts/leak-check.sh): the X and font
# libraries keep caches until exit that are not the layer's.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize -j"$jobs" --output-on-failure
echo "== tests"
ctest --test-dir build -j"$jobs" --output-on-failure
