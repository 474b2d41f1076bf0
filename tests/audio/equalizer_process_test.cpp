// The library-wide equalizer: what comes out of a processed block, the band
// gains and their reset, the level meter.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/equalizer.h"

namespace tolbex::audio {
namespace {

constexpr int kRate = 8000;

// The tests share the one library-wide instance, so Init runs before each for a known start and
// after each to leave no gains behind for others.
class EqualizerTest : public ::testing::Test {
 protected:
  void SetUp() override { m_eq.Init(); }
  void TearDown() override { m_eq.Init(); }

  // Takes the samples by value and equalizes the copy, so a caller can run the same input again.
  // The block is given in bytes, and its length must come back unchanged.
  std::vector<int16_t> Process(std::vector<int16_t> samples, int channels = 1) {
    const int bytes = static_cast<int>(samples.size() * 2);
    EXPECT_EQ(m_eq.Process(samples.data(), bytes, kRate, channels), bytes);
    return samples;
  }

  static std::vector<int16_t> Sine(double frequency, double amplitude, int count) {
    std::vector<int16_t> samples(count);
    for (int n = 0; n < count; ++n) {
      samples[n] = static_cast<int16_t>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / kRate));
    }
    return samples;
  }

  // RMS of the second half, after the filters have settled.
  static double SettledRms(const std::vector<int16_t>& samples) {
    // Of 8000 samples those from 4000 on count, half a second at kRate.
    double energy = 0.0;
    for (size_t n = samples.size() / 2; n < samples.size(); ++n) energy += static_cast<double>(samples[n]) * samples[n];
    return std::sqrt(energy / static_cast<double>(samples.size() - samples.size() / 2));
  }

  Equalizer& m_eq = Equalizer::Instance();
};

TEST_F(EqualizerTest, NeutralSettingsMoveConstantInputOneUnitTowardZero) {
  // The step goes toward zero from either side: -1000 becomes -999, while 1 and -1 both end at 0.
  // The limits of int16_t are included to show that nothing wraps.
  const std::pair<int16_t, int16_t> cases[] = {{1000, 999}, {-1000, -999}, {32767, 32766}, {-32768, -32767},
                                                {1, 0},      {-1, 0},      {0, 0}};
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    // Clears what the filters keep from the previous level, as each case expects its value from
    // the very first sample on.
    m_eq.Init();
    const std::vector<int16_t> out = Process(std::vector<int16_t>(1024, input));
    for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], expected) << "sample " << n;
  }
}

TEST_F(EqualizerTest, InitialGainsAndPreamplifier) {
  EXPECT_NEAR(Equalizer::BandGain(-20), -0.20146, 1e-5);
  EXPECT_NEAR(Equalizer::BandGain(12), 0.40788, 1e-5);
  EXPECT_NEAR(Equalizer::BandGain(20), 1.00143, 1e-5);
  // Neutral is not exactly zero. The tolerance is finer than the value, so a gain of plain 0 would
  // fail as well.
  EXPECT_NEAR(Equalizer::BandGain(0), 4.2249e-11, 1e-14);
  EXPECT_EQ(static_cast<float>(Equalizer::PreampGain(20)), 3.99999976158142089844f);
}

TEST_F(EqualizerTest, BlocksWithoutAWholeSampleAreUntouched) {
  int16_t sample = 1234;
  // The length is handed back as it came, even when negative. One byte is only half a sample, so
  // nothing is written.
  EXPECT_EQ(m_eq.Process(&sample, 1, kRate, 1), 1);
  EXPECT_EQ(m_eq.Process(&sample, 0, kRate, 1), 0);
  EXPECT_EQ(m_eq.Process(&sample, -4, kRate, 1), -4);
  EXPECT_EQ(sample, 1234);
}

TEST_F(EqualizerTest, BandFiveBoostLiftsAroundItsCentreScaledToTheRate) {
  // Designed for 1000 Hz at 44100 samples/s, the band sits at about 181 Hz at 8000.
  const double neutral181 = SettledRms(Process(Sine(181, 4000, 8000)));
  const double neutral1000 = SettledRms(Process(Sine(1000, 4000, 8000)));
  m_eq.SetBandGain(12, 5, 0);
  const double boosted181 = SettledRms(Process(Sine(181, 4000, 8000)));
  const double boosted1000 = SettledRms(Process(Sine(1000, 4000, 8000)));
  // Each tone is compared with its own level at neutral, so the ratios show the band alone. 1000 *
  // 8000 / 44100 is about 181; a band left at 1000 Hz would lift the wrong tone.
  EXPECT_GT(boosted181 / neutral181, 2.5);
  EXPECT_LT(boosted1000 / neutral1000, 1.1);
  EXPECT_GT(boosted181 / neutral181, 2.0 * (boosted1000 / neutral1000));

  m_eq.SetBandGain(-12, 5, 0);
  EXPECT_LT(SettledRms(Process(Sine(181, 4000, 8000))) / neutral181, 0.6);
}

TEST_F(EqualizerTest, PreamplifierScalesTheSignal) {
  const double neutral = SettledRms(Process(Sine(440, 4000, 4000)));
  // Index -1 addresses the preamplifier in place of a band.
  m_eq.SetBandGain(0, -1, 0);  // p(0) is 1: a quarter of the default
  EXPECT_NEAR(SettledRms(Process(Sine(440, 4000, 4000))) / neutral, 0.25, 0.01);
}

TEST_F(EqualizerTest, UnfilteredSlotsChangeNothingAndInitRestoresNeutral) {
  const std::vector<int16_t> input = Sine(300, 8000, 4000);
  const std::vector<int16_t> neutral = Process(input);

  // Gives this run the same start as the neutral one; the comparison is exact, so leftover filter
  // history would spoil it.
  m_eq.Init();
  // Slots 12 and 31 store their value but drive no filter, and a mono block uses the settings of
  // channel 0 alone.
  m_eq.SetBandGain(20, 12, 0);
  m_eq.SetBandGain(20, 31, 0);
  m_eq.SetBandGain(20, 32, 0);  // beyond the slots: ignored
  m_eq.SetBandGain(20, 3, 1);   // the other channel
  EXPECT_EQ(m_eq.StoredValue(12, 0), 20.0f);
  EXPECT_EQ(Process(input), neutral);

  m_eq.SetBandGain(12, 3, 0);
  EXPECT_NE(Process(input), neutral);
  m_eq.Init();
  EXPECT_EQ(m_eq.StoredValue(3, 0), 0.0f);
  EXPECT_EQ(Process(input), neutral);
}

TEST_F(EqualizerTest, MeterShowsTheLastSampleAndCountsAreChecked) {
  float values[32];
  EXPECT_FALSE(m_eq.GetMeter(values, 9, 0));
  EXPECT_FALSE(m_eq.GetMeter(nullptr, 10, 0));
  EXPECT_FALSE(m_eq.GetMeter(values, 10, 2));

  m_eq.SetBandGain(12, 5, 0);
  // The meter follows the last sample, so the tone must not end near zero: sample 800 is 18.1
  // periods in, where the sine is about 0.59.
  Process(Sine(181, 8000, 801));
  // The filler tells written entries from untouched ones: 31 values are asked for, so the entry at
  // index 31 must keep its -1.
  std::fill(std::begin(values), std::end(values), -1.0f);
  ASSERT_TRUE(m_eq.GetMeter(values, 31, 0));
  EXPECT_GT(values[5], 100.0f);
  for (int b = 0; b < 10; ++b) EXPECT_GE(values[b], 0.0f) << b;
  for (int b = 10; b < 31; ++b) EXPECT_EQ(values[b], 0.0f) << b;
  EXPECT_EQ(values[31], -1.0f);

  float ten[10];
  ASSERT_TRUE(m_eq.GetMeter(ten, 10, 0));
  EXPECT_EQ(ten[5], values[5]);

  // A momentary reading: a silent last sample after the tone shows much less.
  std::vector<int16_t> tail = Sine(181, 8000, 800);
  tail.resize(1600, 0);
  Process(tail);
  ASSERT_TRUE(m_eq.GetMeter(ten, 10, 0));
  EXPECT_LT(ten[5], values[5]);
}

TEST_F(EqualizerTest, StereoBlocksKeepTheirChannelsApart) {
  // Left a tone, right silence: the right channel stays silent, and each
  // channel's meter reads its own signal.
  std::vector<int16_t> stereo(2 * 4000, 0);
  const std::vector<int16_t> tone = Sine(181, 8000, 4000);
  for (int n = 0; n < 4000; ++n) stereo[2 * n] = tone[n];
  m_eq.SetBandGain(12, 5, 0);
  // The right channel gets the same boost, so its silence cannot come from a neutral setting.
  m_eq.SetBandGain(12, 5, 1);
  const std::vector<int16_t> out = Process(stereo, 2);
  for (int n = 0; n < 4000; ++n) ASSERT_EQ(out[2 * n + 1], 0) << n;
  float left[10];
  float right[10];
  ASSERT_TRUE(m_eq.GetMeter(left, 10, 0));
  ASSERT_TRUE(m_eq.GetMeter(right, 10, 1));
  EXPECT_GT(left[5], 0.0f);
  EXPECT_EQ(right[5], 0.0f);

  // A block ending inside a frame touches only its own samples; more than two
  // channels are not processed at all.
  int16_t partial[4] = {1000, 1000, 1000, 1000};
  // 6 bytes are three samples, one frame and the left half of the next: partial[2] is processed
  // and partial[3] is not.
  EXPECT_EQ(m_eq.Process(partial, 6, kRate, 2), 6);
  EXPECT_EQ(partial[3], 1000);
  EXPECT_NE(partial[2], 1000);
  int16_t three[3] = {1000, 1000, 1000};
  EXPECT_EQ(m_eq.Process(three, 6, kRate, 3), 6);
  EXPECT_EQ(three[0], 1000);
}

TEST_F(EqualizerTest, BandWithoutRealRootsIsSilencedWithAWarning) {
  // Starting from 1 shows that the zeros after the failed design are written by DesignBand.
  Equalizer::BandCoefficients coefficients{1.0f, 1.0f, 1.0f};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(Equalizer::DesignBand(1000, 1.0, 44100, coefficients));
  m_eq.Init();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(coefficients.fAlpha, 0.0f);

  // Without a sampling rate the quadratic has no real coefficients at all.
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(Equalizer::DesignBand(1000, 1.0, 0.0, coefficients));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  **** Where are the roots?\n");
  EXPECT_EQ(coefficients.fAlpha, 0.0f);
  EXPECT_EQ(coefficients.fBeta, 0.0f);
  EXPECT_EQ(coefficients.fGamma, 0.0f);
}

}  // namespace
}  // namespace tolbex::audio
