/*
 * Generates the test signal, runs the voice codec and the spandsp reference over whole streams,
 * and converts between framed, packed and one-code-per-byte data. Encoded frames go through
 * Payloads and Unpack to become codes that can be compared with SpandspEncode; in the other
 * direction Pack and FrameCodes turn codes into input for DecodeStream. Frames have a 4-byte
 * header whose bytes 2 and 3 give the payload length in 16-bit words, low byte first, and the
 * readers step from frame to frame by it. Each codec call sequence starts from its own reset
 * state, so no result depends on an earlier call.
 */
#include "audio/voice_signal_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <spandsp.h>

#include "tolbex.h"

namespace tolbex::audio::test {

std::vector<int16_t> SpeechLikeSignal(int seconds) {
  constexpr int kRate = 8000;
  const int total = seconds * kRate;
  std::vector<int16_t> out(total);
  uint32_t noise = 12345;
  double phase = 0.0;
  for (int n = 0; n < total; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const int syllable = n / 2000;  // 250 ms units
    const double within = static_cast<double>(n % 2000) / 2000.0;
    // The half sine is zero at the start of a unit and one in its middle, so the voiced and
    // fricative units fade in and out without a jump at the joints.
    const double envelope = std::sin(std::numbers::pi * within);
    noise = noise * 1664525u + 1013904223u;
    // Reading the 32 random bits as signed and dividing by 2 to the 31st gives a value from -1 up
    // to just below 1.
    const double white = static_cast<double>(static_cast<int32_t>(noise)) / 2147483648.0;
    double value = 0.0;
    switch (syllable % 4) {
      case 0:
      case 2: {
        // Voiced: harmonics of a gliding pitch, weighted by two formants.
        const double pitch = 110.0 + 60.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t) + 15.0 * (syllable % 5);
        // The phase is accumulated sample by sample. Computing it from t and the current pitch
        // would make it jump whenever the pitch moves.
        phase += 2.0 * std::numbers::pi * pitch / kRate;
        // Harmonics stop below 3600 Hz, under the 4000 Hz that 8000 samples/s can carry. A pitch
        // of 100 Hz gets 35 of them.
        for (int h = 1; h * pitch < 3600.0; ++h) {
          const double f = h * pitch;
          const double formant = 1.0 / (1.0 + std::pow((f - 700.0) / 150.0, 2)) +
                                 0.5 / (1.0 + std::pow((f - 1800.0 - 100.0 * (syllable % 3)) / 200.0, 2));
          value += formant * std::sin(h * phase) / h;
        }
        value = value * 9000.0 * envelope + 200.0 * white;
        break;
      }
      case 1: value = white * 4000.0 * envelope; break;  // fricative
      default: value = white * 30.0; break;               // pause with room noise
    }
    // Every fifth second holds a passage loud enough to clip.
    if ((n / kRate) % 5 == 4 && syllable % 4 == 0) value *= 6.0;
    // Clamping must come before the cast, because converting a double outside the int16_t range is
    // undefined. It also produces the flat clipped peaks of the loud passage.
    out[n] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
  return out;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  double signal = 0.0;
  double error = 0.0;
  // Only the common length is measured, so a caller that cares about missing samples must compare
  // the sizes itself.
  const size_t n = std::min(reference.size(), test.size());
  for (size_t i = 0; i < n; ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const double d = static_cast<double>(reference[i]) - test[i];
    error += d * d;
  }
  // Identical signals would divide by zero, so 200 dB stands for an exact match; empty input gives
  // it too. Otherwise an error energy of one thousandth of the signal's is 30 dB.
  if (error == 0.0) return 200.0;
  return 10.0 * std::log10(signal / error);
}

std::vector<uint8_t> EncodeStream(int mode, const std::vector<int16_t>& samples, int frameSamples) {
  uint8_t state[HI_VOICE_STATE_SIZE] = {};
  EXPECT_EQ(HI_VOICE_EncReset(state, static_cast<int16_t>(mode)), HI_VOICE_OK);
  std::vector<uint8_t> out;
  uint8_t frame[4 + 2 * 1024];
  // Only whole frames are encoded; samples after the last one are left out.
  for (size_t pos = 0; pos + frameSamples <= samples.size(); pos += frameSamples) {
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(HI_VOICE_EncodeFrame(state, samples.data() + pos, frame, static_cast<int16_t>(frameSamples)),
              HI_VOICE_OK);
    // The length comes from the header just written, so it holds for any mode: 160 samples at 3
    // bits are 60 bytes, 30 words.
    const int words = frame[2] | (frame[3] << 8);
    out.insert(out.end(), frame, frame + 4 + 2 * words);
  }
  return out;
}

std::vector<int16_t> DecodeStream(int mode, const std::vector<uint8_t>& frames) {
  uint8_t state[HI_VOICE_STATE_SIZE] = {};
  EXPECT_EQ(HI_VOICE_DecReset(state, static_cast<int16_t>(mode)), HI_VOICE_OK);
  std::vector<int16_t> out;
  int16_t samples[HI_VOICE_MAX_SAMPLES];
  for (size_t pos = 0; pos + 4 <= frames.size();) {
    const int words = frames[pos + 2] | (frames[pos + 3] << 8);
    // If the decoder leaves the count at -1, the max below turns it into zero and nothing is
    // appended.
    int16_t count = -1;
    EXPECT_EQ(HI_VOICE_DecodeFrame(state, frames.data() + pos, samples, &count), HI_VOICE_OK);
    out.insert(out.end(), samples, samples + std::max<int16_t>(count, 0));
    pos += 4 + 2 * words;
  }
  return out;
}

std::vector<uint8_t> Payloads(const std::vector<uint8_t>& frames) {
  std::vector<uint8_t> out;
  for (size_t pos = 0; pos + 4 <= frames.size();) {
    const size_t bytes = 2 * static_cast<size_t>(frames[pos + 2] | (frames[pos + 3] << 8));
    out.insert(out.end(), frames.begin() + pos + 4, frames.begin() + pos + 4 + bytes);
    pos += 4 + bytes;
  }
  return out;
}

std::vector<uint8_t> Unpack(const std::vector<uint8_t>& bytes, int bits, bool msbFirst) {
  std::vector<uint8_t> codes;
  // Bits after the last whole code are dropped, so padding shorter than a code does not turn into
  // one.
  const size_t total = bytes.size() * 8 / bits;
  for (size_t k = 0; k < total; ++k) {
    unsigned code = 0;
    for (int b = 0; b < bits; ++b) {
      // Codes may cross bytes: with 3 bits, code 2 takes stream bits 6, 7 and 8. Most significant
      // bit first, the first bit read ends up highest in the code; otherwise it is the lowest.
      const size_t pos = k * bits + b;
      if (msbFirst) {
        code = (code << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
      } else {
        code |= ((bytes[pos / 8] >> (pos % 8)) & 1u) << b;
      }
    }
    codes.push_back(static_cast<uint8_t>(code));
  }
  return codes;
}

std::vector<uint8_t> Pack(const std::vector<uint8_t>& codes, int bits, bool msbFirst) {
  // Rounded up to whole bytes and zeroed, so the bits can be ORed in and any padding is zero. The
  // 2-bit codes 1 and 2 pack to 0x09 from the low end and to 0x60 from the high end.
  std::vector<uint8_t> bytes((codes.size() * bits + 7) / 8);
  for (size_t k = 0; k < codes.size(); ++k) {
    for (int b = 0; b < bits; ++b) {
      const size_t pos = k * bits + b;
      const unsigned bit = msbFirst ? (codes[k] >> (bits - 1 - b)) & 1 : (codes[k] >> b) & 1;
      if (msbFirst) {
        bytes[pos / 8] |= static_cast<uint8_t>(bit << (7 - pos % 8));
      } else {
        bytes[pos / 8] |= static_cast<uint8_t>(bit << (pos % 8));
      }
    }
  }
  return bytes;
}

std::vector<uint8_t> FrameCodes(const std::vector<uint8_t>& packed, int frameSamples, int bits) {
  // The samples times bits must be a nonzero multiple of 16, so that a frame is a whole number of
  // words; 80 samples at 3 bits are 30 bytes, 15 words. A shorter rest of the stream is not
  // framed.
  const size_t frameBytes = static_cast<size_t>(frameSamples) * bits / 8;
  std::vector<uint8_t> frames;
  for (size_t pos = 0; pos + frameBytes <= packed.size(); pos += frameBytes) {
    const size_t words = frameBytes / 2;
    frames.insert(frames.end(), {0x00, 0x01, static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8)});
    frames.insert(frames.end(), packed.begin() + pos, packed.begin() + pos + frameBytes);
  }
  return frames;
}

std::vector<uint8_t> SpandspEncode(int bits, const std::vector<int16_t>& samples) {
  // The bit rate selects the code width: 8000 times 2 to 5 is 16000 to 40000 bit/s. With a null
  // state g726_init allocates one, which g726_free releases.
  g726_state_t* state = g726_init(nullptr, 8000 * bits, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  std::vector<uint8_t> codes(samples.size());
  const int produced = g726_encode(state, codes.data(), samples.data(), static_cast<int>(samples.size()));
  g726_free(state);
  // Cut to what was really produced, so that a short result is reported as a length difference.
  codes.resize(produced);
  return codes;
}

std::vector<int16_t> SpandspDecode(int bits, const std::vector<uint8_t>& codes) {
  // Must be set up like the encoder above, unpacked and linear, so that each input byte is one
  // code and each output sample is 16-bit.
  g726_state_t* state = g726_init(nullptr, 8000 * bits, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  std::vector<int16_t> samples(codes.size());
  const int produced = g726_decode(state, samples.data(), codes.data(), static_cast<int>(codes.size()));
  g726_free(state);
  samples.resize(produced);
  return samples;
}

}  // namespace tolbex::audio::test
