// Helpers of the capture tests: outside decoders of the files written (djpeg,
// ffmpeg), 24-bit pictures and their comparison, scratch folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolbex::capture::testing {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;  // 3: bytes red, green, blue; 1: grey
  std::vector<uint8_t> pixels;
};

// A fresh folder of this test process under the system's temporary folder.
std::string ScratchFolder();
// Decodes a JPEG file with djpeg; components 0 when it fails.
Picture DecodeJpeg(const std::string& path);
// Decodes any picture file with ffmpeg (through the video filter, when
// given) into bytes blue, green, red, rows top-down; empty when it fails.
std::vector<uint8_t> DecodeBgr24(const std::string& path, int32_t width, int32_t height,
                                 const std::string& filter = "");
// Peak signal-to-noise ratio of two byte pictures of one size, in dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
std::vector<uint8_t> ReadFile(const std::string& path);
// Runs a shell command; its standard output.
std::string Run(const std::string& command);

}  // namespace tolbex::capture::testing
