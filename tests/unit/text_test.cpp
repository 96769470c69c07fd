// Text on the screens: the formatted line's buffer, and draws that change nothing.
#include "started_library.h"

#include <string>

namespace {

using gamelib::lib;

class Text : public StartedLibrary {
protected:
  static gamelib::Screen &front() { return lib().screens.front; }
  static const std::string &last_drawn() { return front().last_text.text; }
};

TEST_F(Text, AFormattedLineLongerThanItsBufferIsCutBetweenCharacters) {
  const unsigned white = MakeColor(255, 255, 255);
  // "あ" is two bytes; 600 of them pass the 1023 bytes the buffer holds, and
  // byte 1023 would be the first half of the 512th.
  std::string kana;
  for (int i = 0; i < 600; ++i) kana += "\x82\xA0";
  ASSERT_EQ(DrawFormattedStringAt(0, 0, white, "%s", kana.c_str()), 0);
  EXPECT_EQ(last_drawn(), kana.substr(0, 1022));

  // One byte before shifts the cut: 1 + 511 characters fill the buffer exactly.
  ASSERT_EQ(DrawFormattedStringAt(0, 0, white, "x%s", kana.c_str()), 0);
  EXPECT_EQ(last_drawn(), "x" + kana.substr(0, 1022));

  // Plain text is cut at the buffer's last byte.
  const std::string long_ascii(5000, 'a');
  ASSERT_EQ(DrawFormattedStringAt(0, 0, white, "%s", long_ascii.c_str()), 0);
  EXPECT_EQ(last_drawn(), long_ascii.substr(0, 1023));
}

TEST_F(Text, TheSameLineOnAnUnchangedScreenIsNotDrawnAgain) {
  const unsigned white = MakeColor(255, 255, 255);
  ASSERT_EQ(DrawStringAt(20, 20, "A, B, C", white, 0), 0);
  const uint64_t after_first = front().changes;
  ASSERT_EQ(DrawStringAt(20, 20, "A, B, C", white, 0), 0);
  EXPECT_EQ(front().changes, after_first) << "an identical draw touched the screen";

  // Anything else that changes the screen, or the line, draws it again.
  ASSERT_EQ(DrawStringAt(21, 20, "A, B, C", white, 0), 0);
  EXPECT_GT(front().changes, after_first);
  const uint64_t moved = front().changes;
  ASSERT_EQ(ClearDrawTarget(), 0);
  ASSERT_EQ(DrawStringAt(21, 20, "A, B, C", white, 0), 0);
  EXPECT_EQ(front().changes, moved + 2);
  ASSERT_EQ(DrawStringAt(21, 20, "A, B, C", MakeColor(255, 0, 0), 0), 0);
  EXPECT_EQ(front().changes, moved + 3);
}

TEST_F(Text, ALineIsWhiteAndKeepsToItsCell) {
  const unsigned white = MakeColor(255, 255, 255);
  ASSERT_EQ(DrawStringAt(30, 30, "loop3.mp3, g", white, 0), 0);
  const SDL_Surface *s = front().pixels;
  int lit = 0;
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) {
      const Uint32 pixel = static_cast<const Uint32 *>(s->pixels)[y * s->pitch / 4 + x] & 0xFFFFFF;
      if (pixel == 0) continue;
      ++lit;
      EXPECT_EQ(pixel, 0xFFFFFFu) << "at " << x << "," << y;
      EXPECT_TRUE(x >= 30 && y >= 30 && y < 30 + 16) << "outside the line's cells at " << x << "," << y;
    }
  }
  EXPECT_GT(lit, 50);
}

} // namespace
