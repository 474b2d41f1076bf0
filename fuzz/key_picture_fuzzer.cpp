// Recorder data blocks of fuzzed bytes through the key-picture capture: the
// block's header, tag and length, the MPEG-4 picture through the decoder
// plug-in, and the part and region cut from the result. The first input byte
// picks the region standard and the size of the host's output buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/iframe_capture.h"
#include "codec/decore_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The plug-in stays loaded from the first input on, also at exit: an
  // unload would take away the coverage counters the fuzzer watches, and the
  // codec's one-time tables with them.
  static tolbex::codec::DecoreDecoder* const keepLoaded = std::make_unique<tolbex::codec::DecoreDecoder>().release();
  (void)keepLoaded;
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  constexpr int32_t kFull = tolbex::capture::kKeyPictureMaxWidth * tolbex::capture::kKeyPictureMaxHeight * 3;
  // A full buffer, or one that holds only part of the largest picture.
  const int32_t outputSize = (choice & 0x80) ? kFull / (2 + (choice & 7)) : kFull;
  static std::vector<uint8_t> output(kFull);
  tolbex::capture::IFrameCapture capture((choice >> 4) & 1, 0);
  int32_t width = 0, height = 0;
  capture.DecodeToRgb(data + 1, static_cast<int32_t>(size - 1), output.data(), outputSize, &width, &height);
  return 0;
}
