// The virtual display device: surfaces in memory, a primary surface that
// writes the virtual desktop's screen.
#include "platform/virtual/display_device.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/stretch.h"
#include "platform/virtual/desktop.h"

namespace tolbex::platform::virt {

WindowBackend& VirtualWindows();

namespace {

constexpr int32_t kMaxSurfaceSide = 8192;

enum class Format { Xrgb32, Rgb24, Rgb565, Rgb555, Uyvy };

struct Options {
  bool fourccBlit = true;
  int32_t bitsPerPixel = 32;
  bool available = true;
};

// Process-wide state of the virtual display hardware.
struct Hardware {
  std::mutex mutex;
  Options options;  // under mutex
  std::atomic<uint64_t> videoMemory{kDefaultVideoMemory};
  std::atomic<uint64_t> videoMemoryUsed{0};
  // Bumped by LoseVirtualSurfaces; a surface older than it is lost.
  std::atomic<uint32_t> lossGeneration{0};
};

Hardware& TheHardware() {
  static Hardware* hardware = new Hardware;  // lives past static destruction
  return *hardware;
}

bool ReserveVideoMemory(uint64_t bytes) {
  Hardware& hw = TheHardware();
  uint64_t used = hw.videoMemoryUsed.load();
  do {
    if (used + bytes > hw.videoMemory.load()) return false;
  } while (!hw.videoMemoryUsed.compare_exchange_weak(used, used + bytes));
  return true;
}

void FreeVideoMemory(uint64_t bytes) { TheHardware().videoMemoryUsed.fetch_sub(bytes); }

PixelFormat DescribeFormat(Format format) {
  PixelFormat pf;
  switch (format) {
    case Format::Uyvy:
      pf.flags = kPixelFormatFourcc;
      pf.fourcc = kFourccUyvy;
      pf.rgbBitCount = 16;
      break;
    case Format::Xrgb32:
    case Format::Rgb24:
      pf.flags = kPixelFormatRgb;
      pf.rgbBitCount = format == Format::Xrgb32 ? 32 : 24;
      pf.redMask = 0xFF0000;
      pf.greenMask = 0xFF00;
      pf.blueMask = 0xFF;
      break;
    case Format::Rgb565:
      pf.flags = kPixelFormatRgb;
      pf.rgbBitCount = 16;
      pf.redMask = 0xF800;
      pf.greenMask = 0x07E0;
      pf.blueMask = 0x001F;
      break;
    case Format::Rgb555:
      pf.flags = kPixelFormatRgb;
      pf.rgbBitCount = 16;
      pf.redMask = 0x7C00;
      pf.greenMask = 0x03E0;
      pf.blueMask = 0x001F;
      break;
  }
  return pf;
}

bool FormatFromDescription(const PixelFormat& pf, Format* format) {
  if (pf.flags & kPixelFormatFourcc) {
    if (pf.fourcc != kFourccUyvy) return false;
    *format = Format::Uyvy;
    return true;
  }
  if (!(pf.flags & kPixelFormatRgb)) return false;
  for (Format f : {Format::Xrgb32, Format::Rgb24, Format::Rgb565, Format::Rgb555}) {
    PixelFormat known = DescribeFormat(f);
    if (pf.rgbBitCount == known.rgbBitCount && pf.redMask == known.redMask && pf.greenMask == known.greenMask &&
        pf.blueMask == known.blueMask) {
      *format = f;
      return true;
    }
  }
  return false;
}

bool FormatFromDepth(int32_t bitsPerPixel, Format* format) {
  switch (bitsPerPixel) {
    case 32: *format = Format::Xrgb32; return true;
    case 24: *format = Format::Rgb24; return true;
    case 16: *format = Format::Rgb565; return true;
    case 15: *format = Format::Rgb555; return true;
    default: return false;
  }
}

int32_t BytesPerPixel(Format format) {
  switch (format) {
    case Format::Xrgb32: return 4;
    case Format::Rgb24: return 3;
    default: return 2;
  }
}

// A UYVY row holds whole pixel pairs.
int32_t RowBytes(Format format, int32_t width) {
  return BytesPerPixel(format) * (format == Format::Uyvy ? (width + 1) / 2 * 2 : width);
}

int32_t PitchFor(Format format, int32_t width) { return (RowBytes(format, width) + 31) / 32 * 32 + 32; }

uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601, limited range (luma 16..235, chroma 16..240 around 128), in 8-bit
// fixed point: R = 1.164 (Y-16) + 1.596 (V-128), G = 1.164 (Y-16) -
// 0.392 (U-128) - 0.813 (V-128), B = 1.164 (Y-16) + 2.017 (U-128).
uint32_t YuvToXrgb(int32_t y, int32_t u, int32_t v) {
  const int32_t c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
  const uint32_t r = Clamp8((c + 409 * e) >> 8);
  const uint32_t g = Clamp8((c - 100 * d - 208 * e) >> 8);
  const uint32_t b = Clamp8((c + 516 * d) >> 8);
  return r << 16 | g << 8 | b;
}

uint32_t Widen555(uint16_t p) {
  uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
  return ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

uint16_t Pack565(uint32_t xrgb) {
  return static_cast<uint16_t>(((xrgb >> 8) & 0xF800) | ((xrgb >> 5) & 0x07E0) | ((xrgb >> 3) & 0x001F));
}

uint16_t Pack555(uint32_t xrgb) {
  return static_cast<uint16_t>(((xrgb >> 9) & 0x7C00) | ((xrgb >> 6) & 0x03E0) | ((xrgb >> 3) & 0x001F));
}

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The colour of pixel x of a row, as XRGB8888.
uint32_t ReadPixel(Format format, const uint8_t* row, int32_t x) {
  switch (format) {
    case Format::Xrgb32: {
      const uint8_t* p = row + 4 * x;
      return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    }
    case Format::Rgb24: {
      const uint8_t* p = row + 3 * x;
      return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    }
    case Format::Rgb565: return Rgb565ToXrgb(Load16(row + 2 * x));
    case Format::Rgb555: return Widen555(Load16(row + 2 * x));
    case Format::Uyvy: {
      const uint8_t* pair = row + 4 * (x / 2);
      return YuvToXrgb(pair[1 + 2 * (x & 1)], pair[0], pair[2]);
    }
  }
  return 0;
}

// Writes an XRGB8888 colour as pixel x of a row in an RGB format.
void WritePixel(Format format, uint8_t* row, int32_t x, uint32_t xrgb) {
  switch (format) {
    case Format::Xrgb32: {
      uint8_t* p = row + 4 * x;
      p[0] = static_cast<uint8_t>(xrgb);
      p[1] = static_cast<uint8_t>(xrgb >> 8);
      p[2] = static_cast<uint8_t>(xrgb >> 16);
      p[3] = 0;
      break;
    }
    case Format::Rgb24: {
      uint8_t* p = row + 3 * x;
      p[0] = static_cast<uint8_t>(xrgb);
      p[1] = static_cast<uint8_t>(xrgb >> 8);
      p[2] = static_cast<uint8_t>(xrgb >> 16);
      break;
    }
    case Format::Rgb565: Store16(row + 2 * x, Pack565(xrgb)); break;
    case Format::Rgb555: Store16(row + 2 * x, Pack555(xrgb)); break;
    case Format::Uyvy: break;
  }
}

#if defined(__SSE2__)

// Two 16-bit lanes (low, high) in each 32-bit lane, for multiply-adds.
inline __m128i Pairs16(int16_t low, int16_t high) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 |
                                             static_cast<uint16_t>(low)));
}

// Eight UYVY pixels (four pairs) into XRGB8888, bit for bit as YuvToXrgb:
// the 32-bit terms come from multiply-adds of 16-bit pairs, the arithmetic
// shift is the same, and the saturating packs do the clamping.
inline void UyvyToXrgb8(const uint8_t* pairs, uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
  // 16-bit lanes U, Y, V, Y of pixels 0..3 and 4..7.
  const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
  // Luma term 298 (y - 16) + 128 of each pixel, from the pairs (y - 16, 1).
  const __m128i lumaBias = Pairs16(-16, 1);
  const __m128i lumaCoefficients = Pairs16(298, 128);
  const __m128i c0 = _mm_madd_epi16(_mm_add_epi16(_mm_srli_epi32(lo, 16), lumaBias), lumaCoefficients);
  const __m128i c1 = _mm_madd_epi16(_mm_add_epi16(_mm_srli_epi32(hi, 16), lumaBias), lumaCoefficients);
  // (U - 128, V - 128) of the four pairs, then each pair's chroma terms.
  const __m128i chromaMask = _mm_set1_epi32(0xFFFF);
  const __m128i de = _mm_sub_epi16(_mm_packs_epi32(_mm_and_si128(lo, chromaMask), _mm_and_si128(hi, chromaMask)),
                                   _mm_set1_epi16(128));
  const __m128i rv = _mm_madd_epi16(de, Pairs16(0, 409));
  const __m128i guv = _mm_madd_epi16(de, Pairs16(-100, -208));
  const __m128i bu = _mm_madd_epi16(de, Pairs16(516, 0));
  // A component of all eight pixels: luma term plus the pair's term (each
  // pair's term serves both its pixels), shifted, as eight 16-bit lanes.
  auto component = [&](__m128i terms) {
    const __m128i first = _mm_srai_epi32(_mm_add_epi32(c0, _mm_unpacklo_epi32(terms, terms)), 8);
    const __m128i second = _mm_srai_epi32(_mm_add_epi32(c1, _mm_unpackhi_epi32(terms, terms)), 8);
    return _mm_packs_epi32(first, second);
  };
  const __m128i blueRed = _mm_packus_epi16(component(bu), component(rv));
  const __m128i green = _mm_packus_epi16(component(guv), zero);
  const __m128i blueGreen = _mm_unpacklo_epi8(blueRed, green);
  const __m128i redZero = _mm_unpackhi_epi8(blueRed, green);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(blueGreen, redZero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(blueGreen, redZero));
}

#endif

// Converts width pixels of a row from pixel first on into XRGB8888. UYVY
// rows are converted a pixel pair at a time, sharing the pair's chroma terms
// (eight pixels at a time where SSE2 exists).
void ReadRow(Format format, const uint8_t* row, int32_t first, int32_t width, uint32_t* out) {
  int32_t x = 0;
  if (format == Format::Uyvy) {
    if (first & 1) {
      out[x] = ReadPixel(format, row, first);
      ++x;
    }
#if defined(__SSE2__)
    for (; x + 8 <= width; x += 8) UyvyToXrgb8(row + 2 * (first + x), out + x);
#endif
    for (; x + 1 < width; x += 2) {
      const uint8_t* pair = row + 2 * (first + x);
      const int32_t d = pair[0] - 128, e = pair[2] - 128;
      const int32_t rv = 409 * e, guv = -100 * d - 208 * e, bu = 516 * d;
      for (int k = 0; k < 2; ++k) {
        const int32_t c = 298 * (pair[1 + 2 * k] - 16) + 128;
        out[x + k] = static_cast<uint32_t>(Clamp8((c + rv) >> 8)) << 16 |
                     static_cast<uint32_t>(Clamp8((c + guv) >> 8)) << 8 | Clamp8((c + bu) >> 8);
      }
    }
  }
  for (; x < width; ++x) out[x] = ReadPixel(format, row, first + x);
}

// What the screen shows of a colour on a display of this format.
uint32_t QuantiseForDisplay(Format display, uint32_t xrgb) {
  switch (display) {
    case Format::Rgb565: return Rgb565ToXrgb(Pack565(xrgb));
    case Format::Rgb555: return Widen555(Pack555(xrgb));
    default: return xrgb & 0xFFFFFF;
  }
}

// A fill colour (one pixel in the display's format) as XRGB8888.
uint32_t DisplayPixelToXrgb(Format display, uint32_t pixel) {
  switch (display) {
    case Format::Rgb565: return Rgb565ToXrgb(static_cast<uint16_t>(pixel));
    case Format::Rgb555: return Widen555(static_cast<uint16_t>(pixel));
    default: return pixel & 0xFFFFFF;
  }
}

bool Inside(const Rect& r, int32_t width, int32_t height) {
  return !r.IsEmpty() && r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height;
}

class VirtualClipper : public DisplayClipper {
 public:
  DisplayResult SetWindow(WindowHandle window) override {
    if (!VirtualWindows().IsWindow(window)) return kDisplayInvalidParams;
    m_window = window;
    return kDisplayOk;
  }
  WindowHandle Window() const override { return m_window; }

 private:
  WindowHandle m_window = nullptr;
};

// Nearest source pixel of destination pixel d of a span.
int32_t SourceIndex(int32_t d, int32_t destStart, int32_t destLength, int32_t sourceStart, int32_t sourceLength) {
  return sourceStart + static_cast<int32_t>(static_cast<int64_t>(d - destStart) * sourceLength / destLength);
}

using SurfaceMemory = std::shared_ptr<std::vector<uint8_t>>;

// A surface blitted onto the screen: the surface's memory as it was at the
// blit (the surface writes into a copy while this one holds it), converted
// to the screen when the screen is composed.
class DeferredSurfaceBlit : public DeferredDrawing {
 public:
  DeferredSurfaceBlit(const Rect& area, const Rect& to, const Rect& from, SurfaceMemory memory, int32_t pitch,
                      Format sourceFormat, Format displayFormat)
      : DeferredDrawing(area),
        m_to(to),
        m_from(from),
        m_pMemory(std::move(memory)),
        m_nPitch(pitch),
        m_sourceFormat(sourceFormat),
        m_displayFormat(displayFormat) {}

  void Compose(uint32_t* screen, size_t screenWidth) override {
    const Rect& area = Area();
    // Each source row is converted once, and the columns are mapped once; a
    // destination row that repeats the previous source row is a copy of the
    // row above. Without horizontal stretching the columns are consecutive,
    // and rows are converted straight onto the screen.
    const int32_t first = area.left - m_to.left;
    const bool sameWidth = m_to.Width() == m_from.Width();
    const NearestRow columns(first, sameWidth ? 0 : area.Width(), m_to.Width(), m_from.Width());
    std::vector<uint32_t> line(sameWidth ? 0 : static_cast<size_t>(m_from.Width()));
    const bool quantise = m_displayFormat == Format::Rgb565 || m_displayFormat == Format::Rgb555;
    int32_t previousRow = -1;
    for (int32_t y = area.top; y < area.bottom; ++y) {
      uint32_t* out = screen + static_cast<size_t>(y) * screenWidth + area.left;
      const int32_t sy = SourceIndex(y, m_to.top, m_to.Height(), m_from.top, m_from.Height());
      if (sy == previousRow) {
        std::copy_n(out - screenWidth, area.Width(), out);
        continue;
      }
      previousRow = sy;
      const uint8_t* row = m_pMemory->data() + static_cast<size_t>(sy) * static_cast<size_t>(m_nPitch);
      if (sameWidth) {
        ReadRow(m_sourceFormat, row, m_from.left + first, area.Width(), out);
        if (quantise) {
          for (uint32_t* p = out; p != out + area.Width(); ++p) *p = QuantiseForDisplay(m_displayFormat, *p);
        }
        continue;
      }
      ReadRow(m_sourceFormat, row, m_from.left, m_from.Width(), line.data());
      if (quantise) {
        for (uint32_t& pixel : line) pixel = QuantiseForDisplay(m_displayFormat, pixel);
      }
      columns.Stretch(line.data(), out);
    }
  }

 private:
  Rect m_to;
  Rect m_from;
  SurfaceMemory m_pMemory;
  int32_t m_nPitch;
  Format m_sourceFormat;
  Format m_displayFormat;
};

class VirtualSurface;

// What a device's surfaces share with it: the list RestoreAllSurfaces walks.
struct DeviceShared {
  std::mutex mutex;
  std::vector<VirtualSurface*> surfaces;
  Format displayFormat = Format::Xrgb32;
  bool fourccBlit = true;
};

class VirtualSurface : public DisplaySurface {
 public:
  // The primary surface has no memory of its own (width and height 0): it
  // is the screen.
  VirtualSurface(std::shared_ptr<DeviceShared> device, bool primary, Format format, int32_t width, int32_t height,
                 uint32_t caps, uint64_t videoBytes)
      : m_pDevice(std::move(device)),
        m_bPrimary(primary),
        m_format(format),
        m_nWidth(width),
        m_nHeight(height),
        // Rows carry padding, as many drivers' rows do, so that code which
        // ignores the pitch shows it.
        m_nPitch(primary ? 0 : PitchFor(format, width)),
        m_nCaps(caps),
        m_nVideoBytes(videoBytes),
        m_nGeneration(TheHardware().lossGeneration.load()) {
    m_pMemory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(m_nPitch) * m_nHeight, 0);
    std::lock_guard<std::mutex> guard(m_pDevice->mutex);
    m_pDevice->surfaces.push_back(this);
  }

  ~VirtualSurface() override {
    {
      std::lock_guard<std::mutex> guard(m_pDevice->mutex);
      auto& list = m_pDevice->surfaces;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    if (m_nVideoBytes) FreeVideoMemory(m_nVideoBytes);
  }

  DisplayResult GetSurfaceDesc(SurfaceDesc* desc) override {
    if (!desc) return kDisplayInvalidParams;
    desc->flags = kSurfaceDescCaps | kSurfaceDescHeight | kSurfaceDescWidth | kSurfaceDescPixelFormat;
    Size(&desc->width, &desc->height);
    desc->caps = m_nCaps;
    desc->pixelFormat = DescribeFormat(m_format);
    return kDisplayOk;
  }

  DisplayResult Lock(const Rect* rect, uint32_t flags, LockedSurface* locked) override {
    if (!locked) return kDisplayInvalidParams;
    if (IsLost() != kDisplayOk) return kDisplaySurfaceLost;
    // The screen is written through blits only.
    if (m_bPrimary) return kDisplayUnsupported;
    if (m_bLocked) return kDisplayGenericError;
    Rect area{0, 0, m_nWidth, m_nHeight};
    if (rect) {
      if (!Inside(*rect, m_nWidth, m_nHeight)) return kDisplayInvalidRect;
      // A pixel pair of a UYVY surface cannot be split.
      if (m_format == Format::Uyvy && (rect->left & 1)) return kDisplayInvalidRect;
      area = *rect;
    }
    if (!(flags & kLockReadOnly)) MakeWritable(!rect && (flags & kLockDiscardContents));
    m_bLocked = true;
    locked->bits = Row(area.top) + static_cast<size_t>(BytesPerPixel(m_format)) * area.left;
    locked->pitch = m_nPitch;
    locked->width = area.Width();
    locked->height = area.Height();
    locked->pixelFormat = DescribeFormat(m_format);
    return kDisplayOk;
  }

  DisplayResult Unlock() override {
    if (!m_bLocked) return kDisplayGenericError;
    m_bLocked = false;
    return kDisplayOk;
  }

  DisplayResult Blit(const Rect* destRect, DisplaySurface* sourceSurface, const Rect* sourceRect, uint32_t flags,
                     const BlitEffects* effects) override {
    if (IsLost() != kDisplayOk) return kDisplaySurfaceLost;
    if (m_bLocked) return kDisplayGenericError;
    if (flags & kBlitColourFill) {
      if (!effects) return kDisplayInvalidParams;
      return m_bPrimary ? FillScreen(destRect, effects->fillColour) : Fill(destRect, effects->fillColour);
    }
    auto* source = dynamic_cast<VirtualSurface*>(sourceSurface);
    if (!source || source->m_bPrimary) return kDisplayInvalidParams;
    if (source->IsLost() != kDisplayOk) return kDisplaySurfaceLost;
    if (source->m_bLocked) return kDisplayGenericError;
    if (m_format == Format::Uyvy) return kDisplayUnsupported;
    if (source->m_format == Format::Uyvy && !m_pDevice->fourccBlit) return kDisplayUnsupported;
    Rect from{0, 0, source->m_nWidth, source->m_nHeight};
    if (sourceRect) {
      if (!Inside(*sourceRect, source->m_nWidth, source->m_nHeight)) return kDisplayInvalidRect;
      from = *sourceRect;
    }
    return m_bPrimary ? StretchToScreen(destRect, *source, from) : StretchToSurface(destRect, *source, from);
  }

  DisplayResult SetClipper(std::shared_ptr<DisplayClipper> clipper) override {
    m_pClipper = std::move(clipper);
    return kDisplayOk;
  }

  DisplayResult IsLost() override {
    return m_nGeneration == TheHardware().lossGeneration.load() ? kDisplayOk : kDisplaySurfaceLost;
  }

  DisplayResult Restore() override {
    if (IsLost() == kDisplayOk) return kDisplayOk;
    m_nGeneration = TheHardware().lossGeneration.load();
    MakeWritable();
    std::fill(m_pMemory->begin(), m_pMemory->end(), uint8_t{0});
    return kDisplayOk;
  }

  DisplayResult GetDC(std::unique_ptr<DeviceContext>* context) override {
    if (!context) return kDisplayInvalidParams;
    if (IsLost() != kDisplayOk) return kDisplaySurfaceLost;
    // Only the screen has a device context here: it is the desktop window's.
    if (!m_bPrimary) return kDisplayUnsupported;
    *context = VirtualWindows().GetDC(VirtualDesktop::Instance().DesktopHandle());
    return *context ? kDisplayOk : kDisplayGenericError;
  }

 private:
  void Size(int32_t* width, int32_t* height) {
    if (m_bPrimary) {
      VirtualDesktop& desktop = VirtualDesktop::Instance();
      std::lock_guard<std::mutex> guard(desktop.Mutex());
      *width = desktop.ScreenWidth();
      *height = desktop.ScreenHeight();
    } else {
      *width = m_nWidth;
      *height = m_nHeight;
    }
  }

  uint8_t* Row(int32_t y) { return m_pMemory->data() + static_cast<size_t>(y) * m_nPitch; }

  // Before the memory is written: while a deferred blit still shows it, the
  // surface goes on in a copy (in its spare memory once no blit holds that),
  // or in other memory as it stands when all of it will be written anew.
  // Deferred blits take and drop their hold under the screen lock.
  void MakeWritable(bool discard = false) {
    {
      std::lock_guard<std::mutex> guard(VirtualDesktop::Instance().Mutex());
      if (m_pMemory.use_count() == 1) return;
      if (!m_pSpare || m_pSpare.use_count() != 1) m_pSpare = std::make_shared<std::vector<uint8_t>>(m_pMemory->size());
    }
    // The shared memory is only read by others, so it is copied unlocked.
    if (!discard) std::copy(m_pMemory->begin(), m_pMemory->end(), m_pSpare->begin());
    std::swap(m_pMemory, m_pSpare);
  }

  DisplayResult Fill(const Rect* destRect, uint32_t colour) {
    Rect area{0, 0, m_nWidth, m_nHeight};
    if (destRect) {
      if (!Inside(*destRect, m_nWidth, m_nHeight)) return kDisplayInvalidRect;
      area = *destRect;
    }
    MakeWritable();
    for (int32_t y = area.top; y < area.bottom; ++y) {
      uint8_t* row = Row(y);
      for (int32_t x = area.left; x < area.right; ++x) {
        switch (m_format) {
          case Format::Xrgb32:
          case Format::Rgb24: WritePixel(m_format, row, x, colour); break;
          // A UYVY fill writes the 16-bit value at every pixel: chroma in the
          // low byte, luma in the high byte.
          default: Store16(row + 2 * x, static_cast<uint16_t>(colour)); break;
        }
      }
    }
    return kDisplayOk;
  }

  // The part of the screen that blits onto the primary may touch, under the
  // screen lock: the clipper's window, or the whole screen without one.
  Rect ScreenClipLocked(VirtualDesktop& desktop) {
    Rect screen{0, 0, desktop.ScreenWidth(), desktop.ScreenHeight()};
    if (!m_pClipper) return screen;
    WindowHandle window = m_pClipper->Window();
    if (window == desktop.DesktopHandle()) return screen;
    VirtualWindow* w = desktop.FindLocked(window);
    return w ? Intersect(w->frame, screen) : Rect{};
  }

  DisplayResult FillScreen(const Rect* destRect, uint32_t colour) {
    VirtualDesktop& desktop = VirtualDesktop::Instance();
    std::lock_guard<std::mutex> guard(desktop.Mutex());
    Rect clip = ScreenClipLocked(desktop);
    Rect area = destRect ? Intersect(*destRect, clip) : clip;
    const uint32_t xrgb = DisplayPixelToXrgb(m_format, colour);
    for (int32_t y = area.top; y < area.bottom; ++y) {
      std::fill_n(desktop.Screen() + static_cast<size_t>(y) * desktop.ScreenWidth() + area.left, area.Width(), xrgb);
    }
    desktop.DrawnLocked(area);
    return kDisplayOk;
  }

  DisplayResult StretchToScreen(const Rect* destRect, VirtualSurface& source, const Rect& from) {
    VirtualDesktop& desktop = VirtualDesktop::Instance();
    std::lock_guard<std::mutex> guard(desktop.Mutex());
    const Rect to = destRect ? *destRect : Rect{0, 0, desktop.ScreenWidth(), desktop.ScreenHeight()};
    if (to.IsEmpty()) return kDisplayInvalidRect;
    const Rect area = Intersect(to, ScreenClipLocked(desktop));
    if (area.IsEmpty()) return kDisplayOk;
    desktop.DeferLocked(std::make_unique<DeferredSurfaceBlit>(area, to, from, source.m_pMemory, source.m_nPitch,
                                                              source.m_format, m_format));
    return kDisplayOk;
  }

  DisplayResult StretchToSurface(const Rect* destRect, VirtualSurface& source, const Rect& from) {
    Rect to{0, 0, m_nWidth, m_nHeight};
    if (destRect) {
      if (!Inside(*destRect, m_nWidth, m_nHeight)) return kDisplayInvalidRect;
      to = *destRect;
    }
    MakeWritable();
    for (int32_t y = to.top; y < to.bottom; ++y) {
      const uint8_t* in = source.Row(SourceIndex(y, to.top, to.Height(), from.top, from.Height()));
      uint8_t* out = Row(y);
      for (int32_t x = to.left; x < to.right; ++x) {
        const int32_t sx = SourceIndex(x, to.left, to.Width(), from.left, from.Width());
        WritePixel(m_format, out, x, ReadPixel(source.m_format, in, sx));
      }
    }
    return kDisplayOk;
  }

  std::shared_ptr<DeviceShared> m_pDevice;
  const bool m_bPrimary;
  const Format m_format;
  const int32_t m_nWidth;
  const int32_t m_nHeight;
  const int32_t m_nPitch;
  const uint32_t m_nCaps;
  const uint64_t m_nVideoBytes;
  uint32_t m_nGeneration;
  bool m_bLocked = false;
  SurfaceMemory m_pMemory;
  SurfaceMemory m_pSpare;
  std::shared_ptr<DisplayClipper> m_pClipper;
};

class VirtualDisplayDevice : public DisplayDevice {
 public:
  explicit VirtualDisplayDevice(std::shared_ptr<DeviceShared> shared) : m_pShared(std::move(shared)) {}

  const char* Name() const override { return "virtual"; }

  DisplayResult SetCooperativeLevel(WindowHandle, uint32_t flags) override {
    return flags == kCooperativeNormal ? kDisplayOk : kDisplayInvalidParams;
  }

  DisplayResult GetCaps(DisplayCaps* caps) override {
    if (!caps) return kDisplayInvalidParams;
    Hardware& hw = TheHardware();
    caps->caps = kDisplayCapsBlt | (m_pShared->fourccBlit ? kDisplayCapsBltFourcc : 0);
    caps->videoMemoryTotal = hw.videoMemory.load();
    const uint64_t used = hw.videoMemoryUsed.load();
    caps->videoMemoryFree = used < caps->videoMemoryTotal ? caps->videoMemoryTotal - used : 0;
    return kDisplayOk;
  }

  DisplayResult CreateSurface(const SurfaceDesc& desc, std::unique_ptr<DisplaySurface>* surface) override {
    if (!surface) return kDisplayInvalidParams;
    if (!(desc.flags & kSurfaceDescCaps)) return kDisplayInvalidParams;
    if (desc.caps & kSurfaceCapsPrimary) {
      if (desc.flags & (kSurfaceDescWidth | kSurfaceDescHeight | kSurfaceDescPixelFormat)) {
        return kDisplayInvalidParams;
      }
      *surface = std::make_unique<VirtualSurface>(m_pShared, true, m_pShared->displayFormat, 0, 0,
                                                  kSurfaceCapsPrimary | kSurfaceCapsVideoMemory, 0);
      return kDisplayOk;
    }
    if ((desc.flags & (kSurfaceDescWidth | kSurfaceDescHeight)) != (kSurfaceDescWidth | kSurfaceDescHeight) ||
        !(desc.caps & kSurfaceCapsOffscreenPlain)) {
      return kDisplayInvalidParams;
    }
    if (desc.width <= 0 || desc.height <= 0 || desc.width > kMaxSurfaceSide || desc.height > kMaxSurfaceSide) {
      return kDisplayInvalidParams;
    }
    Format format = m_pShared->displayFormat;
    if ((desc.flags & kSurfaceDescPixelFormat) && !FormatFromDescription(desc.pixelFormat, &format)) {
      return kDisplayInvalidParams;
    }
    if (format == Format::Uyvy && !m_pShared->fourccBlit) return kDisplayUnsupported;
    const uint64_t bytes = static_cast<uint64_t>(PitchFor(format, desc.width)) * desc.height;
    const bool systemOnly = (desc.caps & kSurfaceCapsSystemMemory) != 0;
    const bool videoOnly = (desc.caps & kSurfaceCapsVideoMemory) != 0;
    uint64_t videoBytes = 0;
    if (!systemOnly && ReserveVideoMemory(bytes)) {
      videoBytes = bytes;
    } else if (videoOnly) {
      return kDisplayOutOfVideoMemory;
    }
    const uint32_t placement =
        videoBytes ? kSurfaceCapsVideoMemory | kSurfaceCapsLocalVideoMemory : kSurfaceCapsSystemMemory;
    *surface = std::make_unique<VirtualSurface>(m_pShared, false, format, desc.width, desc.height,
                                                kSurfaceCapsOffscreenPlain | placement, videoBytes);
    return kDisplayOk;
  }

  DisplayResult CreateClipper(std::shared_ptr<DisplayClipper>* clipper) override {
    if (!clipper) return kDisplayInvalidParams;
    *clipper = std::make_shared<VirtualClipper>();
    return kDisplayOk;
  }

  DisplayResult RestoreAllSurfaces() override {
    std::lock_guard<std::mutex> guard(m_pShared->mutex);
    for (VirtualSurface* s : m_pShared->surfaces) s->Restore();
    return kDisplayOk;
  }

 private:
  std::shared_ptr<DeviceShared> m_pShared;
};

}  // namespace

bool SetVirtualDisplayOptions(bool fourccBlit, int32_t bitsPerPixel, bool available) {
  Format format;
  if (!FormatFromDepth(bitsPerPixel, &format)) return false;
  Hardware& hw = TheHardware();
  std::lock_guard<std::mutex> guard(hw.mutex);
  hw.options = Options{fourccBlit, bitsPerPixel, available};
  return true;
}

void SetVirtualVideoMemory(uint64_t bytes) { TheHardware().videoMemory.store(bytes); }

void LoseVirtualSurfaces() { TheHardware().lossGeneration.fetch_add(1); }

DisplayResult CreateVirtualDisplayDevice(std::unique_ptr<DisplayDevice>* device) {
  if (!device) return kDisplayInvalidParams;
  Hardware& hw = TheHardware();
  Options options;
  {
    std::lock_guard<std::mutex> guard(hw.mutex);
    options = hw.options;
  }
  if (!options.available) return kDisplayGenericError;
  auto shared = std::make_shared<DeviceShared>();
  FormatFromDepth(options.bitsPerPixel, &shared->displayFormat);
  shared->fourccBlit = options.fourccBlit;
  *device = std::make_unique<VirtualDisplayDevice>(std::move(shared));
  return kDisplayOk;
}

DisplayResult CreateMemoryDisplayDevice(std::unique_ptr<DisplayDevice>* device) {
  if (!device) return kDisplayInvalidParams;
  *device = std::make_unique<VirtualDisplayDevice>(std::make_shared<DeviceShared>());
  return kDisplayOk;
}

bool SurfaceRowToXrgb(const PixelFormat& format, const uint8_t* row, int32_t first, int32_t width, uint32_t* out) {
  Format f;
  if (!FormatFromDescription(format, &f)) return false;
  ReadRow(f, row, first, width, out);
  return true;
}

}  // namespace tolbex::platform::virt
