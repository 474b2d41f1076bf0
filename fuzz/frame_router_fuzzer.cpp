// Whole frames handed to the frame router: each is a 32-bit tag, a 16-bit
// length and that many bytes. The first input byte picks the stream type the
// decoder was opened with.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "stream/stream_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolbex::fuzz::InputCursor input(data, size);
  const int32_t type = 1 + input.Byte() % 6;
  tolbex::stream::StreamDecoder decoder;
  if (!decoder.IsValid()) return 0;
  decoder.SetType(type, type == 5 ? 12 : (type == 2 ? 5 : (type == 3 ? 4 : 1)));
  for (int32_t channel = 0; channel < 4; ++channel) decoder.Start(channel, nullptr, 0, 0);
  while (input.Remaining() > 0) {
    const uint32_t tag = input.Word();
    const size_t length = input.Byte() | static_cast<size_t>(input.Byte()) << 8;
    size_t taken = 0;
    const uint8_t* frame = input.Take(length, &taken);
    decoder.InputFrame(tag, frame, static_cast<int32_t>(taken));
  }
  decoder.GetBufferFrameNum();
  return 0;
}
