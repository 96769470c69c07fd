#!/usr/bin/env bash
# Starts ten copies of the three programs (mixed), each in a directory of its
# own, at the same moment on one private Xvfb display, N times (default 20),
# and counts the runs in which exactly one copy opened its window, the nine
# others ended with 255, and the one left ended with 0 on a close request.
#
#   race.sh [N]     programs from $GAMELIB_BIN (default build/bin, built
#                   here if missing)
#
# Exits 0 when every run had exactly one winner.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "usage: race.sh [N]" >&2; exit 2; }
export GAMELIB_BIN="${GAMELIB_BIN:-$root/build/bin}" GAMELIB_ASSETS="$root/assets"
if [[ ! -x $GAMELIB_BIN/close-window ]]; then
  cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target play-music sound-keys volume-control close-window >/dev/null
fi

cd "$root/tests/e2e"
exec /usr/bin/python3 - "$runs" <<'EOF'
import os, shutil, subprocess, sys, tempfile, time

from harness import ASSETS, BIN, Display, Program, wait_until

PROGRAMS = ("play-music", "sound-keys", "volume-control")
COPIES = 10
runs = int(sys.argv[1])


def race(display, round_number, scratch):
    runtime = os.path.join(scratch, f"run-{round_number}", ".runtime")
    os.makedirs(runtime, mode=0o700)
    gate_out, gate_in = os.pipe()
    real = subprocess.Popen

    def gated(argv, **keywords):
        # Each copy waits on the pipe; closing its write end lets all go at once.
        if argv and argv[0].startswith(BIN):
            argv = ["/bin/sh", "-c", f'read -r _ <&{gate_out}; exec "$0"', *argv]
            keywords["pass_fds"] = (gate_out,)
        return real(argv, **keywords)

    copies = []
    subprocess.Popen = gated
    try:
        for i in range(COPIES):
            workdir = os.path.join(scratch, f"run-{round_number}", f"copy-{i}")
            os.makedirs(workdir)
            for name in ("loop3.mp3", "hapyou1.wav", "hapyou2.wav", "toujyo.wav"):
                shutil.copy(os.path.join(ASSETS, name), workdir)
            copies.append(Program(display, PROGRAMS[(i + round_number) % 3], workdir, {"XDG_RUNTIME_DIR": runtime}))
    finally:
        subprocess.Popen = real
    os.close(gate_out)
    os.close(gate_in)
    began = time.monotonic()

    most_windows = 0

    def losers_gone():
        nonlocal most_windows
        most_windows = max(most_windows, len(display.windows()))
        return sum(not c.running() for c in copies) >= COPIES - 1

    wait_until(losers_gone, 90, interval=0.05)
    refused_after = time.monotonic() - began
    running = [c for c in copies if c.running()]
    codes = sorted(c.process.returncode for c in copies if not c.running())
    verdict = "ok"
    if len(running) != 1 or codes != [255] * (COPIES - 1):
        verdict = f"{len(running)} running, exit codes {codes}"
    else:
        winner = running[0]
        try:
            winner.wait_window(30)
            if most_windows > 1 or display.windows() != [winner.window]:
                verdict = f"{max(most_windows, len(display.windows()))} windows"
            else:
                winner.request_close()
                code = winner.wait(60)
                if code != 0:
                    verdict = f"the winner ended with {code}"
        except AssertionError as error:
            verdict = str(error)
    for c in copies:
        c.kill()
        c.process.stdout.close()
    wait_until(lambda: not display.windows(), 10)
    winner_name = os.path.basename(running[0].process.args[-1]) if len(running) == 1 else "-"
    print(f"run {round_number + 1:3}: {verdict}  (winner {winner_name}, the nine refused within {refused_after:.2f} s)",
          flush=True)
    return verdict == "ok"


display = Display()
scratch = tempfile.mkdtemp(prefix="gamelib-race-")
try:
    good = sum(race(display, n, scratch) for n in range(runs))
finally:
    display.close()
    shutil.rmtree(scratch, True)
print(f"race: {good} of {runs} runs had exactly one winner")
sys.exit(0 if good == runs else 1)
EOF
