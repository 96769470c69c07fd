// The mixer driven by hand: each test mixes into a buffer and reads the voices' positions
// back from the samples, since every PCM here holds known values.
#include "mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using gamelib::Mixer;
using Start = gamelib::Mixer::Start;

// Frames whose left sample counts 1, 2, 3... and whose right sample is the negative.
std::shared_ptr<const gamelib::Pcm> counting(int frames) {
  auto pcm = std::make_shared<gamelib::Pcm>();
  for (int i = 1; i <= frames; ++i) {
    pcm->samples.push_back(static_cast<int16_t>(i));
    pcm->samples.push_back(static_cast<int16_t>(-i));
  }
  return pcm;
}

// A flat level shows gains and sums directly. Pass right as the negative of left when the result
// is read through mix_left, which checks for that mirror.
std::shared_ptr<const gamelib::Pcm> constant(int frames, int16_t left, int16_t right) {
  auto pcm = std::make_shared<gamelib::Pcm>();
  for (int i = 0; i < frames; ++i) {
    pcm->samples.push_back(left);
    pcm->samples.push_back(right);
  }
  return pcm;
}

// Each test gets a fresh mixer and drives it from its own thread, so a start takes effect at the
// next mix call and the results do not depend on timing.
class MixerTest : public ::testing::Test {
protected:
  // Length of a volume ramp in frames, kept short so that a block of 1000 holds a whole ramp.
  static constexpr int kRamp = 100;
  std::unique_ptr<Mixer> mixer = std::make_unique<Mixer>(kRamp);

  // Mixes `frames` frames; returns the left channel, checking that the right one mirrors it.
  std::vector<int> mix_left(int frames) {
    std::vector<int16_t> out(static_cast<std::size_t>(frames) * 2, 12345); // mix must overwrite
    mixer->mix(out.data(), frames);
    std::vector<int> left;
    for (int f = 0; f < frames; ++f) {
      left.push_back(out[2 * f]);
      EXPECT_EQ(out[2 * f + 1], -out[2 * f]) << "frame " << f;
    }
    return left;
  }
};

TEST_F(MixerTest, AOneShotVoicePlaysItsSamplesThenFallsSilent) {
  mixer->add(0, counting(5), 1);
  // The sequence number names this one start, so finished can tell a start not yet taken from one
  // that has played out.
  const uint64_t sequence = mixer->start(0, 0, false, Start::FromBeginning);
  // Not finished before the mixing thread has even taken the start.
  EXPECT_FALSE(mixer->finished(0, 0, sequence));
  EXPECT_EQ(mix_left(8), (std::vector<int>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_TRUE(mixer->finished(0, 0, sequence));
  EXPECT_FALSE(mixer->playing(0, 0));
  EXPECT_EQ(mix_left(3), (std::vector<int>{0, 0, 0}));
}

TEST_F(MixerTest, ALoopingVoiceWrapsToItsBeginning) {
  mixer->add(0, counting(4), 1);
  const uint64_t sequence = mixer->start(0, 0, true, Start::FromBeginning);
  EXPECT_EQ(mix_left(6), (std::vector<int>{1, 2, 3, 4, 1, 2}));
  // The position carries over between calls: the last block stopped after 2, so this one begins at
  // 3.
  EXPECT_EQ(mix_left(5), (std::vector<int>{3, 4, 1, 2, 3}));
  EXPECT_TRUE(mixer->playing(0, 0));
  EXPECT_FALSE(mixer->finished(0, 0, sequence));
}

TEST_F(MixerTest, AStartRestartsOrResumesAsAsked) {
  struct Case {
    const char *name;
    bool still_playing; // whether the voice sounds when started again
    Start how;
    std::vector<int> then;
  };
  const Case cases[] = {
      {"restart of a playing voice", true, Start::FromBeginning, {1, 2, 3}},
      {"resume of a playing voice", true, Start::Resume, {4, 5, 6}},
      {"resume of a voice that has ended", false, Start::Resume, {1, 2, 3}},
      {"restart of a voice that has ended", false, Start::FromBeginning, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mixer = std::make_unique<Mixer>(kRamp);
    // Three frames are used up by the first block below, while twenty leave the voice still
    // playing.
    mixer->add(0, counting(c.still_playing ? 20 : 3), 1);
    mixer->start(0, 0, false, Start::FromBeginning);
    EXPECT_EQ(mix_left(3), (std::vector<int>{1, 2, 3}));
    // One frame beyond the last sample moves the voice past its end before its state is checked.
    if (!c.still_playing) mix_left(1);
    ASSERT_EQ(mixer->playing(0, 0), c.still_playing);
    mixer->start(0, 0, false, c.how);
    EXPECT_EQ(mix_left(3), c.then);
  }
}

TEST_F(MixerTest, VoicesAndSoundsAreSummedWithoutCuttingOneAnother) {
  mixer->add(0, counting(50), 2);
  mixer->add(7, constant(50, 100, -100), 1);
  mixer->start(0, 0, false, Start::FromBeginning);
  EXPECT_EQ(mix_left(2), (std::vector<int>{1, 2}));
  mixer->start(0, 1, false, Start::FromBeginning);
  mixer->start(7, 0, false, Start::FromBeginning);
  // Voice 0 at 3, 4, 5; voice 1 from 1; the other sound adds 100.
  EXPECT_EQ(mix_left(3), (std::vector<int>{104, 106, 108}));
  EXPECT_EQ(mixer->voices_playing(0), 2);
  EXPECT_EQ(mixer->voices_playing(7), 1);
}

// Two voices at 30000 and one at 20000 sum to 80000, far outside 16 bits. The buffer is read
// directly because the limits, 32767 and -32768, are not mirror images and mix_left would reject
// them.
TEST_F(MixerTest, LoudSumsClampInsteadOfWrapping) {
  mixer->add(0, constant(10, 30000, -30000), 2);
  mixer->add(1, constant(10, 20000, -20000), 1);
  mixer->start(0, 0, false, Start::FromBeginning);
  mixer->start(0, 1, false, Start::FromBeginning);
  mixer->start(1, 0, false, Start::FromBeginning);
  std::vector<int16_t> out(8);
  mixer->mix(out.data(), 4);
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(out[2 * f], 32767);
    EXPECT_EQ(out[2 * f + 1], -32768);
  }
}

// 10000 scaled by the gain of an attenuation, as the output should hold it once any ramp is over.
int scaled(int hundredths_db) {
  return static_cast<int>(std::lround(10000.0 * std::pow(10.0, hundredths_db / 2000.0)));
}

TEST_F(MixerTest, AVolumeChangeRampsWithoutAClickToTheExactGain) {
  struct Case {
    int from_db, to_db, block;
  };
  // Blocks longer and shorter than the ramp: a ramp split over blocks must not jump either.
  for (const Case c : {Case{0, -406, 1000}, Case{-406, 0, 1000}, Case{0, -2406, 1000}, Case{0, -406, 32}}) {
    SCOPED_TRACE(testing::Message() << c.from_db << " to " << c.to_db << " in blocks of " << c.block);
    mixer = std::make_unique<Mixer>(kRamp);
    mixer->add(0, constant(20000, 10000, -10000), 1);
    mixer->set_attenuation(0, c.from_db);
    mixer->start(0, 0, false, Start::FromBeginning);
    // This frame makes the voice take the starting level. Without it the voice would still be
    // fresh at the change below and would begin at the new level with no ramp to test.
    EXPECT_EQ(mix_left(1)[0], scaled(c.from_db));
    mixer->set_attenuation(0, c.to_db);
    std::vector<int> out;
    while (out.size() < 10 * kRamp) {
      const std::vector<int> block = mix_left(c.block);
      out.insert(out.end(), block.begin(), block.end());
    }
    const int from = scaled(c.from_db), to = scaled(c.to_db);
    // From 10000 to 6266 over 100 frames is 37.34 a frame, rounded up to 38, plus 1 for the
    // rounding of the samples: 39.
    const int largest_step = static_cast<int>(std::ceil(std::abs(to - from) / static_cast<double>(kRamp))) + 1;
    int previous = from;
    for (std::size_t f = 0; f < out.size(); ++f) {
      EXPECT_LE(std::abs(out[f] - previous), largest_step) << "a jump at frame " << f;
      previous = out[f];
    }
    // The first frame must still be nearer the old level than the new one. The step limit alone
    // would not catch a jump made before the first frame if the limit were loosened.
    EXPECT_GT(std::abs(out[0] - to), std::abs(to - from) / 2) << "the level jumped instead of ramping";
    // A block of 1000 holds the whole ramp, so the level must be exact from frame 100. Blocks of
    // 32 give 1024 frames in total and may settle later, so just the last 100, from frame 924, are
    // checked.
    const std::size_t settled = c.block >= kRamp ? kRamp : out.size() - kRamp;
    for (std::size_t f = settled; f < out.size(); ++f) EXPECT_NEAR(out[f], to, 1) << "frame " << f;
  }
}

TEST_F(MixerTest, AFreshStartTakesTheSoundsLevelAtOnce) {
  mixer->add(0, constant(300, 10000, -10000), 2);
  mixer->set_attenuation(0, -406);
  mixer->start(0, 0, false, Start::FromBeginning);
  // The attenuation was set before the start, so there is no old level to ramp from and the first
  // frame is already exact.
  for (int sample : mix_left(5)) EXPECT_EQ(sample, scaled(-406));
  // A second voice started later joins at the same level, and the two sum.
  mixer->start(0, 1, false, Start::FromBeginning);
  for (int sample : mix_left(5)) EXPECT_NEAR(sample, 2 * scaled(-406), 1);
}

TEST_F(MixerTest, SilenceAttenuationIsSilent) {
  mixer->add(0, constant(300, 32767, -32767), 1);
  // At -10000 the factor is 10^-5, which brings even 32767 down to 0.33 and so to 0 once rounded.
  mixer->set_attenuation(0, -10000);
  mixer->start(0, 0, false, Start::FromBeginning);
  for (int sample : mix_left(10)) EXPECT_EQ(sample, 0);
}

TEST_F(MixerTest, ARemovedSoundIsSilentAtOnceAndItsSlotCanBeUsedAgain) {
  mixer->add(3, counting(100), 2);
  mixer->add(4, constant(100, 7, -7), 1);
  mixer->start(3, 0, true, Start::FromBeginning);
  mixer->start(3, 1, true, Start::FromBeginning);
  mixer->start(4, 0, true, Start::FromBeginning);
  // Both voices of slot 3 and the constant 7 of slot 4: 1 + 1 + 7 = 9, then 2 + 2 + 7 = 11.
  EXPECT_EQ(mix_left(2), (std::vector<int>{9, 11}));
  mixer->remove(3);
  // The removed sound was looping and would have gone on forever; slot 4 must play on undisturbed.
  EXPECT_EQ(mix_left(3), (std::vector<int>{7, 7, 7}));
  mixer->add(3, constant(100, 1000, -1000), 1);
  // The voices of the old sound were playing when it was removed, and that state must not pass to
  // the new one.
  EXPECT_EQ(mixer->voices_playing(3), 0) << "a sound new in the slot starts silent";
  mixer->start(3, 0, false, Start::FromBeginning);
  // The 7 from slot 4 is still there under the new sound's 1000.
  EXPECT_EQ(mix_left(2), (std::vector<int>{1007, 1007}));
  // The looping sound in slot 4 would otherwise keep the output at 7 or more.
  mixer->remove_all();
  EXPECT_EQ(mix_left(2), (std::vector<int>{0, 0}));
}

} // namespace
