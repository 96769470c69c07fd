/*
 * Checks how SDL scancodes become the one-byte DIK key codes the programs read, and which keys end
 * a wait for a key. dik_for_scancode is tested with fixed pairs and then over the whole scancode
 * range, where 0 means that a key has no code. counts_for_wait is a separate yes-or-no question
 * put to single scancodes.
 */
#include "gamelib.h"
#include "state.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using gamelib::counts_for_wait;
using gamelib::dik_for_scancode;

TEST(KeyCodes, KeysTheProgramsRead) {
  EXPECT_EQ(dik_for_scancode(SDL_SCANCODE_UP), 200);
  EXPECT_EQ(dik_for_scancode(SDL_SCANCODE_DOWN), 208);
  EXPECT_EQ(dik_for_scancode(SDL_SCANCODE_A), 30);
  EXPECT_EQ(dik_for_scancode(SDL_SCANCODE_B), 48);
  EXPECT_EQ(dik_for_scancode(SDL_SCANCODE_C), 46);
  EXPECT_EQ(dik_for_scancode(SDL_SCANCODE_ESCAPE), DIK_ESCAPE);
}

// Each prefixed code is its plain partner's plus 0x80: Return is 0x1C, so keypad Enter is 0x9C.
// Losing the offset would make the arrow keys read as keypad digits.
TEST(KeyCodes, PrefixedKeysSitAbove0x80) {
  const struct {
    SDL_Scancode prefixed, plain;
    int prefixed_code, plain_code;
  } pairs[] = {
      {SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_RETURN, 0x9C, 0x1C},
      {SDL_SCANCODE_RCTRL, SDL_SCANCODE_LCTRL, 0x9D, 0x1D},
      {SDL_SCANCODE_RALT, SDL_SCANCODE_LALT, 0xB8, 0x38},
      {SDL_SCANCODE_KP_DIVIDE, SDL_SCANCODE_SLASH, 0xB5, 0x35},
      {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8, 0xC8, 0x48},
      {SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2, 0xD0, 0x50},
      {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4, 0xCB, 0x4B},
      {SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6, 0xCD, 0x4D},
      {SDL_SCANCODE_HOME, SDL_SCANCODE_KP_7, 0xC7, 0x47},
      {SDL_SCANCODE_END, SDL_SCANCODE_KP_1, 0xCF, 0x4F},
      {SDL_SCANCODE_PAGEUP, SDL_SCANCODE_KP_9, 0xC9, 0x49},
      {SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_3, 0xD1, 0x51},
      {SDL_SCANCODE_INSERT, SDL_SCANCODE_KP_0, 0xD2, 0x52},
      {SDL_SCANCODE_DELETE, SDL_SCANCODE_KP_PERIOD, 0xD3, 0x53},
  };
  for (const auto &p : pairs) {
    EXPECT_EQ(dik_for_scancode(p.prefixed), p.prefixed_code) << SDL_GetScancodeName(p.prefixed);
    EXPECT_EQ(dik_for_scancode(p.plain), p.plain_code) << SDL_GetScancodeName(p.plain);
  }
}

TEST(KeyCodes, EveryCodeFitsTheTableAndOnlyKanaAndKanjiAreShared) {
  std::map<int, std::vector<int>> scancodes_of;
  for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
    const int code = dik_for_scancode(static_cast<SDL_Scancode>(s));
    EXPECT_GE(code, 0);
    EXPECT_LT(code, 256);
    // Many scancodes may map to 0, so counting them would report 0 as a shared code.
    if (code != 0) scancodes_of[code].push_back(s);
  }
  // Mapping everything to 0 would pass the range checks above, so this asks for more than 100
  // distinct codes.
  EXPECT_GT(scancodes_of.size(), 100u) << "the keyboard is mapped";
  for (const auto &[code, scancodes] : scancodes_of)
    if (code != DIK_KANA && code != DIK_KANJI) {
      EXPECT_EQ(scancodes.size(), 1u) << "code " << code << " is shared";
    }
}

TEST(KeyCodes, WhichKeysEndAWait) {
  for (SDL_Scancode s :
       {SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_INTERNATIONAL2, SDL_SCANCODE_LANG1, SDL_SCANCODE_LANG3, SDL_SCANCODE_LANG4,
        SDL_SCANCODE_LANG5, SDL_SCANCODE_LANG2, SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_AC_BOOKMARKS})
    EXPECT_FALSE(counts_for_wait(s)) << SDL_GetScancodeName(s) << " (" << s << ")";
  // INTERNATIONAL4 and INTERNATIONAL5 end a wait while INTERNATIONAL2 does not, so these keys
  // cannot be ruled out as one range.
  for (SDL_Scancode s :
       {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_SPACE, SDL_SCANCODE_A, SDL_SCANCODE_F1, SDL_SCANCODE_INTERNATIONAL4,
        SDL_SCANCODE_INTERNATIONAL5, SDL_SCANCODE_UP, SDL_SCANCODE_KP_ENTER})
    EXPECT_TRUE(counts_for_wait(s)) << SDL_GetScancodeName(s) << " (" << s << ")";
}

} // namespace
