// input.cpp: the key-state table, joypads, and the wait for a key.
//
// Keys are named by PC scan code set 1 (keys with the 0xE0 prefix at +0x80),
// mapped from SDL's USB-based scancodes by the table below. The table given
// to programs is rebuilt only after the keyboard has changed, so reading it
// on every pass of a fast loop is a copy of 256 bytes.
#include "gamelib.h"
#include "state.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace gamelib {

namespace {

struct KeyCode {
  SDL_Scancode scancode;
  int dik;
};

// Searched from the top, so order decides which of several held keys input_held reports. Scancodes
// may share a code, as four do for DIK_KANA, but each scancode appears once. Codes must be 1 to
// 255: they index the 256-byte table, and 0 means no key.
constexpr KeyCode kKeyCodes[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_INTERNATIONAL2, DIK_KANA},
    {SDL_SCANCODE_LANG3, DIK_KANA},
    {SDL_SCANCODE_LANG4, DIK_KANA},
    {SDL_SCANCODE_LANG1, DIK_KANA},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},
    {SDL_SCANCODE_INTERNATIONAL4, DIK_CONVERT},
    {SDL_SCANCODE_INTERNATIONAL5, DIK_NOCONVERT},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},
    {SDL_SCANCODE_KP_EQUALS, 0x8D},
    {SDL_SCANCODE_LANG5, DIK_KANJI},
    {SDL_SCANCODE_LANG2, DIK_KANJI},
    // Keys sent with the 0xE0 prefix.
    {SDL_SCANCODE_AUDIONEXT, 0x99},
    {SDL_SCANCODE_KP_ENTER, 0x9C},
    {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_MUTE, 0xA0},
    {SDL_SCANCODE_AUDIOPLAY, 0xA2},
    {SDL_SCANCODE_AUDIOSTOP, 0xA4},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
    {SDL_SCANCODE_VOLUMEUP, 0xB0},
    {SDL_SCANCODE_KP_COMMA, 0xB3},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {SDL_SCANCODE_RALT, 0xB8},
    {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_RIGHT, 0xCD},
    {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_DOWN, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2},
    {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, 0xDB},
    {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_POWER, 0xDE},
    {SDL_SCANCODE_SLEEP, 0xDF},
};

// How far a joypad axis must leave its resting value to count as pressed.
constexpr int kAxisDeadZone = 12000;

// Compares with the value recorded at opening because some axes do not rest at 0: a trigger
// resting at -32768 would otherwise always seem pressed. From there, -20000 is 12768 away and
// counts. An axis with no recorded value is taken to rest at 0.
bool axis_moved(const Joypad &pad, int axis, int value) {
  const int rest = axis < static_cast<int>(pad.rest.size()) ? pad.rest[axis] : 0;
  return std::abs(value - rest) > kAxisDeadZone;
}

// Takes a device index, which can shift as devices come and go, and turns it into the instance id
// that later events carry.
void open_joypad(int device_index) {
  InputState &in = lib().input;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  // A joypad already in the list is not opened or stored a second time.
  for (const Joypad &pad : in.joypads)
    if (SDL_JoystickInstanceID(pad.joystick) == id) return;
  SDL_Joystick *joystick = SDL_JoystickOpen(device_index);
  if (!joystick) return;
  Joypad pad{joystick, {}};
  // The present position is recorded as rest, so an axis held over at this moment counts as moved
  // once it returns.
  for (int axis = 0; axis < SDL_JoystickNumAxes(joystick); ++axis)
    pad.rest.push_back(SDL_JoystickGetAxis(joystick, axis));
  in.joypads.push_back(std::move(pad));
}

// Looks the pad up by instance id and ignores an unknown one. The erase invalidates the iterator,
// so the function returns at once.
void close_joypad(SDL_JoystickID id) {
  InputState &in = lib().input;
  for (auto it = in.joypads.begin(); it != in.joypads.end(); ++it) {
    if (SDL_JoystickInstanceID(it->joystick) == id) {
      SDL_JoystickClose(it->joystick);
      in.joypads.erase(it);
      return;
    }
  }
}

// The pointer leads into the vector and holds only until a joypad is added or removed.
Joypad *joypad_for(SDL_JoystickID id) {
  for (Joypad &pad : lib().input.joypads)
    if (SDL_JoystickInstanceID(pad.joystick) == id) return &pad;
  return nullptr;
}

// Rebuilds the table only when an event has marked it stale. While the window is inactive it stays
// all zero, so no key seems held.
void refresh_keys() {
  InputState &in = lib().input;
  if (!in.keys_stale) return;
  std::memset(in.keys, 0, sizeof in.keys);
  if (lib().window.active) {
    const Uint8 *state = SDL_GetKeyboardState(nullptr);
    // Entries are only ever set here, never cleared: with two scancodes on one code, a released
    // one must not undo a held one.
    for (const KeyCode &k : kKeyCodes)
      if (state[k.scancode]) in.keys[k.dik] = 1;
    for (int dik = 0; dik < 256; ++dik)
      if (in.held_outside[dik]) in.keys[dik] = 1;
  }
  // Later reads reuse the table until on_input_event sets the flag again.
  in.keys_stale = false;
}

// What is held now that counts for the wait: a key code, -1 for a joypad or
// mouse button, 0 for nothing.
int input_held() {
  const Uint8 *state = SDL_GetKeyboardState(nullptr);
  // Keys come before mouse and joypads, and the first match in the table wins: with Escape and A
  // both held, the result is 0x01.
  for (const KeyCode &k : kKeyCodes)
    if ((state[k.scancode] || lib().input.held_outside[k.dik]) && counts_for_wait(k.scancode)) return k.dik;
  if (SDL_GetMouseState(nullptr, nullptr) != 0) return -1;
  // Buttons, an off-centre hat and a displaced axis all count, so WaitForKey's first loop also
  // waits for sticks to return to rest.
  for (const Joypad &pad : lib().input.joypads) {
    for (int b = 0; b < SDL_JoystickNumButtons(pad.joystick); ++b)
      if (SDL_JoystickGetButton(pad.joystick, b)) return -1;
    for (int h = 0; h < SDL_JoystickNumHats(pad.joystick); ++h)
      if (SDL_JoystickGetHat(pad.joystick, h) != SDL_HAT_CENTERED) return -1;
    for (int a = 0; a < SDL_JoystickNumAxes(pad.joystick); ++a)
      if (axis_moved(pad, a, SDL_JoystickGetAxis(pad.joystick, a))) return -1;
  }
  return 0;
}

} // namespace

// Returns 0 for a scancode without an entry, which no entry uses as its code.
int dik_for_scancode(SDL_Scancode scancode) {
  for (const KeyCode &k : kKeyCodes)
    if (k.scancode == scancode) return k.dik;
  return 0;
}

// Checks every entry instead of stopping at the first with this code, as either LANG5 or LANG2 can
// hold DIK_KANJI.
bool sdl_holds_key(int dik) {
  const Uint8 *state = SDL_GetKeyboardState(nullptr);
  for (const KeyCode &k : kKeyCodes)
    if (k.dik == dik && state[k.scancode]) return true;
  return false;
}

// Leaves out the Caps Lock, kana and kanji keys, and unmapped keys too, since their code 0 would
// read as nothing pressed.
bool counts_for_wait(SDL_Scancode scancode) {
  const int dik = dik_for_scancode(scancode);
  return dik != 0 && dik != DIK_CAPITAL && dik != DIK_KANA && dik != DIK_KANJI;
}

bool open_input() {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
  InputState &in = lib().input;
  std::memset(in.keys, 0, sizeof in.keys);
  // Marked stale so that the first read builds the table instead of returning the zeros set above.
  in.keys_stale = true;
  in.press_seen = 0;
  sync_keys_held_outside();
  return true;
}

void close_input() {
  InputState &in = lib().input;
  // The handles are closed while the joystick subsystem still runs, and the list is emptied so
  // none is used afterwards.
  for (Joypad &pad : in.joypads) SDL_JoystickClose(pad.joystick);
  in.joypads.clear();
  // The check lets this run when open_input failed or was never called.
  if (SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void on_input_event(const SDL_Event &event) {
  InputState &in = lib().input;
  switch (event.type) {
  case SDL_KEYDOWN:
    in.keys_stale = true;
    // Auto-repeat is skipped, so a key held since before the wait does not pass for a new press.
    if (!event.key.repeat && counts_for_wait(event.key.keysym.scancode))
      in.press_seen = dik_for_scancode(event.key.keysym.scancode);
    break;
  case SDL_KEYUP:
    in.keys_stale = true;
    break;
  case SDL_WINDOWEVENT:
    // A window event may change whether the window is active, on which the table's contents
    // depend.
    in.keys_stale = true;
    // Keys can go up or down while another window has the focus and SDL gets no key events, so
    // they are taken afresh.
    if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) sync_keys_held_outside();
    break;
  case SDL_MOUSEBUTTONDOWN:
    in.press_seen = -1;
    break;
  case SDL_JOYDEVICEADDED:
    // Here "which" is a device index; in the removal event below it is an instance id.
    open_joypad(event.jdevice.which);
    break;
  case SDL_JOYDEVICEREMOVED:
    close_joypad(event.jdevice.which);
    break;
  case SDL_JOYBUTTONDOWN:
    in.press_seen = -1;
    break;
  case SDL_JOYHATMOTION:
    // A hat returning to the centre also sends this event, but that is a release.
    if (event.jhat.value != SDL_HAT_CENTERED) in.press_seen = -1;
    break;
  case SDL_JOYAXISMOTION:
    // Motion from a joypad that is not in the list is ignored.
    if (const Joypad *pad = joypad_for(event.jaxis.which); pad && axis_moved(*pad, event.jaxis.axis, event.jaxis.value))
      in.press_seen = -1;
    break;
  default:
    break;
  }
}

} // namespace gamelib

using namespace gamelib;

// Fills a table that must have room for 256 bytes, 1 for held and 0 for not; on -1 it is left
// untouched.
int ReadAllKeyStates(char *table) {
  Guard guard;
  Library &l = lib();
  if (!l.running || !table) return -1;
  wait_while_inactive();
  // Must come before refresh_keys, as handling the messages is what marks the table stale.
  pump_messages(false);
  refresh_keys();
  std::memcpy(table, l.input.keys, sizeof l.input.keys);
  return 0;
}

// Returns a key code, -1 for a mouse or joypad press, or 0 when the library is not running or
// process_message reports a nonzero result.
int WaitForKey(void) {
  Guard guard;
  Library &l = lib();
  if (!l.running) return 0;
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // First everything held is let go, then something is pressed.
  for (;;) {
    if (process_message() != 0) return 0;
    if (input_held() == 0) break;
    pause();
  }
  // Forgets presses noted while waiting for release, which would otherwise end the second loop at
  // once.
  l.input.press_seen = 0;
  for (;;) {
    if (process_message() != 0) return 0;
    if (const int held = input_held(); held != 0) return held;
    // Catches a press too short for the poll: if A goes down and up within one process_message,
    // input_held gives 0 but press_seen is 0x1E.
    if (l.input.press_seen != 0) return l.input.press_seen;
    pause();
  }
}
