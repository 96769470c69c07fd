// bench-loop: passes per second of the sound-keys frame loop, with no key
// held and with A held, against the same loop written the obvious way on
// SDL directly; and resident memory with the four sounds at 3 buffers
// against 1 buffer (`bench-loop --rss N`).
#include "gamelib.h"
#include "texts.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 3.0;

// Links the sounds into a new directory and stays there, so both loops can open them by bare name.
void enter_assets_copy() {
  char work[] = "/tmp/bench-loop-XXXXXX";
  if (!mkdtemp(work) || chdir(work) != 0) std::exit(1);
  for (const char *name : {"loop3.mp3", "hapyou1.wav", "hapyou2.wav", "toujyo.wav"})
    if (symlink((std::string(ASSETS "/") + name).c_str(), name) != 0) std::exit(1);
}

// Finds the VmRSS line and parses after its six-character prefix: "VmRSS:   5120 kB" gives 5120.
// Returns -1 when there is no such line.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The sound-keys loop; `hold_a` makes the table read say A is held.
double layer_passes_per_second(bool hold_a, int effect_a, unsigned white) {
  char keys[256];
  long passes = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(kSeconds);
  const auto start = Clock::now();
  while (ProcessMessage() != -1) {
    ReadAllKeyStates(keys);
    // Must follow ReadAllKeyStates, which overwrites the whole table on each pass.
    if (hold_a) keys[DIK_A] = 1;
    if (keys[DIK_A] != 0) PlaySoundHandle(effect_a, PLAYTYPE_BACK, 1);
    DrawStringAt(20, 20, kSoundKeysPrompt, white, 0);
    // The clock is read once every 1024 passes, so its cost hardly weighs on a pass. The loop may
    // overrun the deadline by up to 1023 passes, which is why the rate divides by the time really
    // elapsed.
    if ((++passes & 1023) == 0 && Clock::now() >= end) break;
  }
  return passes / std::chrono::duration<double>(Clock::now() - start).count();
}

// The same loop on SDL, SDL_mixer and SDL_ttf as one would first write it.
double sdl_passes_per_second(bool hold_a) {
  // Starts SDL from nothing and shuts it down again at the end, so the library must already be
  // closed and each call stands alone.
  SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
  Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 512);
  TTF_Init();
  SDL_Window *window = SDL_CreateWindow("GameLib", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
  SDL_Surface *screen = SDL_GetWindowSurface(window);
  TTF_Font *font = TTF_OpenFont("/usr/share/fonts/truetype/fonts-japanese-gothic.ttf", 16);
  Mix_Music *music = Mix_LoadMUS("loop3.mp3");
  Mix_Chunk *effect = Mix_LoadWAV("hapyou1.wav");
  Mix_PlayMusic(music, -1);
  // TTF_RenderUTF8_Solid wants UTF-8, unlike the Shift-JIS prompt given to DrawStringAt; the cast
  // covers compilers where u8 literals are not plain char.
  const char *prompt = reinterpret_cast<const char *>(u8"A, B, Cキーでサウンド再生");
  long passes = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(kSeconds);
  auto next_present = start;
  for (bool quit = false; !quit;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) quit = quit || event.type == SDL_QUIT;
    // Points into SDL's own array, which the event polling above brings up to date.
    const Uint8 *keys = SDL_GetKeyboardState(nullptr);
    // Channel -1 means the first free one; when all are busy, nothing new is played.
    if (hold_a || keys[SDL_SCANCODE_A]) Mix_PlayChannel(-1, effect, 0);
    SDL_Surface *text = TTF_RenderUTF8_Solid(font, prompt, SDL_Color{255, 255, 255, 255});
    // The blit reads only x and y and writes the clipped size back, so the rectangle is made anew
    // on each pass.
    SDL_Rect where{20, 20, 0, 0};
    SDL_BlitSurface(text, nullptr, screen, &where);
    // Each pass renders a new surface, so without this the loop would leak one per pass.
    SDL_FreeSurface(text);
    const auto now = Clock::now();
    // Shows the window at most once in 17 ms, about 59 times a second; the other passes only draw
    // to the surface.
    if (now >= next_present) {
      SDL_UpdateWindowSurface(window);
      next_present = now + std::chrono::milliseconds(17);
    }
    ++passes;
    if (now >= end) break;
  }
  const double rate = passes / std::chrono::duration<double>(Clock::now() - start).count();
  // Playback stops and the sounds are freed before the mixer closes, and the font goes before
  // TTF_Quit.
  Mix_HaltChannel(-1);
  Mix_FreeChunk(effect);
  Mix_FreeMusic(music);
  TTF_CloseFont(font);
  SDL_DestroyWindow(window);
  TTF_Quit();
  Mix_CloseAudio();
  SDL_Quit();
  return rate;
}

// Measures one buffer count per process, since memory freed after an earlier count might stay
// resident and blur the next figure.
int resident_memory(int buffers) {
  ChangeWindowMode(1);
  if (StartLibrary() != 0) return 1;
  const unsigned white = MakeColor(255, 255, 255);
  // Taken after StartLibrary, so the difference printed leaves out the library's own startup.
  const long before = resident_kib();
  const int music = LoadSoundFile("loop3.mp3", buffers, -1);
  const int a = LoadSoundFile("hapyou1.wav", buffers, -1);
  LoadSoundFile("hapyou2.wav", buffers, -1);
  LoadSoundFile("toujyo.wav", buffers, -1);
  PlaySoundHandle(music, PLAYTYPE_LOOP, 1);
  // The rate is dropped; the run is there so that memory touched while playing is resident when it
  // is read, before EndLibrary.
  layer_passes_per_second(true, a, white);
  std::printf("  %d buffer(s) per sound: resident %ld KiB (%ld KiB before the loads)\n", buffers, resident_kib(),
              before);
  EndLibrary();
  return 0;
}

} // namespace

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  enter_assets_copy();
  // Setting this variable, for example to 1 or 3, selects the memory run and skips the speed
  // comparison.
  const char *rss = std::getenv("BENCH_RSS_BUFFERS");
  if (rss) return resident_memory(std::atoi(rss));

  ChangeWindowMode(1);
  if (StartLibrary() != 0) return 1;
  const unsigned white = MakeColor(255, 255, 255);
  const int music = LoadSoundFile("loop3.mp3", 3, -1);
  const int a = LoadSoundFile("hapyou1.wav", 3, -1);
  LoadSoundFile("hapyou2.wav", 3, -1);
  LoadSoundFile("toujyo.wav", 3, -1);
  PlaySoundHandle(music, PLAYTYPE_LOOP, 1);
  const double layer_idle = layer_passes_per_second(false, a, white);
  const double layer_a = layer_passes_per_second(true, a, white);
  // The library closes before the direct loops open SDL's audio and video for themselves.
  EndLibrary();
  const double sdl_idle = sdl_passes_per_second(false);
  const double sdl_a = sdl_passes_per_second(true);

  std::printf("sound-keys frame loop, passes per second over %.0f s each\n", kSeconds);
  std::printf("  %-12s %14s %14s %8s\n", "", "this layer", "SDL directly", "ratio");
  // A ratio above 1 means this layer makes more passes: 200000 against 4000 prints 50.0.
  std::printf("  %-12s %14.0f %14.0f %8.1f\n", "no key held", layer_idle, sdl_idle, layer_idle / sdl_idle);
  std::printf("  %-12s %14.0f %14.0f %8.1f\n", "A held", layer_a, sdl_a, layer_a / sdl_a);
  return 0;
}
