/*
 * Checks two functions apart and then chained: one turns a volume into an attenuation in
 * hundredths of a decibel, the other turns that into a linear gain. The log scale is checked by
 * inverting it with powers, so the check does not repeat the computation under test.
 */
#include "mixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using gamelib::attenuation_for_volume;
using gamelib::gain_for_attenuation;

// Truncation toward zero of x = 1000 * log10(v / 255) means att - 1 < x <= att (x is negative),
// that is 255 * 10^((att - 1) / 1000) < v <= 255 * 10^(att / 1000): checked with powers, not logs.
bool is_truncated_attenuation(int volume, int att) {
  // Volume 100 gives x = -406.54, truncated to -406: the bounds are then 99.89 and 100.12, and 100
  // lies between them. The slack on the upper bound only absorbs rounding in the power.
  const long double upper = 255.0L * std::pow(10.0L, att / 1000.0L);
  const long double lower = 255.0L * std::pow(10.0L, (att - 1) / 1000.0L);
  return lower < volume && volume <= upper * (1 + 1e-15L);
}

TEST(Attenuation, EveryVolumeFollowsTheLogarithmicScale) {
  for (int volume = -1; volume <= 300; ++volume) {
    const int att = attenuation_for_volume(volume);
    if (volume <= 0)
      EXPECT_EQ(att, -10000) << volume;
    else if (volume >= 255)
      EXPECT_EQ(att, 0) << volume;
    else
      EXPECT_TRUE(is_truncated_attenuation(volume, att)) << "volume " << volume << " gave " << att;
  }
}

TEST(Attenuation, KnownVolumes) {
  const struct {
    int volume, hundredths_db;
  } cases[] = {{100, -406}, {101, -402}, {99, -410}, {1, -2406}, {254, -1}, {128, -299}, {0, -10000}, {255, 0}};
  for (const auto &c : cases) EXPECT_EQ(attenuation_for_volume(c.volume), c.hundredths_db) << c.volume;
}

TEST(Attenuation, GainIsTenToTheAttenuationOverTwoThousand) {
  for (int att : {0, -1, -402, -406, -410, -2406, -6000, -10000})
    EXPECT_FLOAT_EQ(gain_for_attenuation(att), static_cast<float>(std::pow(10.0, att / 2000.0))) << att;
  EXPECT_EQ(gain_for_attenuation(0), 1.0f);
  EXPECT_EQ(gain_for_attenuation(500), 1.0f) << "no attenuation amplifies";
}

// Neighbouring volumes are closest at the top, where 254 and 255 lie about 1.7 hundredths apart,
// so truncation cannot merge two. Starting from -1 lets volume 0 pass, as its gain is small but
// not zero.
TEST(Attenuation, EachOfTheVolumesGivesItsOwnLevel) {
  float previous = -1.0f;
  for (int volume = 0; volume <= 255; ++volume) {
    const float gain = gain_for_attenuation(attenuation_for_volume(volume));
    EXPECT_GT(gain, previous) << "volume " << volume << " sounds like volume " << volume - 1;
    previous = gain;
  }
  EXPECT_EQ(previous, 1.0f);
}

} // namespace
