#!/usr/bin/python3
"""Time from the start of play-music's process to its first audible sample
reaching the sound sink (SDL's disk driver, polled every half millisecond),
on a private Xvfb display. Prints the median of several runs."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import harness  # noqa: E402

RUNS = 7


def one_run(display):
    workdir = tempfile.mkdtemp(prefix="bench-start-")
    try:
        shutil.copy(os.path.join(harness.ASSETS, "loop3.mp3"), workdir)
        audio = os.path.join(workdir, "audio.raw")
        env = dict(display.env(), SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
        start = time.monotonic()
        process = subprocess.Popen([os.path.join(harness.BIN, "play-music")], cwd=workdir, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen = None
        checked = 0
        while time.monotonic() - start < 10:
            size = os.path.getsize(audio) if os.path.exists(audio) else 0
            if size > checked:
                with open(audio, "rb") as f:
                    f.seek(checked)
                    chunk = f.read(size - checked)
                if any(abs(int.from_bytes(chunk[i:i + 2], "little", signed=True)) > 32
                       for i in range(0, len(chunk) - 1, 2)):
                    seen = time.monotonic() - start
                    break
                checked = size - size % 2
            time.sleep(0.0005)
        process.kill()
        process.wait()
        return seen
    finally:
        shutil.rmtree(workdir, True)


def main():
    display = harness.Display()
    try:
        times = sorted(t for t in (one_run(display) for _ in range(RUNS)) if t is not None)
    finally:
        display.close()
    if not times:
        sys.exit("no sound was heard")
    print("play-music, process start to first audible sample at the sink, %d runs" % len(times))
    print("  median %8.1f ms   fastest %8.1f ms   slowest %8.1f ms"
          % (times[len(times) // 2] * 1e3, times[0] * 1e3, times[-1] * 1e3))


if __name__ == "__main__":
    main()
