/*
 * Makes the desktop tests' recordings on first use and measures how closely the pixels of a window
 * match them. The shared recording and the card are written below Scratch() and kept in
 * function-local statics, so a failed write stays an empty path for the rest of the process. A
 * test passes a path to DecodedPictures() and hands the frames, with the pixels it read from a
 * window, to BestPsnr(). Both take kWidth x kHeight as the frame size, since no size travels with
 * the frames.
 */
#include "desktop_support.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "sample_card.h"
#include "scratch_folder.h"
#include "x11/host_window_support.h"

namespace desktop_test {

const std::string& Scratch() {
  // The folder object is destroyed at a normal process exit, not at _exit() or a fatal signal.
  static const tolbex::testsupport::ScratchFolder folder("tolbex_desktop");
  return folder.Path();
}

std::string WriteRecording(const std::string& name, int seconds) {
  samplecard::RecordingOptions options;
  options.seconds = seconds;
  options.width = kWidth;
  options.height = kHeight;
  const std::string path = Scratch() + "/" + name;
  return samplecard::WriteRecording(path, options) ? path : std::string();
}

const std::string& Recording() {
  static const std::string path = WriteRecording("F10000000N100.asf", 3);
  return path;
}

namespace {

struct CardFixture {
  std::string root;
  samplecard::CardContents contents;
};

const CardFixture& CardFiles() {
  static const CardFixture card = [] {
    samplecard::CardOptions options;
    options.filesPerChannel = 1;
    options.secondsPerFile = 3;
    options.width = kWidth;
    options.height = kHeight;
    options.recorderFiles = false;
    CardFixture c;
    // The root is set only on success, so an empty Card() is the sign of a failed write.
    if (samplecard::WriteCard(Scratch() + "/card", options, &c.contents)) c.root = Scratch() + "/card";
    return c;
  }();
  return card;
}

}  // namespace

const std::string& Card() { return CardFiles().root; }

std::string CardRecording(int channel) {
  for (const std::string& path : CardFiles().contents.recordings) {
    // "F<hhmmss>00<kind><channel>00.asf"
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // In "F10000000N100.asf", 17 characters long, index 10 is the '1' after the 'N'.
    if (name.size() == 17 && name[10] == static_cast<char>('0' + channel)) return path;
  }
  return std::string();
}

std::vector<std::vector<uint32_t>> DecodedPictures(const std::string& path, int count) {
  std::vector<std::vector<uint32_t>> pictures;
  const std::string command =
      "ffmpeg -v error -i '" + path + "' -frames:v " + std::to_string(count) + " -f rawvideo -pix_fmt rgb24 -";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return pictures;
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  // A short read ends the loop, so a cut-off last frame is dropped and a failing ffmpeg yields an
  // empty list.
  while (std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size()) {
    std::vector<uint32_t> xrgb(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < xrgb.size(); ++i) {
      xrgb[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 | static_cast<uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    }
    pictures.push_back(std::move(xrgb));
  }
  pclose(pipe);
  return pictures;
}

double BestPsnr(const std::vector<uint32_t>& window, int windowWidth, int left, int top, int right, int bottom,
                const std::vector<std::vector<uint32_t>>& pictures) {
  const int w = right - left, h = bottom - top;
  std::vector<uint32_t> shown;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) shown.push_back(window[static_cast<size_t>(y) * windowWidth + x]);
  }
  double best = 0;
  for (const std::vector<uint32_t>& picture : pictures) {
    std::vector<uint32_t> expected;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Multiplying before dividing keeps the integer mapping exact: in a rect 172 wide, x = 171
        // takes column 171 * 176 / 172 = 174.
        expected.push_back(picture[static_cast<size_t>(y * kHeight / h) * kWidth + x * kWidth / w]);
      }
    }
    best = std::max(best, x11_test::Psnr(expected, shown));
  }
  return best;
}

}  // namespace desktop_test
