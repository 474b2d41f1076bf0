// Overlay bitmap files of fuzzed bytes, loaded scaled to the sizes the
// overlays use and to a size picked by the first input byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "stream/bmp_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static tolbex::fuzz::ScratchFile file("overlay.bmp");
  const std::string path = file.Write(data + 1, size - 1);
  if (path.empty()) return 0;
  std::vector<uint8_t> pixels;
  tolbex::stream::LoadBmpScaled(path.c_str(), 24, 24, &pixels);
  tolbex::stream::LoadBmpScaled(path.c_str(), 1 + data[0] % 97, 1 + data[0] / 3, &pixels);
  return 0;
}
