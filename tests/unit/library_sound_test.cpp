// Sounds through the public calls, on a started library (dummy video and audio drivers).
// Where a test must see what is mixed, it takes the mixer off the device and mixes each
// block itself, so positions are read from the samples and no timing is involved.
#include "started_library.h"
#include "wave.h"

#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using gamelib::lib;

// Stereo frames whose left sample counts 1, 2, 3... and whose right sample is the negative.
std::vector<uint8_t> counting_wave(int frames) {
  // A sample's value is its frame number plus one, so a mixed value tells where the voice stands,
  // and the step between frames tells how many such voices sound. The values fit 16 bits up to
  // 32767 frames.
  std::vector<int16_t> samples;
  for (int i = 1; i <= frames; ++i) {
    samples.push_back(static_cast<int16_t>(i));
    samples.push_back(static_cast<int16_t>(-i));
  }
  return wave::pcm16(samples, 2, 44100);
}

// A flat level makes the output independent of the position, so the gain can be read from any
// frame.
std::vector<uint8_t> constant_wave(int frames, int16_t value) {
  return wave::pcm16(std::vector<int16_t>(static_cast<std::size_t>(frames) * 2, value), 2, 44100);
}

// Fixture for a running library whose files live in a directory of the test. Tests either leave
// the dummy device mixing and poll with eventually, or call mix_by_hand and then advance the sound
// themselves with mix_left.
class Library : public StartedLibrary {
protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    // A fatal failure here makes gtest skip the test body, which would otherwise use a mixer that
    // is not running.
    ASSERT_TRUE(lib().sound.running) << "the dummy sound device did not start";
  }

  void write(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }

  std::vector<std::string> log_lines() {
    std::ifstream in(dir / "Log.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Compares line ends because each log line begins with a time that differs from run to run.
  bool logged(const std::string &ending) {
    for (const std::string &line : log_lines())
      if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        return true;
    return false;
  }

  static int slot(int handle) { return lib().sound.handles.slot_of(handle); }
  // The slot goes to the mixer unchecked, so ask about a live handle: a dead one gives slot -1.
  static int voices_playing(int handle) { return lib().sound.mixer->voices_playing(slot(handle)); }

  // The device stops calling the mixer; the test mixes from here on.
  static void mix_by_hand() { Mix_HookMusic(nullptr, nullptr); }

  // Call mix_by_hand first. While the device still mixes, it takes frames of its own and the
  // positions read here would skip.
  static std::vector<int> mix_left(int frames) {
    std::vector<int16_t> out(static_cast<std::size_t>(frames) * 2);
    lib().sound.mixer->mix(out.data(), frames);
    std::vector<int> left;
    for (int f = 0; f < frames; ++f) left.push_back(out[2 * f]);
    return left;
  }

  // Frames f of a block whose samples run first + step * f.
  static std::vector<int> run(int first, int step, int frames) {
    std::vector<int> v;
    for (int f = 0; f < frames; ++f) v.push_back(first + step * f);
    return v;
  }

  static bool eventually(const std::function<bool()> &condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (condition()) return true;
      std::this_thread::sleep_for(1ms);
    }
    // Asks once more after the deadline, in case the condition came true during the last sleep.
    return condition();
  }
};

TEST_F(Library, LoadsSoundsUnderPositiveHandles) {
  write("a.wav", counting_wave(100));
  const int a = LoadSoundFile("a.wav", 3, -1);
  const int b = LoadSoundFile("a.wav", 1, -1);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(voices_playing(a), 0) << "a loaded sound waits to be started";
}

TEST_F(Library, LoadsAFileNamedInShiftJis) {
  write("効果音.wav", counting_wave(100));
  // These bytes are the Shift_JIS form of the name written above, so the load succeeds just if the
  // name is converted before the file is opened.
  EXPECT_GT(LoadSoundFile("\x8C\xF8\x89\xCA\x89\xB9.wav", 1, -1), 0);
}

TEST_F(Library, EachStartTakesTheNextBufferInTurn) {
  write("count.wav", counting_wave(1000));
  const int h = LoadSoundFile("count.wav", 3, -1);
  ASSERT_GT(h, 0);
  mix_by_hand();
  ASSERT_EQ(PlaySoundHandle(h, PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(mix_left(10), run(1, 1, 10));
  ASSERT_EQ(PlaySoundHandle(h, PLAYTYPE_BACK, 1), 0);
  // The first buffer has played 10 frames and stands at 11 while the second begins at 1: 11 + 1 =
  // 12, rising by 2 a frame.
  EXPECT_EQ(mix_left(10), run(11 + 1, 2, 10)) << "the second start must not cut the first";
  ASSERT_EQ(PlaySoundHandle(h, PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(mix_left(10), run(21 + 11 + 1, 3, 10));
  EXPECT_EQ(voices_playing(h), 3);
  // The fourth start takes the first buffer again, from its beginning; the others play on.
  ASSERT_EQ(PlaySoundHandle(h, PLAYTYPE_BACK, 1), 0);
  // The buffers stand at 1, 21 and 11, which sum to 33. Had the first gone on from 31 instead of
  // restarting, the block would begin at 63.
  EXPECT_EQ(mix_left(10), run(1 + 21 + 11, 3, 10));
  EXPECT_EQ(voices_playing(h), 3);
  // Without the restart flag the second buffer, still playing, goes on where it is.
  ASSERT_EQ(PlaySoundHandle(h, PLAYTYPE_BACK, 0), 0);
  // Now they stand at 11, 31 and 21, so the block begins at 63. A restart of the second would give
  // 11 + 1 + 21 = 33.
  EXPECT_EQ(mix_left(10), run(11 + 31 + 21, 3, 10));
}

TEST_F(Library, BuffersAreCappedAtTen) {
  write("long.wav", counting_wave(1000));
  mix_by_hand();
  const struct { int asked, voices; } cases[] = {{0, 1}, {1, 1}, {3, 3}, {10, 10}, {11, 10}, {1000, 10}};
  for (const auto &c : cases) {
    const int h = LoadSoundFile("long.wav", c.asked, -1);
    ASSERT_GT(h, 0);
    // Twelve starts go past the cap of ten, so each buffer gets its turn and any buffer beyond the
    // tenth would show in the count.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(PlaySoundHandle(h, PLAYTYPE_BACK, 1), 0);
    // One mixed frame lets the mixer take the starts before the voices are counted. The sound is
    // 1000 frames long, so none has ended yet.
    mix_left(1);
    EXPECT_EQ(voices_playing(h), c.voices) << c.asked << " buffers asked for";
  }
}

TEST_F(Library, OtherPlayTypesPlayOnceInTheBackground) {
  write("count.wav", counting_wave(20));
  const int h = LoadSoundFile("count.wav", 1, -1);
  mix_by_hand();
  const int play_types[] = {PLAYTYPE_BACK, 2, 4, -1};
  for (int play_type : play_types) {
    SCOPED_TRACE(play_type);
    // The call runs on its own thread because nothing is mixed meanwhile: a call that waited for
    // the sound would otherwise hang the test.
    auto call = std::async(std::launch::async, [&] { return PlaySoundHandle(h, play_type, 1); });
    if (call.wait_for(10s) != std::future_status::ready) {
      while (call.wait_for(1ms) != std::future_status::ready) mix_left(64); // let the wait end
      FAIL() << "the call waited for the sound to end";
    }
    EXPECT_EQ(call.get(), 0);
    // Twenty counted frames and then ten zeros; a loop would show 1 to 10 in place of the zeros.
    // Mixing past the end also leaves the single buffer idle for the next play type.
    std::vector<int> expected = run(1, 1, 20);
    expected.resize(30, 0); // no repeat
    EXPECT_EQ(mix_left(30), expected);
  }
}

TEST_F(Library, PlayTypeNormalReturnsOnceTheSoundHasEnded) {
  write("count.wav", counting_wave(1000));
  const int h = LoadSoundFile("count.wav", 1, -1);
  mix_by_hand();
  auto call = std::async(std::launch::async, [&] { return PlaySoundHandle(h, PLAYTYPE_NORMAL, 1); });
  EXPECT_NE(call.wait_for(50ms), std::future_status::ready) << "returned before anything was mixed";
  mix_left(500);
  EXPECT_NE(call.wait_for(50ms), std::future_status::ready) << "returned halfway through the sound";
  // Brings the total to 1001 frames, one more than the sound has, so the voice is past its end and
  // not just at its last sample.
  mix_left(501);
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get(), 0);
  EXPECT_EQ(voices_playing(h), 0);
}

TEST_F(Library, PlayTypeNormalReturnsWhenTheWindowCloses) {
  write("count.wav", counting_wave(1000));
  const int h = LoadSoundFile("count.wav", 1, -1);
  mix_by_hand(); // nothing is mixed, so the sound never ends
  auto call = std::async(std::launch::async, [&] { return PlaySoundHandle(h, PLAYTYPE_NORMAL, 1); });
  EXPECT_NE(call.wait_for(50ms), std::future_status::ready);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  if (call.wait_for(10s) != std::future_status::ready) {
    while (call.wait_for(1ms) != std::future_status::ready) mix_left(512);
    FAIL() << "the wait went on after the window closed";
  }
  // Closing the window cuts the wait short but is no error of the call: it still returns 0, and
  // the close shows in ProcessMessage.
  EXPECT_EQ(call.get(), 0);
  EXPECT_EQ(ProcessMessage(), -1);
}

// The expected sample for a level of 10000 under an attenuation in hundredths of a decibel: -406
// gives 10000 * 10^-0.203, which rounds to 6266.
int scaled(int hundredths_db) {
  return static_cast<int>(std::lround(10000.0 * std::pow(10.0, hundredths_db / 2000.0)));
}

TEST_F(Library, VolumeSetsTheExactGainOfEveryBuffer) {
  write("level.wav", constant_wave(20000, 10000));
  const int quiet = LoadSoundFile("level.wav", 2, -1);
  const int loud = LoadSoundFile("level.wav", 1, -1);
  mix_by_hand();
  ASSERT_EQ(SetSoundVolume(100, quiet), 0);
  ASSERT_EQ(PlaySoundHandle(quiet, PLAYTYPE_LOOP, 1), 0);
  // Volume 100 stands for -406 here and volume 1, further down, for -2406: a hundredth of the
  // volume costs 20 dB.
  EXPECT_EQ(mix_left(4), run(scaled(-406), 0, 4));
  ASSERT_EQ(PlaySoundHandle(loud, PLAYTYPE_LOOP, 1), 0);
  EXPECT_EQ(mix_left(4), run(scaled(-406) + 10000, 0, 4)) << "a new sound plays at full level";
  // The sound has two buffers, so this start adds a second voice at 6266 and the sum is about
  // 22532. The tolerance of 1 allows for rounding after the sum instead of per voice.
  ASSERT_EQ(PlaySoundHandle(quiet, PLAYTYPE_LOOP, 1), 0);
  for (int sample : mix_left(4)) EXPECT_NEAR(sample, 2 * scaled(-406) + 10000, 1);

  // A change reaches both playing buffers once its short ramp is over.
  ASSERT_EQ(SetSoundVolume(1, quiet), 0);
  const std::vector<int> ramp = mix_left(2000);
  // Each quiet buffer falls to about 627, so the sum settles near 11254. A change that reached one
  // buffer alone would leave it near 16893.
  EXPECT_NEAR(ramp.back(), 2 * scaled(-2406) + 10000, 2);
  ASSERT_EQ(SetSoundVolume(0, quiet), 0);
  EXPECT_EQ(mix_left(2000).back(), 10000) << "volume 0 is silence";
}

TEST_F(Library, CallsOnHandlesOfNoSoundAreRefused) {
  write("a.wav", counting_wave(100));
  write("b.wav", counting_wave(100));
  const int live = LoadSoundFile("a.wav", 1, -1);
  ASSERT_EQ(PlayMusicFile("a.wav", PLAYTYPE_LOOP), 0);
  const int old_music = lib().sound.music_handle;
  ASSERT_EQ(PlayMusicFile("b.wav", PLAYTYPE_LOOP), 0);
  // old_music was a real handle until the second PlayMusicFile replaced it. The others were not
  // handed out, and live + kMaxSounds differs from a live handle by exactly one table length.
  for (int dead : {-1, 0, old_music, live + 100, live + gamelib::kMaxSounds, INT_MAX, INT_MIN}) {
    EXPECT_EQ(PlaySoundHandle(dead, PLAYTYPE_BACK, 1), -1) << dead;
    // With PLAYTYPE_NORMAL the refusal must come before the wait, or the call could wait for a
    // sound that does not exist.
    EXPECT_EQ(PlaySoundHandle(dead, PLAYTYPE_NORMAL, 1), -1) << dead;
    EXPECT_EQ(SetSoundVolume(100, dead), -1) << dead;
  }
  // The refused calls must not have fallen through to the one live sound.
  EXPECT_EQ(voices_playing(live), 0);
  EXPECT_EQ(SetSoundVolume(100, live), 0);
}

TEST_F(Library, NewMusicReplacesTheOld) {
  write("a.wav", constant_wave(44100, 1000));
  write("b.wav", constant_wave(44100, 2000));
  ASSERT_EQ(PlayMusicFile("a.wav", PLAYTYPE_LOOP), 0);
  const int first = lib().sound.music_handle;
  ASSERT_GT(first, 0);
  // The device does the mixing in this test, so the start is heard at some later moment and has to
  // be polled for.
  EXPECT_TRUE(eventually([&] { return voices_playing(first) == 1; })) << "the music never sounded";

  ASSERT_EQ(PlayMusicFile("b.wav", PLAYTYPE_LOOP), 0);
  const int second = lib().sound.music_handle;
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(SetSoundVolume(100, first), -1) << "the old music is still held";
  EXPECT_TRUE(eventually([&] { return voices_playing(second) == 1; }));
  // One handle for two loads shows that the old music gave its slot back.
  EXPECT_EQ(lib().sound.handles.count(), 1);

  // A missing file leaves no music at all, the old one gone too.
  EXPECT_EQ(PlayMusicFile("missing.mp3", PLAYTYPE_LOOP), -1);
  EXPECT_EQ(lib().sound.music_handle, -1);
  EXPECT_EQ(SetSoundVolume(100, second), -1);
  EXPECT_EQ(lib().sound.handles.count(), 0);
}

TEST_F(Library, FailedLoadsAreLoggedWithTheFileName) {
  std::filesystem::create_directory(dir / "folder.wav");
  write("junk.wav", std::vector<uint8_t>(1000, 0x55));
  write("short.wav", constant_wave(100, 1));
  // The header still promises 100 frames, 400 bytes of samples, but the whole file now ends at
  // byte 100.
  std::filesystem::resize_file(dir / "short.wav", 100);
  const struct {
    const char *file_name, *logged;
  } cases[] = {
      {"missing.wav", "右記の音声ファイルのロードに失敗しました_1：missing.wav"},
      {"folder.wav", "右記の音声ファイルのロードに失敗しました_1：folder.wav"},
      {"\x8C\xF8\x89\xCA\x89\xB9.wav", "右記の音声ファイルのロードに失敗しました_1：効果音.wav"},
      {"junk.wav", "右記の音声ファイルのロードに失敗しました_2：junk.wav"},
      {"short.wav", "右記の音声ファイルのロードに失敗しました_2：short.wav"},
  };
  // The log is read while the library still runs, so a line must reach the file by the time the
  // failed call returns. Messages with _1 are for files that cannot be read, those with _2 for
  // contents that cannot be used.
  for (const auto &c : cases) {
    EXPECT_EQ(LoadSoundFile(c.file_name, 1, -1), -1) << c.logged;
    EXPECT_TRUE(logged(c.logged)) << c.logged;
  }
  // A failed load must not keep a slot, or repeated failures would fill the table.
  EXPECT_EQ(lib().sound.handles.count(), 0);
}

TEST_F(Library, HoldsAtMost4096Sounds) {
  write("tiny.wav", counting_wave(4));
  for (int i = 0; i < gamelib::kMaxSounds; ++i) ASSERT_GT(LoadSoundFile("tiny.wav", 1, -1), 0) << "load " << i;
  EXPECT_EQ(LoadSoundFile("tiny.wav", 1, -1), -1);
  // The file itself is good, so a full table is reported with the _2 message and not as a missing
  // file.
  EXPECT_TRUE(logged("右記の音声ファイルのロードに失敗しました_2：tiny.wav"));
}

TEST_F(Library, StartingAgainChangesNothing) {
  write("a.wav", counting_wave(100));
  const int h = LoadSoundFile("a.wav", 1, -1);
  // This failure leaves a line in the log that the last check looks for: a second start that
  // truncated the file would lose it.
  EXPECT_EQ(LoadSoundFile("missing.wav", 1, -1), -1);
  EXPECT_EQ(StartLibrary(), 0);
  EXPECT_EQ(SetSoundVolume(200, h), 0);
  EXPECT_TRUE(logged("_1：missing.wav")) << "the log was begun anew";
}

TEST_F(Library, AfterTheEndNothingPlays) {
  write("a.wav", counting_wave(100));
  const int h = LoadSoundFile("a.wav", 1, -1);
  // The handle was live until now, so the -1 results below come from the library having ended and
  // not from a bad handle.
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(EndLibrary(), 0) << "ending a library that does not run";
  EXPECT_EQ(PlaySoundHandle(h, PLAYTYPE_BACK, 1), -1);
  EXPECT_EQ(SetSoundVolume(100, h), -1);
  EXPECT_EQ(LoadSoundFile("a.wav", 1, -1), -1);
  EXPECT_EQ(PlayMusicFile("a.wav", PLAYTYPE_LOOP), -1);
}

TEST_F(Library, LogLinesAreMillisecondsColonText) {
  EXPECT_EQ(LoadSoundFile("missing.wav", 1, -1), -1);
  ASSERT_EQ(EndLibrary(), 0);
  const std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 3u);
  long previous = 0;
  for (const std::string &line : lines) {
    const std::size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    ASSERT_GT(colon, 0u) << line;
    ASSERT_LT(colon + 1, line.size()) << "no text: " << line;
    const std::string digits = line.substr(0, colon);
    // Checked before std::stol, which throws on text without digits and would quietly accept a
    // sign or a leading space.
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << line;
    const long ms = std::stol(digits);
    // Equal times are allowed, since several lines can fall in one millisecond.
    EXPECT_GE(ms, previous) << line;
    previous = ms;
  }
}

} // namespace
