#!/usr/bin/env bash
# Runs each program end to end under LeakSanitizer on a private Xvfb: start,
# wait for the window, keys, then a key or a close request, and the exit.
# Every run is made twice: with tests/lsan.supp, where any leak reported fails
# the check, and without it, where any leak whose block the layer's own code
# allocated fails it too, so that no suppression can hide one of ours.
#
#   leak-check.sh            builds in $GAMELIB_LEAK_BUILD (by default
#                            build-leak-check, with -DGAMELIB_SANITIZE=ON)
#
# Exits 0 when nothing of ours leaks, 1 on a leak of ours or a run that went
# wrong. The reports are kept in the scratch directory it prints.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${GAMELIB_LEAK_BUILD:-$root/build-leak-check}"
supp="$root/tests/lsan.supp"

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "leak-check: $tool is missing (scripts/setup.sh --test)" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -DGAMELIB_SANITIZE=ON -DGAMELIB_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target play-music sound-keys volume-control close-window >/dev/null
bin="$build/bin"
grep -q __asan_init "$bin/sound-keys" || { echo "leak-check: $build is not a sanitizer build" >&2; exit 1; }

scratch="$(mktemp -d /tmp/gamelib-leak-check.XXXXXX)"
xvfb_pid=""
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and tells it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.1; done
[[ -s $scratch/display ]] || { echo "leak-check: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$scratch/display")"
export DISPLAY
echo "leak-check: $build on display $DISPLAY; reports in $scratch"

window() { xdotool search --name '^GameLib$' 2>/dev/null | head -n1; }

wait_window() {
  local id
  for _ in $(seq 300); do
    id="$(window)"
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to $2 seconds for child $1 to end; sets exit_code (in this shell,
# not a subshell: only the parent can wait for its child).
wait_exit() {
  local pid=$1 deadline=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    exit_code=timeout
  else
    exit_code=0
    wait "$pid" || exit_code=$?
  fi
}

hold() { # KEY SECONDS
  xdotool keydown "$1"
  sleep "$2"
  xdotool keyup "$1"
}

# Prints the leaks of a report whose block was allocated by our own code: the
# first frame past the allocator and the C and C++ runtimes is in this tree.
leaks_of_ours() {
  /usr/bin/python3 - "$1" "$root" "$bin" <<'EOF'
import re, sys
report, root, bin = sys.argv[1:]
runtimes = ("libsanitizer", "libasan", "libstdc++", "libc.so", "libgcc", "../sysdeps/")
ours = [f"{root}/{d}/" for d in ("gamelib", "play-music", "sound-keys", "volume-control")] + [f"({bin}/"]
leaks = re.split(r"\n(?=(?:Direct|Indirect) leak of)", open(report, errors="replace").read())
for leak in leaks[1:]:
    frames = [line.strip() for line in leak.splitlines() if re.match(r"\s+#\d+ ", line)]
    first = next((f for f in frames if not any(r in f for r in runtimes)), "")
    if any(o in first for o in ours):
        print(leak.split("\n\n")[0])
        print()
EOF
}

failures=0
# judge NAME PASS REPORT EXIT-CODE EXPECTED: prints the verdict on one run.
judge() {
  local name=$1 pass=$2 report=$3 rc=$4 expected=$5 leaked=0 verdict=ok
  grep -q "ERROR: LeakSanitizer" "$report" && leaked=1
  if ((leaked)) && [[ $pass == suppressed ]]; then
    verdict="a leak not suppressed"
  elif ((leaked)) && [[ -n "$(leaks_of_ours "$report")" ]]; then
    verdict="a leak of ours"
  elif [[ $rc != "$expected" ]] && ! [[ $leaked == 1 && $rc == 23 ]]; then
    verdict="exit $rc, not $expected"
  fi
  local total
  total="$(grep -Eo 'SUMMARY: AddressSanitizer: [0-9]+ byte\(s\) leaked in [0-9]+' "$report" |
    sed -E 's/.* ([0-9]+) byte.* ([0-9]+)$/\1 bytes in \2 blocks/' || true)"
  printf '%-24s %-10s %s%s\n' "$name" "$pass" "$verdict" "${total:+ (leaks, all system: $total)}"
  [[ $verdict == ok ]] && return
  failures=$((failures + 1))
  case $verdict in
  "a leak of ours") leaks_of_ours "$report" ;;
  "a leak not suppressed") sed -n '/ERROR: LeakSanitizer/,/SUMMARY/p' "$report" ;;
  *) tail -n 20 "$report" ;;
  esac
}

# Sets `sanitizer` to the environment of one pass. Whole stacks, unwound
# through system libraries built without frame pointers, so that a block
# allocated on our behalf shows our frames; a leak report ends the process
# with 23, an exit code none of ours has.
sanitizer_env() { # PASS
  local options="report_objects=0:exitcode=23"
  [[ $1 == suppressed ]] && options+=":suppressions=$supp:print_suppressions=1"
  sanitizer=("ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=100" "LSAN_OPTIONS=$options")
}

# run NAME PROGRAM EXPECTED-EXIT SETUP ACTION [ENV...]
run() {
  local name=$1 program=$2 expected=$3 setup=$4 action=$5
  shift 5
  local dir="$scratch/$name"
  mkdir -p "$dir/.runtime"
  chmod 700 "$dir/.runtime"
  cp "$root/assets/loop3.mp3" "$root/assets/hapyou1.wav" "$root/assets/hapyou2.wav" "$root/assets/toujyo.wav" "$dir"
  "$setup" "$dir"
  local pass
  for pass in suppressed all; do
    sanitizer_env "$pass"
    (cd "$dir" && exec env "${sanitizer[@]}" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/audio-$pass.raw" \
      XDG_RUNTIME_DIR="$dir/.runtime" "$@" "$bin/$program") >"$dir/$pass.txt" 2>&1 &
    local pid=$!
    "$action" "$pid" "$dir" || true
    wait_exit "$pid" 60
    judge "$name" "$pass" "$dir/$pass.txt" "$exit_code" "$expected"
  done
}

no_setup() { :; }

bad_files() {
  local dir=$1
  head -c 200 "$root/assets/loop3.mp3" >"$dir/loop3.mp3"                          # not one whole frame
  head -c 100000 /dev/urandom | tr '\377' '\0' >"$dir/hapyou1.wav"                  # random bytes
  printf 'OggS\0\2%0100d' 0 >"$dir/hapyou2.wav"                                      # an Ogg page start, then junk
  head -c 20000 "$root/assets/toujyo.wav" >"$dir/toujyo.wav"                         # truncated WAVE
}

close_request() { "$bin/close-window" "$1"; }

press_a_key() { # play-music ends at a key
  local id
  id="$(wait_window)" || return 0
  sleep 1
  xdotool windowfocus --sync "$id" key space
}

keys_then_close() { # sound-keys: each effect held a while
  local id
  id="$(wait_window)" || return 0
  xdotool windowfocus --sync "$id"
  hold a 1; hold b 0.5; hold c 0.5
  close_request "$id"
}

volume_then_close() {
  local id
  id="$(wait_window)" || return 0
  xdotool windowfocus --sync "$id"
  hold Up 1; hold Down 1
  close_request "$id"
}

close_at_once() {
  local id
  id="$(wait_window)" || return 0
  sleep 1
  close_request "$id"
}

run play-music play-music 0 no_setup press_a_key
run sound-keys sound-keys 0 no_setup keys_then_close
run volume-control volume-control 0 no_setup volume_then_close
run sound-keys-bad-files sound-keys 0 bad_files keys_then_close
run sound-keys-no-device sound-keys 0 no_setup close_at_once SDL_AUDIODRIVER=nosuchdriver

# The refused copy is started only once another program holds the window.
refused_run() {
  local pass dir="$scratch/refused-copy"
  mkdir -p "$dir/.runtime"
  chmod 700 "$dir/.runtime"
  (cd "$dir" && exec env ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR="$dir/.runtime" \
    "$bin/sound-keys") >/dev/null 2>&1 &
  local first=$!
  wait_window >/dev/null || { echo "refused-copy: the first copy did not open its window"; failures=$((failures + 1)); return; }
  for pass in suppressed all; do
    sanitizer_env "$pass"
    (cd "$dir" && exec env "${sanitizer[@]}" XDG_RUNTIME_DIR="$dir/.runtime" "$bin/play-music") \
      >"$dir/$pass.txt" 2>&1 &
    wait_exit $! 60
    judge refused-copy "$pass" "$dir/$pass.txt" "$exit_code" 255
  done
  close_request "$(window)" || true
  wait_exit "$first" 30
}
refused_run

if ((failures > 0)); then
  echo "leak-check: $failures run(s) failed"
  exit 1
fi
echo "leak-check: no leak of ours"
