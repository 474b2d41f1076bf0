// Stream audio frames of 576 bytes (the last one shorter) through the MPEG
// audio decoder: the first frame starts the decoder, then every frame is
// decoded with the length it has.
#include <cstddef>
#include <cstdint>

#include "audio/mpeg_audio_decoder.h"
#include "fuzz_support.h"

using tolbex::audio::MpegAudioDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolbex::fuzz::InputCursor input(data, size);
  MpegAudioDecoder decoder;
  size_t taken = 0;
  const uint8_t* first = input.Take(MpegAudioDecoder::kStreamFrameBytes, &taken);
  if (decoder.Start(first, taken) != MpegAudioDecoder::kStartOk) return 0;
  decoder.Decode(first, taken);
  while (input.Remaining() > 0) {
    const uint8_t* next = input.Take(MpegAudioDecoder::kStreamFrameBytes, &taken);
    decoder.Decode(next, taken);
  }
  return 0;
}
