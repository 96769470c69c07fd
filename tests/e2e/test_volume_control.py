"""volume-control end to end: the music's level follows the value that Up and
Down move, the line shows it, and the loop keeps the display's pace."""
import math
import os
import time
import unittest

import numpy as np

from harness import ProgramTest, RATE, level_db, wait_until, write_wave

# A steady tone in place of the music, so the level read off the sound is
# the volume. The layer goes by the content, not by the name.
FIXTURE_SECONDS = 12  # a whole number of the tone's periods: no jump at the loop
TOLERANCE_DB = 0.1


def volume_db(volume):
    """The attenuation of a volume: 1000 * log10(volume / 255) hundredths of a
    decibel, truncated toward zero."""
    if volume >= 255:
        return 0.0
    if volume <= 0:
        return float("-inf")
    return math.trunc(1000 * math.log10(volume / 255)) / 100


# Steps shared by the test classes below; CTest lists only classes with a base.
class VolumeControlRuns:
    assets = ()

    def setUp(self):
        super().setUp()
        t = np.arange(FIXTURE_SECONDS * RATE) / RATE
        tone = 0.5 * np.sin(2 * np.pi * 440 * t)
        self.full_db = level_db(write_wave(os.path.join(self.workdir, "loop3.mp3"), np.stack([tone, tone], axis=1)))

    def start_running(self):
        program = self.start("volume-control")
        program.wait_window()
        program.focus()
        program.wait_audio(1.0)
        return program

    def level(self, program, seconds=0.2):
        """The level of the last stretch played, relative to the music at full volume."""
        return level_db(program.audio_tail(seconds)) - self.full_db

    def volume_heard(self, program):
        """The volume whose attenuation matches what plays now."""
        heard = self.level(program, 0.5)
        return min(range(256), key=lambda volume: abs(volume_db(volume) - heard))

    def wait_level(self, program, condition, timeout=20):
        if not wait_until(lambda: condition(self.level(program, 0.1)), timeout):
            raise AssertionError(f"the level stayed at {self.level(program, 0.1):.2f} dB")


class VolumeControlLevels(VolumeControlRuns, ProgramTest):
    def test_music_starts_at_volume_100_and_stays_there(self):
        program = self.start_running()
        first = self.level(program, 0.5)
        self.assertAlmostEqual(first, volume_db(100), delta=TOLERANCE_DB)
        self.assertAlmostEqual(volume_db(100), -4.06)
        program.wait_audio(program.audio_seconds() + 1.0)
        self.assertAlmostEqual(self.level(program, 0.5), first, delta=0.02)
        # From its very first sound on, not after a fade from full level.
        audio = program.audio()
        onset = np.nonzero(np.abs(audio).max(axis=1) > 0)[0][0]
        self.assertAlmostEqual(level_db(audio[onset:onset + RATE // 20]) - self.full_db, first, delta=0.05)

    def test_up_raises_the_volume_step_by_step_to_full_and_no_further(self):
        program = self.start_running()
        begun = time.monotonic()
        program.keydown("Up")
        rising = [self.level(program)]
        # 155 steps from 100 to 255, one per pass.
        def full():
            rising.append(self.level(program, 0.1))
            return rising[-1] > -TOLERANCE_DB
        self.assertTrue(wait_until(full, 20, interval=0.1), f"the level stayed at {rising[-1]:.2f} dB")
        self.assertGreater(time.monotonic() - begun, 1.5, "the volume jumped instead of stepping")
        for before, after in zip(rising, rising[1:]):
            self.assertGreaterEqual(after, before - 0.02, "the level fell while Up was held")
        self.assertGreater(len([level for level in rising if -4.0 < level < -0.5]), 3, "no steps in between")
        # Held on at 255 it stays at full level.
        program.wait_audio(program.audio_seconds() + 0.5)
        program.keyup("Up")
        self.assertAlmostEqual(self.level(program, 0.5), 0.0, delta=TOLERANCE_DB)
        audio = program.audio()
        loudest = max(level_db(audio[i:i + RATE // 20]) for i in range(0, len(audio) - RATE // 20, RATE // 20))
        self.assertLessEqual(loudest - self.full_db, TOLERANCE_DB)

    def test_down_silences_the_music_and_up_brings_it_back(self):
        program = self.start_running()
        program.keydown("Down")
        self.wait_level(program, lambda level: level < -90)
        program.wait_audio(program.audio_seconds() + 0.5)
        program.keyup("Down")
        self.assertLess(self.level(program, 0.5), -90)
        self.assertTrue(program.running())
        program.keydown("Up")
        self.wait_level(program, lambda level: level > -60)
        program.keyup("Up")
        # It comes back from the bottom, a step at a time.
        self.assertLess(self.level(program, 0.1), volume_db(100))

    def test_up_and_down_together_raise_it(self):
        program = self.start_running()
        before = self.level(program, 0.5)
        start = program.audio_seconds()
        program.keydown("Up", "Down")
        self.wait_level(program, lambda level: level > before + 1.0, timeout=10)
        program.keyup("Up", "Down")
        audio = program.audio()[int(start * RATE):]
        step = RATE // 20
        lowest = min(level_db(audio[i:i + step]) for i in range(0, len(audio) - step, step)) - self.full_db
        self.assertGreater(lowest, before - 0.02, "Down counted while Up was held")


class VolumeControlScreen(VolumeControlRuns, ProgramTest):
    def lit(self, image):
        ys, xs = np.where(image.sum(axis=2) > 0)
        self.assertTrue(len(xs) > 0, "nothing is drawn")
        self.assertTrue(np.all(image[ys, xs] == 255), "the line is not pure white")
        return ys, xs

    def test_line_shows_the_value_in_white_at_20_20_and_loses_a_digit_below_100(self):
        program = self.start_running()
        at_100 = program.screenshot()
        ys, xs = self.lit(at_100)
        self.assertTrue(20 <= xs.min() < 26 and 20 <= ys.min() < 26, (xs.min(), ys.min()))
        # One line, within its 16-row cells.
        self.assertLess(ys.max(), 20 + 16)
        # "ボリューム 100(最小0, 最大255)": 30 bytes, a byte to an 8-pixel cell.
        self.assertTrue(20 + 240 - 8 < xs.max() < 20 + 240, xs.max())

        program.keydown("Down")
        self.wait_level(program, lambda level: level < volume_db(100) - 0.02)
        program.keyup("Down")
        self.assertGreaterEqual(self.volume_heard(program), 10, "Down was held too long for this check")
        below_100 = program.screenshot()
        ys, xs_below = self.lit(below_100)
        self.assertTrue(20 + 232 - 8 < xs_below.max() < 20 + 232, f"no digit fewer: right edge {xs_below.max()}")
        # "ボリューム " is unchanged; nothing of the third digit stays.
        self.assertTrue(np.array_equal(below_100[:, :20 + 88], at_100[:, :20 + 88]))
        self.assertFalse(below_100[:, xs_below.max() + 1:].any())

    def test_missing_music_is_silent_while_the_line_follows_the_keys(self):
        os.remove(os.path.join(self.workdir, "loop3.mp3"))
        program = self.start_running()
        before = program.screenshot()
        program.keydown("Up")
        changed = wait_until(lambda: not np.array_equal(program.screenshot(), before), 10, interval=0.1)
        program.keyup("Up")
        self.assertTrue(changed, "the line did not follow Up")
        self.assertEqual(np.abs(program.audio()).max(), 0.0, "something sounds without the music")
        self.assertTrue(any(line.endswith("右記の音声ファイルのロードに失敗しました_1：loop3.mp3")
                            for line in program.log().splitlines()), program.log())


class VolumeControlWindow(VolumeControlRuns, ProgramTest):
    def test_value_stays_put_while_another_window_has_the_focus(self):
        program = self.start_running()
        before = self.level(program, 0.5)
        other = self.other_window()
        self.display.xdotool("windowfocus", "--sync", other)
        program.keydown("Up")
        start = program.audio_seconds()
        time.sleep(1.0)
        end = program.audio_seconds()
        program.keyup("Up")
        self.assertGreater(end - start, 0.8, "the music stopped")
        meanwhile = program.audio()[int(start * RATE):int(end * RATE)]
        self.assertAlmostEqual(level_db(meanwhile) - self.full_db, before, delta=0.02)
        program.focus()
        program.keydown("Up")
        self.wait_level(program, lambda level: level > before + 0.5, timeout=10)
        program.keyup("Up")

    def test_close_request_with_a_key_held_ends_the_run_with_0(self):
        program = self.start_running()
        program.keydown("Down")
        program.request_close()
        self.assertExits(program, 0)
        program.keyup("Down")
        log = program.log()
        self.assertLess(log.index("The window has been closed"), log.index("The library has ended"))

    def test_one_step_per_pass_at_the_display_pace(self):
        program = self.start_running()
        self.assertEqual(self.volume_heard(program), 100)
        begun = time.monotonic()
        program.keydown("Up")
        time.sleep(1.0)
        program.keyup("Up")
        held = time.monotonic() - begun
        program.wait_audio(program.audio_seconds() + 0.6)
        steps = self.volume_heard(program) - 100
        # About 60 passes a second; loose, as a busy machine delays the keys.
        self.assertTrue(40 <= steps / held <= 80, f"{steps} steps in {held:.2f} s")


if __name__ == "__main__":
    unittest.main()
