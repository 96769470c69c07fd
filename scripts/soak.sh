#!/usr/bin/env bash
# A long run of two programs side by side, each on a private Xvfb display:
# sound-keys with A held all along, and volume-control with Up and Down held
# in turn, three seconds each. Every 10 s it samples their resident memory
# (VmRSS) and reads what sound-keys has played.
#
#   soak.sh [MINUTES]   default 10; programs from $GAMELIB_BIN (default
#                       build/bin, built here if missing)
#
# It fails (exit 1) when either program ends early, when the resident memory
# at the end is over 1.05 times the figure at 30 s plus 2 MiB, when a program
# does not end with 0 on a close request, or when sound-keys ever sounds more
# copies of its effect than the effect's three playback buffers. For that last
# check sound-keys plays fixtures of its own: a quiet steady tone as the music
# and a steady tone as effect A. Held, A starts the next buffer from the
# beginning on every pass, so all three copies sound in step, and what is
# heard peaks at three times the effect's amplitude plus the music's; a
# fourth copy would take it to four times.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
[[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "usage: soak.sh [MINUTES]" >&2; exit 2; }
export GAMELIB_BIN="${GAMELIB_BIN:-$root/build/bin}" GAMELIB_ASSETS="$root/assets"
if [[ ! -x $GAMELIB_BIN/close-window ]]; then
  cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target sound-keys volume-control close-window >/dev/null
fi

cd "$root/tests/e2e"
exec /usr/bin/python3 - "$minutes" <<'EOF'
import os, shutil, sys, tempfile, time

import numpy as np

from harness import ASSETS, RATE, Display, Program, write_wave

SAMPLE_EVERY = 10.0
REFERENCE_AT = 30.0
GROWTH, SLACK_KIB = 1.05, 2048
BUFFERS = 3  # sound-keys loads its effects with three playback buffers
EFFECT_AMPLITUDE, EFFECT_HZ = 0.2, 1500
MUSIC_AMPLITUDE, MUSIC_HZ = 0.05, 220
duration = float(sys.argv[1]) * 60


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def steady_tone(seconds, frequency, amplitude):
    t = np.arange(int(seconds * RATE)) / RATE
    return amplitude * np.sin(2 * np.pi * frequency * t)


class Soaked:
    def __init__(self, name, workdir):
        self.name, self.display = name, Display()
        runtime = os.path.join(workdir, ".runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.program = Program(self.display, name, workdir, {"XDG_RUNTIME_DIR": runtime})
        self.program.wait_window(30)
        self.program.focus()
        self.samples = []  # (seconds since start, VmRSS KiB)
        self.failures = []

    def sample(self, at):
        if not self.program.running():
            self.failures.append(f"ended with {self.program.process.returncode} after {at:.0f} s")
            return False
        self.samples.append((at, rss_kib(self.program.process.pid)))
        return True

    def finish(self):
        program = self.program
        if program.running():
            program.display.run(["xdotool", "keyup", "a", "Up", "Down"], check=False)
            program.request_close()
            code = program.wait(30)
            if code != 0:
                self.failures.append(f"a close request ended it with {code}")
        program.kill()
        program.process.stdout.close()
        self.display.close()
        if len(self.samples) < 2:
            self.failures.append("too few memory samples")
            return
        reference = min(self.samples, key=lambda s: abs(s[0] - REFERENCE_AT))[1]
        start, end = self.samples[0][1], self.samples[-1][1]
        peak = max(kib for _, kib in self.samples)
        print(f"{self.name}: VmRSS {start / 1024:.1f} MiB at start, {reference / 1024:.1f} MiB at 30 s, "
              f"{end / 1024:.1f} MiB at the end ({self.samples[-1][0]:.0f} s), {peak / 1024:.1f} MiB at most")
        if end > reference * GROWTH + SLACK_KIB:
            self.failures.append(f"resident memory grew from {reference} KiB at 30 s to {end} KiB")


class Voices:
    """Reads what sound-keys has played, as it grows: the loudest block peak
    of all, and for each stretch read whether its loudest block had all
    three copies of the effect in step (A held and every buffer sounding).
    A block can be quieter when the machine is so busy that the loop gets
    no pass in it for every buffer: copies out of step partly cancel."""

    BLOCK = 512

    def __init__(self, program):
        self.program, self.offset = program, 0
        self.loudest, self.quietest = 0.0, None
        self.stretches, self.stretches_in_step = 0, 0

    def read(self, skip_seconds=0.0):
        path = self.program.audio_path
        if not os.path.exists(path):
            return
        size = os.path.getsize(path) // (4 * self.BLOCK) * (4 * self.BLOCK)
        if size <= self.offset:
            return
        with open(path, "rb") as f:
            f.seek(self.offset)
            data = np.frombuffer(f.read(size - self.offset), dtype="<i2")
        first = self.offset // 4
        self.offset = size
        peaks = np.abs(data.reshape(-1, self.BLOCK * 2).astype(np.float64)).max(axis=1) / 32768
        self.loudest = max(self.loudest, float(peaks.max(initial=0.0)))
        # The first seconds are the start-up and the key going down.
        held = peaks[first + np.arange(len(peaks)) * self.BLOCK >= skip_seconds * RATE]
        if len(held):
            self.quietest = min(self.quietest or 1.0, float(held.min()))
            self.stretches += 1
            self.stretches_in_step += held.max() >= (BUFFERS - 0.5) * EFFECT_AMPLITUDE


scratch = tempfile.mkdtemp(prefix="gamelib-soak-")
soaked = []
try:
    keys_dir = os.path.join(scratch, "sound-keys")
    os.makedirs(keys_dir)
    write_wave(os.path.join(keys_dir, "loop3.mp3"), steady_tone(10, MUSIC_HZ, MUSIC_AMPLITUDE))
    write_wave(os.path.join(keys_dir, "hapyou1.wav"), steady_tone(0.5, EFFECT_HZ, EFFECT_AMPLITUDE))
    for name in ("hapyou2.wav", "toujyo.wav"):
        shutil.copy(os.path.join(ASSETS, name), keys_dir)
    volume_dir = os.path.join(scratch, "volume-control")
    os.makedirs(volume_dir)
    shutil.copy(os.path.join(ASSETS, "loop3.mp3"), volume_dir)

    keys = Soaked("sound-keys", keys_dir)
    soaked.append(keys)
    volume = Soaked("volume-control", volume_dir)
    soaked.append(volume)
    keys.program.keydown("a")
    voices = Voices(keys.program)
    print(f"soak: {duration / 60:g} min; sound-keys on {keys.display.name}, volume-control on {volume.display.name}",
          flush=True)

    began = time.monotonic()
    next_sample, next_turn, turn = 0.0, 0.0, 0
    while True:
        now = time.monotonic() - began
        if now >= next_turn:
            key, other = ("Up", "Down") if turn % 2 == 0 else ("Down", "Up")
            volume.program.keyup(other)
            volume.program.keydown(key)
            turn += 1
            next_turn += 3.0
        if now >= next_sample:
            alive = [s.sample(now) for s in soaked]
            voices.read(skip_seconds=2.0)
            print(f"  {now:5.0f} s: " + ", ".join(f"{s.name} {s.samples[-1][1] / 1024:.1f} MiB"
                                                for s in soaked if s.samples) +
                  f"; sound-keys peak {voices.loudest:.3f}", flush=True)
            if not all(alive) or now >= duration:
                break
            next_sample += SAMPLE_EVERY
        time.sleep(max(0.0, min(next_sample, next_turn) - (time.monotonic() - began)))
finally:
    for s in soaked:
        s.finish()
    shutil.rmtree(scratch, True)

# A quarter of a copy over, for rounding; a fourth copy would add a whole one.
bound = (BUFFERS + 0.25) * EFFECT_AMPLITUDE + MUSIC_AMPLITUDE
failures = [f"{s.name}: {failure}" for s in soaked for failure in s.failures]
if len(soaked) == 2:
    print(f"sound-keys: block peaks with A held {voices.quietest or 0:.3f} to {voices.loudest:.3f}; "
          f"{BUFFERS} copies of the effect and the music reach {BUFFERS * EFFECT_AMPLITUDE + MUSIC_AMPLITUDE:.3f}, "
          f"a fourth {(BUFFERS + 1) * EFFECT_AMPLITUDE + MUSIC_AMPLITUDE:.3f}; all {BUFFERS} in step in "
          f"{voices.stretches_in_step} of {voices.stretches} stretches of {SAMPLE_EVERY:g} s")
    if voices.loudest > bound:
        failures.append(f"sound-keys: a peak of {voices.loudest:.3f}: more than {BUFFERS} copies of effect A sounded")
    if voices.stretches == 0 or voices.stretches_in_step < voices.stretches:
        failures.append(f"sound-keys: effect A did not sound on all {BUFFERS} buffers in every stretch")
for failure in failures:
    print("soak: " + failure)
print("soak: " + ("failed" if failures else "passed"))
sys.exit(1 if failures else 0)
EOF
