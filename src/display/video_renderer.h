// VideoRenderer: shows decoded pictures in a host window.
//
// Two ways of drawing, chosen by each Init from the display's capabilities:
// - DirectDraw (RenderMode() 2): packed UYVY pictures are copied into an
//   offscreen surface of the picture's size and blitted, stretched and
//   converted by the display hardware, onto the screen inside the window,
//   2 pixels in from its edges;
// - GDI (RenderMode() 0 or 1): top-down RGB565 pictures are stretched into the
//   window's client area through its device context.
// The caller hands over the layout the mode asks for (Yv12ToRgb565 makes the
// RGB565 one). Around drawing the renderer keeps the fit mode (stretch or
// keep aspect), a highlighted region, the stream type and subtype of its
// owner, a read-back of the shown picture and, on the DirectDraw path only,
// three overlays on each new picture: on-screen glyphs in the picture, then a
// host draw callback and a corner text line on the screen.
//
// Lifecycle: unbound (constructed, or after Release) -> bound (Init returned
// 1) -> unbound. Init on a bound renderer releases first. Fit mode, region,
// stream type, callback, on-screen glyphs and corner text survive Release
// and re-binding.
//
// Threads: host threads bind, release and set the fit mode; the owner's
// decoding thread draws and captures. Every operation runs under the
// renderer's lock (recursive), so they may come from any thread. The draw
// callback runs on the drawing thread inside that lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "display/osd.h"
#include "platform/display.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "tolbex.h"

namespace tolbex::display {

// Called with the screen's device context (a platform::DeviceContext*) after
// each new picture is shown, so that the host can draw its own overlay.
using DrawCallback = void(TOLBEX_CALL*)(void* deviceContext, intptr_t value);

// What ProbeDisplay found the display's pixel format to be.
constexpr int32_t kDisplayFormatUnknown = 0;
constexpr int32_t kDisplayFormatRgb555 = 1;
constexpr int32_t kDisplayFormatRgb565 = 2;
constexpr int32_t kDisplayFormatRgb24 = 3;
constexpr int32_t kDisplayFormatRgb32 = 4;

constexpr int32_t kRenderModeDirectDraw = 2;

// Description of the GDI path's RGB565 picture: top-down rows (negative
// height), 16 bits per pixel in bit fields.
struct DibDescription {
  uint32_t headerSize = 0;  // 40 once filled
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
};

class VideoRenderer {
 public:
  VideoRenderer();
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;
  virtual ~VideoRenderer();

  // Binds the renderer to a window for pictures of width x height (the size
  // of one part for mosaic pictures): 1 on success, 0 on failure (objects
  // made so far stay until the next Release; nothing is drawn).
  int32_t Init(platform::WindowHandle window, int32_t width, int32_t height);
  // Blanks what was shown and drops every display object; unbinds.
  void Release();

  // Shows a picture: on the DirectDraw path packed UYVY, of which one part
  // is copied (layoutCount, partIndex and the stream subtype select it) when
  // newPicture is non-zero, while newPicture 0 shows the last copied picture
  // again; on the GDI path the whole RGB565 picture of the bound size (2-byte
  // aligned). pictureBytes bounds every read from the picture. 1 when drawn.
  int32_t Draw(const void* picture, size_t pictureBytes, int32_t layoutCount, int32_t partIndex, int32_t newPicture);
  // Writes the whole UYVY picture of the bound size into the locked picture
  // surface (every pixel of it) and shows it as Draw does a new picture.
  // DirectDraw path only: 0 on the GDI path.
  using SurfaceWriter = std::function<void(const platform::LockedSurface& surface)>;
  int32_t DrawWith(const SurfaceWriter& write);
  // Shows a whole RGB565 picture of the bound size on the GDI path, which the
  // window's device context may keep rather than copy: the caller writes no
  // picture the context keeps (KeptPicture::Kept). 0 on the DirectDraw path.
  int32_t DrawKeptRgb565(const std::shared_ptr<platform::KeptPicture>& picture);

  // flag non-zero: stretch to the window; 0: keep the picture's aspect ratio.
  // Returns 1.
  int32_t SetStretch(int32_t flag);
  // The highlighted region, in blocks of the picture (see the .cpp).
  void SetRegion(int32_t x1, int32_t x2, int32_t y1, int32_t y2);
  void SetStreamType(int32_t type);
  void SetStreamSubtype(int32_t subtype);
  void SetDrawCallback(DrawCallback callback, intptr_t value);
  // The on-screen glyphs (see OsdText::Set); under the OSD lock.
  int32_t SetOsdText(const char* text, int32_t corner, int32_t value, int32_t enable);
  // The text line drawn at the bottom left of the window after each new
  // picture: 1 when stored, 0 for a missing text or one above 1023
  // characters.
  int32_t SetCornerText(const char* text);

  // The last drawn picture as 24-bit B, G, R rows, top-down, converted by the
  // display hardware into the display's format and from there to 24 bits.
  // size: in, the buffer's capacity; out, the bytes written (width x height
  // x 3). 0 when there is no picture surface or the buffer is too small.
  int32_t CaptureSurface(uint8_t* buffer, int32_t* size, int32_t* width, int32_t* height);
  // Mirrors each row of a picture left to right; bytesPerPixel is the pixel
  // size of the picture's layout.
  static void MirrorRows(uint8_t* picture, int32_t width, int32_t height, int32_t bytesPerPixel);
  // 1 when the display can be driven through DirectDraw (its pixel format
  // is one of the four RGB formats), else 0. Leaves the renderer unbound.
  int32_t ProbeDisplay();

  // Planar 4:2:0 (Y plane of width-byte rows, then V and U planes of
  // width/2-byte rows, no gaps) into top-down RGB565, one chroma pair per
  // 2 x 2 block: the chroma terms and the packing come from ColourTables,
  // with no multiplication per pixel. For an odd width or height the last
  // column or row repeats its neighbour, so that no chroma sample outside
  // the planes is read and every destination pixel is written; a picture
  // less than 2 pixels wide or high is left alone.
  static void Yv12ToRgb565(const uint8_t* yPlane, const uint8_t* vPlane, const uint8_t* uPlane, uint16_t* destination,
                           int32_t width, int32_t height);
  // The same for planes with row strides (yStride >= width, chromaStride >=
  // width / 2), as a decoder leaves them.
  static void Yuv420ToRgb565(const uint8_t* yPlane, int32_t yStride, const uint8_t* vPlane, const uint8_t* uPlane,
                             int32_t chromaStride, uint16_t* destination, int32_t width, int32_t height);

  int32_t RenderMode() const;
  // True when Draw can show a picture on the GDI path (bound, described).
  bool DrawsGdi() const;
  int32_t DisplayFormat() const;
  // Surface capabilities of the test surface of the last ProbeDisplay.
  uint32_t ProbeSurfaceCaps() const;
  int32_t Width() const;
  int32_t Height() const;

 private:
  void SetRenderModeFromCaps(uint32_t caps);
  void FillDibDescription();
  int32_t DrawDirect(const uint8_t* picture, size_t pictureBytes, int32_t layoutCount, int32_t partIndex,
                     int32_t newPicture);
  int32_t DrawGdi(const void* picture, size_t pictureBytes);
  // stretch(context, dest, width, height) draws the picture of pictureBytes.
  template <typename Stretch>
  int32_t DrawGdiWith(size_t pictureBytes, Stretch stretch);
  // write null: the picture surface is shown again as it is.
  int32_t DrawDirectWith(const SurfaceWriter& write, bool fillsSurface);
  // Where the part's rows start in the picture and how far apart they are;
  // false for a part index outside the layout.
  bool PartLayout(int32_t layoutCount, int32_t partIndex, size_t rows, size_t* start, size_t* step) const;
  // True when the part gives every row of the picture surface.
  bool PartFillsSurface(size_t pictureBytes, int32_t layoutCount, int32_t partIndex) const;
  void CopyPart(const uint8_t* picture, size_t pictureBytes, int32_t layoutCount, int32_t partIndex,
                const platform::LockedSurface& surface);
  void FillRegion();
  // The read-back surface, made when first needed; false when it cannot be.
  bool MakeReadBackSurface();
  // The draw callback and the corner text, on the screen's device context,
  // over the picture drawn at dest (screen coordinates).
  void DrawOverlays(const platform::Rect& dest);
  bool ScreenClientRect(platform::Rect* rect);
  platform::Rect AspectRect(const platform::Rect& area) const;
  int32_t Probe();

  std::unique_ptr<platform::DisplayDevice> m_pDevice;
  std::unique_ptr<platform::DisplaySurface> m_pPrimary;
  std::unique_ptr<platform::DisplaySurface> m_pPicture;
  // Held only until it is attached to the primary surface, which keeps it.
  std::shared_ptr<platform::DisplayClipper> m_pClipper;
  int32_t m_nRenderMode;
  int32_t m_nHeight;
  int32_t m_nWidth;
  DibDescription m_dib;
  mutable platform::CriticalSection m_lock;
  std::unique_ptr<platform::DisplaySurface> m_pReadBack;
  platform::Rect m_region;
  int32_t m_nStreamType;
  int32_t m_nStreamSubtype;
  platform::WindowHandle m_window;
  bool m_bProbed;
  uint32_t m_nProbeSurfaceCaps;
  int32_t m_nDisplayFormat;
  DrawCallback m_pDrawCallback;
  intptr_t m_nCallbackValue;
  // Taken after m_lock when both are held.
  mutable platform::CriticalSection m_osdLock;
  OsdText m_osd;
  std::array<char, 1024> m_szCornerText{};
  platform::BlitEffects m_blitEffects;
  bool m_bStretch;
  // Rows read back by CaptureSurface, kept for the next capture.
  std::vector<uint8_t> m_captureRows;
};

}  // namespace tolbex::display
