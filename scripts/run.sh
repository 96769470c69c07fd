#!/usr/bin/env bash
# Builds the programs and runs one of them (play-music by default) on the
# sample sounds, in a directory of its own under build/ where it writes Log.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-play-music}"
case "$program" in
  play-music | sound-keys | volume-control) ;;
  *) echo "run: no program named '$program' (play-music, sound-keys, volume-control)" >&2; exit 2 ;;
esac

scripts/setup.sh
cmake -S . -B build -DGAMELIB_TESTS=OFF -DGAMELIB_BENCHMARKS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target "$program"

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display; start it from a desktop session (or under xvfb-run)" >&2
  exit 1
fi
workdir="build/run-$program"
mkdir -p "$workdir"
cp assets/loop3.mp3 assets/hapyou1.wav assets/hapyou2.wav assets/toujyo.wav "$workdir"
cd "$workdir"
echo "run: $program in $PWD"
exec "../bin/$program"
