"""sound-keys end to end: effects started by held keys over the looping music,
missing sounds, the prompt, closing, focus and a second copy."""
import os
import time
import unittest

import numpy as np

from harness import ProgramTest, RATE, band_level, level_db, seconds, wait_until, write_wave

# The tone of each effect (see scripts/make-sounds.py) and how long it lasts.
EFFECT_A, EFFECT_B, EFFECT_C = 1500.0, 2500.0, 3500.0
EFFECT_A_SECONDS = 0.35
# A held key restarts its effect on three buffers at once, so it sounds near
# full scale; a tone of another effect leaks in at a few hundredths at most
# from the clipping. The music alone has nothing at these frequencies.
HEARD = 0.3
NOT_STARTED = 0.15
SILENT = 0.005
STEP = 0.025  # seconds per window when following a sound over time


def levels(audio, frequency, start, end, step=STEP):
    """band_level of every `step` window from start to end (seconds)."""
    return [band_level(audio[seconds(t, t + step)], frequency) for t in np.arange(start, end - step / 2, step)]


# Steps shared by the test classes below; CTest lists only classes with a base.
class SoundKeysRuns:
    def start_running(self, workdir=None):
        program = self.start("sound-keys", workdir=workdir)
        program.wait_window()
        program.focus()
        program.wait_audio(0.5)
        return program

    def wait_heard(self, program, frequency, timeout=10):
        """Waits until the last tenth of a second has the tone; returns where it was heard."""
        if not wait_until(lambda: band_level(program.audio_tail(0.1), frequency) > HEARD, timeout):
            raise AssertionError(f"{frequency:g} Hz was not heard")
        return program.audio_seconds()

    def hold(self, program, keys, seconds_held):
        """Holds keys; returns the stretch of sound (start, end) while they were held."""
        program.keydown(*keys)
        start = program.audio_seconds()
        time.sleep(seconds_held)
        end = program.audio_seconds()
        program.keyup(*keys)
        return start, end


class SoundKeysEffects(SoundKeysRuns, ProgramTest):
    def test_held_a_repeats_effect_a_and_release_lets_its_copies_finish(self):
        program = self.start_running()
        program.keydown("a")
        heard = self.wait_heard(program, EFFECT_A)
        program.wait_audio(heard + 0.5)
        audio = program.audio()
        held = audio[seconds(heard, heard + 0.5)]
        # Every pass starts it afresh on the next of its three buffers: three
        # copies from their loud beginning, never a decaying one.
        a = levels(audio, EFFECT_A, heard, heard + 0.5)
        self.assertGreater(np.mean(a), 0.95, "fewer than three copies sound")
        self.assertGreater(min(a), 0.5, "the copies are not started again while A is held")
        self.assertLess(band_level(held, EFFECT_B), NOT_STARTED)
        self.assertLess(band_level(held, EFFECT_C), NOT_STARTED)

        program.keyup("a")
        released = program.audio_seconds()
        program.wait_audio(released + 2.0)
        audio = program.audio()
        start = released - 0.3
        a = levels(audio, EFFECT_A, start, released + 2.0)
        # While held the effect restarts on every block and stays near full
        # scale; the last start then plays on as one clean, decaying tone.
        last_restart = max((i for i, level in enumerate(a) if level >= 0.95), default=None)
        self.assertIsNotNone(last_restart, "A was not sounding when it was released")
        tail = a[last_restart + 1:]
        self.assertLess(start + last_restart * STEP - released, 1.0, "the release was not seen")
        ended = next((i for i, level in enumerate(tail) if level < SILENT), None)
        self.assertIsNotNone(ended, "effect A never ended")
        self.assertTrue(0.2 <= ended * STEP <= EFFECT_A_SECONDS + 0.1,
                        f"the last copies sounded {ended * STEP:.3f} s after the last start")
        for before, after in zip(tail[:ended], tail[1:ended]):
            self.assertLessEqual(after, before * 1.05 + 0.002, "effect A started again after the release")
        self.assertLess(max(tail[ended:]), SILENT, "effect A sounded again after it ended")
        # The music went on underneath all along.
        self.assertGreater(level_db(audio[seconds(released + 1.0, released + 2.0)]), -40)

    def test_a_goes_before_c_and_c_takes_over_when_a_is_let_go(self):
        program = self.start_running()
        program.keydown("a", "c")
        heard = self.wait_heard(program, EFFECT_A)
        program.wait_audio(heard + 0.5)
        both = program.audio()[seconds(heard, heard + 0.5)]
        self.assertGreater(band_level(both, EFFECT_A), HEARD)
        self.assertLess(band_level(both, EFFECT_C), NOT_STARTED, "C was started while A was held")

        program.keyup("a")
        heard = self.wait_heard(program, EFFECT_C)
        # Past the end of A's last copies only C sounds.
        program.wait_audio(heard + EFFECT_A_SECONDS + 0.6)
        audio = program.audio()
        program.keyup("c")
        c_alone = audio[seconds(heard + EFFECT_A_SECONDS + 0.1, heard + EFFECT_A_SECONDS + 0.6)]
        self.assertGreater(band_level(c_alone, EFFECT_C), HEARD)
        self.assertLess(band_level(c_alone, EFFECT_A), NOT_STARTED)
        # C does not cut off the copies of A that were still sounding.
        c = levels(audio, EFFECT_C, heard - 0.5, heard)
        c_began = heard - 0.5 + next(i for i, level in enumerate(c) if level > HEARD) * STEP
        self.assertGreater(band_level(audio[seconds(c_began, c_began + 0.05)], EFFECT_A), 0.1)

    def test_other_keys_start_nothing_and_escape_does_not_close(self):
        program = self.start_running()
        begin = program.audio_seconds()
        for key in ("Up", "Down", "space", "Escape", "x", "Return"):
            self.hold(program, [key], 0.4)
        end = program.audio_seconds()
        quiet = program.audio()[seconds(begin, end)]
        for frequency in (EFFECT_A, EFFECT_B, EFFECT_C):
            self.assertLess(max(levels(quiet, frequency, 0, end - begin, 0.1)), SILENT, f"{frequency:g} Hz sounded")
        self.assertGreater(level_db(quiet), -40, "the music stopped")
        self.assertTrue(program.running(), "a key ended the program")
        self.assertEqual(self.display.windows(), [program.window])
        # The keys did reach the program: A still works.
        program.keydown("a")
        self.wait_heard(program, EFFECT_A)
        program.keyup("a")


class SoundKeysMissingFiles(SoundKeysRuns, ProgramTest):
    def test_missing_effect_c_is_silent_and_the_rest_works(self):
        os.remove(os.path.join(self.workdir, "toujyo.wav"))
        program = self.start_running()
        start, end = self.hold(program, ["c"], 0.6)
        pressed_c = program.audio()[seconds(start, end)]
        self.assertLess(band_level(pressed_c, EFFECT_C), SILENT)
        self.assertGreater(level_db(pressed_c), -40, "the music does not play")
        for key, frequency in (("a", EFFECT_A), ("b", EFFECT_B)):
            program.keydown(key)
            self.wait_heard(program, frequency)
            program.keyup(key)
        self.assertTrue(program.running())
        lines = program.log().splitlines()
        self.assertTrue(any(line.endswith("右記の音声ファイルのロードに失敗しました_1：toujyo.wav") for line in lines),
                        program.log())

    def test_missing_music_leaves_only_the_effects(self):
        os.remove(os.path.join(self.workdir, "loop3.mp3"))
        program = self.start_running()
        program.wait_audio(1.5)
        self.assertEqual(np.abs(program.audio()).max(), 0.0, "something sounds without the music")
        for key, frequency in (("a", EFFECT_A), ("b", EFFECT_B), ("c", EFFECT_C)):
            program.keydown(key)
            self.wait_heard(program, frequency)
            program.keyup(key)
        self.assertTrue(any(line.endswith("右記の音声ファイルのロードに失敗しました_1：loop3.mp3")
                            for line in program.log().splitlines()), program.log())


class SoundKeysWindow(SoundKeysRuns, ProgramTest):
    def test_prompt_is_white_at_20_20_and_steady(self):
        program = self.start_running()
        image = program.screenshot()
        self.assertEqual(image.shape, (480, 640, 3))
        ys, xs = np.where(image.sum(axis=2) > 0)
        self.assertTrue(len(xs) > 0, "nothing is drawn")
        self.assertTrue(np.all(image[ys, xs] == 255), "the prompt is not pure white")
        self.assertTrue(20 <= xs.min() < 26 and 20 <= ys.min() < 26, (xs.min(), ys.min()))
        # One line, within its 16-row cells.
        self.assertLess(ys.max(), 20 + 16)
        # 7 half-width and 9 full-width characters in 8- and 16-pixel cells.
        self.assertTrue(20 + 200 - 16 < xs.max() < 20 + 200, xs.max())
        # Drawn again on every pass without a clear, it neither flickers nor thickens.
        time.sleep(0.3)
        self.assertTrue(np.array_equal(program.screenshot(), image))

    def test_close_request_with_a_key_held_ends_the_run_and_the_sound(self):
        program = self.start_running()
        program.keydown("a")
        self.wait_heard(program, EFFECT_A)
        program.request_close()
        self.assertExits(program, 0)
        program.keyup("a")
        played = program.audio_seconds()
        time.sleep(0.3)
        self.assertEqual(program.audio_seconds(), played)
        log = program.log()
        self.assertLess(log.index("The window has been closed"), log.index("The library has ended"))

    def test_close_request_during_the_loads_ends_the_run_without_a_pass(self):
        # A long WAVE in place of the music (the name does not matter, the
        # content does), resampled on loading, keeps the loads busy for a while.
        rate = 11025
        t = np.arange(600 * rate) / rate
        # Soft and low, so its abrupt start and end leave nothing near effect A.
        write_wave(os.path.join(self.workdir, "loop3.mp3"), 0.1 * np.sin(2 * np.pi * 220 * t), rate)
        program = self.start("sound-keys")
        program.wait_window()
        program.focus()
        # Held from before the first pass: a pass would start effect A, and
        # the final wait would wait for its release.
        program.keydown("a")
        program.request_close()
        sent = time.monotonic() - program.started
        self.assertExits(program, 0, timeout=60)
        program.keyup("a")
        log = program.log()
        closed_ms = next(int(line.split(":")[0]) for line in log.splitlines()
                         if line.endswith("The window has been closed"))
        # A running loop answers within a few milliseconds; this close waited
        # for the loads.
        self.assertGreater(closed_ms / 1000 - sent, 0.1, log)
        self.assertLess(log.index("The window has been closed"), log.index("Ending the library"))
        audio = program.audio()
        self.assertLess(max(levels(audio, EFFECT_A, 0, len(audio) / RATE, 0.05), default=0.0), SILENT,
                        "effect A was started")


class SoundKeysFocusAndCopies(SoundKeysRuns, ProgramTest):
    def test_keys_start_nothing_while_another_window_has_the_focus(self):
        program = self.start_running()
        other = self.other_window()
        # A key still held when the focus goes starts nothing more.
        program.keydown("a")
        self.wait_heard(program, EFFECT_A)
        self.display.xdotool("windowfocus", "--sync", other)
        left = program.audio_seconds()
        program.wait_audio(left + 1.5)
        program.keyup("a")
        after = program.audio()[seconds(left + 1.0, left + 1.5)]
        self.assertLess(band_level(after, EFFECT_A), SILENT, "effect A went on after the focus went")
        self.assertGreater(level_db(after), -40, "the music stopped")

        start, end = self.hold(program, ["a"], 0.7)
        self.assertGreater(end - start, 0.5, "the music stopped")
        meanwhile = program.audio()[seconds(start, end)]
        self.assertLess(band_level(meanwhile, EFFECT_A), SILENT)
        self.assertGreater(level_db(meanwhile), -40, "the music stopped")
        program.focus()
        program.keydown("a")
        self.wait_heard(program, EFFECT_A)
        program.keyup("a")

    def test_second_copy_exits_at_once_and_the_first_runs_on(self):
        first = self.start_running()
        second = self.start("sound-keys", workdir=self.new_workdir())
        self.assertExits(second, 255)
        self.assertEqual(second.audio_seconds(), 0.0, "the second copy played something")
        self.assertIn("already open", second.log())
        self.assertTrue(first.running())
        self.assertEqual(self.display.windows(), [first.window])
        first.keydown("b")
        self.wait_heard(first, EFFECT_B)
        first.keyup("b")
        first.request_close()
        self.assertExits(first, 0)


if __name__ == "__main__":
    unittest.main()
