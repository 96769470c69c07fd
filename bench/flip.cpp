// bench-flip: the volume-control frame loop for 10 seconds: passes per
// second, the spread of the interval between flips, and the CPU time used
// per second of run.
#include "gamelib.h"
#include "texts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Adds user and system time for the whole process, so work done on other threads, such as audio
// mixing, counts as well.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char work[] = "/tmp/bench-flip-XXXXXX";
  // The relative names used from here on, including the Log.txt removed at the end, stay inside
  // this fresh directory; rmdir succeeds only once both are gone.
  if (!mkdtemp(work) || chdir(work) != 0) return 1;
  if (symlink(ASSETS "/loop3.mp3", "loop3.mp3") != 0) return 1;
  ChangeWindowMode(1);
  if (StartLibrary() != 0) return 1;
  SetDrawTarget(SCREEN_BACK);
  const unsigned white = MakeColor(255, 255, 255);
  const int music = LoadSoundFile("loop3.mp3", 3, -1);
  int volume = 100;
  SetSoundVolume(volume, music);
  PlaySoundHandle(music, PLAYTYPE_LOOP, 1);
  ClearDrawTarget();

  std::vector<double> intervals;
  char keys[256];
  // Both clocks start after the load and the first play, so setup is not measured.
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  auto last = start;
  while (ProcessMessage() != -1 && Clock::now() - start < std::chrono::seconds(10)) {
    ReadAllKeyStates(keys);
    // Up and Down in turn, a second each, so the volume path runs too.
    const bool up = (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() & 1) == 0;
    volume = std::clamp(volume + (up ? 1 : -1), 0, 255);
    SetSoundVolume(volume, music);
    DrawFormattedStringAt(20, 20, white, kVolumeFormat, volume);
    FlipScreen();
    ClearDrawTarget();
    // Read after the flip and the clear, so each interval spans one whole pass.
    const auto now = Clock::now();
    intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  // Wall and CPU time are both taken before EndLibrary, which keeps the shutdown out of the rates.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  EndLibrary();
  unlink("loop3.mp3");
  unlink("Log.txt");
  rmdir(work);

  intervals.erase(intervals.begin()); // the first pass has no predecessor
  std::sort(intervals.begin(), intervals.end());
  // Needs the sorted intervals and rounds the index down: with 599 of them, 0.99 * 598 = 592.02
  // picks element 592.
  const auto percentile = [&](double p) { return intervals[static_cast<std::size_t>(p * (intervals.size() - 1))]; };
  std::printf("volume-control frame loop, %.1f s\n", wall);
  // The added 1 counts the pass whose interval was erased.
  std::printf("  passes per second        %8.2f\n", (intervals.size() + 1) / wall);
  std::printf("  flip interval median     %8.3f ms\n", percentile(0.5));
  std::printf("  flip interval 99th pct   %8.3f ms\n", percentile(0.99));
  // Half a CPU second over a 10-second run prints 5.0; several busy threads can push it past 100.
  std::printf("  CPU time per second      %8.1f %% of a core\n", 100.0 * cpu / wall);
  return 0;
}
