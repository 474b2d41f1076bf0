// Pushed stream bytes of every stream type: the first input byte picks the
// type and subtype, the second how the rest is cut into pushes (pushes of any
// size must parse as one whole push would). Channels run without threads or
// windows, so the parser, the frame queues and the audio paths are what run.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "stream/stream_decoder.h"

namespace {

struct StreamKind {
  int32_t type;
  int32_t subtype;
};

constexpr StreamKind kKinds[] = {{1, 1}, {1, 2}, {2, 5}, {2, 6}, {2, 7}, {3, 3},
                                 {3, 4}, {4, 0}, {5, 10}, {5, 12}, {6, 0}};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolbex::fuzz::InputCursor input(data, size);
  const StreamKind kind = kKinds[input.Byte() % kKindCount];
  const size_t piece = 1 + input.Byte() * 37;
  tolbex::stream::StreamDecoder decoder;
  if (!decoder.IsValid()) return 0;
  decoder.SetType(kind.type, kind.subtype);
  decoder.SetDecoderDeviceInfo("fuzz", 1, 2);
  for (int32_t channel = 0; channel < 4; ++channel) decoder.Start(channel, nullptr, 0, 0);
  while (input.Remaining() > 0) {
    size_t taken = 0;
    const uint8_t* bytes = input.Take(piece, &taken);
    decoder.InputData(bytes, static_cast<int32_t>(taken));
  }
  decoder.GetBufferFrameNum();
  for (int32_t channel = 0; channel < 4; ++channel) decoder.Stop(channel);
  return 0;
}
