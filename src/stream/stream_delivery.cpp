// Frame delivery of a StreamChannel: decoding a taken frame into a picture,
// drawing it on either renderer path, binding the windows on the first
// picture, reading the picture back, the overlay table and the forwarders to
// the renderers, the audio device and the H.264 decoder.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/scoped_lock.h"
#include "capture/snapshot_colour.h"
#include "codec/uyvy_packing.h"
#include "stream/bmp_image.h"
#include "stream/stream_channel.h"

namespace tolbex::stream {

namespace {

constexpr int kDirectDrawMode = display::kRenderModeDirectDraw;
// Has to stay even: LoadOverlay converts pixels in pairs, so 24 gives 12 pairs, or 48 bytes, a
// row.
constexpr int32_t kOverlaySide = 24;
constexpr uint32_t kColourSumLimit = 255000;

// A picture the packed picture buffer can take (2 bytes per pixel).
bool PictureSizeOk(int32_t width, int32_t height) { return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0; }

// Turns a packed UYVY picture left to right: pixel pairs change places and
// the two luma samples of each pair change order.
void MirrorUyvy(uint8_t* picture, int32_t width, int32_t height) {
  const int32_t pairs = width / 2;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = picture + static_cast<size_t>(y) * width * 2;
    // Runs until the two ends meet, so with an odd number of pairs the middle one stays in place
    // and gets just its luma swap. Bytes U0 Y0 V0 Y1, U1 Y2 V1 Y3 become U1 Y3 V1 Y2, U0 Y1 V0 Y0.
    for (int32_t left = 0, right = pairs - 1; left <= right; ++left, --right) {
      uint8_t* a = row + 4 * left;
      uint8_t* b = row + 4 * right;
      if (left != right) {
        for (int k = 0; k < 4; ++k) std::swap(a[k], b[k]);
        std::swap(b[1], b[3]);
      }
      std::swap(a[1], a[3]);
    }
  }
}

// Sums come in thousandths and are capped before the division, so 255000 and above give 255
// instead of wrapping in the byte.
uint8_t ColourByte(uint32_t sum) { return static_cast<uint8_t>(std::min(sum, kColourSumLimit) / 1000); }

}  // namespace

// Gathers what can make the drawn picture out of date without a new frame: the window's paint
// count, size and place, and the counter that the setters below raise. RedrawIfStale compares it
// with the look stored at the last draw.
StreamChannel::Look StreamChannel::CurrentLook() {
  Look look;
  platform::WindowBackend& windows = platform::Windows();
  look.paint = windows.PaintGeneration(m_hWindow);
  windows.GetClientRect(m_hWindow, &look.client);
  windows.ClientToScreen(m_hWindow, &look.origin);
  look.settings = m_nLookGeneration.load();
  return look;
}

// Returns 0 when there is no decoder and otherwise 1, whether or not a draw was needed or worked.
// The decode lock keeps it from drawing while DecodeAndShow replaces the picture.
int StreamChannel::RedrawIfStale() {
  base::ScopedLock lock(m_decodeLock);
  if (!m_pDecoder) return 0;
  const Look look = CurrentLook();
  if (m_bLookKnown && look == m_drawnLook) return 1;
  // New settings (text, region, fit) are drawn with the picture: it is
  // drawn anew; otherwise what was drawn is shown again.
  const bool settingsChanged = m_bLookKnown && look.settings != m_drawnLook.settings;
  // Stored before the draw, so a change that comes in during it differs from the stored look and
  // leads to another redraw on the next call.
  m_drawnLook = look;
  m_bLookKnown = true;
  ShowPicture(nullptr, settingsChanged ? 1 : 0);
  return 1;
}

// Holds the decode lock from decoding through drawing, so the size, the planes and the drawn
// picture belong together. Without show it redraws and returns 1; when decoding gives no picture,
// the last one is shown again and that draw's result is returned.
int StreamChannel::DecodeAndShow(const uint8_t* data, uint32_t length, int show) {
  base::ScopedLock lock(m_decodeLock);
  if (!m_pDecoder) return 0;
  // Taken before drawing: a change while drawing makes the picture stale.
  const Look look = CurrentLook();
  m_drawnLook = look;
  m_bLookKnown = true;
  if (!show) {
    // A redraw of the last picture; it counts as done whatever the renderer
    // managed.
    ShowPicture(nullptr, 0);
    return 1;
  }
  // Set again for each decoded frame, so a change of m_bDecodeAhead takes effect with the next
  // one; null leaves the decoder without a queue to look into.
  m_pDecoder->SetDecodeAhead(m_bDecodeAhead ? &m_frameQueue : nullptr);
  // The serial is that of the frame last taken from the queue, so data must be that same frame.
  if (!data || !m_pDecoder->DecodeTaken(m_frameQueue.LastTakenSerial(), data, static_cast<int32_t>(length))) {
    return ShowPicture(nullptr, 0);
  }
  // The kept RGB565 picture now shows an older frame. Left marked as current, it would be drawn by
  // the next redraw in place of the one just decoded.
  m_bRgbCurrent = false;

  int32_t width = m_pDecoder->Width();
  int32_t height = m_pDecoder->Height();
  if (!PictureSizeOk(width, height)) return 0;
  m_nPictureWidth = width;
  m_nPictureHeight = height;
  // Waits for a decoded picture because the renderers are initialised with its size. ReadPicture24
  // also refuses to read until this flag is set.
  if (!m_bDisplayConfigured) {
    ConfigureDisplay(width, height);
    m_bDisplayConfigured = 1;
  }
  return ShowPicture(nullptr, 1);
}

// Returns 0 without touching the lock when decoding ahead is off; otherwise it may wait for a
// decode and draw in progress.
int32_t StreamChannel::DecodeAheadFrames() {
  if (!m_bDecodeAhead) return 0;
  base::ScopedLock lock(m_decodeLock);
  return m_pDecoder ? m_pDecoder->FramesWanted() : 0;
}

// The buffer grows but does not shrink, so a smaller picture uses its front part. A 704 by 576
// picture needs 811008 bytes. On failure the old contents stay.
bool StreamChannel::ReservePacked(int32_t width, int32_t height) {
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
  if (m_packedPicture.size() >= need) return true;
  try {
    m_packedPicture.resize(need);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Callers hold m_decodeLock, since the decoder's planes and the kept pictures are used throughout.
// A null picture means the decoder's latest one; newPicture 0 asks for what was drawn before. A
// multi-view channel returns 1 here without drawing.
int StreamChannel::ShowPicture(const uint8_t* picture, int newPicture) {
  if (m_bMultiView) return 1;
  if (!m_pDecoder) return 0;
  const int32_t width = m_pDecoder->Width();
  const int32_t height = m_pDecoder->Height();
  if (m_mainRenderer.RenderMode() == kDirectDrawMode) {
    if (!newPicture || !PictureSizeOk(width, height)) return m_mainRenderer.Draw(nullptr, 0, 1, 0, 0);
    const size_t bytes = static_cast<size_t>(width) * height * 2;
    const codec::H264Decoder::Planes& planes = m_pDecoder->LastPlanes();
    // Packing writes width by height pixels straight into the surface, so the renderer must have
    // exactly that size. A picture that is to be turned needs a buffer of its own and takes the
    // longer way below.
    if (!picture && planes.y && !m_bPictureTurn && width == m_mainRenderer.Width() &&
        height == m_mainRenderer.Height()) {
      // Packed straight from the decoder's planes into the picture surface.
      return m_mainRenderer.DrawWith([&](const platform::LockedSurface& surface) {
        codec::PackYuv420ToUyvy(planes.y, planes.yStride, planes.u, planes.v, planes.chromaStride, width, height,
                                surface.bits, surface.pitch);
      });
    }
    if (!picture) picture = m_pDecoder->PackedPicture();
    // The turned copy of the decoder's UYVY picture when it is to be turned.
    if (m_bPictureTurn) {
      if (!ReservePacked(width, height)) return 0;
      m_bRgbCurrent = false;
      // The turn is made in this copy, not in the decoder's picture: a redraw after a settings
      // change fetches that picture again, and turning it in place would turn it back.
      if (picture != m_packedPicture.data()) std::memcpy(m_packedPicture.data(), picture, bytes);
      MirrorUyvy(m_packedPicture.data(), width, height);
      picture = m_packedPicture.data();
    }
    return m_mainRenderer.Draw(picture, bytes, 1, 0, 1);
  }

  // The GDI path converts the decoder's planes straight to RGB565, and only
  // when there is a window to draw them in.
  if (!m_mainRenderer.DrawsGdi()) return 0;
  const codec::H264Decoder::Planes& planes = m_pDecoder->LastPlanes();
  if (!PictureSizeOk(width, height)) return 0;
  const size_t bytes = static_cast<size_t>(width) * height * 2;
  // A redraw shows the RGB565 picture made for this picture again.
  const int turned = m_bPictureTurn;
  // A kept picture made with the other turn setting is not reused; the code goes on and converts
  // the planes again.
  if (!newPicture && m_bRgbCurrent && m_nRgbTurn == turned) return m_mainRenderer.DrawKeptRgb565(m_rgbPictures.Last());
  // The window may still keep the last picture for drawing: the new one goes
  // into a picture it does not keep.
  std::shared_ptr<platform::KeptPicture> kept = m_rgbPictures.Writable(bytes);
  if (!kept) return 0;
  // Cleared before the conversion, so a return on failed memory below does not leave an unfinished
  // picture marked as current.
  m_bRgbCurrent = false;
  auto* rgb = reinterpret_cast<uint16_t*>(kept->Data());
  if (planes.y) {
    display::VideoRenderer::Yuv420ToRgb565(planes.y, planes.yStride, planes.v, planes.u, planes.chromaStride, rgb,
                                           width, height);
  } else {
    const size_t lumaSize = static_cast<size_t>(width) * height;
    // Without plane pointers the decoder's picture is copied as luma, then V, then U. For 640 by
    // 480 that is 307200 luma bytes, V at 307200 and U at 384000, 460800 in total.
    if (m_planar.size() < lumaSize * 3 / 2) {
      try {
        m_planar.resize(lumaSize * 3 / 2);
      } catch (const std::bad_alloc&) {
        return 0;
      }
    }
    m_pDecoder->CopyPlanar(m_planar.data());
    const uint8_t* luma = m_planar.data();
    display::VideoRenderer::Yv12ToRgb565(luma, luma + lumaSize, luma + lumaSize + lumaSize / 4, rgb, width, height);
  }
  if (turned) display::VideoRenderer::MirrorRows(kept->Data(), width, height, 2);
  m_bRgbCurrent = true;
  m_nRgbTurn = turned;
  return m_mainRenderer.DrawKeptRgb565(kept);
}

// Gives the renderers their picture size. A single view binds the channel's own window; with
// several views, m_nCurrentView is a bit mask that decides how the picture is split and how large
// each part is.
int StreamChannel::ConfigureDisplay(int32_t width, int32_t height) {
  if (!m_bMultiView) {
    int result = m_mainRenderer.Init(m_hWindow, width, height);
    if (result) m_bDisplayInitialised = 1;
    return result;
  }

  int32_t mask = m_nCurrentView;
  int32_t count = 0;
  for (int k = 0; k < kViewCount; ++k) count += (mask >> k) & 1;
  // Three views are served from the four-part split, as there is no split into three. Mask 0x7 on
  // a 704 by 576 picture gives count 4, layout 0 and parts of 352 by 288.
  if (count == 3) count = 4;
  int32_t layout;
  // This bit overrides the views counted so far and takes the picture whole.
  if (mask & 0x10) {
    layout = 2;
    count = 1;
  } else {
    layout = count == 1 ? 2 : (count == 2 ? 1 : 0);
  }
  int32_t partWidth = width;
  int32_t partHeight = height;
  if (layout == 0) {
    partWidth = width / 2;
    partHeight = height / 2;
  } else if (layout == 1) {
    // Two views lie side by side in subtype 7 and one above the other otherwise: 704 by 576 gives
    // parts of 352 by 576 or 704 by 288.
    if (m_nStreamSubtype == 7) {
      partWidth = width / 2;
    } else {
      partHeight = height / 2;
    }
  }
  m_nLayoutCount = count;
  m_nPartWidth = partWidth;
  m_nPartHeight = partHeight;

  int result = m_mainRenderer.Init(platform::Windows().DesktopWindow(), partWidth, partHeight);
  if (!result) return result;
  m_bDisplayInitialised = 1;
  // The decode lock is already held by DecodeAndShow, and ReleaseDisplay takes the two locks in
  // the same order. Taking them the other way round elsewhere could deadlock.
  base::ScopedLock lock(m_viewsLock);
  for (int k = 0; k < kViewCount; ++k) {
    if (m_viewWindows[k] && !m_viewBound[k]) {
      m_viewBound[k] = m_viewRenderers[k].Init(m_viewWindows[k], partWidth, partHeight) ? 1 : 0;
    }
  }
  return result;
}

// Returns 0 when nothing is initialised, so a second call releases nothing twice. Clearing
// m_viewBound lets those views be bound again.
int StreamChannel::ReleaseDisplay() {
  base::ScopedLock lock(m_decodeLock);
  if (!m_bDisplayInitialised) return 0;
  m_mainRenderer.Release();
  if (m_bMultiView) {
    base::ScopedLock viewsLock(m_viewsLock);
    for (int k = 0; k < kViewCount; ++k) {
      if (m_viewWindows[k]) {
        m_viewRenderers[k].Release();
        m_viewBound[k] = 0;
      }
    }
  }
  m_bDisplayInitialised = 0;
  return 1;
}

// On entry size holds the buffer's capacity, on success the bytes written. Without a picture it is
// set to 0; a buffer that is too small leaves it unchanged.
int StreamChannel::ReadPicture24(uint8_t* buffer, int32_t* size, int32_t* pictureWidth, int32_t* pictureHeight) {
  if (!Format().reportsPictureSize || !size) return 0;
  base::ScopedLock lock(m_decodeLock);
  int32_t width = m_pDecoder ? m_pDecoder->Width() : 0;
  int32_t height = m_pDecoder ? m_pDecoder->Height() : 0;
  if (!m_bDisplayConfigured || width <= 0 || height <= 0) {
    *size = 0;
    return 0;
  }
  // Computed in 64 bits so that a large picture cannot overflow; 704 by 576 needs 1216512 bytes.
  int64_t need = static_cast<int64_t>(width) * height * 3;
  if (!buffer || *size < need) return 0;

  if (m_mainRenderer.RenderMode() == kDirectDrawMode) {
    // Drawn anew first, because the capture reads the renderer's surface and not the decoder's
    // picture.
    m_mainRenderer.Draw(m_pDecoder->PackedPicture(), static_cast<size_t>(width) * height * 2, 1, 0, 1);
    int32_t shownWidth = 0;
    int32_t shownHeight = 0;
    const int read = m_mainRenderer.CaptureSurface(buffer, size, &shownWidth, &shownHeight);
    if (read && pictureWidth) *pictureWidth = shownWidth;
    if (read && pictureHeight) *pictureHeight = shownHeight;
    return read;
  }

  if (!PictureSizeOk(width, height)) return 0;
  base::ScopedLock readBack(m_readBackLock);
  size_t pixels = static_cast<size_t>(width) * height;
  std::vector<uint8_t> temporary;
  try {
    // Two bytes a pixel serve both uses: the planar copy takes one and a half, the RGB565 picture
    // two.
    temporary.resize(pixels * 2);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  m_pDecoder->CopyPlanar(temporary.data());
  const uint8_t* luma = temporary.data();
  const uint8_t* v = luma + pixels;
  const uint8_t* u = v + pixels / 4;
  // The RGB565 picture goes into the caller's buffer (it holds 3 bytes per
  // pixel), then back into the temporary one, from which it is expanded.
  display::VideoRenderer::Yv12ToRgb565(luma, v, u, reinterpret_cast<uint16_t*>(buffer), width, height);
  // Expanding in place would destroy unread input: the first pixel's three output bytes reach into
  // byte 2, where the second RGB565 pixel starts.
  std::memcpy(temporary.data(), buffer, pixels * 2);
  capture::Rgb565ToBgr(reinterpret_cast<const uint16_t*>(temporary.data()), buffer, pixels);
  *size = static_cast<int32_t>(need);
  if (pictureWidth) *pictureWidth = width;
  if (pictureHeight) *pictureHeight = height;
  return 1;
}

// Replaces the first count entries, and refuses a bad count or missing items before anything
// changes. A count of 0 needs no items.
int StreamChannel::LoadOverlays(const TOLBEX_BMP_ITEM* items, int32_t count) {
  if (count < 0 || count > kOverlayCapacity) return 0;
  if (count > 0 && !items) return 0;
  ++m_nLookGeneration;
  base::ScopedLock lock(m_overlayLock);
  for (int32_t k = 0; k < count; ++k) {
    const TOLBEX_BMP_ITEM& item = items[k];
    std::array<char, 513> copy{};
    copy[0] = static_cast<char>(item.flag);
    std::memcpy(copy.data() + 1, item.name, sizeof item.name);
    // Ends the name even when the host's field has no terminator, as LoadOverlay compares it with
    // strcmp.
    copy[512] = 0;
    LoadOverlay(&m_overlays[static_cast<size_t>(k)], copy.data());
    // Written here too because LoadOverlay returns early for a name it already holds, which would
    // otherwise keep the old flag.
    m_overlays[static_cast<size_t>(k)].item[0] = static_cast<char>(item.flag);
  }
  m_nOverlayCount = count;
  if (count >= 1) m_bOverlayActive = 1;
  return 1;
}

// The caller holds m_overlayLock. A bitmap already loaded under the same name is not read again.
// Otherwise the entry is emptied first, so a failed load leaves no pixels and is tried anew at the
// next call.
void StreamChannel::LoadOverlay(Overlay* entry, const char* item) {
  const char* name = item + 1;
  if (!entry->pixels.empty() && std::strcmp(entry->item.data() + 1, name) == 0) return;
  *entry = Overlay{};
  std::vector<uint8_t> bgr;
  if (!LoadBmpScaled(name, kOverlaySide, kOverlaySide, &bgr)) return;

  const int32_t width = kOverlaySide;
  const int32_t height = kOverlaySide;
  std::vector<uint8_t> uyvy(static_cast<size_t>(width) * height * 2);
  for (int32_t y = 0; y < height; ++y) {
    // The bitmap's rows are bottom-up; the overlay's rows are top-down.
    const uint8_t* in = bgr.data() + static_cast<size_t>(y) * width * 3;
    uint8_t* out = uyvy.data() + static_cast<size_t>(height - 1 - y) * width * 2;
    for (int32_t x = 0; x + 1 < width; x += 2) {
      uint32_t b0 = in[3 * x], g0 = in[3 * x + 1], r0 = in[3 * x + 2];
      uint32_t b1 = in[3 * x + 3], g1 = in[3 * x + 4], r1 = in[3 * x + 5];
      // Black gives 16000, so 16; white gives 859 * 255 + 16000 = 235045, so 235.
      uint8_t y0 = ColourByte(257 * r0 + 504 * g0 + 98 * b0 + 16000);
      uint8_t y1 = ColourByte(257 * r1 + 504 * g1 + 98 * b1 + 16000);
      // Both pixels of a pair share one U and one V, taken from the left pixel; the right one adds
      // just its luma.
      uint8_t u = ColourByte(449 * b0 - 291 * g0 - 148 * r0 + 128000);
      // The unsigned sum may wrap midway but ends in range: red 0 with green and blue 255 gives
      // 128000 - 111945 = 16055, so 16.
      uint8_t v = ColourByte(439 * r0 - 368 * g0 - 71 * b0 + 128000);
      out[2 * x] = u;
      out[2 * x + 1] = y0;
      out[2 * x + 2] = v;
      out[2 * x + 3] = y1;
    }
  }
  entry->pixels = std::move(uyvy);
  entry->width = width;
  entry->height = height;
  // Copies the whole field, so item must point to at least that many bytes, as the 513-byte copy
  // made in LoadOverlays is meant to provide.
  std::memcpy(entry->item.data(), item, entry->item.size());
}

int StreamChannel::OverlayActive() {
  base::ScopedLock lock(m_overlayLock);
  return m_bOverlayActive;
}

int32_t StreamChannel::OverlayCount() {
  base::ScopedLock lock(m_overlayLock);
  return m_nOverlayCount;
}

// Copies the pixels out, so the caller can draw without the lock. The index is checked against the
// capacity and not the loaded count, which callers get from OverlayCount.
int StreamChannel::ReadOverlay(int k, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height) {
  if (k < 0 || k >= kOverlayCapacity || !pixels) return 0;
  base::ScopedLock lock(m_overlayLock);
  const Overlay& entry = m_overlays[static_cast<size_t>(k)];
  if (entry.pixels.empty()) return 0;
  *pixels = entry.pixels;
  if (width) *width = entry.width;
  if (height) *height = entry.height;
  return 1;
}

// For a format that reports no picture size it returns 1 and leaves the caller's values untouched.
int StreamChannel::GetVideoSize(int32_t* width, int32_t* height) {
  if (!Format().reportsPictureSize) return 1;
  base::ScopedLock lock(m_decodeLock);
  if (width) *width = m_pDecoder ? m_pDecoder->Width() : 0;
  if (height) *height = m_pDecoder ? m_pDecoder->Height() : 0;
  return 1;
}

void StreamChannel::SetRegion(int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
  m_mainRenderer.SetRegion(x1, x2, y1, y2);
  // Raised once the renderer has the region, so a redraw that sees the new count also draws with
  // the new region.
  ++m_nLookGeneration;
}

void StreamChannel::SetDrawCallback(display::DrawCallback callback, intptr_t value) {
  m_mainRenderer.SetDrawCallback(callback, value);
  ++m_nLookGeneration;
}

// The view index matters for a multi-view channel alone, where a view without a window gives 0.
int StreamChannel::SetOsd(int32_t view, const char* text, int32_t corner, int32_t value, int32_t enable) {
  ++m_nLookGeneration;
  if (!m_bMultiView) return m_mainRenderer.SetOsdText(text, corner, value, enable);
  if (view < 0 || view >= kViewCount) return 0;
  base::ScopedLock lock(m_viewsLock);
  if (!m_viewWindows[static_cast<size_t>(view)]) return 0;
  return m_viewRenderers[static_cast<size_t>(view)].SetOsdText(text, corner, value, enable);
}

int StreamChannel::SetCornerText(const char* text) {
  ++m_nLookGeneration;
  return m_mainRenderer.SetCornerText(text);
}

int StreamChannel::SetStretch(int stretch) {
  ++m_nLookGeneration;
  return m_mainRenderer.SetStretch(stretch);
}

int StreamChannel::SetH264DecoderType(int32_t kind) {
  base::ScopedLock lock(m_decodeLock);
  return m_pDecoder ? m_pDecoder->SetDecoderType(kind) : 0;
}

// Hands back the decoder's GetDecoderType value, both as the result and through count. Without a
// decoder it returns 0 and leaves count alone.
int StreamChannel::GetExceptionCount(int32_t* count) {
  base::ScopedLock lock(m_decodeLock);
  if (!m_pDecoder) return 0;
  int32_t value = m_pDecoder->GetDecoderType();
  if (count) *count = value;
  return value;
}

}  // namespace tolbex::stream
