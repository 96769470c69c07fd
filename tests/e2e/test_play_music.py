"""play-music end to end: the window, the line, the looping music, the wait
for a press, and what happens when something is missing."""
import os
import subprocess
import time
import unittest

import numpy as np

from harness import RATE, ProgramTest, level_db, wait_until

LOOP_FRAMES = 176256  # assets/loop3.mp3, decoded gaplessly
FIRST_NOTE_HZ = 880.0  # the loop's first note, heard nowhere else in it
BLOCK = 512  # frames the sound device takes at a time
SILENT_DB = -80
LOAD_FAILED = "右記の音声ファイルのロードに失敗しました_{}：loop3.mp3"


def tone_onsets(samples, frequency, window=2048, hop=128):
    """Frames where `frequency` starts to sound, and the loudest it gets."""
    mono = samples.mean(axis=1)
    starts = np.arange(0, len(mono) - window, hop)
    if len(starts) == 0:
        return [], 0.0
    frames = np.lib.stride_tricks.sliding_window_view(mono, window)[starts]
    probe = np.hanning(window) * np.exp(-2j * np.pi * frequency * np.arange(window) / RATE)
    levels = 2 * np.abs(frames @ probe) / np.hanning(window).sum()
    peak = levels.max()
    above = np.concatenate([[False], levels > peak / 2])
    return [int(starts[i]) for i in np.nonzero(above[1:] & ~above[:-1])[0]], float(peak)


def lit_pixels(image):
    return np.nonzero(image.sum(axis=2) > 0)


# Without a base class, so that CTest does not take it for a test of its own.
class PlayMusicChecks:
    def start_playing(self, env=None, workdir=None):
        program = self.start("play-music", env=env, workdir=workdir)
        program.wait_window(timeout=20)
        return program

    def assertLogWellFormed(self, text):
        self.assertTrue(text, "the log is empty")
        for line in text.splitlines():
            self.assertRegex(line, r"^\d+:.+$")
        times = [int(line.split(":", 1)[0]) for line in text.splitlines()]
        self.assertEqual(times, sorted(times), "the log's times go backwards")

    def assertEndsCleanly(self, program):
        """Exit code 0, the window gone and the sound stopped."""
        self.assertExits(program, 0, timeout=20)
        self.assertTrue(wait_until(lambda: not self.display.windows(), 10), "the window is still there")
        heard = program.audio_seconds()
        time.sleep(0.5)
        self.assertEqual(program.audio_seconds(), heard, "sound goes on after the end")
        self.assertLogWellFormed(program.log())

    def assertKeepsPlaying(self, program, seconds=1.0):
        """The program runs on and the music goes on sounding for `seconds`."""
        begin = program.audio_seconds()
        wait_until(lambda: program.audio_seconds() >= begin + seconds or not program.running(), 30)
        self.assertTrue(program.running(), f"the program ended with {program.process.returncode}")
        program.wait_audio(begin + seconds)
        music = program.audio()[int(begin * RATE):]
        self.assertGreater(level_db(music), -40, "the music does not sound")

    def screenshot_when_drawn(self, program):
        """The window's picture once something shows in it."""
        def drawn():
            image = program.screenshot()
            return [image] if len(lit_pixels(image)[0]) else None

        shot = wait_until(drawn, 10)
        self.assertTrue(shot, "nothing is drawn")
        return shot[0]

    def open_other_window(self, geometry, text):
        """Another client's window (xmessage) at `geometry`; returns its process and window."""
        process = subprocess.Popen(["xmessage", "-geometry", geometry, text], env=self.display.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        windows = wait_until(lambda: self.display.windows("^xmessage$"), 10)
        self.assertTrue(windows, "the other window did not appear")
        return process, windows[0]

    def assertEmptyAndSilent(self, program, silent=True):
        """Nothing drawn for a while and, where a device runs, nothing heard."""
        time.sleep(1.0)
        self.assertTrue(program.running())
        self.assertEqual(len(lit_pixels(program.screenshot())[0]), 0, "something is drawn")
        if silent:
            program.wait_audio(1.0)
            self.assertLess(level_db(program.audio()), SILENT_DB, "something is heard")


class PlayMusicScreenAndSound(PlayMusicChecks, ProgramTest):
    def test_line_shows_at_30_30_in_white_in_a_640x480_window(self):
        program = self.start_playing()
        self.assertEqual(self.display.xdotool("getwindowname", program.window).strip(), "GameLib")
        geometry = self.display.window_geometry(program.window)
        self.assertEqual((geometry["WIDTH"], geometry["HEIGHT"]), (640, 480))
        # Near the centre of the 1024 x 768 screen.
        self.assertLessEqual(abs(geometry["X"] - 192), 8)
        self.assertLessEqual(abs(geometry["Y"] - 144), 8)

        image = self.screenshot_when_drawn(program)
        self.assertEqual(image.shape, (480, 640, 3))
        ys, xs = lit_pixels(image)
        self.assertTrue(np.all(image[ys, xs] == 255), "the line is not pure white")
        self.assertGreaterEqual(xs.min(), 30)
        self.assertGreaterEqual(ys.min(), 30)
        self.assertLess(ys.max(), 30 + 16)
        self.assertTrue(100 <= xs.max() - xs.min() + 1 <= 160, f"{xs.max() - xs.min() + 1} px wide")
        self.assertGreater(level_db(program.audio()), -40, "no music with the line")

        # Covered and uncovered, the window shows the line again.
        cover, _ = self.open_other_window("400x100+192+144", "a cover over the line")
        self.assertTrue(wait_until(lambda: not np.array_equal(program.screenshot(), image), 10),
                        "the cover did not cover the window")
        cover.kill()
        cover.wait()
        self.assertTrue(wait_until(lambda: np.array_equal(program.screenshot(), image), 10),
                        "the line did not come back when the window was uncovered")

        program.key("Escape")
        self.assertEndsCleanly(program)

    def test_music_starts_again_from_its_beginning_each_time_it_ends(self):
        program = self.start_playing()

        def first_note():
            program.wait_audio(program.audio_seconds() + 0.2)
            return tone_onsets(program.audio(), FIRST_NOTE_HZ)[0]

        onsets = wait_until(first_note, 20, interval=0)
        self.assertTrue(onsets, "the loop's first note is not heard")
        # Two more times round.
        end = onsets[0] + 2 * LOOP_FRAMES + RATE // 2
        program.wait_audio(end / RATE, timeout=60)
        self.assertTrue(program.running())
        sound = program.audio()[:end]

        onsets, peak = tone_onsets(sound, FIRST_NOTE_HZ)
        self.assertGreater(peak, 0.1, "the first note is too quiet to be the music")
        self.assertEqual(len(onsets), 3, f"first note at frames {onsets}")
        for gap in np.diff(onsets):
            self.assertLessEqual(abs(gap - LOOP_FRAMES), BLOCK, f"first note at frames {onsets}")
        # Nothing before the beginning, and each time round is the same music.
        self.assertLess(level_db(sound[: onsets[0]]), SILENT_DB)
        begin = int(np.nonzero(np.abs(sound).sum(axis=1))[0][0])
        first, second = sound[begin: begin + LOOP_FRAMES], sound[begin + LOOP_FRAMES: begin + 2 * LOOP_FRAMES]
        self.assertLess(np.abs(first - second).max(), 1e-3, "the music differs the second time round")
        # Music all along, no gap.
        step = RATE // 20
        quietest = min(level_db(sound[i: i + step]) for i in range(begin, len(sound) - step, step))
        self.assertGreater(quietest, -45, "the music falls silent")

        program.key("space")
        self.assertEndsCleanly(program)

    def test_a_close_request_ends_it_and_silences_the_music(self):
        program = self.start_playing()
        self.assertKeepsPlaying(program)
        program.request_close()
        self.assertEndsCleanly(program)


class PlayMusicWait(PlayMusicChecks, ProgramTest):
    def test_a_press_ends_it(self):
        cases = {
            "Escape": lambda p: p.key("Escape"),
            "space": lambda p: p.key("space"),
            "Henkan (convert)": lambda p: p.key("Henkan"),
            "left mouse button": lambda p: p.click(1),
            "right mouse button": lambda p: p.click(3),
        }
        for name, press in cases.items():
            with self.case(name):
                program = self.start_playing()
                self.assertKeepsPlaying(program, 0.5)
                press(program)
                self.assertEndsCleanly(program)

    def test_caps_lock_kana_and_the_mouse_moving_do_not_end_it(self):
        program = self.start_playing()
        self.assertKeepsPlaying(program, 0.5)
        program.key("Caps_Lock", "Caps_Lock", "Hiragana_Katakana", "Hiragana")
        self.assertKeepsPlaying(program, 0.5)
        for x, y in ((100, 100), (500, 400), (320, 240)):
            self.display.xdotool("mousemove", "--window", program.window, x, y)
        for button in (4, 5):  # the wheel
            self.display.xdotool("click", button)
        self.assertKeepsPlaying(program)
        program.click(1)
        self.assertEndsCleanly(program)

    def test_while_another_window_is_active_presses_are_not_seen(self):
        program = self.start_playing()
        self.assertKeepsPlaying(program, 0.5)
        _, other = self.open_other_window("+0+0", "another window")
        self.display.xdotool("windowfocus", "--sync", other)
        program.key("a", "space", "Escape")
        self.assertKeepsPlaying(program, 1.5)

        program.focus()
        self.assertKeepsPlaying(program, 0.5)
        program.key("a")
        self.assertEndsCleanly(program)


class PlayMusicHeldKey(PlayMusicChecks, ProgramTest):
    def test_a_key_held_when_the_wait_begins_first_has_to_be_released(self):
        # The key goes down before the program starts, as when it is started
        # with Enter and Enter is still held.
        self.display.xdotool("keydown", "space")
        self.addCleanup(self.display.run, ["xdotool", "keyup", "space"], False)
        program = self.start_playing()
        self.assertKeepsPlaying(program, 1.5)
        self.display.xdotool("keyup", "space")
        self.assertKeepsPlaying(program, 1.0)
        program.key("space")
        self.assertEndsCleanly(program)


class PlayMusicFailures(PlayMusicChecks, ProgramTest):
    def test_without_a_usable_loop3_mp3_it_waits_empty_and_silent(self):
        def missing(path):
            os.remove(path)

        def directory(path):
            os.remove(path)
            os.mkdir(path)

        def random_bytes(path):
            data = np.random.default_rng(3).integers(0, 256, 200_000, dtype=np.uint8).tobytes()
            with open(path, "wb") as f:
                f.write(b"\0" + data)  # no frame header at the start

        def empty(path):
            open(path, "wb").close()

        for spoil, failure in ((missing, 1), (directory, 1), (random_bytes, 2), (empty, 2)):
            with self.case(spoil.__name__):
                workdir = self.new_workdir()
                spoil(os.path.join(workdir, "loop3.mp3"))
                program = self.start_playing(workdir=workdir)
                self.assertTrue(wait_until(lambda: "ロードに失敗" in program.log(), 10), program.log())
                self.assertEmptyAndSilent(program)
                lines = program.log().splitlines()
                self.assertTrue(any(line.endswith(LOAD_FAILED.format(failure)) for line in lines), lines)
                program.key("Escape")
                self.assertEndsCleanly(program)

    def test_without_a_sound_device_it_waits_empty_and_silent(self):
        program = self.start_playing(env={"SDL_AUDIODRIVER": "nosuchdriver"})
        self.assertEmptyAndSilent(program, silent=False)
        self.assertFalse(os.path.exists(program.audio_path), "a sound device was opened")
        log = program.log()
        self.assertIn("The sound device cannot be started", log)
        self.assertNotIn("ロードに失敗", log)
        program.key("space")
        self.assertEndsCleanly(program)

    def test_without_a_display_it_ends_with_minus_1(self):
        for display in (":9999", ""):
            with self.case(display=display):
                program = self.start("play-music", env={"DISPLAY": display})
                self.assertExits(program, 255, timeout=20)
                self.assertLogWellFormed(program.log())
                self.assertGreaterEqual(len(program.log().splitlines()), 2, "the reason is not logged")

    def test_a_second_start_is_refused_and_the_first_plays_on(self):
        first = self.start_playing()
        picture = self.screenshot_when_drawn(first)
        self.assertKeepsPlaying(first, 0.5)
        first_log = first.log()
        for name in ("play-music", "sound-keys", "volume-control"):
            with self.case(name):
                workdir = self.new_workdir()
                second = self.start(name, workdir=workdir)
                self.assertExits(second, 255, timeout=20)
                # Its own log, begun anew in its own directory.
                self.assertLogWellFormed(second.log())
                self.assertGreaterEqual(len(second.log().splitlines()), 2, "the reason is not logged")
                self.assertEqual(self.display.windows(), [first.window])
                self.assertTrue(np.array_equal(first.screenshot(), picture), "the first window changed")
                self.assertKeepsPlaying(first)
        self.assertEqual(first.log(), first_log)
        first.key("Escape")
        self.assertEndsCleanly(first)


class PlayMusicLog(PlayMusicChecks, ProgramTest):
    def run_once(self):
        program = self.start_playing()
        self.assertKeepsPlaying(program, 0.3)
        program.key("Escape")
        self.assertEndsCleanly(program)
        return program.log()

    def test_log_is_created_anew_at_every_start(self):
        log_path = os.path.join(self.workdir, "Log.txt")
        with open(log_path, "w") as f:
            f.write("left over from before\nno time here\n")
        first = self.run_once()
        self.assertNotIn("left over", first)
        second = self.run_once()
        opening = first.splitlines()[0].split(":", 1)[1]
        self.assertEqual(second.count(opening), 1, second)

    def test_a_log_that_is_a_link_is_replaced_and_its_target_left_alone(self):
        log_path = os.path.join(self.workdir, "Log.txt")
        for case in ("to a file", "dangling"):
            with self.case(case):
                target = os.path.join(self.workdir, f"target {case}.txt")
                if case == "to a file":
                    with open(target, "w") as f:
                        f.write("keep me\n")
                if os.path.lexists(log_path):
                    os.remove(log_path)
                os.symlink(target, log_path)
                self.run_once()
                self.assertFalse(os.path.islink(log_path))
                self.assertTrue(os.path.isfile(log_path))
                if case == "to a file":
                    with open(target) as f:
                        self.assertEqual(f.read(), "keep me\n")
                else:
                    self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    unittest.main()
