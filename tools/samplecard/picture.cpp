#include "picture.h"

#include <algorithm>

namespace samplecard {

namespace {

// Segments a to g of the digits 0-9, bit 0 = a.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void FillY(const Planes& p, int x0, int y0, int w, int h, uint8_t value) {
  int x1 = std::min(p.width, x0 + w), y1 = std::min(p.height, y0 + h);
  for (int y = std::max(0, y0); y < y1; ++y) {
    for (int x = std::max(0, x0); x < x1; ++x) p.y[y * p.strideY + x] = value;
  }
}

void FillChroma(const Planes& p, int x0, int y0, int w, int h, uint8_t u, uint8_t v) {
  int x1 = std::min(p.width / 2, (x0 + w) / 2), y1 = std::min(p.height / 2, (y0 + h) / 2);
  for (int y = std::max(0, y0 / 2); y < y1; ++y) {
    for (int x = std::max(0, x0 / 2); x < x1; ++x) {
      p.u[y * p.strideU + x] = u;
      p.v[y * p.strideV + x] = v;
    }
  }
}

// One digit in a cell of s x 2s pixels (segment thickness t).
void DrawDigit(const Planes& p, int x, int y, int s, int digit) {
  int t = std::max(2, s / 5);
  uint8_t mask = kSegments[digit % 10];
  const uint8_t on = 235;
  if (mask & 0x01) FillY(p, x, y, s, t, on);                  // a
  if (mask & 0x02) FillY(p, x + s - t, y, t, s, on);          // b
  if (mask & 0x04) FillY(p, x + s - t, y + s, t, s, on);      // c
  if (mask & 0x08) FillY(p, x, y + 2 * s - t, s, t, on);      // d
  if (mask & 0x10) FillY(p, x, y + s, t, s, on);              // e
  if (mask & 0x20) FillY(p, x, y, t, s, on);                  // f
  if (mask & 0x40) FillY(p, x, y + s - t / 2, s, t, on);      // g
}

void DrawColon(const Planes& p, int x, int y, int s) {
  int t = std::max(2, s / 5);
  FillY(p, x, y + s / 2, t, t, 235);
  FillY(p, x, y + 3 * s / 2 - t, t, t, 235);
}

}  // namespace

void PaintPicture(const Planes& p, int64_t frame, int channel, int hour, int minute, int second) {
  // Diagonal bars that move four pixels a picture.
  const int shift = static_cast<int>((frame * 4) % 64);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      int band = ((x + y + shift) / 32) & 1;
      p.y[y * p.strideY + x] = static_cast<uint8_t>(band ? 150 : 60 + (x * 60) / std::max(1, p.width));
    }
  }
  static constexpr uint8_t kU[4] = {90, 200, 60, 160};
  static constexpr uint8_t kV[4] = {200, 90, 110, 180};
  const int c = (channel - 1) & 3;
  for (int y = 0; y < p.height / 2; ++y) {
    for (int x = 0; x < p.width / 2; ++x) {
      p.u[y * p.strideU + x] = kU[c];
      p.v[y * p.strideV + x] = kV[c];
    }
  }
  // The clock: HH:MM:SS on a black box in the top left, then the channel.
  const int s = std::max(6, p.height / 18);
  const int box = s / 2;
  const int cell = s + s / 2;
  const int boxWidth = 10 * cell + 2 * box;
  FillY(p, 0, 0, boxWidth + box, 2 * s + 2 * box, 16);
  FillChroma(p, 0, 0, boxWidth + box, 2 * s + 2 * box, 128, 128);
  int x = box;
  const int values[3] = {hour, minute, second};
  for (int i = 0; i < 3; ++i) {
    DrawDigit(p, x, box, s, values[i] / 10);
    x += cell;
    DrawDigit(p, x, box, s, values[i] % 10);
    x += cell;
    if (i < 2) {
      DrawColon(p, x, box, s);
      x += s / 2;
    }
  }
  x += cell;  // a wide gap sets the channel apart from the seconds
  DrawDigit(p, x, box, s, channel);
}

}  // namespace samplecard
