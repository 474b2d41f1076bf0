/*
 * Makes the input and takes the measurements for stream tests. Pictures are painted straight into
 * the encoder's planes, encoded to H.264 and copied out as EncodedPicture values, which
 * BuildType6Stream wraps in tag, length and timestamp through the little-endian writers. The
 * window helpers work at the other end and reduce pixels or the desktop's picture log to checksums
 * and times that a test can compare. Nothing is kept between calls apart from the process-wide
 * libav log callback that EncodeH264 sets.
 */
#include "stream_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tolbex_host.h"

#include "h264_encoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tolbex::test {

namespace {

// The background brightness is 40 + (37k mod 160), so 40 to 199, which keeps the 235 square
// visible on it; k = 5 gives 65. With distinct false, k stays 0 and the pictures are identical.
// Rows are written one by one because a stride need not equal the width.
void FillPicture(const samplecard::H264Encoder& encoder, uint8_t* const planes[3], int width, int height, int index,
                 bool distinct) {
  int k = distinct ? index : 0;
  uint8_t base = static_cast<uint8_t>(40 + (k * 37) % 160);
  for (int y = 0; y < height; ++y) {
    std::memset(planes[0] + y * encoder.Stride(0), base, static_cast<size_t>(width));
  }
  int side = height / 4;
  // Keeps the square inside the row, which needs width greater than height / 4: at 320 x 240 the
  // side is 60 and x0 stays below 260.
  int x0 = (k * 8) % (width - side);
  for (int y = side; y < 2 * side; ++y) {
    std::memset(planes[0] + y * encoder.Stride(0) + x0, 235, static_cast<size_t>(side));
  }
  for (int plane = 1; plane <= 2; ++plane) {
    uint8_t chroma = static_cast<uint8_t>(plane == 1 ? 128 + (k * 11) % 60 : 128 - (k * 7) % 50);
    for (int y = 0; y < height / 2; ++y) {
      std::memset(planes[plane] + y * encoder.Stride(plane), chroma, static_cast<size_t>(width / 2));
    }
  }
}

void Append(const std::vector<samplecard::EncodedFrame>& frames, std::vector<EncodedPicture>* out) {
  for (const samplecard::EncodedFrame& f : frames) out->push_back(EncodedPicture{f.data, f.key});
}

}  // namespace

std::vector<EncodedPicture> EncodeH264(int width, int height, int count, int gop, bool distinct) {
  std::vector<EncodedPicture> out;
  // The codec library under test may have set a log callback of its own and
  // been unloaded since; the encoder's messages must not go there.
  av_log_set_callback(&av_log_default_callback);
  samplecard::H264Encoder encoder(width, height, 25, gop);
  if (!encoder.IsOpen()) return out;
  std::vector<samplecard::EncodedFrame> frames;
  for (int k = 0; k < count; ++k) {
    uint8_t* const planes[3] = {encoder.Plane(0), encoder.Plane(1), encoder.Plane(2)};
    FillPicture(encoder, planes, width, height, k, distinct);
    frames.clear();
    // An encoding error discards the pictures gathered so far, so the caller gets an empty result;
    // a failed Finish below keeps them.
    if (!encoder.Encode(&frames)) return {};
    Append(frames, &out);
  }
  frames.clear();
  if (encoder.Finish(&frames)) Append(frames, &out);
  return out;
}

void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void PutLe64(std::vector<uint8_t>* out, uint64_t value) {
  for (int k = 0; k < 8; ++k) out->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void PutTag(std::vector<uint8_t>* out, const char* tag) { out->insert(out->end(), tag, tag + 4); }

// Puts the first character in the low byte, matching PutTag's bytes read as little-endian: "00dc"
// becomes 0x63643030. The uint8_t casts stop a signed char from spreading its sign into the higher
// bytes.
uint32_t TagWord(const char* tag) {
  return static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) | static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(tag[3])) << 24;
}

void AppendType6Frame(std::vector<uint8_t>* out, const char* tag, uint64_t timestampMs,
                      const std::vector<uint8_t>& data) {
  PutTag(out, tag);
  // The length covers the timestamp too: 24 bytes of data give a length of 32 and a frame of 40
  // bytes.
  PutLe32(out, static_cast<uint32_t>(8 + data.size()));
  PutLe64(out, timestampMs);
  out->insert(out->end(), data.begin(), data.end());
}

std::vector<uint8_t> BuildType6Stream(const std::vector<EncodedPicture>& pictures, uint64_t startMs,
                                      uint64_t stepMs) {
  std::vector<uint8_t> out;
  for (size_t k = 0; k < pictures.size(); ++k) {
    AppendType6Frame(&out, pictures[k].key ? "00dc" : "01dc", startMs + k * stepMs, pictures[k].data);
  }
  return out;
}

uint64_t WindowChecksum(TOLBEX_HWND window) {
  int32_t width = 0;
  int32_t height = 0;
  TolbexHost_ReadPixels(window, nullptr, 0, &width, &height);
  if (width <= 0 || height <= 0) return 0;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  if (!TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &width, &height)) return 0;
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t p : pixels) {
    hash ^= p;
    hash *= 1099511628211ull;
  }
  return hash;
}

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::vector<SeenPicture> WatchWindow(TOLBEX_HWND window, size_t pictures, int durationMs) {
  // The desktop logs each picture as it is drawn, so a watcher the machine
  // schedules late still sees every one.
  TolbexHost_WatchWindow(window, 1);
  const double end = NowMs() + durationMs;
  // A negative result is raised to 0 before the cast, since as size_t it would be huge and end the
  // wait at once.
  while (NowMs() < end && static_cast<size_t>(std::max(TolbexHost_ReadWatchedPictures(window, nullptr, 0), 0)) < pictures) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<TOLBEX_HOST_PICTURE> log(pictures);
  const int32_t count = TolbexHost_ReadWatchedPictures(window, log.data(), static_cast<int32_t>(log.size()));
  TolbexHost_WatchWindow(window, 0);
  std::vector<SeenPicture> seen;
  for (int32_t k = 0; k < count; ++k) seen.push_back(SeenPicture{log[k].checksum, log[k].atMs});
  return seen;
}

double MedianGapMs(const std::vector<SeenPicture>& seen) {
  if (seen.size() < 2) return 0;
  std::vector<double> gaps;
  for (size_t k = 1; k < seen.size(); ++k) gaps.push_back(seen[k].atMs - seen[k - 1].atMs);
  std::sort(gaps.begin(), gaps.end());
  // For an even number of gaps this takes the upper middle one: 10, 20, 30, 40 gives index 2, so
  // 30.
  return gaps[gaps.size() / 2];
}

bool WriteBmp(const std::string& path, int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  // Rows are rounded up to a multiple of 4 bytes, as BMP requires: width 5 has 15 bytes of pixels
  // and a stride of 16.
  int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> file;
  file.push_back('B');
  file.push_back('M');
  PutLe32(&file, static_cast<uint32_t>(54 + stride * height));
  PutLe32(&file, 0);
  PutLe32(&file, 54);
  PutLe32(&file, 40);
  PutLe32(&file, static_cast<uint32_t>(width));
  PutLe32(&file, static_cast<uint32_t>(height));
  file.push_back(1);
  file.push_back(0);
  file.push_back(24);
  file.push_back(0);
  for (int k = 0; k < 6; ++k) PutLe32(&file, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      file.push_back(blue);
      file.push_back(green);
      file.push_back(red);
    }
    for (int pad = width * 3; pad < stride; ++pad) file.push_back(0);
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // fclose comes first in the condition so that the file is closed even after a short write, and a
  // failed flush counts as an error too.
  return std::fclose(out) == 0 && ok;
}

}  // namespace tolbex::test
