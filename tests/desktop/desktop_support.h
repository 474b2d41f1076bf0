// Fixtures of the desktop tests: recordings and their pictures as ffmpeg
// decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace desktop_test {

constexpr int kWidth = 176;
constexpr int kHeight = 144;

// A scratch folder of this test process.
const std::string& Scratch();
// A kWidth x kHeight recording of channel 1 of that many seconds, named name
// in Scratch(); "" when it cannot be written.
std::string WriteRecording(const std::string& name, int seconds);
// A 3-second recording.
const std::string& Recording();
// A card of four channels, one 3-second recording each.
const std::string& Card();
// The card's recording of a channel (1-4); "" when there is none.
std::string CardRecording(int channel);
// The pictures of a recording as ffmpeg decodes them (XRGB, kWidth x kHeight).
std::vector<std::vector<uint32_t>> DecodedPictures(const std::string& path, int count);
// The best PSNR of shown (the inner rect of a window of shownWidth, drawn
// from a whole picture) against any of the pictures, mapped by nearest pixel.
double BestPsnr(const std::vector<uint32_t>& window, int windowWidth, int left, int top, int right, int bottom,
                const std::vector<std::vector<uint32_t>>& pictures);

}  // namespace desktop_test
