// Voice frames through the voice decoder: the first input byte picks the mode
// of the reset, then each frame is a 16-bit length and that many bytes. A
// frame's header tells the decoder its size, so the harness makes the header's
// length word fit the bytes it has.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tolbex.h"

namespace {

constexpr int16_t kModes[] = {HI_VOICE_MODE_G711_ALAW,    HI_VOICE_MODE_G711_ULAW,    HI_VOICE_MODE_ADPCM_DVI4,
                              HI_VOICE_MODE_ADPCM_IMA,    HI_VOICE_MODE_G726_16K,     HI_VOICE_MODE_G726_24K,
                              HI_VOICE_MODE_G726_32K,     HI_VOICE_MODE_G726_40K,     HI_VOICE_MODE_G726_16K_MSB,
                              HI_VOICE_MODE_G726_24K_MSB, HI_VOICE_MODE_G726_32K_MSB, HI_VOICE_MODE_G726_40K_MSB};
constexpr size_t kModeCount = sizeof kModes / sizeof kModes[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolbex::fuzz::InputCursor input(data, size);
  alignas(8) uint8_t state[HI_VOICE_STATE_SIZE];
  const uint8_t choice = input.Byte();
  // Now and then a mode outside the table, which the reset must refuse.
  const int16_t mode = choice >= 0xF0 ? static_cast<int16_t>(choice) : kModes[choice % kModeCount];
  if (HI_VOICE_DecReset(state, mode) != HI_VOICE_OK) return 0;
  int16_t samples[HI_VOICE_MAX_SAMPLES];
  while (input.Remaining() > 0) {
    const size_t wanted = (input.Byte() | static_cast<size_t>(input.Byte()) << 8) % 2048;
    size_t taken = 0;
    const uint8_t* bytes = input.Take(wanted, &taken);
    if (taken < 4) break;
    std::vector<uint8_t> frame(bytes, bytes + taken);
    const size_t words = (taken - 4) / 2;
    frame[2] = static_cast<uint8_t>(words);
    frame[3] = static_cast<uint8_t>(words >> 8);
    int16_t count = 0;
    HI_VOICE_DecodeFrame(state, frame.data(), samples, &count);
  }
  return 0;
}
