#include "sjis.h"

#include <gtest/gtest.h>

namespace {

using gamelib::sjis_prefix_length;
using gamelib::sjis_to_utf8;
using gamelib::sjis_to_utf8_lossy;

// "loop3.mp3を再生中" in code page 932.
constexpr char kPlayingSjis[] = "loop3.mp3\x82\xF0\x8D\xC4\x90\xB6\x92\x86";

TEST(Sjis, AsciiIsUnchanged) {
  EXPECT_EQ(sjis_to_utf8("loop3.mp3 0-9 ~!"), "loop3.mp3 0-9 ~!");
  EXPECT_EQ(sjis_to_utf8(""), "");
  EXPECT_EQ(sjis_to_utf8_lossy("Log.txt"), "Log.txt");
}

TEST(Sjis, ConvertsJapaneseText) {
  EXPECT_EQ(sjis_to_utf8(kPlayingSjis), "loop3.mp3を再生中");
  EXPECT_EQ(sjis_to_utf8_lossy(kPlayingSjis), "loop3.mp3を再生中");
  EXPECT_EQ(sjis_to_utf8("\xB1\xB2"), "ｱｲ") << "half-width katakana are single bytes";
}

TEST(Sjis, InvalidBytesFailStrictlyAndBecomeQuestionMarksLossily) {
  const struct {
    std::string_view sjis;
    const char *lossy;
  } cases[] = {
      {"a\xFF"
       "b",
       "a?b"},
      {"\x82\xF0\xA0\x82\xF0", "を?を"},
      {"ab\x82", "ab?"}, // a lead byte with no trail byte
      {"\x80\x80", "??"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sjis_to_utf8(c.sjis), std::nullopt) << c.lossy;
    EXPECT_EQ(sjis_to_utf8_lossy(c.sjis), c.lossy);
  }
}

TEST(Sjis, PrefixesEndOnCharacterBoundaries) {
  const struct {
    std::string_view text;
    std::size_t max_bytes, expected;
  } cases[] = {
      {"abc", 2, 2},
      {"abc", 10, 3},
      {"abc", 0, 0},
      {"", 5, 0},
      {"\x82\xF0\x8D\xC4", 1, 0}, // を再: half of を
      {"\x82\xF0\x8D\xC4", 2, 2},
      {"\x82\xF0\x8D\xC4", 3, 2},
      {"a\x82\xF0", 2, 1},
      {"ab\x82", 3, 2}, // a lead byte as the last byte is no character
      {"ab\x82", 10, 2},
      {"\x81\x81\x81\x81", 3, 2}, // ＝＝: a trail byte that looks like a lead byte
      {"\xB1\xB2\xB3", 2, 2},     // half-width katakana are one byte each
      {kPlayingSjis, 10, 9},
      {kPlayingSjis, 12, 11},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sjis_prefix_length(c.text, c.max_bytes), c.expected)
        << "text of " << c.text.size() << " bytes, at most " << c.max_bytes;
}

} // namespace
