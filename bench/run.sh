#!/usr/bin/env bash
# Builds the benchmarks and prints every figure, on a private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
display=":$((200 + RANDOM % 500))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb' EXIT
sleep 1
export DISPLAY="$display" SDL_AUDIODRIVER=dummy
build/bin/bench-load
echo
build/bin/bench-loop
echo "Resident memory of the sound-keys loop with A held"
BENCH_RSS_BUFFERS=3 build/bin/bench-loop
BENCH_RSS_BUFFERS=1 build/bin/bench-loop
echo
build/bin/bench-flip
echo
GAMELIB_BIN="$PWD/build/bin" GAMELIB_ASSETS="$PWD/assets" /usr/bin/python3 bench/start_to_sound.py
