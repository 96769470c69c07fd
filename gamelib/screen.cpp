// screen.cpp: the front and back screens, colours, clearing and the flip.
//
// Both screens are 640 x 480 images in the layer's own memory. The window
// shows the front screen; FlipScreen copies the back screen onto it and
// shows it at the display's pace: on the vertical blank where a GPU renderer
// gives one, by the clock elsewhere. A software rasteriser is not worth its
// cost here (a third of a core at 60 frames, and 180 ms to start), so the
// window's framebuffer is used instead.
#include "gamelib.h"
#include "state.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace gamelib {

namespace {

constexpr Uint32 kPixelFormat = SDL_PIXELFORMAT_RGB888; // 32 bits, top 8 unused
constexpr Uint32 kUnusedBits = 0xFF000000u;

SDL_Surface *make_screen() {
  SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, kScreenWidth, kScreenHeight, 32, kPixelFormat);
  if (s) SDL_FillRect(s, nullptr, kUnusedBits);
  return s;
}

std::chrono::nanoseconds display_refresh_period(SDL_Window *window) {
  SDL_DisplayMode mode{};
  int hz = 0;
  if (window && SDL_GetWindowDisplayMode(window, &mode) == 0) hz = mode.refresh_rate;
  if (hz <= 0 && SDL_GetCurrentDisplayMode(0, &mode) == 0) hz = mode.refresh_rate;
  if (hz <= 0) hz = 60; // a display that does not say
  return std::chrono::nanoseconds(1'000'000'000LL / hz);
}

// Sleeps to the next refresh of the display. A virtual display gives no
// vertical blank to wait on, so the display's rate is kept by the clock;
// a deadline missed by more than a period starts the count afresh.
void wait_for_refresh() {
  ScreenState &s = lib().screens;
  const auto now = std::chrono::steady_clock::now();
  if (s.next_flip <= now) {
    if (now - s.next_flip > s.refresh_period) s.next_flip = now;
  } else {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(s.next_flip.time_since_epoch());
    timespec deadline{static_cast<time_t>(since_epoch.count() / 1'000'000'000),
                      static_cast<long>(since_epoch.count() % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }
  s.next_flip += s.refresh_period;
}

bool is_software_gl() {
  using GetString = const unsigned char *(*)(unsigned);
  constexpr unsigned kGlRenderer = 0x1F01;
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const char *name = get_string ? reinterpret_cast<const char *>(get_string(kGlRenderer)) : nullptr;
  if (!name) return true;
  for (const char *software : {"llvmpipe", "softpipe", "Software", "swrast"})
    if (std::strstr(name, software)) return true;
  return false;
}

// A renderer that waits for the vertical blank, or none.
void open_vsync_renderer(ScreenState &s, SDL_Window *window) {
  if (!display_may_have_gpu()) return;
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  s.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  SDL_RendererInfo info{};
  const bool usable = s.renderer && SDL_GetRendererInfo(s.renderer, &info) == 0 &&
                      (info.flags & SDL_RENDERER_PRESENTVSYNC) && !is_software_gl();
  if (usable)
    s.texture = SDL_CreateTexture(s.renderer, kPixelFormat, SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
  if (!s.texture) {
    if (s.renderer) SDL_DestroyRenderer(s.renderer);
    s.renderer = nullptr;
    return;
  }
  log_line("Frames are shown on the vertical blank");
}

} // namespace

bool display_may_have_gpu() {
  const char *driver = SDL_GetCurrentVideoDriver();
  const bool windowing = driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
  return windowing && access("/dev/dri", F_OK) == 0;
}

bool open_screens() {
  ScreenState &s = lib().screens;
  s.front.pixels = make_screen();
  s.back.pixels = make_screen();
  if (!s.front.pixels || !s.back.pixels) return false;
  s.target = &s.front;
  s.front_dirty = true;
  open_vsync_renderer(s, lib().window.window);
  s.refresh_period = display_refresh_period(lib().window.window);
  s.next_flip = std::chrono::steady_clock::now();
  if (TTF_Init() != 0) return false;
  s.font = open_default_font();
  return true;
}

void close_screens() {
  ScreenState &s = lib().screens;
  forget_glyph_runs();
  if (s.texture) SDL_DestroyTexture(s.texture);
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  s.texture = nullptr;
  s.renderer = nullptr;
  if (s.font) TTF_CloseFont(s.font);
  s.font = nullptr;
  if (TTF_WasInit()) TTF_Quit();
  SDL_FreeSurface(s.front.pixels);
  SDL_FreeSurface(s.back.pixels);
  s.front = Screen{};
  s.back = Screen{};
  s.target = nullptr;
}

void present_front() {
  Library &l = lib();
  ScreenState &s = l.screens;
  WindowState &w = l.window;
  if (!w.window || !s.front.pixels || !(s.front_dirty || w.expose_pending)) return;
  if (s.renderer) {
    SDL_UpdateTexture(s.texture, nullptr, s.front.pixels->pixels, s.front.pixels->pitch);
    SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
    SDL_RenderPresent(s.renderer);
  } else {
    SDL_Surface *surface = SDL_GetWindowSurface(w.window);
    if (!surface) return;
    SDL_BlitSurface(s.front.pixels, nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(w.window);
  }
  s.front_dirty = false;
  w.expose_pending = false;
}

void mark_changed(Screen &screen) {
  ++screen.changes;
  if (&screen == &lib().screens.front) lib().screens.front_dirty = true;
}

unsigned int pack_colour(int red, int green, int blue) {
  const auto channel = [](int v) { return static_cast<unsigned>(std::clamp(v, 0, 255)); };
  return kUnusedBits | channel(red) << 16 | channel(green) << 8 | channel(blue);
}

} // namespace gamelib

using namespace gamelib;

unsigned int MakeColor(int red, int green, int blue) {
  Guard guard;
  return pack_colour(red, green, blue);
}

int SetDrawTarget(int screen) {
  Guard guard;
  Library &l = lib();
  if (!l.running) return -1;
  wait_while_inactive();
  if (screen == SCREEN_BACK) {
    l.screens.target = &l.screens.back;
  } else if (screen == SCREEN_FRONT) {
    l.screens.target = &l.screens.front;
  } else {
    return -1;
  }
  return 0;
}

int ClearDrawTarget(void) {
  Guard guard;
  Library &l = lib();
  if (!l.running || !l.screens.target) return -1;
  wait_while_inactive();
  SDL_FillRect(l.screens.target->pixels, nullptr, kUnusedBits);
  mark_changed(*l.screens.target);
  return 0;
}

int FlipScreen(void) {
  Guard guard;
  Library &l = lib();
  if (!l.running) return -1;
  wait_while_inactive();
  ScreenState &s = l.screens;
  // A vsync renderer waits for the blank inside the present.
  if (!s.renderer || !l.window.window) wait_for_refresh();
  SDL_BlitSurface(s.back.pixels, nullptr, s.front.pixels, nullptr);
  mark_changed(s.front);
  present_front();
  l.window.last_present_ms = now_ms();
  return 0;
}
