#include "mpeg_audio_oracle_support.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_folder.h"

namespace tolbex::audiotest {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Frame length by the header fields; 0 for a header that is not valid.
size_t FrameLength(const uint8_t* h) {
  // Rows follow nVersion: 0 for MPEG-1, 1 for MPEG-2 and 2 for MPEG-2.5, each halving the rates of
  // the row before.
  static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  static const int kKbitV1[3][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
  static const int kKbitV2[3][16] = {
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int nVersionBits = (h[1] >> 3) & 3;
  // The layer bits count backwards: 3 is Layer I, 2 is Layer II, 1 is Layer III, and the reserved
  // 0 comes out as 4, refused below.
  const int nLayer = 4 - ((h[1] >> 1) & 3);
  const int nRateIndex = (h[2] >> 2) & 3;
  const int nBitIndex = h[2] >> 4;
  if (nVersionBits == 1 || nLayer == 4 || nRateIndex == 3 || nBitIndex == 0 || nBitIndex == 15) return 0;
  const int nVersion = nVersionBits == 3 ? 0 : (nVersionBits == 2 ? 1 : 2);
  const int nRate = kRates[nVersion][nRateIndex];
  const int nBitRate = (nVersion == 0 ? kKbitV1 : kKbitV2)[nLayer - 1][nBitIndex] * 1000;
  const int nPadding = (h[2] >> 1) & 1;
  if (nLayer == 1) return static_cast<size_t>((12 * nBitRate / nRate + nPadding) * 4);
  if (nLayer == 3 && nVersion != 0) return static_cast<size_t>(72 * nBitRate / nRate + nPadding);
  return static_cast<size_t>(144 * nBitRate / nRate + nPadding);
}

class BitWriter {
 public:
  explicit BitWriter(size_t bytes) : m_bytes(bytes, 0), m_nBit(0) {}
  // Writes the lowest `bits` bits of value, highest first. Only ones are stored because the buffer
  // starts out zero; Put(5, 4) into a new buffer makes its first byte 0x50.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if ((value >> i) & 1) m_bytes[m_nBit >> 3] |= static_cast<uint8_t>(0x80 >> (m_nBit & 7));
      ++m_nBit;
    }
  }
  size_t Bits() const { return m_nBit; }
  std::vector<uint8_t>& Bytes() { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_nBit;
};

}  // namespace

std::vector<uint8_t> EncodeWithFfmpeg(const std::string& name, const std::string& source, const std::string& codec) {
  // One folder per test process: ctest runs this binary's tests in parallel.
  static const tolbex::testsupport::ScratchFolder folder("run", std::filesystem::path(TOLBEX_TEST_DATA_DIR) / "mpeg_audio");
  const std::filesystem::path path = std::filesystem::path(folder.Path()) / name;
  std::filesystem::remove(path);
  // Raw Layer II, or raw Layer III without tag or info frame, so that every
  // frame of the file is audio.
  const bool bLayer2 = codec.find("mp2") != std::string::npos || codec.find("twolame") != std::string::npos;
  const std::string muxer = bLayer2 ? "-f mp2" : "-id3v2_version 0 -write_xing 0 -f mp3";
  // The source is quoted because its | and parentheses mean something to the shell; codec is not,
  // as it holds several options that must be split at the spaces.
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + source + "\" " +
                              codec + " " + muxer + " \"" + path.string() + "\"";
  if (std::system(command.c_str()) != 0) return {};
  return ReadFile(path);
}

std::vector<FrameSpan> SplitFrames(const std::vector<uint8_t>& stream) {
  std::vector<FrameSpan> frames;
  size_t nPos = 0;
  while (nPos + 4 <= stream.size()) {
    const size_t nLength = FrameLength(&stream[nPos]);
    // On a bad header the search moves on by one byte until a valid one turns up. A last frame
    // that runs past the end is skipped the same way, so each span lies wholly inside the stream.
    if (nLength == 0 || nPos + nLength > stream.size()) {
      ++nPos;
      continue;
    }
    frames.push_back({nPos, nLength});
    nPos += nLength;
  }
  return frames;
}

std::vector<int16_t> DecodeWithMpg123(const std::vector<uint8_t>& stream, int sampleRate, int channels) {
  std::vector<int16_t> pcm;
  int nError = 0;
  mpg123_init();
  mpg123_handle* h = mpg123_new(nullptr, &nError);
  if (!h) return pcm;
  // Gapless trimming could cut samples at the ends, and the callers compare the length of this
  // output with that of full frames.
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clearing all formats first leaves the one added next as the only choice, so the output has the
  // caller's rate, channels and 16-bit samples.
  mpg123_format_none(h);
  mpg123_format(h, sampleRate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
  mpg123_open_feed(h);
  mpg123_feed(h, stream.data(), stream.size());
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    size_t nDone = 0;
    const int nResult = mpg123_read(h, buffer.data(), buffer.size(), &nDone);
    const auto* p = reinterpret_cast<const int16_t*>(buffer.data());
    // Samples are taken before the result is looked at, since a read that ends the loop may still
    // deliver some. The whole stream was fed at once, so a call for more data means the end.
    pcm.insert(pcm.end(), p, p + nDone / 2);
    if (nResult == MPG123_NEW_FORMAT) continue;
    if (nResult != MPG123_OK) break;
  }
  mpg123_delete(h);
  return pcm;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  const size_t n = std::min(reference.size(), test.size());
  double dSignal = 0.0, dNoise = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double a = reference[i];
    const double d = a - test[i];
    dSignal += a * a;
    dNoise += d * d;
  }
  // Equal samples would divide by zero, so they get a fixed 200 dB. For scale, 80 dB is an error
  // of 1/10000 of the signal's RMS value.
  if (dNoise == 0.0) return 200.0;
  return 10.0 * std::log10(dSignal / dNoise);
}

double RmsOf(const std::vector<int16_t>& samples) {
  double dSum = 0.0;
  for (const int16_t s : samples) dSum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(dSum / static_cast<double>(samples.size()));
}

std::vector<uint8_t> EncodeLayer1(const Layer1Stream& stream) {
  static const int kKbit[2][16] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
                                   {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}};
  static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
  const int nChannels = stream.nMode == 3 ? 1 : 2;
  // First subband whose samples both channels share: with joint stereo and extension 1 it is (1 +
  // 1) * 4 = 8, in plain stereo 32, so none. Mono uses 0 and writes one set throughout.
  const int nBound = nChannels == 1 ? 0 : (stream.nMode == 1 ? (stream.nModeExtension + 1) * 4 : 32);
  const int nRate = kRates[stream.nVersion][stream.nSampleRateIndex];
  const int nBitRate = kKbit[stream.nVersion][stream.nBitRateIndex] * 1000;
  const size_t nFrameBytes = static_cast<size_t>(12 * nBitRate / nRate) * 4;
  const int nLevels = (1 << stream.nBits) - 1;

  std::vector<uint8_t> out;
  for (int f = 0; f < stream.nFrames; ++f) {
    double aSample[2][12][32] = {};
    for (const SubbandTone& t : stream.tones) {
      for (int s = 0; s < 12; ++s) {
        // The phase counts on from frame to frame, 12 samples each, so a tone has no jump at frame
        // borders; tones in one subband add up.
        aSample[t.nChannel][s][t.nSubband] += t.fAmplitude * std::sin(2.0 * kPi * t.fCycles * (f * 12 + s));
      }
    }
    bool aUsed[2][32] = {};
    for (const SubbandTone& t : stream.tones) aUsed[t.nChannel][t.nSubband] = true;
    for (int sb = nBound; sb < 32; ++sb) aUsed[0][sb] = aUsed[1][sb] = aUsed[0][sb] || aUsed[1][sb];
    int aScale[2][32] = {};
    for (int ch = 0; ch < nChannels; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        double dMax = 1e-9;
        for (int s = 0; s < 12; ++s) dMax = std::max(dMax, std::fabs(aSample[ch][s][sb]));
        int nIndex = 0;
        // Goes from the smallest scale factor, index 62, upwards and takes the first that covers
        // the peak, to use as much of the quantiser's range as possible. A peak of 0.5 gives index
        // 6, as 2 * 2^(-6/3) = 0.5.
        for (int i = 62; i >= 0; --i) {
          if (2.0 * std::pow(2.0, -i / 3.0) >= dMax) {
            nIndex = i;
            break;
          }
        }
        aScale[ch][sb] = nIndex;
      }
    }
    // Maps -1..1 to the codes 0 to nLevels - 1. With 4 bits nLevels is 15: 0 becomes 7, and 1
    // becomes 14.5, rounded to 15 and clamped to 14, so the all-ones code is never written.
    auto quantise = [&](double normalised) {
      const long c = std::lround((normalised * nLevels + nLevels - 1) / 2.0);
      return static_cast<uint32_t>(std::clamp<long>(c, 0, nLevels - 1));
    };

    BitWriter bits(nFrameBytes);
    bits.Put(0xFFF, 12);
    bits.Put(stream.nVersion == 0 ? 1 : 0, 1);
    bits.Put(3, 2);  // Layer I
    bits.Put(stream.bCrc ? 0 : 1, 1);
    bits.Put(static_cast<uint32_t>(stream.nBitRateIndex), 4);
    bits.Put(static_cast<uint32_t>(stream.nSampleRateIndex), 2);
    bits.Put(0, 2);
    bits.Put(static_cast<uint32_t>(stream.nMode), 2);
    bits.Put(static_cast<uint32_t>(stream.nModeExtension), 2);
    bits.Put(0, 4);
    if (stream.bCrc) bits.Put(0xBEEF, 16);
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < (sb < nBound ? nChannels : 1); ++ch) bits.Put(aUsed[ch][sb] ? stream.nBits - 1 : 0, 4);
    }
    for (int sb = 0; sb < 32; ++sb) {
      // Unlike allocations and samples, scale factors are written per channel above the bound too,
      // so the shared samples can have a different level in each channel.
      for (int ch = 0; ch < nChannels; ++ch) {
        if (aUsed[ch][sb]) bits.Put(static_cast<uint32_t>(aScale[ch][sb]), 6);
      }
    }
    for (int s = 0; s < 12; ++s) {
      for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < nBound ? nChannels : 1); ++ch) {
          if (!aUsed[ch][sb]) continue;
          const double dScale = 2.0 * std::pow(2.0, -aScale[ch][sb] / 3.0);
          bits.Put(quantise(aSample[ch][s][sb] / dScale), stream.nBits);
        }
      }
    }
    if (bits.Bits() > nFrameBytes * 8) return {};
    out.insert(out.end(), bits.Bytes().begin(), bits.Bytes().end());
  }
  return out;
}

std::vector<uint8_t> EncodeLayer3Intensity(int modeExtension, int frames) {
  constexpr size_t kFrameBytes = 960;  // 144 * 320000 / 48000
  // Table 1 codes of the pairs (0,0), (0,1), (1,0), (1,1).
  static const uint32_t kCode[4] = {1, 1, 1, 0};
  static const int kLength[4] = {1, 3, 2, 3};
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    // Main data of each granule and channel: scale factors, then the pairs.
    std::vector<BitWriter> parts;
    int aBigValues[2][2] = {};
    int aCompress[2] = {0, 15};  // left: no scale factors; right: 4 and 3 bits
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        BitWriter part(256);
        if (ch == 1) {
          // Above the right channel's last nonzero line these values are read as stereo positions.
          // They run through 0 to 7, and 7 marks a band without intensity coding, so that case
          // occurs too.
          for (int sfb = 0; sfb < 11; ++sfb) part.Put(static_cast<uint32_t>((sfb + 3 + gr) % 8), 4);
          for (int sfb = 11; sfb < 21; ++sfb) part.Put(static_cast<uint32_t>((sfb * 3 + gr + f) % 8), 3);
        }
        const int nLines = ch == 0 ? 400 : 24;
        aBigValues[gr][ch] = nLines / 2;
        for (int i = 0; i < nLines; i += 2) {
          const int x = (i % 14 == 0 || i % 22 == 4) ? 1 : 0;
          const int y = ((i + 1) % 10 == 3) ? 1 : 0;
          const int nPair = x * 2 + y;
          part.Put(kCode[nPair], kLength[nPair]);
          if (x) part.Put((i / 14) & 1, 1);
          if (y) part.Put((i / 10) & 1, 1);
        }
        parts.push_back(part);
      }
    }
    BitWriter bits(kFrameBytes);
    bits.Put(0xFFFB, 16);  // MPEG-1 Layer III, no check word
    bits.Put(14, 4);       // 320 kbit/s
    bits.Put(1, 2);        // 48 kHz
    bits.Put(0, 2);
    bits.Put(1, 2);  // joint stereo
    bits.Put(static_cast<uint32_t>(modeExtension), 2);
    bits.Put(0, 4);
    // Zero means that the main data starts in this same frame, so no frame takes data from an
    // earlier one.
    bits.Put(0, 9);  // main_data_begin
    bits.Put(0, 3);
    bits.Put(0, 8);  // scfsi
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        // The length covers scale factors and pairs together and must be known before the main
        // data is written, which is why the parts are built first.
        bits.Put(static_cast<uint32_t>(parts[static_cast<size_t>(gr * 2 + ch)].Bits()), 12);
        bits.Put(static_cast<uint32_t>(aBigValues[gr][ch]), 9);
        bits.Put(ch == 0 ? 196 : 200, 8);  // global gain
        bits.Put(static_cast<uint32_t>(aCompress[ch]), 4);
        bits.Put(0, 1);  // no window switching
        // All three regions use table 1, so the region borders in the next two fields do not
        // affect decoding.
        for (int r = 0; r < 3; ++r) bits.Put(1, 5);
        bits.Put(7, 4);
        bits.Put(7, 3);
        bits.Put(0, 3);  // preflag, scalefac_scale, count1 table
      }
    }
    for (BitWriter& part : parts) {
      const std::vector<uint8_t>& b = part.Bytes();
      // The parts follow one another without byte alignment, in the order of the side information,
      // so they are copied bit by bit.
      for (size_t i = 0; i < part.Bits(); ++i) bits.Put((b[i >> 3] >> (7 - (i & 7))) & 1, 1);
    }
    if (bits.Bits() > kFrameBytes * 8) return {};
    out.insert(out.end(), bits.Bytes().begin(), bits.Bytes().end());
  }
  return out;
}

}  // namespace tolbex::audiotest
