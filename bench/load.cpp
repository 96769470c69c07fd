// bench-load: LoadSoundFile on a minute of stereo MP3 against libmpg123
// decoding the same file alone, alternating runs, medians of each.
#include "gamelib.h"

#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// An odd count gives the median a true middle: element 4 of 9 sorted times.
constexpr int kRuns = 9;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The decoder alone: open the file, read every sample into one buffer.
double decode_alone(const char *path, std::size_t &samples_out) {
  // The clock starts before the handle exists, so creating it, opening the file and allocating the
  // buffer are all timed.
  const auto start = Clock::now();
  mpg123_handle *mh = mpg123_new(nullptr, nullptr);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  mpg123_open(mh, path);
  long rate = 0;
  int channels = 0, encoding = 0;
  mpg123_getformat(mh, &rate, &channels, &encoding);
  // Clearing the accepted formats and then allowing just the file's own rate and channels in 16
  // bits keeps resampling out of the baseline.
  mpg123_format_none(mh);
  mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);
  // mpg123_length counts samples per channel, hence the product; the extra 8192 leaves space for
  // the read that meets the end.
  std::vector<short> pcm(static_cast<std::size_t>(mpg123_length(mh)) * channels + 8192);
  std::size_t used = 0, done = 0;
  while (mpg123_read(mh, reinterpret_cast<unsigned char *>(pcm.data() + used), (pcm.size() - used) * sizeof(short),
                     &done) == MPG123_OK) {
    used += done / sizeof(short);
    // A full buffer would leave the next read no room to make progress, so it grows first.
    if (used == pcm.size()) pcm.resize(pcm.size() * 2);
  }
  // The call that ends the loop can still have delivered bytes, which the loop body did not count.
  used += done / sizeof(short);
  mpg123_delete(mh);
  samples_out = used;
  return seconds_since(start);
}

// Sorts its own copy, so the caller's times keep their run order.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The final 0 keeps an audio driver already set in the environment.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  char work[] = "/tmp/bench-load-XXXXXX";
  if (!mkdtemp(work) || chdir(work) != 0) return 1;
  const char *path = BENCH_DATA "/music-60s.mp3";
  if (symlink(path, "music.mp3") != 0) return 1;
  ChangeWindowMode(1);
  if (StartLibrary() != 0) return 1;
  mpg123_init();

  std::vector<double> layer, alone;
  std::size_t samples = 0;
  for (int run = 0; run < kRuns; ++run) {
    alone.push_back(decode_alone(path, samples));
    const auto start = Clock::now();
    if (LoadSoundFile("music.mp3", 1, -1) <= 0) return 1;
    layer.push_back(seconds_since(start));
  }
  EndLibrary();
  unlink("music.mp3");
  unlink("Log.txt");
  rmdir(work);

  std::printf("Whole-file load of a 60-second stereo MP3 (%zu samples), median of %d runs\n", samples, kRuns);
  std::printf("  libmpg123 alone      %8.2f ms\n", median(alone) * 1e3);
  std::printf("  LoadSoundFile        %8.2f ms\n", median(layer) * 1e3);
  // Above 1 means LoadSoundFile is slower: 60 ms against 50 ms prints 1.200.
  std::printf("  ratio                %8.3f\n", median(layer) / median(alone));
  return 0;
}
