/*
 * Checks two helpers by their return values alone: log_format_line, which joins a time and a text
 * into one line, and pack_colour, which packs three components into 32 bits.
 */
#include "state.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(LogLine, IsMillisecondsColonTextNewline) {
  EXPECT_EQ(gamelib::log_format_line(0, "Starting the library"), "0:Starting the library\n");
  EXPECT_EQ(gamelib::log_format_line(123456, "右記の音声ファイル"), "123456:右記の音声ファイル\n");
  EXPECT_EQ(gamelib::log_format_line(UINT64_MAX, ""), "18446744073709551615:\n");
}

// Components are clamped to 0..255, not masked: 256 becomes 0xFF, where masking would give 0x00,
// and -1 becomes 0x00.
TEST(Colour, PacksRedGreenBlueUnderAnOpaqueTop) {
  const struct {
    int red, green, blue;
    unsigned int packed;
  } cases[] = {
      {255, 255, 255, 0xFFFFFFFFu}, {0, 0, 0, 0xFF000000u},      {1, 2, 3, 0xFF010203u},
      {256, -1, 1000, 0xFFFF00FFu}, {-500, 300, 0, 0xFF00FF00u}, {INT_MIN, INT_MAX, 128, 0xFF00FF80u},
  };
  for (const auto &c : cases)
    EXPECT_EQ(gamelib::pack_colour(c.red, c.green, c.blue), c.packed) << c.red << ", " << c.green << ", " << c.blue;
}

} // namespace
