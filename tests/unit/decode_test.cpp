/*
 * Runs the decoder over WAVE files built in memory, malformed input and a real MP3, comparing the
 * status and the interleaved 16-bit stereo samples it returns at the requested rate. The last
 * tests exercise the file reader beneath it, each in a temporary directory of its own, and expect
 * anything but a regular file to be refused.
 */
#include "decode.h"
#include "wave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using gamelib::decode_sound;
using gamelib::DecodeStatus;

constexpr int kRate = 44100;

// Frame f holds its left sample at 2f and its right one at 2f + 1. Neither helper checks bounds,
// so a test settles the frame count before it indexes.
int left(const gamelib::Pcm &pcm, std::size_t frame) { return pcm.samples[2 * frame]; }
int right(const gamelib::Pcm &pcm, std::size_t frame) { return pcm.samples[2 * frame + 1]; }

TEST(DecodeWave, StereoAtTheDeviceRateKeepsEverySample) {
  // Neither the rate nor the channel count needs converting, so equality is exact, even at both
  // ends of the 16-bit range.
  const std::vector<int16_t> samples{1, -1, 2, -2, 32767, -32768, 0, 5};
  const auto decoded = decode_sound(wave::pcm16(samples, 2, kRate), kRate);
  ASSERT_EQ(decoded.status, DecodeStatus::Ok);
  EXPECT_EQ(decoded.pcm.samples, samples);
}

TEST(DecodeWave, MonoIsSpreadToBothChannels) {
  const std::vector<int16_t> samples{1000, -1000, 20000, -20000, 0};
  const auto decoded = decode_sound(wave::pcm16(samples, 1, kRate), kRate);
  ASSERT_EQ(decoded.status, DecodeStatus::Ok);
  ASSERT_EQ(decoded.pcm.frames(), samples.size());
  for (std::size_t f = 0; f < samples.size(); ++f) {
    EXPECT_NEAR(left(decoded.pcm, f), samples[f], 1) << f;
    EXPECT_EQ(left(decoded.pcm, f), right(decoded.pcm, f)) << f;
  }
}

TEST(DecodeWave, EightBitSamplesAreUnsigned) {
  const std::vector<uint8_t> bytes{0x80, 0xC0, 0x40, 0xFF, 0x00};
  // Each value is (byte - 128) * 256: 0xC0 gives 64 * 256 = 16384. The tolerance of 330 also
  // admits a scaling that takes 0xFF to 32767, which is 255 away. Bytes read as signed would fail
  // at once, with 0x80 far from 0.
  const int expected[] = {0, 16384, -16384, 32512, -32768};
  const auto file = wave::riff({wave::fmt(wave::kPcm, 1, kRate, 8, 1), {"data", bytes, {}}});
  const auto decoded = decode_sound(file, kRate);
  ASSERT_EQ(decoded.status, DecodeStatus::Ok);
  ASSERT_EQ(decoded.pcm.frames(), bytes.size());
  for (std::size_t f = 0; f < bytes.size(); ++f) EXPECT_NEAR(left(decoded.pcm, f), expected[f], 330) << f;
}

TEST(DecodeWave, AHalfRateFileIsResampledToTheDeviceRate) {
  const std::vector<int16_t> samples(2205, 8000); // 0.1 s at 22050 Hz
  const auto decoded = decode_sound(wave::pcm16(samples, 1, 22050), kRate);
  ASSERT_EQ(decoded.status, DecodeStatus::Ok);
  // Doubling the rate turns 2205 frames into 4410; 2% allows the resampler about 88 frames either
  // way.
  EXPECT_NEAR(static_cast<double>(decoded.pcm.frames()), 4410.0, 4410 * 0.02);
  // The level holds to the end: the resampler's look-ahead must not swallow the last frames.
  for (std::size_t f = 100; f + 100 < decoded.pcm.frames(); f += 50) {
    // The loop keeps 100 frames away from either end and allows 1% of the level. Its condition
    // adds 100 to f because subtracting it from an unsigned frame count below 100 would wrap.
    EXPECT_NEAR(left(decoded.pcm, f), 8000, 80) << f;
    EXPECT_NEAR(right(decoded.pcm, f), 8000, 80) << f;
  }
}

TEST(DecodeWave, ImaAdpcmBlocks) {
  // Mono blocks of 36 bytes: a header (first sample, step index 0) and 64 nibbles of 0,
  // which at step index 0 change nothing, so each block holds 65 copies of its first sample.
  const auto block = [](int16_t first) {
    // The header takes 4 bytes, and the other 32 hold two nibbles each. The first sample is
    // little-endian: -2000 is 0xF830, stored as 0x30, 0xF8.
    std::vector<uint8_t> b(36, 0);
    b[0] = static_cast<uint8_t>(first);
    b[1] = static_cast<uint8_t>(static_cast<uint16_t>(first) >> 8);
    return b;
  };
  std::vector<uint8_t> blocks = block(1000);
  const std::vector<uint8_t> second = block(-2000);
  blocks.insert(blocks.end(), second.begin(), second.end());
  // The extra format bytes {65, 0} are the samples per block, little-endian: one from the header
  // plus 64 from the nibbles.
  const auto file = wave::riff({wave::fmt(wave::kImaAdpcm, 1, kRate, 4, 36, {65, 0}), {"data", blocks, {}}});
  const auto decoded = decode_sound(file, kRate);
  ASSERT_EQ(decoded.status, DecodeStatus::Ok);
  ASSERT_EQ(decoded.pcm.frames(), 130u);
  for (std::size_t f = 0; f < 130; ++f) {
    // The level must switch exactly at frame 65, which shows that the second block restarts from
    // its own header.
    EXPECT_NEAR(left(decoded.pcm, f), f < 65 ? 1000 : -2000, 1) << f;
    EXPECT_EQ(left(decoded.pcm, f), right(decoded.pcm, f)) << f;
  }
}

std::vector<uint8_t> random_bytes(unsigned seed, std::size_t n) {
  // The standard fixes this generator's sequence for a given seed, so a failing case fails again
  // with the same bytes.
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t &b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

TEST(DecodeSound, RefusesWhatIsNoSoundOrIsBroken) {
  const std::vector<int16_t> samples(100, 1);
  wave::Chunk data = wave::data(samples);
  wave::Chunk claims_more = data;
  // The chunk really holds 100 samples, 200 bytes.
  claims_more.claimed_size = 1000;
  wave::Chunk claims_4gb = data;
  // A size this close to 2^32 wraps round when added to a 32-bit offset of 16 or more, so a bounds
  // check done that way would accept it.
  claims_4gb.claimed_size = 0xFFFFFFF0u;
  const wave::Chunk empty_data{"data", {}, {}};
  const wave::Chunk list{"LIST", {'I', 'N', 'F', 'O'}, {}};

  std::vector<uint8_t> id3_junk{'I', 'D', '3'};
  const auto junk = random_bytes(7, 500);
  id3_junk.insert(id3_junk.end(), junk.begin(), junk.end());
  // A well-formed empty ID3v2 tag followed by junk instead of an MPEG frame.
  std::vector<uint8_t> tag_then_junk{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  tag_then_junk.insert(tag_then_junk.end(), junk.begin(), junk.end());

  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no bytes", {}},
      {"random bytes", random_bytes(1, 4096)},
      {"more random bytes", random_bytes(2, 100000)},
      {"a data chunk claiming more than the file holds", wave::riff({wave::pcm16_fmt(2, kRate), claims_more})},
      {"a data chunk claiming about 4 GB", wave::riff({wave::pcm16_fmt(2, kRate), claims_4gb})},
      {"no fmt chunk", wave::riff({list, data})},
      {"fmt after data", wave::riff({data, wave::pcm16_fmt(2, kRate)})},
      {"a data chunk of 0 bytes", wave::riff({wave::pcm16_fmt(2, kRate), empty_data})},
      {"no data chunk", wave::riff({wave::pcm16_fmt(2, kRate), list})},
      {"only the RIFF header", wave::riff({})},
      {"a WAVE of an unknown format", wave::riff({wave::fmt(0x7777, 2, kRate, 16, 4), data})},
      {"ID3 and junk", id3_junk},
      {"an ID3 tag and junk", tag_then_junk},
      {"OggS and junk",
       [&] {
         std::vector<uint8_t> b{'O', 'g', 'g', 'S'};
         b.insert(b.end(), junk.begin(), junk.end());
         return b;
       }()},
  };
  for (const auto &c : cases) {
    const auto decoded = decode_sound(c.bytes, kRate);
    // The bytes are already in memory, so the failure must be NotDecoded, not NotRead, and no
    // partly decoded samples may be left behind.
    EXPECT_EQ(decoded.status, DecodeStatus::NotDecoded) << c.name;
    EXPECT_TRUE(decoded.pcm.samples.empty()) << c.name;
  }
}

TEST(DecodeSound, TheMusicLoopDecodesGaplesslyToItsExactLength) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "../../assets/loop3.mp3";
  const auto decoded = gamelib::decode_sound_file(path.string(), kRate);
  ASSERT_EQ(decoded.status, DecodeStatus::Ok) << path;
  // About 4 seconds. Encoder delay or padding left in would raise the count and be heard as a gap
  // at each repeat.
  EXPECT_EQ(decoded.pcm.frames(), 176256u);
  std::size_t differing = 0;
  // Each comparison adds 0 or 1. A decoder that mixed the channels down and copied the result to
  // both sides would count 0, where more than 44064 is required.
  for (std::size_t f = 0; f < decoded.pcm.frames(); ++f) differing += left(decoded.pcm, f) != right(decoded.pcm, f);
  EXPECT_GT(differing, decoded.pcm.frames() / 4) << "the channels are copies of one another";
}

class ReadWholeFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char name[] = "/tmp/gamelib-read-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(ReadWholeFile, ReadsARegularFileWhole) {
  const auto bytes = random_bytes(3, 300000);
  std::ofstream(dir / "a.bin", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  std::ofstream(dir / "empty.bin").close();
  // The old contents show that reading replaces the vector instead of appending to it. The second
  // read reuses it, so an empty file must both succeed and clear it.
  std::vector<uint8_t> read{1, 2, 3};
  EXPECT_TRUE(gamelib::read_whole_file((dir / "a.bin").string(), read));
  EXPECT_EQ(read, bytes);
  EXPECT_TRUE(gamelib::read_whole_file((dir / "empty.bin").string(), read));
  EXPECT_TRUE(read.empty());
}

TEST_F(ReadWholeFile, RefusesWhatIsNotARegularFile) {
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(gamelib::read_whole_file((dir / "missing.wav").string(), bytes));
  EXPECT_FALSE(gamelib::read_whole_file(dir.string(), bytes));
  // /dev/null opens and reads as empty without error, so only a check of the file's type can
  // refuse it.
  EXPECT_FALSE(gamelib::read_whole_file("/dev/null", bytes));
  // A file that cannot be read has its own status, which load_sound relies on to choose its log
  // message.
  EXPECT_EQ(gamelib::decode_sound_file((dir / "missing.wav").string(), kRate).status, DecodeStatus::NotRead);
}

TEST_F(ReadWholeFile, RefusesAFifoWithoutWaitingForAWriter) {
  const std::string fifo = (dir / "fifo.wav").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a FIFO for reading blocks until a writer comes, so the read runs on another
  // thread where the test can time it.
  auto reading = std::async(std::launch::async, [&] {
    std::vector<uint8_t> bytes;
    return gamelib::read_whole_file(fifo, bytes);
  });
  // The future's destructor waits for its thread, so giving up without releasing the reader would
  // hang the test instead of failing it.
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the stuck open go on, so that the test can end.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Once the open has gone through, closing the only writer gives the reader end of file, so the
    // wait below can finish.
    if (writer >= 0) close(writer);
    reading.wait();
    FAIL() << "opening a FIFO waited for a writer";
  }
  EXPECT_FALSE(reading.get());
}

} // namespace
