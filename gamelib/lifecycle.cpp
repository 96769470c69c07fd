// lifecycle.cpp: starting and ending the library, the single-instance lock,
// and the log ("Log.txt", one "milliseconds:text" line per event).
#include "gamelib.h"
#include "state.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gamelib {

Library &lib() {
  static Library library;
  return library;
}

uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string log_format_line(uint64_t ms, std::string_view text) {
  std::string line = std::to_string(ms);
  line += ':';
  line += text;
  line += '\n';
  return line;
}

void log_begin() {
  LogState &log = lib().log;
  log_end();
  log.begun = std::chrono::steady_clock::now();
  // Created anew: a link left in its place is removed, never followed.
  unlink("Log.txt");
  log.fd = open("Log.txt", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void log_line(std::string_view utf8_text) {
  LogState &log = lib().log;
  if (log.fd < 0) return;
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now() - log.begun).count();
  const std::string line = log_format_line(static_cast<uint64_t>(ms), utf8_text);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(log.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void log_end() {
  LogState &log = lib().log;
  if (log.fd >= 0) close(log.fd);
  log.fd = -1;
}

namespace {

// A private directory for the lock file where XDG_RUNTIME_DIR is unset.
std::string lock_directory() {
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  std::string dir = "/tmp/gamelib-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return {};
  return dir;
}

// The display the window would open on, made safe for a file name.
std::string display_key() {
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) display = std::getenv("WAYLAND_DISPLAY");
  std::string key = display && *display ? display : "none";
  for (char &c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
  return key;
}

// One window of the class per user and display. The kernel drops the lock
// when the process ends, however it ends, so nothing stale is left behind.
bool take_instance_lock() {
  const std::string dir = lock_directory();
  if (dir.empty()) return false;
  const std::string path = dir + "/GameLibWindow-" + display_key() + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  lib().instance_lock_fd = fd;
  return true;
}

void release_instance_lock() {
  Library &l = lib();
  if (l.instance_lock_fd >= 0) close(l.instance_lock_fd);
  l.instance_lock_fd = -1;
}

void shutdown() {
  Library &l = lib();
  close_sound();
  close_input();
  close_screens();
  close_window();
  SDL_Quit();
  release_instance_lock();
  l.running = false;
}

// A start that leaves no window open and nothing running.
int refuse_start(std::string_view why) {
  log_line(why);
  SDL_Quit();
  release_instance_lock();
  return -1;
}

bool desktop_is_24_bits() {
  SDL_DisplayMode mode{};
  return SDL_GetDesktopDisplayMode(0, &mode) == 0 && SDL_BYTESPERPIXEL(mode.format) == 3;
}

} // namespace

void fatal_exit(std::string_view utf8_text) {
  log_line(utf8_text);
  shutdown();
  log_end();
  std::_Exit(-1);
}

} // namespace gamelib

using namespace gamelib;

int ChangeWindowMode(int window_mode) {
  Guard guard;
  lib().window.window_mode = window_mode != 0;
  return 0;
}

int StartLibrary(void) {
  Guard guard;
  Library &l = lib();
  if (l.running) return 0;
  log_begin();
  log_line("Starting the library");
  if (!take_instance_lock()) return refuse_start("A window of class GameLibWindow is already open: not starting");
  // The X11 framebuffer is cheap everywhere; a GL texture path costs a
  // third of a core per 60 frames on a software rasteriser.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "software", SDL_HINT_DEFAULT);
  setenv("SDL_VIDEO_X11_WMCLASS", "GameLibWindow", 0);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    fatal_exit(std::string("Graphics cannot be set up: ") + SDL_GetError());
  // Without a display SDL falls back to drivers that show nothing, and a
  // window nobody can see would wait for a key forever. Only asked for by name.
  if (const char *driver = SDL_GetCurrentVideoDriver();
      !std::getenv("SDL_VIDEODRIVER") && driver &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
    fatal_exit(std::string("Graphics cannot be set up: no display to show the window on (") + driver + ")");
  if (l.window.window_mode && desktop_is_24_bits())
    return refuse_start("The desktop has 24 bits per pixel: a window cannot be used");
  if (!open_window()) return refuse_start(std::string("The window cannot be made: ") + SDL_GetError());
  l.running = true;
  if (!open_input()) fatal_exit(std::string("Input cannot be set up: ") + SDL_GetError());
  open_sound();
  if (!open_screens()) fatal_exit(std::string("Graphics cannot be set up: ") + SDL_GetError());
  log_line("The library has started");
  return 0;
}

int EndLibrary(void) {
  Guard guard;
  Library &l = lib();
  if (!l.running) return 0;
  log_line("Ending the library");
  shutdown();
  log_line("The library has ended");
  log_end();
  return 0;
}
