"""play-music end to end: the window, the line, the looping music, the wait."""
import unittest

import numpy as np

from harness import ProgramTest, level_db, seconds


class PlayMusicBasics(ProgramTest):
    def test_line_shows_in_white_and_a_key_ends_it(self):
        program = self.start("play-music")
        program.wait_window()
        program.wait_audio(1.5)
        image = program.screenshot()
        self.assertEqual(image.shape, (480, 640, 3))
        ys, xs = np.where(image.sum(axis=2) > 0)
        self.assertTrue(len(xs) > 0, "nothing is drawn")
        self.assertTrue(np.all(image[ys, xs] == 255), "the line is not pure white")
        self.assertGreaterEqual(xs.min(), 30)
        self.assertGreaterEqual(ys.min(), 30)
        self.assertLess(ys.max(), 30 + 16)
        self.assertGreater(level_db(program.audio()[seconds(0.5, 1.5)]), -30)
        program.key("space")
        self.assertExits(program, 0)


if __name__ == "__main__":
    unittest.main()
