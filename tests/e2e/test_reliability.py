"""Faults and races end to end: bad sound files, a load that runs out of
memory, no sound device, the window closed in every phase, a killed copy, and
ten copies started at once on one display."""
import contextlib
import mmap
import os
import struct
import subprocess
import time
import unittest
import wave
from unittest import mock

import numpy as np

from harness import ASSETS, BIN, RATE, ProgramTest, band_level, level_db, wait_until

PROGRAMS = ("play-music", "sound-keys", "volume-control")
SOUND_FILES = ("loop3.mp3", "hapyou1.wav", "hapyou2.wav", "toujyo.wav")
LOAD_FAILED = "右記の音声ファイルのロードに失敗しました_{}：{}"
ALREADY_OPEN = "already open"
SILENT_DB = -80


def sanitized():
    """Whether the programs under test were built with AddressSanitizer."""
    if "sanitize" in BIN:
        return True
    with open(os.path.join(BIN, "sound-keys"), "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        return m.find(b"__asan_init") >= 0


@contextlib.contextmanager
def started_through(wrap):
    """Programs started meanwhile run as wrap(argv, popen_keywords) says: a
    resource limit or a start barrier in front of the binary. Only the
    harness's launch of a built program is wrapped."""
    real = subprocess.Popen

    def popen(argv, **keywords):
        if isinstance(argv, list) and argv and argv[0].startswith(BIN):
            argv, keywords = wrap(list(argv), dict(keywords))
        return real(argv, **keywords)

    with mock.patch.object(subprocess, "Popen", popen):
        yield


def write_pcm_wave(path, frames, rate, channels=1, width=2):
    """A PCM WAVE of integer frames (shape (n,) or (n, channels)), written as is."""
    with wave.open(path, "wb") as f:
        f.setnchannels(channels)
        f.setsampwidth(width)
        f.setframerate(rate)
        f.writeframes(np.ascontiguousarray(frames).tobytes())


def tone_frames(seconds, rate, frequency, channels, dtype, amplitude):
    """A whole number of a tone's periods, tiled: cheap to make at any length."""
    period = int(round(rate / frequency))
    one = np.sin(2 * np.pi * np.arange(period) / period)
    if dtype == np.uint8:
        one = np.round(128 + 127 * amplitude * one).astype(np.uint8)
    else:
        one = np.round(32767 * amplitude * one).astype("<i2")
    frames = np.tile(one, int(seconds * rate) // period)
    return np.repeat(frames[:, None], channels, axis=1) if channels > 1 else frames


def write_slow_music(workdir):
    """Music whose load takes seconds: 90 s at 48 kHz, resampled to the
    device's rate on loading by SDL's best (and slowest) resampler, which the
    programs are told to use with SDL_AUDIO_RESAMPLING_MODE. The name does not
    matter to the layer, the content does."""
    write_pcm_wave(os.path.join(workdir, "loop3.mp3"), tone_frames(90, 48000, 480, 2, np.int16, 0.5), 48000, 2)


SLOW_LOAD_ENV = {"SDL_AUDIO_RESAMPLING_MODE": "best"}


# Bad sound files: each makes the file at `path` into something that cannot be
# used, and comes with the failure the log names (1: not read, 2: not decoded).
def replace_with(make):
    def spoil(path):
        if os.path.lexists(path):
            os.remove(path)
        make(path)
    spoil.__name__ = make.__name__
    return spoil


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


@replace_with
def missing(path):
    pass


@replace_with
def directory(path):
    os.mkdir(path)


@replace_with
def fifo(path):
    # Opening it for reading must not wait for a writer that never comes.
    os.mkfifo(path)


@replace_with
def dangling_link(path):
    os.symlink("nowhere.wav", path)


@replace_with
def link_to_dev_zero(path):
    # A device that reads forever: refused, not read until memory runs out.
    os.symlink("/dev/zero", path)


@replace_with
def zero_length(path):
    open(path, "wb").close()


def asset_bytes(name):
    with open(os.path.join(ASSETS, name), "rb") as f:
        return f.read()


@replace_with
def truncated_wave(path):
    data = asset_bytes("hapyou1.wav")
    write_bytes(path, data[: len(data) // 2])


def mp3_frame_length(header):
    """The length in bytes of an MPEG-1 layer III frame from its header."""
    bitrates = (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320)
    rates = (44100, 48000, 32000)
    return 144000 * bitrates[header[2] >> 4] // rates[(header[2] >> 2) & 3] + ((header[2] >> 1) & 1)


@replace_with
def truncated_mp3(path):
    # The sample music opens with an information frame (no sound in it); what
    # is kept is that frame and the first 64 bytes of the first frame of
    # sound, so not one frame of sound is whole and nothing can be decoded.
    data = asset_bytes("loop3.mp3")
    assert data[:2] == b"\xff\xfb", "loop3.mp3 no longer starts with a frame"
    first = mp3_frame_length(data)
    assert data[first: first + 2] == b"\xff\xfb", "no second frame where expected"
    write_bytes(path, data[: first + 64])


def wave_header(rate, channels, bits, data_bytes):
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    return (b"RIFF" + struct.pack("<I", (4 + 8 + len(fmt) + 8 + data_bytes) & 0xFFFFFFFF) + b"WAVE" +
            b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_bytes))


@replace_with
def wave_claiming_gigabytes(path):
    # 4 GB of samples claimed, 4 kB there: refused before any allocation.
    write_bytes(path, wave_header(44100, 2, 16, 0xFFFFFF00) + bytes(4096))


@replace_with
def wave_without_samples(path):
    write_bytes(path, wave_header(44100, 2, 16, 0))


@replace_with
def random_bytes(path):
    data = bytearray(np.random.default_rng(7).integers(0, 256, 100_000, dtype=np.uint8).tobytes())
    data[0] = 0  # neither a frame sync nor a container tag
    write_bytes(path, bytes(data))


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


@replace_with
def ogg_header_then_junk(path):
    # A well-formed first page with a Vorbis identification header (stereo,
    # 44.1 kHz), then junk where the other headers and the sound should be.
    ident = b"\x01vorbis" + struct.pack("<IBIiiiBB", 0, 2, 44100, 0, 128000, 0, 0xB8, 1)
    page = bytearray(b"OggS" + struct.pack("<BBqIIIB", 0, 2, 0, 0x5EED, 0, 0, 1) + bytes([len(ident)]) + ident)
    page[22:26] = struct.pack("<I", ogg_crc(page))
    junk = np.random.default_rng(11).integers(0, 256, 20_000, dtype=np.uint8).tobytes().replace(b"OggS", b"JunK")
    write_bytes(path, bytes(page) + junk)


BAD_FILES = (
    (missing, 1),
    (directory, 1),
    (fifo, 1),
    (dangling_link, 1),
    (link_to_dev_zero, 1),
    (zero_length, 2),
    (truncated_wave, 2),
    (truncated_mp3, 2),
    (wave_claiming_gigabytes, 2),
    (wave_without_samples, 2),
    (random_bytes, 2),
    (ogg_header_then_junk, 2),
)


# Steps shared by the test classes below; CTest lists only classes with a base.
class ReliabilityChecks:
    def start_running(self, name, workdir=None, env=None, audio=True):
        program = self.start(name, workdir=workdir, env=env)
        program.wait_window(timeout=30)
        program.focus()
        if audio:
            program.wait_audio(0.3)
        return program

    def hold(self, program, key, seconds):
        program.keydown(key)
        self.addCleanup(self.display.run, ["xdotool", "keyup", key], False)
        time.sleep(seconds)
        program.keyup(key)

    def load_failures(self, program):
        return [line.split(":", 1)[1] for line in program.log().splitlines() if "ロードに失敗" in line]

    def assertEndsCleanly(self, program, timeout=30):
        """Exit code 0 after the window goes, and no sound after the end."""
        self.assertExits(program, 0, timeout=timeout)
        self.assertTrue(wait_until(lambda: not self.display.windows(), 10), "the window is still there")
        played = program.audio_seconds()
        time.sleep(0.5)
        self.assertEqual(program.audio_seconds(), played, "sound goes on after the end")
        log = program.log()
        self.assertIn("The window has been closed", log)
        self.assertTrue(log.rstrip().endswith("The library has ended"), log)


class BadSoundFiles(ReliabilityChecks, ProgramTest):
    def test_each_bad_file_leaves_its_sound_silent_and_names_the_failure(self):
        # sound-keys loads four files: four cases a run, each file a different one.
        for first in range(0, len(BAD_FILES), len(SOUND_FILES)):
            cases = BAD_FILES[first: first + len(SOUND_FILES)]
            with self.case(", ".join(spoil.__name__ for spoil, _ in cases)):
                workdir = self.new_workdir()
                for name, (spoil, _) in zip(SOUND_FILES, cases):
                    spoil(os.path.join(workdir, name))
                program = self.start_running("sound-keys", workdir=workdir)
                self.assertTrue(wait_until(lambda: len(self.load_failures(program)) >= len(cases), 20),
                                program.log())
                self.assertEqual(self.load_failures(program),
                                 [LOAD_FAILED.format(failure, name) for name, (_, failure) in zip(SOUND_FILES, cases)])
                for key in ("a", "b", "c"):
                    self.hold(program, key, 0.3)
                # The sound device goes on, playing nothing.
                program.wait_audio(program.audio_seconds() + 0.2)
                self.assertTrue(program.running(), "the program ended")
                self.assertEqual(np.abs(program.audio()).max(initial=0.0), 0.0, "something sounded")
                self.assertTrue(program.screenshot().any(), "the prompt is not drawn")
                program.request_close()
                self.assertEndsCleanly(program)


class LoadOutOfMemory(ReliabilityChecks, ProgramTest):
    LIMIT_MIB = 512

    def test_a_load_that_runs_out_of_memory_fails_and_the_program_runs_on(self):
        workdir = self.new_workdir()
        # 8-bit mono at 8 kHz grows 22-fold on decoding to 16-bit stereo at
        # 44.1 kHz: 40 MB read, 880 MB decoded, well over the limit; the same
        # kind of file, short, is the first effect and loads within it.
        write_pcm_wave(os.path.join(workdir, "loop3.mp3"), tone_frames(5000, 8000, 500, 1, np.uint8, 0.5), 8000, 1, 1)
        write_pcm_wave(os.path.join(workdir, "hapyou1.wav"), tone_frames(1, 8000, 1000, 1, np.uint8, 0.5), 8000, 1, 1)
        if sanitized():
            # Its shadow memory does not fit under an address-space limit, and
            # its operator new ends the process rather than throw bad_alloc.
            self.skipTest("AddressSanitizer cannot run out of memory the way a user's program does")
        env, limit = None, ["prlimit", f"--as={self.LIMIT_MIB << 20}", "--"]
        with started_through(lambda argv, keywords: ([*limit, *argv], keywords)):
            program = self.start("sound-keys", workdir=workdir, env=env)
        program.wait_window(timeout=30)
        program.focus()
        program.wait_audio(0.3)
        self.assertTrue(wait_until(lambda: self.load_failures(program), 30), program.log())
        self.assertEqual(self.load_failures(program), [LOAD_FAILED.format(2, "loop3.mp3")])
        self.assertTrue(program.running())
        # No music, and the rest loaded and works.
        self.assertLess(level_db(program.audio()), SILENT_DB, "the music sounded")
        program.keydown("a")
        self.addCleanup(self.display.run, ["xdotool", "keyup", "a"], False)
        heard = wait_until(lambda: band_level(program.audio_tail(0.1), 1000) > 0.3, 20)
        program.keyup("a")
        self.assertTrue(heard, "the first effect did not sound")
        program.request_close()
        self.assertEndsCleanly(program)


class NoSoundDevice(ReliabilityChecks, ProgramTest):
    def test_each_program_runs_silent_and_ends_on_a_close_request(self):
        for name in PROGRAMS:
            with self.case(name):
                program = self.start_running(name, env={"SDL_AUDIODRIVER": "nosuchdriver"}, audio=False)
                if name != "play-music":  # a key would end its wait
                    self.hold(program, "a" if name == "sound-keys" else "Up", 0.5)
                time.sleep(0.5)
                self.assertTrue(program.running(), "the program ended")
                self.assertFalse(os.path.exists(program.audio_path), "a sound device was opened")
                log = program.log()
                self.assertIn("The sound device cannot be started", log)
                self.assertEqual(self.load_failures(program), [])
                if name != "play-music":  # it shows its line only once the music plays
                    self.assertTrue(program.screenshot().any(), "nothing is drawn")
                program.request_close()
                self.assertEndsCleanly(program)


class CloseDuringTheLoads(ReliabilityChecks, ProgramTest):
    def test_a_close_request_during_the_loads_ends_the_program(self):
        for name in PROGRAMS:
            with self.case(name):
                workdir = self.new_workdir()
                write_slow_music(workdir)
                program = self.start(name, workdir=workdir, env=SLOW_LOAD_ENV)
                program.wait_window(timeout=30)
                program.request_close()
                sent = program.audio_seconds()
                self.assertTrue(program.running(), "the program ended before the close request")
                self.assertEndsCleanly(program, timeout=120)
                # Nothing had sounded when the request went: the music starts
                # only once its load is done.
                audio = program.audio()
                self.assertGreater(len(audio), int(sent * RATE))
                self.assertLess(level_db(audio[: int(sent * RATE)]), SILENT_DB,
                                "the loads were over before the close request")


class CloseLater(ReliabilityChecks, ProgramTest):
    def test_a_close_request_in_the_frame_loop_or_the_final_wait_ends_the_program(self):
        # play-music waits for a key from the start; the other two are in
        # their frame loops, with a key held that makes each pass do something.
        for name, key in (("play-music", None), ("sound-keys", "a"), ("volume-control", "Up")):
            with self.case(name):
                program = self.start_running(name)
                if key:
                    program.keydown(key)
                    self.addCleanup(self.display.run, ["xdotool", "keyup", key], False)
                program.wait_audio(program.audio_seconds() + 0.5)
                self.assertGreater(level_db(program.audio_tail(0.5)), -50, "nothing sounds")
                program.request_close()
                self.assertEndsCleanly(program)
                if key:
                    program.keyup(key)


class KilledCopy(ReliabilityChecks, ProgramTest):
    def test_after_a_kill_the_next_start_opens_its_window(self):
        for name in PROGRAMS:
            with self.case(name):
                workdir = self.new_workdir()
                killed = self.start_running(name, workdir=workdir)
                killed.process.kill()  # SIGKILL: nothing of the layer's runs
                self.assertEqual(killed.wait(20), -9)
                self.assertTrue(wait_until(lambda: not self.display.windows(), 10), "the window outlived its process")

                again = self.start_running(name, workdir=workdir)
                self.assertEqual(self.display.windows(), [again.window])
                self.assertNotIn(ALREADY_OPEN, again.log())
                again.wait_audio(again.audio_seconds() + 0.3)
                self.assertGreater(level_db(again.audio_tail(0.3)), -50, "nothing sounds")
                again.request_close()
                self.assertEndsCleanly(again)


class TenCopiesAtOnce(ReliabilityChecks, ProgramTest):
    COPIES = 10
    ROUNDS = 3

    def test_exactly_one_of_ten_copies_started_together_runs(self):
        for round_number in range(self.ROUNDS):
            with self.case(round=round_number):
                names = [PROGRAMS[(i + round_number) % len(PROGRAMS)] for i in range(self.COPIES)]
                # Each copy waits on a pipe; closing its write end lets all go at once.
                gate_out, gate_in = os.pipe()

                def gated(argv, keywords):
                    keywords["pass_fds"] = (gate_out,)
                    return ["/bin/sh", "-c", f'read -r _ <&{gate_out}; exec "$0"', *argv], keywords

                try:
                    with started_through(gated):
                        copies = [self.start(name, workdir=self.new_workdir()) for name in names]
                finally:
                    os.close(gate_out)
                    os.close(gate_in)

                most_windows = 0

                def losers_gone():
                    nonlocal most_windows
                    most_windows = max(most_windows, len(self.display.windows()))
                    return sum(not copy.running() for copy in copies) >= self.COPIES - 1

                wait_until(losers_gone, 90, interval=0.05)
                running = [copy for copy in copies if copy.running()]
                self.assertEqual(len(running), 1, [copy.process.returncode for copy in copies])
                winner = running[0]
                for copy in copies:
                    if copy is not winner:
                        self.assertEqual(copy.process.returncode, 255, copy.output())
                        self.assertIn(ALREADY_OPEN, copy.log())
                        self.assertEqual(copy.audio_seconds(), 0.0, "a copy that was refused played something")
                winner.wait_window(timeout=30)
                self.assertLessEqual(most_windows, 1, "more than one window was open")
                self.assertEqual(self.display.windows(), [winner.window])
                self.assertNotIn(ALREADY_OPEN, winner.log())
                winner.wait_audio(0.5)
                self.assertTrue(winner.running())
                winner.request_close()
                self.assertEndsCleanly(winner)


if __name__ == "__main__":
    unittest.main()
