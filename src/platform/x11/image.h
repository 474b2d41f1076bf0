// Pictures put into X windows in software: an XRGB8888 canvas, shared with
// the server through MIT-SHM where it can be, sent with XPutImage otherwise.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/stretch.h"
#include "platform/window.h"
#include "platform/x11/connection.h"

namespace tolbex::platform::x11 {

class Canvas {
 public:
  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas();

  // Under the connection lock: rows of width pixels (pitch Pitch()) for a
  // picture of width x height; null when no memory can be had.
  uint32_t* Begin(Connection& connection, int32_t width, int32_t height);
  int32_t Pitch() const { return m_nPitch; }
  // Under the connection lock: fills the picture begun last with what the
  // drawable shows at (x, y). False on an X error.
  bool Fetch(Connection& connection, Drawable drawable, int32_t x, int32_t y);
  // Under the connection lock: puts the picture begun last at (x, y) of the
  // drawable and waits until the server has it. False on an X error.
  bool Put(Connection& connection, Drawable drawable, GC gc, int32_t x, int32_t y);

 private:
  void ReleaseShm();
  bool GrowShm(Connection& connection, size_t bytes);

  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  int32_t m_nPitch = 0;
  // Shared memory, or plain memory when the server cannot share it.
  XShmSegmentInfo m_shm{};
  size_t m_nShmBytes = 0;
  Display* m_pShmDisplay = nullptr;
  bool m_bShmFailed = false;
  std::vector<uint32_t> m_plain;
  uint32_t* m_pPixels = nullptr;
};

// Fills area (inside to) of a canvas whose first pixel is area's top left,
// stretching the source rectangle from over to by the nearest pixel.
// convertRow(sy, first, count, out) converts count pixels of source row sy,
// from column from.left + first on, into out (XRGB). Each source row is
// converted once; without horizontal stretching it goes straight into the
// canvas.
template <typename ConvertRow>
void StretchInto(uint32_t* canvas, int32_t pitch, const Rect& to, const Rect& area, const Rect& from,
                 std::vector<uint32_t>& line, NearestRow& columns, ConvertRow convertRow) {
  auto sourceIndex = [](int32_t d, int32_t destStart, int32_t destLength, int32_t sourceLength) {
    return static_cast<int32_t>(static_cast<int64_t>(d - destStart) * sourceLength / destLength);
  };
  const bool sameWidth = to.Width() == from.Width();
  if (!sameWidth) {
    line.resize(static_cast<size_t>(from.Width()));
    columns.Reset(area.left - to.left, area.Width(), to.Width(), from.Width());
  }
  int32_t previousRow = -1;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    uint32_t* out = canvas + static_cast<size_t>(y - area.top) * pitch;
    const int32_t sy = from.top + sourceIndex(y, to.top, to.Height(), from.Height());
    if (sy == previousRow) {
      std::copy_n(out - pitch, area.Width(), out);
      continue;
    }
    previousRow = sy;
    if (sameWidth) {
      convertRow(sy, area.left - to.left, area.Width(), out);
      continue;
    }
    convertRow(sy, 0, from.Width(), line.data());
    columns.Stretch(line.data(), out);
  }
}

}  // namespace tolbex::platform::x11
