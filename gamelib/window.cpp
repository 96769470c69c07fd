// window.cpp: the window and its message pump.
//
// Messages are dispatched only from the program's thread, inside
// ProcessMessage and the waits built on it. A pump costs a system call, so a
// loop that calls ProcessMessage millions of times a second pumps at most
// once a millisecond; the front screen is copied to the window from here,
// every 17 ms when something new was drawn on it, and after an expose.
#include "gamelib.h"
#include "state.h"

#include <thread>

namespace gamelib {

namespace {

void request_close() {
  WindowState &w = lib().window;
  if (w.closed) return;
  // The window goes at once; everything drawn to it from now on is dropped.
  if (w.window) SDL_DestroyWindow(w.window);
  w.window = nullptr;
  w.closed = true;
  log_line("The window has been closed");
}

// The desktop changes under a window that cannot work on it any more.
void check_desktop() {
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return;
  const int bytes = SDL_BYTESPERPIXEL(mode.format);
  if (bytes == 3 || bytes == 1 || mode.w < kScreenWidth || mode.h < kScreenHeight) {
    log_line("The desktop changed to a mode the window cannot use: closing the window");
    request_close();
  }
}

void dispatch(const SDL_Event &event) {
  WindowState &w = lib().window;
  switch (event.type) {
  case SDL_QUIT:
    request_close();
    break;
  case SDL_WINDOWEVENT:
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      request_close();
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      w.active = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      w.active = false;
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
      w.expose_pending = true;
      break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      check_desktop();
      break;
    default:
      break;
    }
    break;
  case SDL_DISPLAYEVENT:
    check_desktop();
    break;
  case SDL_KEYDOWN:
    // Where no window manager takes Alt+F4, the window takes it itself.
    if (event.key.keysym.scancode == SDL_SCANCODE_F4 && (event.key.keysym.mod & KMOD_ALT)) request_close();
    break;
  default:
    break;
  }
  on_input_event(event);
}

} // namespace

bool open_window() {
  WindowState &w = lib().window;
  w.closed = false;
  w.active = true;
  w.last_pump_ms = UINT64_MAX;
  // Made for OpenGL from the start where a vsync renderer may be used, so
  // that SDL need not make the window again.
  const Uint32 flags = SDL_WINDOW_SHOWN | (display_may_have_gpu() ? SDL_WINDOW_OPENGL : 0);
  w.window =
      SDL_CreateWindow("GameLib", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth, kScreenHeight, flags);
  if (!w.window) return false;
  SDL_RaiseWindow(w.window);
  return true;
}

void close_window() {
  WindowState &w = lib().window;
  if (w.window) {
    SDL_DestroyWindow(w.window);
    w.window = nullptr;
    // Let the display see the window go before the connection closes.
    SDL_PumpEvents();
  }
}

void pump_messages(bool force) {
  WindowState &w = lib().window;
  const uint64_t now = now_ms();
  if (!force && now == w.last_pump_ms) return;
  w.last_pump_ms = now;
  SDL_Event event;
  while (SDL_PollEvent(&event)) dispatch(event);
  // Only while such keys are down, so a held key costs no round trips.
  if (lib().input.any_held_outside) sync_keys_held_outside();
  if (w.window && (w.expose_pending || now - w.last_present_ms >= kPresentIntervalMs)) {
    present_front();
    w.last_present_ms = now;
  }
}

void wait_while_inactive() {
  WindowState &w = lib().window;
  while (lib().running && !w.closed && !w.active) {
    pump_messages(true);
    if (w.closed || w.active) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int process_message() {
  Library &l = lib();
  if (!l.running || l.window.closed) return -1;
  pump_messages(false);
  wait_while_inactive();
  return l.window.closed ? -1 : 0;
}

} // namespace gamelib

using namespace gamelib;

int ProcessMessage(void) {
  Guard guard;
  return process_message();
}
