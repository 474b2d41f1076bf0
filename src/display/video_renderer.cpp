/*
 * Binds a host window to display surfaces and puts each decoded picture on screen, either through
 * an offscreen UYVY surface blitted by the display or by stretching RGB565 through the window's
 * device context. Init picks the path and may fall back to the second, so the caller must read the
 * mode after binding and supply pictures in that layout. Draw, DrawWith and DrawKeptRgb565 meet in
 * DrawDirectWith or DrawGdiWith, which do the window checks and the fitting. Glyphs and the region
 * are written into the picture surface and so appear in captures, while the callback and corner
 * text go to the screen only. The OSD lock covers just the glyphs and corner text, and is taken
 * after the main lock.
 */
#include "display/video_renderer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/scoped_lock.h"
#include "display/colour_tables.h"

namespace tolbex::display {

using base::ScopedLock;
using platform::DisplayResult;
using platform::Rect;

namespace {

// Draws the same way as mode 0: the drawing code only asks whether the mode is
// kRenderModeDirectDraw.
constexpr int32_t kRenderModeBlit = 1;
// The picture edge the DirectDraw path leaves free inside the window.
constexpr int32_t kBorder = 2;
// Luma 0xF0 with neutral chroma on the UYVY picture surface.
constexpr uint32_t kRegionFillColour = 0xF080;
// The stream subtype of side-by-side dual pictures.
constexpr int32_t kSubtypeSideBySide = 7;
// Affects only the block size used by SetRegion; a region set earlier is not rescaled.
constexpr int32_t kStreamTypeSmallBlocks = 1;
// Streams of this type keep their region unfilled.
constexpr int32_t kStreamTypeNoRegion = 2;
constexpr int32_t kProbeSide = 10;
constexpr int kCornerFontHeight = 27;
// 0x00BBGGRR: yellow.
constexpr uint32_t kCornerTextColour = 0x00FFFF;

// An area under 4 pixels wide comes out inverted: width 3 shrunk by 2 on both sides gives width
// -1. DrawOverlays counts such a width as 0.
Rect Shrink(const Rect& r, int32_t by) { return Rect{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

// Narrows a 64-bit product to the nearest int32_t instead of letting it wrap, so a huge block
// number cannot turn into a negative coordinate.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Starts with no window, so every draw returns 0 until Init has run. The tearing effect set here
// is used when an old picture is shown again; new pictures are blitted without effects.
VideoRenderer::VideoRenderer()
    : m_nRenderMode(0),
      m_nHeight(0),
      m_nWidth(0),
      m_nStreamType(0),
      m_nStreamSubtype(0),
      m_window(nullptr),
      m_bProbed(false),
      m_nProbeSurfaceCaps(0),
      m_nDisplayFormat(kDisplayFormatUnknown),
      m_pDrawCallback(nullptr),
      m_nCallbackValue(0),
      m_blitEffects{platform::kBlitFxNoTearing, 0},
      m_bStretch(true) {
  ColourTables::Instance();
}

// Runs while the window handle and surfaces are still members, so the shown picture can still be
// blanked.
VideoRenderer::~VideoRenderer() { Release(); }

// The FOURCC blit wins when both bits are set, because the DirectDraw path needs a UYVY surface.
// With neither bit the mode stays as it was, which is 0 on a new renderer.
void VideoRenderer::SetRenderModeFromCaps(uint32_t caps) {
  if (caps & platform::kDisplayCapsBltFourcc) {
    m_nRenderMode = kRenderModeDirectDraw;
  } else if (caps & platform::kDisplayCapsBlt) {
    m_nRenderMode = kRenderModeBlit;
  }
}

// Also switches the GDI path on: DrawGdiWith and DrawsGdi take a zero headerSize to mean that
// there is nothing to draw with.
void VideoRenderer::FillDibDescription() {
  m_dib = DibDescription{};
  m_dib.headerSize = 40;
  m_dib.width = m_nWidth;
  // A negative height marks the rows as top-down; DrawGdiWith negates it again to get the row
  // count.
  m_dib.height = -m_nHeight;
  m_dib.planes = 1;
  m_dib.bitCount = 16;
  m_dib.compression = 3;  // bit fields
  m_dib.imageSize = static_cast<uint32_t>(m_nWidth) * static_cast<uint32_t>(m_nHeight) * 4;
  // Five bits of red, six of green and five of blue, the same masks Init puts in its RGB pixel
  // format.
  m_dib.redMask = 0xF800;
  m_dib.greenMask = 0x07E0;
  m_dib.blueMask = 0x001F;
}

// Builds device, primary surface, picture surface and clipper in that order, each needing the ones
// before it. Each failure returns at once and leaves what was made for the next Release.
int32_t VideoRenderer::Init(platform::WindowHandle window, int32_t width, int32_t height) {
  Release();
  ScopedLock lock(m_lock);
  m_window = window;
  m_nWidth = width;
  m_nHeight = height;
  // A description of an earlier binding must not describe this one's pictures.
  m_dib = DibDescription{};
  ColourTables::Instance();
  // The size is stored before this test, so Width() and Height() report even a refused size.
  if (width <= 0 || height <= 0) return 0;

  if (platform::CreateDisplayDevice(&m_pDevice) != platform::kDisplayOk) {
    m_pDevice.reset();
    return 0;
  }
  m_pDevice->SetCooperativeLevel(nullptr, platform::kCooperativeNormal);
  platform::DisplayCaps caps;
  if (m_pDevice->GetCaps(&caps) != platform::kDisplayOk) return 0;
  // Must come before the pixel format is chosen, since the mode decides between UYVY and RGB565.
  SetRenderModeFromCaps(caps.caps);

  platform::SurfaceDesc primary;
  primary.flags = platform::kSurfaceDescCaps;
  primary.caps = platform::kSurfaceCapsPrimary;
  if (m_pDevice->CreateSurface(primary, &m_pPrimary) != platform::kDisplayOk) return 0;

  platform::PixelFormat format;
  if (m_nRenderMode == kRenderModeDirectDraw) {
    format.flags = platform::kPixelFormatFourcc;
    format.fourcc = platform::kFourccUyvy;
  } else {
    format.flags = platform::kPixelFormatRgb;
    format.rgbBitCount = 16;
    format.redMask = 0xF800;
    format.greenMask = 0x07E0;
    format.blueMask = 0x001F;
    FillDibDescription();
  }

  // Having the FOURCC bit does not guarantee a UYVY surface in video memory. When it is refused,
  // binding goes on in mode 0 with a DIB description, and the caller has to deliver RGB565 instead
  // of UYVY.
  if (m_nRenderMode == kRenderModeDirectDraw) {
    platform::SurfaceDesc picture;
    picture.flags = platform::kSurfaceDescCaps | platform::kSurfaceDescHeight | platform::kSurfaceDescWidth |
                    platform::kSurfaceDescPixelFormat;
    picture.height = height;
    picture.width = width;
    picture.caps = platform::kSurfaceCapsOffscreenPlain | platform::kSurfaceCapsVideoMemory;
    picture.pixelFormat = format;
    if (m_pDevice->CreateSurface(picture, &m_pPicture) != platform::kDisplayOk) {
      m_pPicture.reset();
      m_nRenderMode = 0;
      FillDibDescription();
    }
  }

  // The primary surface is the whole screen, so the clipper is what keeps blits to the visible
  // parts of the window; without it pictures would cover windows lying in front.
  if (m_pDevice->CreateClipper(&m_pClipper) != platform::kDisplayOk) return 0;
  if (m_pClipper->SetWindow(window) != platform::kDisplayOk) return 0;
  if (m_pPrimary->SetClipper(m_pClipper) != platform::kDisplayOk) return 0;
  m_pClipper.reset();
  return 1;
}

// A failed attempt is not remembered, so the next capture tries again. Release drops the surface,
// which ties it to the size of the current binding.
bool VideoRenderer::MakeReadBackSurface() {
  if (m_pReadBack) return true;
  if (!m_pDevice || !m_pPicture) return false;
  // Made on the first capture (only captures use it), at the picture's size
  // in the display's own format; drawing goes on without it.
  platform::SurfaceDesc readBack;
  readBack.flags = platform::kSurfaceDescCaps | platform::kSurfaceDescHeight | platform::kSurfaceDescWidth;
  readBack.height = m_nHeight;
  readBack.width = m_nWidth;
  readBack.caps = platform::kSurfaceCapsOffscreenPlain | platform::kSurfaceCapsVideoMemory;
  if (m_pDevice->CreateSurface(readBack, &m_pReadBack) != platform::kDisplayOk) m_pReadBack.reset();
  return m_pReadBack != nullptr;
}

// May be called when nothing is bound and then only clears empty pointers. The size, mode and DIB
// description stay, so it is the null window that stops later draws.
void VideoRenderer::Release() {
  ScopedLock lock(m_lock);
  if (m_pDevice) {
    // Blank the shown picture; the offscreen surfaces, smaller than the
    // rectangle, may refuse the fill.
    Rect area;
    // Needs the window handle, which is why that is cleared last. If the window is already gone,
    // blanking is skipped and the objects are still dropped.
    if (ScreenClientRect(&area)) {
      area = Shrink(area, kBorder);
      const platform::BlitEffects black{0, 0};
      for (platform::DisplaySurface* surface : {m_pPrimary.get(), m_pPicture.get(), m_pReadBack.get()}) {
        if (surface) surface->Blit(&area, nullptr, nullptr, platform::kBlitColourFill, &black);
      }
    }
  }
  // Surfaces go before the device that made them.
  m_pClipper.reset();
  m_pReadBack.reset();
  m_pPicture.reset();
  m_pPrimary.reset();
  m_pDevice.reset();
  m_window = nullptr;
}

// Converts only the top left corner to screen coordinates and adds the client size to it.
// DirectDraw blits to the primary need screen coordinates, while the GDI path works in client
// coordinates.
bool VideoRenderer::ScreenClientRect(Rect* rect) {
  platform::WindowBackend& windows = platform::Windows();
  Rect client;
  if (!m_window || !windows.GetClientRect(m_window, &client)) return false;
  platform::Point origin{client.left, client.top};
  if (!windows.ClientToScreen(m_window, &origin)) return false;
  *rect = Rect{origin.x, origin.y, origin.x + client.Width(), origin.y + client.Height()};
  return true;
}

// The largest rectangle of the picture's shape centred in area. Pictures of
// one field (704 to 720 wide, 240 to 288 high) count at twice their height.
Rect VideoRenderer::AspectRect(const Rect& area) const {
  // The products below are taken in 64 bits, so large windows and pictures cannot overflow them.
  const int64_t width = m_nWidth;
  int64_t height = m_nHeight;
  // A field holds every second line of a frame: 720 x 240 is fitted as 720 x 480, otherwise it
  // would look squashed to half its height.
  if (width >= 704 && width <= 720 && height >= 240 && height <= 288) height *= 2;
  if (area.IsEmpty() || width <= 0 || height <= 0) return area;
  Rect r = area;
  const int64_t areaWidth = area.Width(), areaHeight = area.Height();
  // A picture relatively wider than the area keeps the full width. For 720 x 480 in 800 x 800,
  // newHeight is 800 * 480 / 720 = 533, so top moves down by 133 and bottom is 666 when the area
  // starts at 0.
  if (static_cast<double>(width) / static_cast<double>(height) >=
      static_cast<double>(areaWidth) / static_cast<double>(areaHeight)) {
    const int64_t newHeight = areaWidth * height / width;
    r.top += static_cast<int32_t>((areaHeight - newHeight) / 2);
    r.bottom = r.top + static_cast<int32_t>(newHeight);
  } else {
    // A picture relatively narrower keeps the full height: 640 x 480 in 800 x 400 gets newWidth
    // 400 * 640 / 480 = 533 and a left margin of 133.
    const int64_t newWidth = areaHeight * width / height;
    r.left += static_cast<int32_t>((areaWidth - newWidth) / 2);
    r.right = r.left + static_cast<int32_t>(newWidth);
  }
  return r;
}

// The mode alone decides how the bytes are read, as UYVY or as RGB565. The layout, part and
// newPicture arguments have no effect on the GDI path.
int32_t VideoRenderer::Draw(const void* picture, size_t pictureBytes, int32_t layoutCount, int32_t partIndex,
                            int32_t newPicture) {
  ScopedLock lock(m_lock);
  if (!m_window) return 0;
  if (m_nRenderMode == kRenderModeDirectDraw) {
    return DrawDirect(static_cast<const uint8_t*>(picture), pictureBytes, layoutCount, partIndex, newPicture);
  }
  return DrawGdi(picture, pictureBytes);
}

int32_t VideoRenderer::DrawGdi(const void* picture, size_t pictureBytes) {
  // The rows are read as 16-bit pixels, so an odd address is refused rather than read misaligned.
  if (!picture || reinterpret_cast<uintptr_t>(picture) % alignof(uint16_t) != 0) return 0;
  return DrawGdiWith(
      pictureBytes, [&](platform::DeviceContext& context, const Rect& dest, int32_t width, int32_t height) {
        context.StretchRgb565(dest, Rect{0, 0, width, height}, static_cast<const uint16_t*>(picture), width, height);
      });
}

// Differs from DrawGdi in handing over shared ownership, so the context can hold the picture after
// this call returns.
int32_t VideoRenderer::DrawKeptRgb565(const std::shared_ptr<platform::KeptPicture>& picture) {
  ScopedLock lock(m_lock);
  if (!m_window || m_nRenderMode == kRenderModeDirectDraw || !picture) return 0;
  return DrawGdiWith(picture->Size(), [&](platform::DeviceContext& context, const Rect& dest, int32_t width,
                                          int32_t height) { context.StretchKeptRgb565(dest, picture, width, height); });
}

// Common part of both GDI draws; the caller's stretch runs once, before this returns, so capturing
// by reference is fine. The caller must hold the lock and have checked the window.
template <typename Stretch>
int32_t VideoRenderer::DrawGdiWith(size_t pictureBytes, Stretch stretch) {
  // Without a DIB description (no binding got that far) nothing is drawn.
  if (m_dib.headerSize == 0) return 0;
  // Taken from the description, not from the caller, so a picture is always read at the bound
  // size.
  const int32_t width = m_dib.width, height = -m_dib.height;
  // 352 x 288 needs 352 * 288 * 2 = 202752 bytes; a shorter buffer is refused whole, not drawn in
  // part.
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint16_t);
  if (pictureBytes < need) return 0;
  platform::WindowBackend& windows = platform::Windows();
  Rect client;
  if (!windows.GetClientRect(m_window, &client)) return 0;
  // Stretching covers the client area right to its edges; only the aspect fit leaves the border
  // free.
  const Rect dest = m_bStretch ? client : AspectRect(Shrink(client, kBorder));
  std::unique_ptr<platform::DeviceContext> context = windows.GetDC(m_window);
  if (!context) return 0;
  const int oldMode = context->SetMapMode(platform::kMapModeText);
  context->SetStretchMode(platform::kStretchColorOnColor);
  stretch(*context, dest, width, height);
  // Puts back the mapping mode found on entry, since a window's device context can outlive this
  // use of it.
  context->SetMapMode(oldMode);
  context.reset();
  return 1;
}

int32_t VideoRenderer::DrawDirect(const uint8_t* picture, size_t pictureBytes, int32_t layoutCount, int32_t partIndex,
                                  int32_t newPicture) {
  // An empty writer is the signal for showing the surface again; picture and its size are then not
  // looked at.
  if (!newPicture) return DrawDirectWith(nullptr, false);
  // Worked out before the surface is locked, because the lock flags depend on it.
  const bool fills = PartFillsSurface(pictureBytes, layoutCount, partIndex);
  return DrawDirectWith(
      [&](const platform::LockedSurface& surface) { CopyPart(picture, pictureBytes, layoutCount, partIndex, surface); },
      fills);
}

// Passes true for fillsSurface, so the old contents may be discarded: a writer that skips pixels
// leaves them undefined. It runs with the renderer's lock held.
int32_t VideoRenderer::DrawWith(const SurfaceWriter& write) {
  ScopedLock lock(m_lock);
  if (!m_window || m_nRenderMode != kRenderModeDirectDraw || !write) return 0;
  return DrawDirectWith(write, true);
}

int32_t VideoRenderer::DrawDirectWith(const SurfaceWriter& write, bool fillsSurface) {
  // The host may have destroyed the window since binding, and a missing picture surface means that
  // Init did not get that far.
  if (!m_pPicture || !m_pPrimary || !platform::Windows().IsWindow(m_window)) return 0;
  Rect dest;
  if (!ScreenClientRect(&dest)) return 0;
  dest = Shrink(dest, kBorder);
  if (!m_bStretch) dest = AspectRect(dest);

  // The lock tells the display whether the surface is written, and whether
  // every pixel of it is.
  const uint32_t lockFlags = platform::kLockWait | (!write           ? platform::kLockReadOnly
                                                    : fillsSurface ? platform::kLockWriteOnly |
                                                                         platform::kLockDiscardContents
                                                                   : platform::kLockWriteOnly);
  platform::LockedSurface surface;
  const DisplayResult locked = m_pPicture->Lock(nullptr, lockFlags, &surface);
  // Restoring gives the surfaces their memory back but not their contents, so this picture is
  // given up with 0 and the next new one fills the surface again.
  if (locked == platform::kDisplaySurfaceLost) {
    m_pDevice->RestoreAllSurfaces();
    return 0;
  }
  if (locked != platform::kDisplayOk) return 0;

  // The blit's result only decides whether the surfaces are restored; from here on the call
  // returns 1.
  DisplayResult blit;
  if (!write) {
    // Showing again writes no pixels, so the lock serves only to find out whether the surface was
    // lost. The glyphs are still in the surface from the last new picture.
    m_pPicture->Unlock();
    if (m_nStreamType != kStreamTypeNoRegion) FillRegion();
    blit = m_pPrimary->Blit(&dest, m_pPicture.get(), nullptr, platform::kBlitWait | platform::kBlitEffects,
                            &m_blitEffects);
  } else {
    // The picture must be complete before the glyphs are drawn, or it would overwrite them.
    write(surface);
    {
      // The glyphs go over the new picture, their colours chosen from it.
      ScopedLock osdLock(m_osdLock);
      m_osd.Draw(surface.bits, surface.pitch, surface.width, surface.height, m_nWidth, m_nHeight);
    }
    // Unlocking has to come before FillRegion and the blit, as DirectDraw refuses to blit a locked
    // surface.
    m_pPicture->Unlock();
    if (m_nStreamType != kStreamTypeNoRegion) FillRegion();
    blit = m_pPrimary->Blit(&dest, m_pPicture.get(), nullptr, platform::kBlitWait, nullptr);
    DrawOverlays(dest);
  }
  // The frame shows once the surfaces are back.
  if (blit == platform::kDisplaySurfaceLost) m_pDevice->RestoreAllSurfaces();
  return 1;
}

// Draws straight on the screen after the blit, which would otherwise cover the overlays. When no
// device context can be had, the callback is skipped as well.
void VideoRenderer::DrawOverlays(const Rect& dest) {
  std::unique_ptr<platform::DeviceContext> context;
  if (m_pPrimary->GetDC(&context) != platform::kDisplayOk || !context) return;
  // Running the callback first means that font, spacing, background mode and colour are set
  // afterwards for the corner text, whatever the host changed.
  if (m_pDrawCallback) m_pDrawCallback(context.get(), m_nCallbackValue);
  std::array<char, 1024> text;
  {
    // The text is copied so that the OSD lock is free again before the slower text output, and
    // SetCornerText cannot change the line halfway through.
    ScopedLock osdLock(m_osdLock);
    text = m_szCornerText;
  }
  // The array starts zeroed and SetCornerText copies the terminator too, so a terminator is always
  // found. An empty text means no line.
  const int length = static_cast<int>(std::strlen(text.data()));
  if (length == 0 || !context->SelectFont(kCornerFontHeight)) return;
  context->SetTextCharacterExtra(1);
  context->SetBackgroundMode(platform::kBackgroundTransparent);
  context->SetTextColour(kCornerTextColour);
  // Measured in the font it is drawn in, so that the line stays inside the
  // window; taller pictures leave more room under it.
  platform::Size extent;
  if (!context->MeasureText(text.data(), length, &extent) || extent.cx <= 0) return;
  int32_t lineHeight = extent.cy;
  if (m_nHeight > 400) lineHeight = lineHeight * 3 / 2 + 3;
  // Only the characters that fit the picture's width.
  const int64_t advance = std::max<int64_t>(1, extent.cx / length);
  const int shown = static_cast<int>(std::min<int64_t>(length, std::max(0, dest.Width()) / advance));
  if (shown > 0) context->TextOut(dest.left, dest.bottom - lineHeight, text.data(), shown);
}

// Copies one part of a picture into the locked picture surface, a row of 2w
// bytes per surface row. A mosaic (layoutCount >= 3) is 2 x 2 parts of w x h,
// so its rows are 4w bytes; with subtype 7 and layoutCount 2 two parts stand
// side by side, otherwise two parts of w x h stand one above the other.
bool VideoRenderer::PartLayout(int32_t layoutCount, int32_t partIndex, size_t rows, size_t* start,
                               size_t* step) const {
  // UYVY takes 2 bytes a pixel.
  const size_t rowBytes = 2 * static_cast<size_t>(m_nWidth);
  const bool sideBySide = m_nStreamSubtype == kSubtypeSideBySide;
  *step = (layoutCount >= 3 || (sideBySide && layoutCount == 2)) ? 2 * rowBytes : rowBytes;
  // For parts of 352 x 288 the step is 1408 and the parts start at 0, 704, 405504 and 406208: the
  // right parts begin one part row in, the lower ones after 288 full mosaic rows.
  if (layoutCount >= 3) {
    switch (partIndex) {
      case 0: *start = 0; return true;
      case 1: *start = rowBytes; return true;
      case 2: *start = 2 * rowBytes * rows; return true;
      case 3: *start = 2 * rowBytes * rows + rowBytes; return true;
      default: return false;
    }
  }
  if (partIndex == 0) {
    *start = 0;
    return true;
  }
  // Stacked parts of 352 x 288 put the second at 704 * 288 = 202752, right behind the first. Side
  // by side with layoutCount 2 it starts at 704 with a step of 1408.
  if (partIndex == 1) {
    *start = sideBySide ? rowBytes : *step * rows;
    return true;
  }
  return false;
}

// Guards the discard flag of the lock: rows that CopyPart could not supply would be undefined
// after a discard, so a short picture or an unknown part must give false.
bool VideoRenderer::PartFillsSurface(size_t pictureBytes, int32_t layoutCount, int32_t partIndex) const {
  if (m_nWidth <= 0 || m_nHeight <= 0) return false;
  const size_t rows = static_cast<size_t>(m_nHeight);
  size_t start = 0, step = 0;
  if (!PartLayout(layoutCount, partIndex, rows, &start, &step)) return false;
  // The last row counts with its own bytes only, not a full step, as nothing need follow it. Part
  // 3 of a 2 x 2 mosaic of 352 x 288 ends at 811008, exactly the size of the whole picture.
  const size_t end = start + (rows - 1) * step + 2 * static_cast<size_t>(m_nWidth);
  return end <= pictureBytes;
}

void VideoRenderer::CopyPart(const uint8_t* picture, size_t pictureBytes, int32_t layoutCount, int32_t partIndex,
                             const platform::LockedSurface& surface) {
  if (!picture || m_nWidth <= 0) return;
  const size_t rowBytes = 2 * static_cast<size_t>(m_nWidth);
  // Rows and width come from the locked surface, so writing stays inside it whatever size was
  // asked for.
  const size_t rows = static_cast<size_t>(std::max(surface.height, 0));
  size_t start = 0, step = 0;
  if (!PartLayout(layoutCount, partIndex, rows, &start, &step)) return;
  // Never more than a surface row holds, never past the picture's end.
  const size_t copy = std::min(rowBytes, static_cast<size_t>(std::max(surface.width, 0)) * 2);
  for (size_t row = 0; row < rows; ++row) {
    const size_t offset = start + row * step;
    // Testing offset first keeps the unsigned subtraction from wrapping. Offsets only grow, so the
    // first row that does not fit ends the copy and the rows below keep what the surface held.
    if (offset > pictureBytes || pictureBytes - offset < copy) break;
    // Surface rows are pitch bytes apart, which can be more than the pixels take, while the
    // picture's rows follow PartLayout's step.
    std::memcpy(surface.bits + row * static_cast<size_t>(surface.pitch), picture + offset, copy);
  }
}

void VideoRenderer::FillRegion() {
  // Equal left and right means no region. SetRegion also produces this for a region that lies
  // wholly beyond the right edge.
  if (m_region.right == m_region.left) return;
  const platform::BlitEffects fill{0, kRegionFillColour};
  // Fills the picture surface itself, so the following blit scales the region with the picture,
  // and it remains until a new picture is copied over it. The caller has checked that the surface
  // exists.
  m_pPicture->Blit(&m_region, nullptr, nullptr, platform::kBlitColourFill, &fill);
}

int32_t VideoRenderer::SetStretch(int32_t flag) {
  ScopedLock lock(m_lock);
  // Takes effect at the next draw, which works out its rectangle afresh.
  m_bStretch = flag != 0;
  // Erasing makes the borders of the previous fit vanish.
  if (m_window) platform::Windows().InvalidateRect(m_window, nullptr, true);
  return 1;
}

// Regions come in blocks: 6 or 12 pixels for stream type 1 (per side, by
// whether that side of the picture is at most 400 pixels), else 12 or 24
// pixels square (by the width). A region of a picture of 10 x 10 or more is
// clamped into it.
void VideoRenderer::SetRegion(int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
  // Block sizes come from the stream type and picture size at this moment, so both should be set
  // first; the stored region is in pixels and is not recomputed later.
  ScopedLock lock(m_lock);
  int32_t blockWidth, blockHeight;
  if (m_nStreamType == kStreamTypeSmallBlocks) {
    // Each side is judged alone: a 720 x 288 picture gets blocks 12 wide and 6 high.
    blockWidth = m_nWidth <= 400 ? 6 : 12;
    blockHeight = m_nHeight <= 400 ? 6 : 12;
  } else {
    blockWidth = blockHeight = m_nWidth <= 400 ? 12 : 24;
  }
  // Multiplied in 64 bits: block 100000000 at 24 pixels is 2400000000, which saturates to
  // 2147483647 and is then clamped below. The arguments come as x1, x2, y1, y2, the rectangle as
  // left, top, right, bottom.
  Rect r{Saturate(int64_t{x1} * blockWidth), Saturate(int64_t{y1} * blockHeight), Saturate(int64_t{x2} * blockWidth),
         Saturate(int64_t{y2} * blockHeight)};
  if (m_nWidth >= 10 && m_nHeight >= 10) {
    if (r.top >= m_nHeight) {
      r.top = r.bottom = m_nHeight - 1;
    } else if (r.bottom >= m_nHeight) {
      r.bottom = m_nHeight - 1;
    }
    // With a width of 352 and blocks of 12, columns 2 to 30 give 24 to 360, and right becomes 351.
    // From column 30 on, left is outside too and both edges become 351, leaving nothing to fill.
    if (r.left >= m_nWidth) {
      r.left = r.right = m_nWidth - 1;
    } else if (r.right >= m_nWidth) {
      r.right = m_nWidth - 1;
    }
  }
  m_region = r;
}

// Decides both whether draws fill the region and which block size the next SetRegion uses.
void VideoRenderer::SetStreamType(int32_t type) {
  ScopedLock lock(m_lock);
  m_nStreamType = type;
}

// Used by PartLayout only, so it matters just for picking a part on the DirectDraw path.
void VideoRenderer::SetStreamSubtype(int32_t subtype) {
  ScopedLock lock(m_lock);
  m_nStreamSubtype = subtype;
}

// Callback and value change together under the lock, so a draw never pairs a new callback with an
// old value. A null callback turns it off.
void VideoRenderer::SetDrawCallback(DrawCallback callback, intptr_t value) {
  ScopedLock lock(m_lock);
  m_pDrawCallback = callback;
  m_nCallbackValue = value;
}

// Takes only the OSD lock, so it waits at most for the glyphs or the text copy, not for a whole
// draw. New glyphs appear with the next new picture.
int32_t VideoRenderer::SetOsdText(const char* text, int32_t corner, int32_t value, int32_t enable) {
  ScopedLock osdLock(m_osdLock);
  return m_osd.Set(text, corner, value, enable);
}

int32_t VideoRenderer::SetCornerText(const char* text) {
  if (!text) return 0;
  const size_t length = std::strlen(text);
  // One byte is needed for the terminator, so 1023 characters fit. A longer text is refused whole
  // and the old line stays.
  if (length >= m_szCornerText.size()) return 0;
  ScopedLock osdLock(m_osdLock);
  std::memcpy(m_szCornerText.data(), text, length + 1);
  return 1;
}

// Blits to the read-back surface, copies its rows out, unlocks it and only then converts to 24
// bits. The outputs are written at the very end, so after a failure they are as the caller left
// them.
int32_t VideoRenderer::CaptureSurface(uint8_t* buffer, int32_t* size, int32_t* width, int32_t* height) {
  ScopedLock lock(m_lock);
  if (!buffer || !size || !width || !height) return 0;
  if (!m_pPicture || !MakeReadBackSurface()) return 0;
  // The display hardware converts UYVY into the display's format.
  const DisplayResult blit =
      m_pReadBack->Blit(nullptr, m_pPicture.get(), nullptr, platform::kBlitWait | platform::kBlitAsync, nullptr);
  if (blit != platform::kDisplayOk) {
    if (blit == platform::kDisplaySurfaceLost) m_pDevice->RestoreAllSurfaces();
    return 0;
  }
  platform::LockedSurface surface;
  if (m_pReadBack->Lock(nullptr, platform::kLockWait | platform::kLockWriteOnly, &surface) != platform::kDisplayOk) {
    return 0;
  }
  const platform::PixelFormat& format = surface.pixelFormat;
  const int32_t bytesPerPixel = static_cast<int32_t>(format.rgbBitCount / 8);
  const size_t w = static_cast<size_t>(std::max(surface.width, 0));
  const size_t h = static_cast<size_t>(std::max(surface.height, 0));
  const size_t need = w * h * 3;
  // A negative capacity counts as 0. Only packed RGB of 2 to 4 bytes a pixel can be converted
  // below, so other formats are turned down before anything is copied.
  if (!(format.flags & platform::kPixelFormatRgb) || bytesPerPixel < 2 || bytesPerPixel > 4 ||
      static_cast<size_t>(std::max(*size, 0)) < need) {
    m_pReadBack->Unlock();
    return 0;
  }
  // Every row, the last one included.
  const size_t rowBytes = w * static_cast<size_t>(bytesPerPixel);
  // Packs the rows without pitch gaps, so the loops below can run through all pixels as one
  // sequence. The surface is locked only for this copy.
  m_captureRows.resize(rowBytes * h);
  for (size_t y = 0; y < h; ++y) {
    std::memcpy(m_captureRows.data() + y * rowBytes, surface.bits + y * static_cast<size_t>(surface.pitch), rowBytes);
  }
  m_pReadBack->Unlock();

  const uint8_t* in = m_captureRows.data();
  uint8_t* out = buffer;
  const size_t pixels = w * h;
  switch (bytesPerPixel) {
    case 2:
      for (size_t i = 0; i < pixels; ++i, in += 2, out += 3) {
        const uint32_t p = static_cast<uint32_t>(in[0] | in[1] << 8);
        // The red mask tells 5-5-5 from 5-6-5; any other 16-bit mask is read as 5-6-5. Channels
        // are scaled by shifting only, so white 0xFFFF in 5-6-5 becomes 248, 252, 248.
        if (format.redMask == 0x7C00) {
          out[0] = static_cast<uint8_t>((p & 31) * 8);
          out[1] = static_cast<uint8_t>(((p >> 5) & 31) * 8);
          out[2] = static_cast<uint8_t>(((p >> 10) & 31) * 8);
        } else {
          out[0] = static_cast<uint8_t>((p & 31) * 8);
          out[1] = static_cast<uint8_t>(((p >> 5) & 63) * 4);
          out[2] = static_cast<uint8_t>((p >> 11) * 8);
        }
      }
      break;
    // 24-bit surfaces already hold B, G, R in that order.
    case 3: std::memcpy(out, in, pixels * 3); break;
    default:
      // Drops the fourth byte of each pixel.
      for (size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
      break;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  *size = static_cast<int32_t>(need);
  return 1;
}

// Works in place on tightly packed rows and takes no lock, so the caller must own the buffer.
void VideoRenderer::MirrorRows(uint8_t* picture, int32_t width, int32_t height, int32_t bytesPerPixel) {
  if (!picture || width <= 1 || height <= 0 || bytesPerPixel <= 0) return;
  const size_t pixel = static_cast<size_t>(bytesPerPixel);
  const size_t rowBytes = static_cast<size_t>(width) * pixel;
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    uint8_t* row = picture + y * rowBytes;
    // Swaps pixels from both ends towards the middle: with width 5, pixel 0 goes with 4 and 1 with
    // 3, and pixel 2 stays. Whole pixels are exchanged, so the bytes inside each keep their order.
    for (size_t j = 0; j < static_cast<size_t>(width) / 2; ++j) {
      std::swap_ranges(row + j * pixel, row + (j + 1) * pixel, row + (static_cast<size_t>(width) - 1 - j) * pixel);
    }
  }
}

// The lock is held throughout, and the nested Release calls take it again, which works because it
// is recursive. An existing binding is lost, and Width() and Height() answer 10 until the next
// Init.
int32_t VideoRenderer::ProbeDisplay() {
  ScopedLock lock(m_lock);
  Release();
  m_nWidth = m_nHeight = kProbeSide;
  ColourTables::Instance();
  const int32_t result = Probe();
  Release();
  return result;
}

// Returns early without tidying up; ProbeDisplay releases the device and primary surface
// afterwards.
int32_t VideoRenderer::Probe() {
  if (platform::CreateDisplayDevice(&m_pDevice) != platform::kDisplayOk) return 0;
  if (m_pDevice->SetCooperativeLevel(nullptr, platform::kCooperativeNormal) != platform::kDisplayOk) return 0;
  platform::DisplayCaps caps;
  if (m_pDevice->GetCaps(&caps) != platform::kDisplayOk) return 0;
  // Video memory the first time, system memory on later runs.
  const uint32_t placement = m_bProbed ? platform::kSurfaceCapsSystemMemory
                                       : platform::kSurfaceCapsVideoMemory | platform::kSurfaceCapsLocalVideoMemory;
  // Set before any surface is made, so a run that fails further on still counts as the first.
  m_bProbed = true;
  SetRenderModeFromCaps(caps.caps);
  platform::SurfaceDesc primary;
  primary.flags = platform::kSurfaceDescCaps;
  primary.caps = platform::kSurfaceCapsPrimary;
  if (m_pDevice->CreateSurface(primary, &m_pPrimary) != platform::kDisplayOk) return 0;

  // No pixel format is asked for, so the surface takes the display's own, which the lock below
  // then reports.
  platform::SurfaceDesc test;
  test.flags = platform::kSurfaceDescCaps | platform::kSurfaceDescHeight | platform::kSurfaceDescWidth;
  test.height = kProbeSide;
  test.width = kProbeSide;
  test.caps = placement | platform::kSurfaceCapsOffscreenPlain;
  // Being local, the test surface is gone when this returns, before ProbeDisplay releases the
  // device.
  std::unique_ptr<platform::DisplaySurface> surface;
  DisplayResult created = m_pDevice->CreateSurface(test, &surface);
  // Only a lack of video memory is retried, in system memory; other errors end the probe. The
  // capabilities recorded are those of the attempt that worked.
  if (created == platform::kDisplayOutOfVideoMemory) {
    test.caps = platform::kSurfaceCapsSystemMemory | platform::kSurfaceCapsOffscreenPlain;
    created = m_pDevice->CreateSurface(test, &surface);
  }
  if (created != platform::kDisplayOk) return 0;
  m_nProbeSurfaceCaps = test.caps;

  platform::LockedSurface locked;
  if (surface->Lock(nullptr, platform::kLockWait, &locked) != platform::kDisplayOk) return 0;
  const platform::PixelFormat& format = locked.pixelFormat;
  if (!(format.flags & platform::kPixelFormatRgb)) {
    surface->Unlock();
    return 0;
  }
  // 16 bits alone do not settle the format, so the red mask decides. An unrecognised mask stores
  // the unknown format and gives 0, while other failures keep the format of an earlier probe.
  switch (format.rgbBitCount) {
    case 32: m_nDisplayFormat = kDisplayFormatRgb32; break;
    case 24: m_nDisplayFormat = kDisplayFormatRgb24; break;
    case 16:
      m_nDisplayFormat = format.redMask == 0xF800   ? kDisplayFormatRgb565
                         : format.redMask == 0x7C00 ? kDisplayFormatRgb555
                                                    : kDisplayFormatUnknown;
      break;
    default: surface->Unlock(); return 0;
  }
  surface->Unlock();
  return m_nDisplayFormat != kDisplayFormatUnknown ? 1 : 0;
}

int32_t VideoRenderer::RenderMode() const {
  ScopedLock lock(m_lock);
  return m_nRenderMode;
}

// Tests the same conditions as the GDI path of Draw, so the caller can ask before converting a
// picture to RGB565. The answer holds only until another thread binds or releases.
bool VideoRenderer::DrawsGdi() const {
  ScopedLock lock(m_lock);
  return m_window && m_nRenderMode != kRenderModeDirectDraw && m_dib.headerSize != 0;
}

// Stays valid after ProbeDisplay has released everything, as does ProbeSurfaceCaps.
int32_t VideoRenderer::DisplayFormat() const {
  ScopedLock lock(m_lock);
  return m_nDisplayFormat;
}

uint32_t VideoRenderer::ProbeSurfaceCaps() const {
  ScopedLock lock(m_lock);
  return m_nProbeSurfaceCaps;
}

// Release does not reset the size, so a non-zero width does not mean that the renderer is bound.
int32_t VideoRenderer::Width() const {
  ScopedLock lock(m_lock);
  return m_nWidth;
}

int32_t VideoRenderer::Height() const {
  ScopedLock lock(m_lock);
  return m_nHeight;
}

}  // namespace tolbex::display
