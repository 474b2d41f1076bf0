// The AVI files a conversion writes are the same bytes on every build: the
// sample card's recorder files are deterministic, and the fingerprints below
// were taken from the Linux build's outputs. The formats are those whose
// sample files are the same bytes on every build too (x264 pictures, voice
// codec sound); the MP2 sound and MPEG-4 pictures of the others come from
// FFmpeg's floating-point encoders, whose 32-bit Windows build rounds
// differently.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "avi_support.h"
#include "tolbex.h"

namespace avitest {
namespace {

// FNV-1a over the bytes of every output of a conversion, in channel order.
uint64_t Fingerprint(const std::vector<std::string>& paths) {
  uint64_t value = 0xcbf29ce484222325ull;
  for (const std::string& path : paths) {
    for (uint8_t byte : ReadBytes(path)) value = (value ^ byte) * 0x100000001b3ull;
  }
  return value;
}

struct ParityCase {
  const char* extension;
  uint64_t avi;
};

TEST(ConversionParity, RecorderFilesConvertToTheSameAviBytesOnEveryBuild) {
  const ParityCase cases[] = {
      {".stm", 0x7077e8039be6f9ccull},
      {".mad", 0x5b1f02c3cd5bfe56ull},
      {".car", 0x5cb6adb8ca0ce82aull},
  };
  for (const ParityCase& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string source = RecorderFile(c.extension);
    ASSERT_FALSE(source.empty());
    const std::string out = NewFolder(std::string("parity") + (c.extension + 1));
    TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
    const Job job = Convert(handle, source, out, 0);
    EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
    ASSERT_EQ(job.started, 1);
    ASSERT_EQ(job.reports.back(), Report(0, 100));
    std::vector<std::string> outputs;
    for (int32_t channel = 0; channel < job.channels; ++channel) {
      outputs.push_back(OutputName(out, source, job.channels, channel, ".avi"));
      EXPECT_GT(ReadBytes(outputs.back()).size(), 1000u) << outputs.back();
    }
    EXPECT_EQ(Fingerprint(outputs), c.avi);
  }
}

}  // namespace
}  // namespace avitest
