"""End-to-end harness: the real programs on their own virtual X display,
with the disk audio driver capturing what a person would hear.

Every test gets its own Xvfb display and its own working directory, so the
tests can run in parallel. Paths come from the environment that CTest sets:
GAMELIB_BIN (the built programs and tools) and GAMELIB_ASSETS (sample sounds).
"""
import contextlib
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest
import wave

import numpy as np

import xwd

BIN = os.environ.get("GAMELIB_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
ASSETS = os.environ.get("GAMELIB_ASSETS", os.path.join(os.path.dirname(__file__), "../../assets"))
RATE = 44100
FRAME_BYTES = 4  # 16-bit stereo


def wait_until(predicate, timeout, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


class Display:
    """A private Xvfb server."""

    def __init__(self, width=1024, height=768, depth=24):
        # The server takes a free display number itself and reports it once it
        # listens: tests started side by side never end up on one display.
        ready, report = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(report), "-screen", "0", f"{width}x{height}x{depth}",
             "-nolisten", "tcp", "-noreset"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(report,))
        os.close(report)
        answer = b""
        try:
            while not answer.endswith(b"\n") and select.select([ready], [], [], 10)[0]:
                chunk = os.read(ready, 16)
                if not chunk:
                    break
                answer += chunk
        finally:
            os.close(ready)
        if not answer.strip().isdigit():
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb did not start")
        self.number = int(answer)
        self.name = f":{self.number}"
        # The socket appears a little before the server answers.
        wait_until(lambda: self.run(["xdpyinfo"], check=False).returncode == 0, 10)

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def run(self, argv, check=True):
        return subprocess.run(argv, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, check=check, timeout=20)

    def xdotool(self, *args):
        return self.run(["xdotool", *map(str, args)]).stdout

    def windows(self, name="^GameLib$"):
        """The ids of the windows whose title matches `name` (a regular expression)."""
        return self.run(["xdotool", "search", "--name", name], check=False).stdout.split()

    def window_geometry(self, window):
        """{"X", "Y", "WIDTH", "HEIGHT"} of a window, in pixels."""
        out = self.xdotool("getwindowgeometry", "--shell", window)
        return {key: int(value) for key, value in (line.split("=") for line in out.split())
                if key in ("X", "Y", "WIDTH", "HEIGHT")}

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Program:
    """One run of a built program in a working directory on a display."""

    def __init__(self, display, name, workdir, env=None):
        self.display = display
        self.workdir = workdir
        self.audio_path = os.path.join(workdir, f"audio-{name}-{time.monotonic_ns()}.raw")
        run_env = display.env()
        run_env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.audio_path,
                       XDG_RUNTIME_DIR=os.path.join(workdir, ".runtime"))
        os.makedirs(run_env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        run_env.update(env or {})
        self.started = time.monotonic()
        self.process = subprocess.Popen([os.path.join(BIN, name)], cwd=workdir, env=run_env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.window = None

    def wait_window(self, timeout=10):
        def find():
            out = self.display.run(["xdotool", "search", "--name", "^GameLib$"], check=False).stdout.split()
            return out[0] if out else None
        self.window = wait_until(find, timeout)
        if not self.window:
            raise AssertionError("the window did not appear")
        return self.window

    def focus(self):
        self.display.xdotool("windowfocus", "--sync", self.window)

    def key(self, *names):
        self.display.xdotool("key", "--delay", "30", *names)

    def keydown(self, *names):
        self.display.xdotool("keydown", *names)

    def keyup(self, *names):
        self.display.xdotool("keyup", *names)

    def click(self, button=1):
        self.display.xdotool("mousemove", "--window", self.window, "100", "100")
        self.display.xdotool("click", button)

    def request_close(self):
        subprocess.run([os.path.join(BIN, "close-window"), self.window], env=self.display.env(), check=True)

    def wait(self, timeout=10):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()

    def screenshot(self):
        data = subprocess.run(["xwd", "-silent", "-id", self.window], env=self.display.env(),
                              stdout=subprocess.PIPE, check=True, timeout=20).stdout
        return xwd.read_xwd(data)

    def audio(self):
        """What has been played so far: float samples, shape (frames, 2), full scale 1.0."""
        if not os.path.exists(self.audio_path):
            return np.zeros((0, 2))
        with open(self.audio_path, "rb") as f:
            data = f.read()
        data = data[: len(data) // FRAME_BYTES * FRAME_BYTES]
        return np.frombuffer(data, dtype="<i2").reshape(-1, 2).astype(np.float64) / 32768.0

    def audio_seconds(self):
        if not os.path.exists(self.audio_path):
            return 0.0
        return os.path.getsize(self.audio_path) / FRAME_BYTES / RATE

    def audio_tail(self, seconds):
        """The last `seconds` of what has been played."""
        return self.audio()[-int(seconds * RATE):]

    def wait_audio(self, seconds, timeout=30):
        """Waits until at least `seconds` of sound have been played."""
        if not wait_until(lambda: self.audio_seconds() >= seconds, timeout):
            raise AssertionError(f"only {self.audio_seconds():.2f} s of sound were played; {self.describe()}")

    def describe(self):
        """How the run stands, for failure messages: running or its end, and its log."""
        state = "still running" if self.running() else f"ended with {self.process.returncode}: {self.output()!r}"
        try:
            log = self.log()
        except OSError:
            log = "(no log)"
        return f"the program is {state}; its log:\n{log}"

    def log(self):
        with open(os.path.join(self.workdir, "Log.txt"), encoding="utf-8") as f:
            return f.read()

    def output(self):
        return self.process.stdout.read().decode(errors="replace") if not self.running() else ""


def level_db(samples):
    """RMS level in dB relative to full scale; -inf for silence."""
    if len(samples) == 0:
        return float("-inf")
    rms = np.sqrt(np.mean(np.square(samples)))
    return 20 * np.log10(rms) if rms > 0 else float("-inf")


def tone_level(samples, frequency):
    """The amplitude of one frequency in a stretch of sound (mono mix)."""
    mono = samples.mean(axis=1) if samples.ndim == 2 else samples
    if len(mono) == 0:
        return 0.0
    t = np.arange(len(mono)) / RATE
    window = np.hanning(len(mono))
    return 2 * abs(np.sum(mono * window * np.exp(-2j * np.pi * frequency * t))) / np.sum(window)


def band_level(samples, frequency, width=150.0):
    """The amplitude of what sounds within `width` Hz of a frequency (mono mix).
    Unlike `tone_level` it also catches a tone smeared over neighbouring
    frequencies, as a sound restarted on every block is."""
    mono = samples.mean(axis=1) if samples.ndim == 2 else samples
    if len(mono) == 0:
        return 0.0
    window = np.hanning(len(mono))
    spectrum = np.fft.rfft(mono * window)
    band = np.abs(np.fft.rfftfreq(len(mono), 1.0 / RATE) - frequency) <= width
    # Parseval over the band, scaled back to the amplitude of a sine of that power.
    power = 2 * np.sum(np.abs(spectrum[band]) ** 2) / (len(mono) * np.sum(window ** 2))
    return float(np.sqrt(2 * power))


def write_wave(path, samples, rate=RATE):
    """Writes float samples, shape (frames,) or (frames, channels), as 16-bit
    WAVE; returns them as they will be decoded (rounded to 16 bits)."""
    pcm = np.round(np.clip(samples, -1.0, 32767 / 32768) * 32768).astype("<i2")
    with wave.open(path, "wb") as f:
        f.setnchannels(1 if pcm.ndim == 1 else pcm.shape[1])
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(pcm.tobytes())
    return pcm.astype(np.float64) / 32768.0


def seconds(start, end):
    return slice(int(start * RATE), int(end * RATE))


class ProgramTest(unittest.TestCase):
    """A display and a fresh working directory per test."""

    assets = ("loop3.mp3", "hapyou1.wav", "hapyou2.wav", "toujyo.wav")

    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.workdir = self.new_workdir()
        # One login session per test: every program shares the runtime
        # directory, wherever it runs.
        self.runtime_dir = os.path.join(self.workdir, ".runtime")
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        self.programs = []

    def new_workdir(self, assets=None):
        """A fresh directory holding the sample sounds (or only `assets`)."""
        workdir = tempfile.mkdtemp(prefix="gamelib-e2e-")
        self.addCleanup(shutil.rmtree, workdir, True)
        for name in self.assets if assets is None else assets:
            shutil.copy(os.path.join(ASSETS, name), workdir)
        return workdir

    def tearDown(self):
        for program in self.programs:
            program.kill()
            program.process.stdout.close()

    @contextlib.contextmanager
    def case(self, *args, **params):
        """A subtest whose programs are ended with it, so one failure does not
        hold the display for the next case."""
        already, windows = len(self.programs), set(self.display.windows())
        with self.subTest(*args, **params):
            try:
                yield
            finally:
                for program in self.programs[already:]:
                    program.kill()
                wait_until(lambda: set(self.display.windows()) <= windows, 10)

    def start(self, name, env=None, workdir=None):
        program = Program(self.display, name, workdir or self.workdir,
                          dict({"XDG_RUNTIME_DIR": self.runtime_dir}, **(env or {})))
        self.programs.append(program)
        return program

    def other_window(self):
        """Opens a window of another program at the top left and returns its id."""
        process = subprocess.Popen(["xmessage", "-geometry", "+0+0", "another window"], env=self.display.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)

        def find():
            out = self.display.run(["xdotool", "search", "--onlyvisible", "--class", "^Xmessage$"], check=False)
            return out.stdout.split()[0] if out.stdout.split() else None
        window = wait_until(find, 10)
        if not window:
            raise AssertionError("the other window did not appear")
        return window

    def assertExits(self, program, code, timeout=10):
        rc = program.wait(timeout)
        self.assertIsNotNone(rc, "the program did not end")
        self.assertEqual(rc, code, program.output())
