/*
 * Runs djpeg and ffmpeg as child processes and turns their standard output into pixel bytes that
 * can be compared. Both decoders read through one pipe helper that drops the exit status, so a
 * failed decode shows only as output of the wrong form or length and comes back empty. The
 * comparison gives 0 for empty or unequal inputs, so a failed decode also fails a lower bound set
 * on it.
 */
#include "capture_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "scratch_folder.h"

namespace tolbex::capture::testing {

std::string ScratchFolder() {
  // Built on the first call and kept until the process ends, so callers share one folder and must
  // choose file names that do not collide.
  static const tolbex::testsupport::ScratchFolder folder("tolbex-capture");
  return folder.Path();
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Picture DecodeJpeg(const std::string& path) {
  Picture picture;
  const std::string out = Run("djpeg -pnm '" + path + "' 2>/dev/null");
  std::istringstream in(out);
  std::string magic;
  int maxValue = 0;
  in >> magic >> picture.width >> picture.height >> maxValue;
  if ((magic != "P6" && magic != "P5") || maxValue != 255) return Picture{};
  // Takes the single whitespace byte after the maximum value, so tellg stands on the first pixel
  // byte: 15 for "P6", "352 288" and "255" on lines of their own.
  in.get();
  const int components = magic == "P6" ? 3 : 1;
  const size_t bytes = static_cast<size_t>(picture.width) * picture.height * components;
  const size_t offset = static_cast<size_t>(in.tellg());
  if (out.size() < offset + bytes) return Picture{};
  picture.pixels.assign(out.begin() + static_cast<std::ptrdiff_t>(offset),
                        out.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
  picture.components = components;
  return picture;
}

std::vector<uint8_t> DecodeBgr24(const std::string& path, int32_t width, int32_t height, const std::string& filter) {
  const std::string vf = filter.empty() ? "" : " -vf '" + filter + "'";
  std::string out = Run("ffmpeg -v error -i '" + path + "'" + vf + " -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
  if (out.size() != static_cast<size_t>(width) * height * 3) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    const double d = static_cast<double>(a[k]) - b[k];
    sum += d * d;
  }
  // Equal pictures would divide by zero below, so they get a fixed high value. For scale, bytes
  // that are all off by one give about 48.1 dB.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

}  // namespace tolbex::capture::testing
