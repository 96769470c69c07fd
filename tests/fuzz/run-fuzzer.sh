#!/usr/bin/env bash
# Fuzzes the layer's sound file loading with libFuzzer, or replays the seeds
# and saved crash inputs once each.
#
#   run-fuzzer.sh SECONDS [--jobs N] [--seed N] [--merge]
#       Fuzzes for SECONDS, in N processes. New inputs go to
#       BUILD/fuzz-scratch/corpus; with --merge, those that add coverage
#       are then merged into the committed corpus. Crashes, leaks, timeouts
#       and out-of-memory inputs are written to BUILD/fuzz-artifacts/.
#   run-fuzzer.sh --replay
#       Runs every file in corpus/ and crashes/ once; fails on the first fault.
#
# BUILD is $GAMELIB_FUZZ_BUILD, by default build-fuzz at the top of the
# tree (clang, libFuzzer, ASan, UBSan); it is configured if it is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${GAMELIB_FUZZ_BUILD:-$root/build-fuzz}"
target="$build/bin/fuzz-sound-file"

usage() {
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

mode=fuzz seconds="" jobs=1 merge=0 seed=()
while [[ $# -gt 0 ]]; do
  case "$1" in
  --replay) mode=replay ;;
  --jobs) jobs="${2:?}"; shift ;;
  --seed) seed=(-seed="${2:?}"); shift ;;
  --merge) merge=1 ;;
  [0-9]*) seconds="$1" ;;
  *) usage ;;
  esac
  shift
done
[[ $mode == replay || -n $seconds ]] || usage

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DGAMELIB_FUZZ=ON -DGAMELIB_TESTS=OFF -DGAMELIB_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target fuzz-sound-file -j"$(nproc)" >/dev/null

# fontconfig keeps its caches until exit; LeakSanitizer is told so, and
# still reports leaks per input.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A slow or greedy input is a fault: a sound file of a few kilobytes has no
# business taking seconds or gigabytes.
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048)

if [[ $mode == replay ]]; then
  mapfile -t inputs < <(find "$here/corpus" "$here/crashes" -type f ! -name .gitkeep | sort)
  start=$SECONDS
  "$target" "${limits[@]}" -runs=1 "${inputs[@]}" 2>"$build/fuzz-replay.log" || {
    cat "$build/fuzz-replay.log" >&2
    echo "run-fuzzer: replay failed; log in $build/fuzz-replay.log" >&2
    exit 1
  }
  echo "run-fuzzer: replayed ${#inputs[@]} inputs in $((SECONDS - start)) s, no fault"
  exit 0
fi

scratch="$build/fuzz-scratch"
artifacts="$build/fuzz-artifacts"
mkdir -p "$scratch/corpus" "$artifacts"
log="$scratch/fuzz.log"
parallel=()
[[ $jobs -gt 1 ]] && parallel=(-fork="$jobs" -ignore_crashes=0 -ignore_ooms=0 -ignore_timeouts=0)
status=0
start=$SECONDS
# New inputs go to the first directory only: the scratch one.
"$target" "${limits[@]}" "${parallel[@]}" "${seed[@]}" -max_total_time="$seconds" -max_len=16384 \
  -artifact_prefix="$artifacts/" "$scratch/corpus" "$here/corpus" 2>"$log" || status=$?
elapsed=$((SECONDS - start))

last="$(grep -E '^#[0-9]+' "$log" | tail -1 || true)"
echo "$last"
executions="$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")"
echo "run-fuzzer: ${executions:-0} executions in $elapsed s, $((${executions:-0} / (elapsed > 0 ? elapsed : 1))) exec/s"
if [[ $status -ne 0 ]]; then
  grep -E -A30 '^==[0-9]+==ERROR|ERROR: libFuzzer' "$log" | head -60 >&2 || true
  echo "run-fuzzer: a fault was found (exit $status); inputs in $artifacts, log in $log" >&2
  exit "$status"
fi
if [[ $merge -eq 1 ]]; then
  "$target" "${limits[@]}" -merge=1 "$here/corpus" "$scratch/corpus" 2>>"$log"
  echo "run-fuzzer: corpus now holds $(find "$here/corpus" -type f | wc -l) inputs"
fi
echo "run-fuzzer: no fault in $seconds s; log in $log"
