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

// X key codes are Linux input codes + 8. Codes 1 to 88 are PC scan codes
// already; the rest are mapped here.
int dik_for_linux_key(int code) {
  if (code >= 1 && code <= 83) return code;
  switch (code) {
  case 85:
    return 0x94; // Zenkaku/Hankaku
  case 86:
    return 0x56; // 102nd key
  case 87:
    return 0x57; // F11
  case 88:
    return 0x58; // F12
  case 89:
    return 0x73; // Ro
  case 90:
  case 91:
  case 93:
  case 122:
    return 0x70; // Katakana, Hiragana, Kana, Hangul
  case 92:
    return 0x79; // Henkan
  case 94:
    return 0x7B; // Muhenkan
  case 96:
    return 0x9C; // keypad Enter
  case 97:
    return 0x9D; // right Ctrl
  case 98:
    return 0xB5; // keypad /
  case 99:
    return 0xB7; // SysRq
  case 100:
    return 0xB8; // right Alt
  case 102:
    return 0xC7; // Home
  case 103:
    return 0xC8; // Up
  case 104:
    return 0xC9; // Page Up
  case 105:
    return 0xCB; // Left
  case 106:
    return 0xCD; // Right
  case 107:
    return 0xCF; // End
  case 108:
    return 0xD0; // Down
  case 109:
    return 0xD1; // Page Down
  case 110:
    return 0xD2; // Insert
  case 111:
    return 0xD3; // Delete
  case 113:
    return 0xA0; // Mute
  case 114:
    return 0xAE; // Volume down
  case 115:
    return 0xB0; // Volume up
  case 117:
    return 0x8D; // keypad =
  case 119:
    return 0xC5; // Pause
  case 121:
    return 0xB3; // keypad ,
  case 123:
    return 0x94; // Hanja
  case 124:
    return 0x7D; // Yen
  case 125:
    return 0xDB; // left Windows
  case 126:
    return 0xDC; // right Windows
  case 127:
    return 0xDD; // Menu
  case 183:
    return 0x64; // F13
  case 184:
    return 0x65; // F14
  case 185:
    return 0x66; // F15
  default:
    return 0;
  }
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
