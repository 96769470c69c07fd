// input_x11.cpp: keys the X server reports held that SDL has not seen.
//
// SDL learns of a key only from its press. A key already held when the
// window opens or gets the focus (the Enter that started the program) would
// read as not held, and its auto-repeat later as a fresh press. The X
// server's own key map tells which keys are down; those count as held until
// they are released or SDL has seen them too.
#include "state.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstring>

namespace gamelib {

namespace {

// X key codes are Linux input codes + 8. Codes 1 to 83 are PC scan codes
// already; the rest are mapped here.
struct LinuxKey {
  int code;
  int dik;
};

constexpr LinuxKey kLinuxKeys[] = {
    {85, 0x94},  // Zenkaku/Hankaku
    {86, 0x56},  // 102nd key
    {87, 0x57},  // F11
    {88, 0x58},  // F12
    {89, 0x73},  // Ro
    {90, 0x70},  // Katakana
    {91, 0x70},  // Hiragana
    {92, 0x79},  // Henkan
    {93, 0x70},  // Katakana/Hiragana
    {94, 0x7B},  // Muhenkan
    {96, 0x9C},  // keypad Enter
    {97, 0x9D},  // right Ctrl
    {98, 0xB5},  // keypad /
    {99, 0xB7},  // SysRq
    {100, 0xB8}, // right Alt
    {102, 0xC7}, // Home
    {103, 0xC8}, // Up
    {104, 0xC9}, // Page Up
    {105, 0xCB}, // Left
    {106, 0xCD}, // Right
    {107, 0xCF}, // End
    {108, 0xD0}, // Down
    {109, 0xD1}, // Page Down
    {110, 0xD2}, // Insert
    {111, 0xD3}, // Delete
    {113, 0xA0}, // Mute
    {114, 0xAE}, // Volume down
    {115, 0xB0}, // Volume up
    {117, 0x8D}, // keypad =
    {119, 0xC5}, // Pause
    {121, 0xB3}, // keypad ,
    {122, 0x70}, // Hangul
    {123, 0x94}, // Hanja
    {124, 0x7D}, // Yen
    {125, 0xDB}, // left Windows
    {126, 0xDC}, // right Windows
    {127, 0xDD}, // Menu
    {183, 0x64}, // F13
    {184, 0x65}, // F14
    {185, 0x66}, // F15
};

int dik_for_linux_key(int code) {
  if (code >= 1 && code <= 83) return code;
  for (const LinuxKey &k : kLinuxKeys)
    if (k.code == code) return k.dik;
  return 0;
}

Display *x_display() {
  SDL_Window *window = lib().window.window;
  if (!window) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

} // namespace

void sync_keys_held_outside() {
  InputState &in = lib().input;
  uint8_t now[256] = {};
  bool any = false;
  if (Display *display = lib().window.active ? x_display() : nullptr) {
    char map[32] = {};
    XQueryKeymap(display, map);
    for (int keycode = 8; keycode < 256; ++keycode) {
      if (!(map[keycode / 8] & (1 << (keycode % 8)))) continue;
      const int dik = dik_for_linux_key(keycode - 8);
      if (dik != 0 && !sdl_holds_key(dik)) now[dik] = 1, any = true;
    }
  }
  if (std::memcmp(now, in.held_outside, sizeof now) != 0) in.keys_stale = true;
  std::memcpy(in.held_outside, now, sizeof now);
  in.any_held_outside = any;
}

} // namespace gamelib
