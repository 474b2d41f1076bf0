// Fixtures of the stream tests: small H.264 pictures made with libx264
// (fixed settings, one thread, so the output is the same on every run), the
// stream byte formats wrapped around them, and helpers that watch a virtual
// window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tolbex.h"

namespace tolbex::test {

struct EncodedPicture {
  std::vector<uint8_t> data;
  bool key = false;
};

// count pictures of width x height, each of a different flat brightness with
// a bright square that moves; a key picture every gop pictures. distinct =
// false encodes the same picture count times.
std::vector<EncodedPicture> EncodeH264(int width, int height, int count, int gop, bool distinct = true);

// Appends little-endian values.
void PutLe32(std::vector<uint8_t>* out, uint32_t value);
void PutLe64(std::vector<uint8_t>* out, uint64_t value);
void PutTag(std::vector<uint8_t>* out, const char* tag);
uint32_t TagWord(const char* tag);

// One type-5/6 frame: tag, length (8 + payload), millisecond timestamp, data.
void AppendType6Frame(std::vector<uint8_t>* out, const char* tag, uint64_t timestampMs,
                      const std::vector<uint8_t>& data);
// A type-6 stream of the pictures, timestamps start + k * stepMs.
std::vector<uint8_t> BuildType6Stream(const std::vector<EncodedPicture>& pictures, uint64_t startMs,
                                      uint64_t stepMs);

// Checksum of a window's client area (0 for an unknown window).
uint64_t WindowChecksum(TOLBEX_HWND window);
// Polls a window until durationMs passed or until `pictures` distinct
// pictures were seen after the first change; returns each new picture's
// checksum and the tick (ms) it was first seen.
struct SeenPicture {
  uint64_t checksum = 0;
  double atMs = 0;
};
std::vector<SeenPicture> WatchWindow(TOLBEX_HWND window, size_t pictures, int durationMs);
double NowMs();

// Median of the gaps between consecutive seen pictures.
double MedianGapMs(const std::vector<SeenPicture>& seen);

// Writes a 24-bit BMP file of width x height filled with one colour.
bool WriteBmp(const std::string& path, int width, int height, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace tolbex::test
