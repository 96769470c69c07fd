// The program's thread and the mixing thread at once. Built with
// ThreadSanitizer (GAMELIB_TSAN) these show any unsynchronised access; in
// every build they check that what one thread did is seen by the other.
#include "gamelib.h"
#include "mixer.h"
#include "wave.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using gamelib::Mixer;
using Start = gamelib::Mixer::Start;
using namespace std::chrono_literals;

constexpr int kSlots = 8;
constexpr int16_t kLevel = 100;
// Far beyond any wait here, so only a mixing thread that never sees a start fails.
constexpr auto kPatience = 30s;

std::shared_ptr<const gamelib::Pcm> constant(int frames) {
  auto pcm = std::make_shared<gamelib::Pcm>();
  pcm->samples.assign(static_cast<std::size_t>(frames) * gamelib::kOutputChannels, kLevel);
  return pcm;
}

template <typename Condition> bool wait_until(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Mixes block after block on its own thread, as the sound device does, and
// checks each against what the sounds could add up to: every sample is
// kLevel times a gain of at most 1, so a block outside [0, limit] mixed
// something that was not a live sound.
class MixingThread {
public:
  static constexpr int kFrames = 256;

  MixingThread(Mixer &mixer, int limit) : mixer_(mixer), limit_(limit), thread_([this] { run(); }) {}
  ~MixingThread() { stop(); }

  void stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  long blocks() const { return blocks_.load(); }
  long last_sounding_block() const { return last_sounding_.load(); }
  long blocks_out_of_range() const { return out_of_range_.load(); }

private:
  void run() {
    std::vector<int16_t> out(kFrames * gamelib::kOutputChannels);
    while (!stopping_.load()) {
      mixer_.mix(out.data(), kFrames);
      bool sounding = false, in_range = true;
      for (int16_t sample : out) {
        sounding = sounding || sample != 0;
        in_range = in_range && sample >= 0 && sample <= limit_;
      }
      const long block = blocks_.load();
      if (sounding) last_sounding_.store(block);
      if (!in_range) out_of_range_.fetch_add(1);
      blocks_.store(block + 1);
    }
  }

  Mixer &mixer_;
  const int limit_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> blocks_{0};
  std::atomic<long> last_sounding_{-1};
  std::atomic<long> out_of_range_{0};
  std::thread thread_; // last: starts once the rest is set up
};

TEST(MixerThreads, StartsVolumesAndRemovalsRaceTheMixingThread) {
  Mixer mixer(64);
  MixingThread mixing(mixer, kSlots * gamelib::kMaxVoicesPerSound * kLevel);
  constexpr int kRounds = 150, kStartsPerSound = 40;
  int starts = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int slot = 0; slot < kSlots; ++slot) {
      // Sounds are removed and added again while the other thread mixes them.
      if (round > 0) mixer.remove(slot);
      const int voices = 1 + (round + slot) % gamelib::kMaxVoicesPerSound;
      mixer.add(slot, constant(37 * (slot + 1)), voices);
      for (int i = 0; i < kStartsPerSound; ++i, ++starts) {
        const int voice = i % voices;
        const uint64_t sequence = mixer.start(slot, voice, i % 7 == 0, i % 2 ? Start::FromBeginning : Start::Resume);
        mixer.set_attenuation(slot, -((i * 250) % 10001));
        static_cast<void>(mixer.finished(slot, voice, sequence));
        static_cast<void>(mixer.playing(slot, voice));
        EXPECT_LE(mixer.voices_playing(slot), voices);
      }
    }
  }
  EXPECT_EQ(starts, kRounds * kSlots * kStartsPerSound);

  // A one-shot start is taken, sounds, and is seen to finish.
  mixer.remove_all();
  mixer.add(0, constant(1000), 2);
  mixer.set_attenuation(0, 0);
  const uint64_t once = mixer.start(0, 0, false, Start::FromBeginning);
  EXPECT_TRUE(wait_until([&] { return mixer.finished(0, 0, once); }));
  // A looping start keeps sounding until its sound is removed...
  mixer.start(0, 1, true, Start::FromBeginning);
  EXPECT_TRUE(wait_until([&] { return mixer.playing(0, 1); }));
  const long before = mixing.blocks();
  EXPECT_TRUE(wait_until([&] { return mixing.last_sounding_block() > before; }));
  mixer.remove_all();
  // ...and not a sample of it after: removal waits for a block in progress,
  // so every block begun after it returned is silent.
  const long removed = mixing.blocks();
  EXPECT_TRUE(wait_until([&] { return mixing.blocks() > removed + 3; }));
  EXPECT_LE(mixing.last_sounding_block(), removed);
  mixing.stop();
  EXPECT_EQ(mixing.blocks_out_of_range(), 0);
}

// The public calls from the program's thread while the sound device's own
// thread mixes, with the library started on dummy drivers in a directory of
// its own (its log and its instance lock go there).
class PublicCallsWhileTheDeviceMixes : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = runtime;
    char dir[] = "/tmp/mixer-threads-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    cwd_ = cwd;
    std::free(cwd);
    ASSERT_EQ(chdir(dir), 0);
    setenv("XDG_RUNTIME_DIR", dir, 1);
    // 5 ms and 100 ms of sound at the device's rate and at another.
    write("short.wav", wave::pcm16(std::vector<int16_t>(220, 3000), 1, 44100));
    std::vector<int16_t> tone(2 * 2205);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 64) * 200 - 6400);
    write("tone.wav", wave::pcm16(tone, 2, 22050));
  }

  void TearDown() override {
    EndLibrary();
    if (!cwd_.empty()) {
      EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }
    // The log and the instance lock are in there too.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    if (saved_runtime_) {
      setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

  static void write(const char *name, const std::vector<uint8_t> &bytes) {
    FILE *file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
  }

  std::string dir_, cwd_;
  std::optional<std::string> saved_runtime_;
};

TEST_F(PublicCallsWhileTheDeviceMixes, ABurstOfLoadsStartsVolumesAndMusic) {
  ASSERT_EQ(StartLibrary(), 0);
  std::set<int> handles;
  int short_sound = -1;
  for (int i = 0; i < 200; ++i) {
    const int handle = LoadSoundFile(i % 2 ? "short.wav" : "tone.wav", 1 + i % 12, -1);
    ASSERT_GT(handle, 0) << "load " << i;
    EXPECT_TRUE(handles.insert(handle).second) << "handle " << handle << " given twice";
    if (i % 2) short_sound = handle;
    for (int k = 0; k < 12; ++k)
      EXPECT_EQ(PlaySoundHandle(handle, k % 4 == 0 ? PLAYTYPE_LOOP : PLAYTYPE_BACK, k % 2), 0);
    for (int volume : {-5, 0, 100, 255, 300, (i * 37) % 256}) EXPECT_EQ(SetSoundVolume(volume, handle), 0);
    if (i % 10 == 0) {
      EXPECT_EQ(PlayMusicFile("tone.wav", i % 20 ? PLAYTYPE_BACK : PLAYTYPE_LOOP), 0);
    }
    if (i % 50 == 1) {
      // Returns only once the device's thread has mixed the sound to its end.
      EXPECT_EQ(PlaySoundHandle(short_sound, PLAYTYPE_NORMAL, 1), 0);
    }
  }
  EXPECT_EQ(PlayMusicFile("tone.wav", PLAYTYPE_NORMAL), 0);
  EXPECT_EQ(EndLibrary(), 0);
}

} // namespace
