// state.h: the layer's state, in one place, and the few calls that let one
// concern reach another. Every public operation takes `Library::lock` for its
// whole call (see `Guard`); the functions declared here expect it held.
#pragma once

#include "handles.h"
#include "mixer.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gamelib {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kPresentIntervalMs = 17;
constexpr int kPlaybackBuffersMax = 10;

struct LogState {
  int fd = -1;
  std::chrono::steady_clock::time_point begun;
};

struct WindowState {
  bool window_mode = true; // as chosen before start-up
  SDL_Window *window = nullptr;
  bool closed = false;
  bool active = true;
  uint64_t last_pump_ms = UINT64_MAX;
  uint64_t last_present_ms = 0;
  bool expose_pending = false;
};

// What the last text draw put on a screen, so that drawing the same text at
// the same place on an unchanged screen can be skipped: the font is not
// anti-aliased, so it would write the very same pixels.
struct TextMemo {
  std::string text;
  int x = 0, y = 0;
  unsigned colour = 0;
  uint64_t changes = UINT64_MAX;
};

struct Screen {
  SDL_Surface *pixels = nullptr;
  uint64_t changes = 0; // counts every change to the pixels
  TextMemo last_text;
};

struct GlyphRun {
  std::string key; // text bytes + colour
  SDL_Surface *surface = nullptr;
};

struct ScreenState {
  Screen front, back;
  // Where a GPU gives a vertical blank, frames go through a vsync renderer;
  // elsewhere through the window's own framebuffer.
  SDL_Renderer *renderer = nullptr;
  SDL_Texture *texture = nullptr;
  Screen *target = nullptr;
  bool front_dirty = false;
  TTF_Font *font = nullptr;
  // Rendered lines by text and colour, most recent first.
  std::list<GlyphRun> glyph_runs;
  std::unordered_map<std::string, std::list<GlyphRun>::iterator> glyph_index;
  std::chrono::steady_clock::time_point next_flip;
  std::chrono::nanoseconds refresh_period{16'666'667};
};

struct Joypad {
  SDL_Joystick *joystick = nullptr;
  std::vector<int16_t> rest; // each axis's value when it was opened
};

struct InputState {
  uint8_t keys[256] = {};
  bool keys_stale = true;
  // The code of a press seen since the last `take_press`, -1 for joypads and
  // mice, 0 for none. Quick taps can begin and end within one pump.
  int press_seen = 0;
  // Keys held since before the window had the focus, which SDL has not seen.
  uint8_t held_outside[256] = {};
  bool any_held_outside = false;
  std::vector<Joypad> joypads;
};

struct SoundSlot {
  int voices = 0;
  int next_voice = 0;
};

struct SoundState {
  bool running = false;
  int rate = 44100;
  std::unique_ptr<Mixer> mixer;
  HandleTable<kMaxSounds> handles;
  std::array<SoundSlot, kMaxSounds> slots{};
  int music_handle = -1;
};

struct Library {
  std::mutex lock;
  bool running = false;
  int instance_lock_fd = -1;
  LogState log;
  WindowState window;
  ScreenState screens;
  InputState input;
  SoundState sound;
};

Library &lib();

class Guard {
public:
  Guard() : hold_(lib().lock) {}

private:
  std::lock_guard<std::mutex> hold_;
};

uint64_t now_ms();

// Lifecycle and log.
void log_begin();
void log_line(std::string_view utf8_text);
void log_end();
std::string log_format_line(uint64_t ms, std::string_view text);
[[noreturn]] void fatal_exit(std::string_view utf8_text);

// Window and messages.
bool open_window();
void close_window();
// Dispatches waiting window messages; at most once a millisecond unless forced.
void pump_messages(bool force);
// Returns once the window is active or closed, dispatching meanwhile.
void wait_while_inactive();
int process_message();

// Screens and text.
bool display_may_have_gpu();
bool open_screens();
void close_screens();
void present_front();
void mark_changed(Screen &screen);
unsigned int pack_colour(int red, int green, int blue);
TTF_Font *open_default_font();
void forget_glyph_runs();
int draw_text(int x, int y, const char *sjis_text, unsigned int colour);

// Input.
bool open_input();
void close_input();
void on_input_event(const SDL_Event &event);
int dik_for_scancode(SDL_Scancode scancode);
bool sdl_holds_key(int dik);
// Asks the display which keys are down; a no-op where it cannot tell.
void sync_keys_held_outside();
bool counts_for_wait(SDL_Scancode scancode);

// Sound.
void open_sound();
void close_sound();
// Stops and frees a loaded sound; any other integer is ignored.
void delete_sound_handle(int handle);

} // namespace gamelib
