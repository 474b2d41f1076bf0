/*
 * Puts pictures on the X screen through a display device whose primary surfaces draw straight into
 * X windows, while its other surfaces live in a memory device that it wraps. A blit locks its
 * source, then the connection, finds the window to draw into from the clipper, and then fills a
 * rectangle, hands a UYVY picture to an XVideo port, or stretches and converts it in software. The
 * device and its primaries share one Screen, so they may be destroyed in any order. Methods ending
 * in Locked need the connection mutex held already and must not take it again. A change of the
 * screen's size makes the primaries lost until they are restored.
 */
#include "platform/x11/display_device.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xvlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/virtual/display_device.h"
#include "platform/x11/image.h"
#include "platform/x11/windows.h"

namespace tolbex::platform::x11 {

namespace {

// The masks are those Connection::Open demands of the visual, so the format reported for the
// primary matches the pixels that are put.
PixelFormat ScreenFormat() {
  PixelFormat pf;
  pf.flags = kPixelFormatRgb;
  pf.rgbBitCount = 32;
  pf.redMask = 0xFF0000;
  pf.greenMask = 0xFF00;
  pf.blueMask = 0xFF;
  return pf;
}

// Under the connection lock: the size of the screen.
bool ScreenSizeLocked(Connection& connection, int32_t* width, int32_t* height) {
  return ClientSizeLocked(connection, connection.Root(), width, height);
}

constexpr uint32_t kFourccI420 = MakeFourcc('I', '4', '2', '0');
constexpr uint32_t kFourccYv12 = MakeFourcc('Y', 'V', '1', '2');

// An XVideo port and the image format the pictures go to it in.
struct VideoPort {
  // 0 means no port; the blit path and ~Screen both test for it.
  XvPortID port = 0;
  uint32_t fourcc = 0;
};

// Under the connection lock: a free XVideo port, grabbed, that takes UYVY
// images, or else planar 4:2:0 ones (what glamor's textured video offers);
// no port when the server has none.
VideoPort GrabVideoPort(Connection& connection) {
  // The version and event numbers are not used, but the call has to have somewhere to store them.
  unsigned int version = 0, release = 0, request = 0, event = 0, error = 0;
  if (XvQueryExtension(connection.Dpy(), &version, &release, &request, &event, &error) != Success) return {};
  unsigned int count = 0;
  XvAdaptorInfo* adaptors = nullptr;
  if (XvQueryAdaptors(connection.Dpy(), connection.Root(), &count, &adaptors) != Success) return {};
  // The preferred formats first.
  const uint32_t wanted[] = {kFourccUyvy, kFourccI420, kFourccYv12};
  VideoPort found;
  // Formats are the outer loop so that a UYVY port on the last adaptor still beats a planar one on
  // the first. Once a port is found, the inner conditions stop the search and later formats do
  // nothing.
  for (const uint32_t fourcc : wanted) {
    for (unsigned int a = 0; a < count && !found.port; ++a) {
      // Both bits are required: the adaptor must draw into a window and must take its pictures as
      // client images.
      if ((adaptors[a].type & (XvInputMask | XvImageMask)) != (XvInputMask | XvImageMask)) continue;
      // An adaptor's ports have consecutive ids: a base of 80 with 4 ports means 80 to 83.
      for (XvPortID port = adaptors[a].base_id; port < adaptors[a].base_id + adaptors[a].num_ports && !found.port;
           ++port) {
        int formats = 0;
        XvImageFormatValues* values = XvListImageFormats(connection.Dpy(), port, &formats);
        bool offered = false;
        for (int f = 0; f < formats; ++f) offered = offered || static_cast<uint32_t>(values[f].id) == fourcc;
        if (values) XFree(values);
        // The grab is tried only on a port that offers the format. If another client holds the
        // port, the search moves on to the next one.
        if (offered && XvGrabPort(connection.Dpy(), port, CurrentTime) == Success) found = VideoPort{port, fourcc};
      }
    }
  }
  if (adaptors) XvFreeAdaptorInfo(adaptors);
  return found;
}

// Fills a planar 4:2:0 XVideo image (I420: planes Y, U, V; YV12: Y, V, U)
// from a UYVY picture; each chroma sample is the mean of the two rows it
// stands for.
void UyvyToPlanar(const LockedSurface& source, const XvImage& image, uint32_t fourcc, uint8_t* data) {
  // Indexes of the chroma planes in the image's offsets and pitches. I420 gives u = 1 and v = 2,
  // YV12 gives u = 2 and v = 1.
  const int u = fourcc == kFourccYv12 ? 2 : 1, v = 3 - u;
  // The image can come back with another size than was asked for, so only the part common to both
  // is written.
  const int32_t width = std::min(source.width, image.width), height = std::min(source.height, image.height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = source.bits + static_cast<size_t>(y) * source.pitch;
    uint8_t* luma = data + image.offsets[0] + static_cast<size_t>(y) * image.pitches[0];
    // UYVY stores two pixels in four bytes as U, Y, V, Y, so luma is at the odd bytes: pixel 3 is
    // at byte 7.
    for (int32_t x = 0; x < width; ++x) luma[x] = row[2 * x + 1];
  }
  // Rounded up so that an odd last row gets chroma too: a height of 5 gives 3 chroma rows.
  for (int32_t y = 0; y < (height + 1) / 2; ++y) {
    const uint8_t* top = source.bits + static_cast<size_t>(2 * y) * source.pitch;
    // The last row of an odd height has no partner and is averaged with itself, which leaves its
    // values unchanged.
    const uint8_t* bottom = 2 * y + 1 < height ? top + source.pitch : top;
    uint8_t* uRow = data + image.offsets[u] + static_cast<size_t>(y) * image.pitches[u];
    uint8_t* vRow = data + image.offsets[v] + static_cast<size_t>(y) * image.pitches[v];
    // One chroma sample covers two pixels, rounded up. At a width of 5 the third sample reads
    // bytes 8 and 10, so source rows must hold whole four-byte pairs.
    for (int32_t x = 0; x < (width + 1) / 2; ++x) {
      // The added 1 rounds halves up: 10 and 13 give 12.
      uRow[x] = static_cast<uint8_t>((top[4 * x] + bottom[4 * x] + 1) / 2);
      vRow[x] = static_cast<uint8_t>((top[4 * x + 2] + bottom[4 * x + 2] + 1) / 2);
    }
  }
}

// What a device and its primary surfaces share; the XVideo port is given
// back when the last of them goes.
class X11Primary;

struct Screen {
  VideoPort video;
  // False when FOURCC surfaces are switched off by the environment. CreateSurface then refuses
  // them and GetCaps no longer offers them.
  bool fourcc = true;
  // Lock order: RestoreAllSurfaces holds this mutex while Restore takes the connection's. Code
  // that holds the connection's mutex must therefore not take this one.
  std::mutex mutex;
  // Not owned: each primary adds itself when constructed and removes itself when destroyed.
  std::vector<X11Primary*> primaries;  // under mutex

  // Takes the connection mutex when there is a port to give back, so the last reference must not
  // be dropped while that mutex is held.
  ~Screen() {
    Connection* connection = Connection::Get();
    if (!video.port || !connection) return;
    std::lock_guard<std::mutex> guard(connection->Mutex());
    if (connection->Alive()) {
      XvUngrabPort(connection->Dpy(), video.port, CurrentTime);
      // Sends the request out now and collects any error it raised, which would otherwise be
      // blamed on a later request.
      connection->Sync();
    }
  }
};

// Only remembers the window. The primary looks up the window's place at each blit, so a window
// that moves or goes away after SetWindow is noticed there.
class X11Clipper : public DisplayClipper {
 public:
  DisplayResult SetWindow(WindowHandle window) override {
    if (!X11Windows().IsWindow(window)) return kDisplayInvalidParams;
    m_window = window;
    return kDisplayOk;
  }
  WindowHandle Window() const override { return m_window; }

 private:
  WindowHandle m_window = nullptr;
};

// Keeps no pixels of its own: a blit is drawn into the window at once, and there is nothing to
// lock or read back. The graphics context and the scratch buffers are used under the connection
// lock.
class X11Primary : public DisplaySurface {
 public:
  explicit X11Primary(std::shared_ptr<Screen> screen) : m_pScreen(std::move(screen)) {
    // A constructor cannot return the result. If this fails on a dead connection or an unknown
    // screen size, the IsLost check in CreateSurface turns it into an error.
    Restore();
    std::lock_guard<std::mutex> guard(m_pScreen->mutex);
    m_pScreen->primaries.push_back(this);
  }

  ~X11Primary() override {
    {
      // Leaves the list before anything is torn down, so RestoreAllSurfaces cannot reach a
      // half-destroyed surface. The braces release this mutex before the connection's is taken.
      std::lock_guard<std::mutex> guard(m_pScreen->mutex);
      auto& list = m_pScreen->primaries;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    if (!m_gc) return;
    // Not checked for null: a graphics context exists only if there was a connection, and Get()
    // returns the same one for the life of the process.
    Connection* connection = Connection::Get();
    std::lock_guard<std::mutex> guard(connection->Mutex());
    if (connection->Alive()) XFreeGC(connection->Dpy(), m_gc);
  }

  DisplayResult GetSurfaceDesc(SurfaceDesc* desc) override {
    if (!desc) return kDisplayInvalidParams;
    desc->flags = kSurfaceDescCaps | kSurfaceDescHeight | kSurfaceDescWidth | kSurfaceDescPixelFormat;
    desc->width = m_nWidth;
    desc->height = m_nHeight;
    desc->caps = kSurfaceCapsPrimary | kSurfaceCapsVideoMemory;
    desc->pixelFormat = ScreenFormat();
    return kDisplayOk;
  }

  // The screen is written through blits only.
  DisplayResult Lock(const Rect*, uint32_t, LockedSurface* locked) override {
    return locked ? kDisplayUnsupported : kDisplayInvalidParams;
  }
  DisplayResult Unlock() override { return kDisplayGenericError; }

  DisplayResult Blit(const Rect* destRect, DisplaySurface* source, const Rect* sourceRect, uint32_t flags,
                     const BlitEffects* effects) override {
    // A fill takes its colour from effects and ignores source. A copy needs a source other than
    // this surface, whose own Lock always refuses.
    if ((flags & kBlitColourFill) && !effects) return kDisplayInvalidParams;
    if (!(flags & kBlitColourFill) && (!source || source == this)) return kDisplayInvalidParams;
    Connection* connection = Connection::Get();
    if (!connection) return kDisplaySurfaceLost;
    // The source's rows are read under its lock, so it cannot change meanwhile.
    LockedSurface pixels;
    if (!(flags & kBlitColourFill)) {
      // Taken before the connection mutex, so that waiting for a busy source does not hold up
      // other threads' X calls. If it fails, there is nothing to undo.
      const DisplayResult locked = source->Lock(nullptr, kLockWait, &pixels);
      if (locked != kDisplayOk) return locked;
    }
    DisplayResult result;
    {
      std::lock_guard<std::mutex> guard(connection->Mutex());
      // A null picture tells BlitLocked to fill.
      result = BlitLocked(*connection, destRect, flags & kBlitColourFill ? nullptr : &pixels, sourceRect, effects);
    }
    // Reached whatever BlitLocked returned, so a failed blit does not leave the source locked.
    if (!(flags & kBlitColourFill)) source->Unlock();
    return result;
  }

  DisplayResult SetClipper(std::shared_ptr<DisplayClipper> clipper) override {
    // Null is accepted and takes the clipper away, after which blits go to the root window.
    m_pClipper = std::move(clipper);
    return kDisplayOk;
  }

  DisplayResult IsLost() override {
    Connection* connection = Connection::Get();
    if (!connection) return kDisplaySurfaceLost;
    std::lock_guard<std::mutex> guard(connection->Mutex());
    return LostLocked(*connection) ? kDisplaySurfaceLost : kDisplayOk;
  }

  DisplayResult Restore() override {
    Connection* connection = Connection::Get();
    if (!connection) return kDisplayGenericError;
    std::lock_guard<std::mutex> guard(connection->Mutex());
    // Adopts the present screen size, which is what LostLocked compares with from then on.
    if (!connection->Alive() || !ScreenSizeLocked(*connection, &m_nWidth, &m_nHeight)) return kDisplayGenericError;
    return kDisplayOk;
  }

  DisplayResult GetDC(std::unique_ptr<DeviceContext>* context) override {
    if (!context) return kDisplayInvalidParams;
    Connection* connection = Connection::Get();
    if (!connection) return kDisplaySurfaceLost;
    std::lock_guard<std::mutex> guard(connection->Mutex());
    if (LostLocked(*connection)) return kDisplaySurfaceLost;
    Rect frame;
    const Window window = TargetLocked(*connection, &frame);
    // A window that has gone is an error here, while a blit to it counts as done.
    if (!window) return kDisplayGenericError;
    *context = MakeDeviceContext(window, Point{frame.left, frame.top});
    return kDisplayOk;
  }

 private:
  // Under the connection lock: the server went away or the screen changed
  // its size since the surface was made or restored.
  bool LostLocked(Connection& connection) {
    int32_t width = 0, height = 0;
    // The order matters: a dead connection ends the test before the screen size is asked for. A
    // surface made at 1920 x 1080 is lost once the screen is 1280 x 720.
    return !connection.Alive() || !ScreenSizeLocked(connection, &width, &height) || width != m_nWidth ||
           height != m_nHeight;
  }

  // Under the connection lock: the window blits draw into and its client area
  // on the screen (the root window without a clipper); 0 when the clipper's
  // window is gone.
  Window TargetLocked(Connection& connection, Rect* frame) {
    // A clipper whose window was never set counts as no clipper.
    const Window window =
        m_pClipper && m_pClipper->Window() ? Connection::ToWindow(m_pClipper->Window()) : connection.Root();
    return ScreenRectLocked(connection, window, frame) ? window : 0;
  }

  // Under the connection lock: a graphics context for window.
  GC GcLocked(Connection& connection, Window window) {
    // The context is kept for as long as blits go to the same window. After a failed creation m_gc
    // is null, so the next blit tries again.
    if (m_gc && m_gcWindow == window) return m_gc;
    if (m_gc) XFreeGC(connection.Dpy(), m_gc);
    XGCValues values{};
    // Drawing on the root must include its inferiors, or the windows lying on it would cut the
    // picture away. In a client window the children are left untouched.
    values.subwindow_mode = window == connection.Root() ? IncludeInferiors : ClipByChildren;
    // Copies made with this context would otherwise queue exposure events on the connection.
    values.graphics_exposures = False;
    // Forgets older errors, so that the Sync below reports on the creation alone.
    connection.ClearErrors();
    m_gc = XCreateGC(connection.Dpy(), window, GCSubwindowMode | GCGraphicsExposures, &values);
    // Settled now, so that its error cannot surface in a later request.
    if (connection.Sync() != 0) m_gc = nullptr;
    m_gcWindow = window;
    return m_gc;
  }

  DisplayResult BlitLocked(Connection& connection, const Rect* destRect, const LockedSurface* source,
                           const Rect* sourceRect, const BlitEffects* effects) {
    if (LostLocked(connection)) return kDisplaySurfaceLost;
    Rect frame;
    const Window window = TargetLocked(connection, &frame);
    if (!window) return kDisplayOk;  // nothing of a gone window is on the screen
    // Destinations are in screen coordinates; null stands for the whole screen.
    const Rect to = destRect ? *destRect : Rect{0, 0, m_nWidth, m_nHeight};
    if (to.IsEmpty()) return kDisplayInvalidRect;
    // The part that can be seen. With to = (100,100)-(500,400) and frame = (200,150)-(600,450),
    // area is (200,150)-(500,400): 300 x 250 pixels, drawn at (0,0) of the window.
    const Rect area = Intersect(to, frame);
    GC gc = GcLocked(connection, window);
    if (!gc) return kDisplayGenericError;
    if (!source) {
      if (area.IsEmpty()) return kDisplayOk;
      // Drops the top byte, which the 24-bit pixels do not use: 0xFF112233 becomes 0x112233.
      XSetForeground(connection.Dpy(), gc, effects->fillColour & 0xFFFFFF);
      XFillRectangle(connection.Dpy(), window, gc, area.left - frame.left, area.top - frame.top,
                     static_cast<unsigned>(area.Width()), static_cast<unsigned>(area.Height()));
      return connection.Sync() == 0 ? kDisplayOk : kDisplayGenericError;
    }
    Rect from{0, 0, source->width, source->height};
    if (sourceRect) {
      // The source rectangle is refused rather than clipped when it leaves the picture, because
      // the rows are read straight from the locked memory.
      if (sourceRect->IsEmpty() || sourceRect->left < 0 || sourceRect->top < 0 || sourceRect->right > source->width ||
          sourceRect->bottom > source->height)
        return kDisplayInvalidRect;
      from = *sourceRect;
    }
    // Comes after the check of the source rectangle, so a bad one is reported even when nothing
    // would be visible.
    if (area.IsEmpty()) return kDisplayOk;
    const bool uyvy = (source->pixelFormat.flags & kPixelFormatFourcc) && source->pixelFormat.fourcc == kFourccUyvy;
    // Passes to rather than area: the scale has to come from the whole destination. Without a
    // port, UYVY goes the software way below like other formats.
    if (uyvy && m_pScreen->video.port) return PutVideoLocked(connection, window, gc, frame, to, *source, from);
    // Only the visible part is rendered. StretchInto gets both to and area, so cutting off the
    // hidden part does not change the scale.
    uint32_t* pixels = m_canvas.Begin(connection, area.Width(), area.Height());
    if (!pixels) return kDisplayGenericError;
    bool converted = true;
    StretchInto(pixels, m_canvas.Pitch(), to, area, from, m_line, m_columns,
                [&](int32_t sy, int32_t first, int32_t count, uint32_t* out) {
                  // sy is used as a row of the whole picture, while first counts from the left
                  // edge of from, which is added below.
                  const uint8_t* row = source->bits + static_cast<size_t>(sy) * source->pitch;
                  converted =
                      virt::SurfaceRowToXrgb(source->pixelFormat, row, from.left + first, count, out) && converted;
                });
    // Nothing has been sent to the window yet, so a format that cannot be converted leaves the old
    // picture in place.
    if (!converted) return kDisplayInvalidParams;
    return m_canvas.Put(connection, window, gc, area.left - frame.left, area.top - frame.top) ? kDisplayOk
                                                                                              : kDisplayGenericError;
  }

  // Under the connection lock: the server scales and converts the picture;
  // it clips to the window itself.
  DisplayResult PutVideoLocked(Connection& connection, Window window, GC gc, const Rect& frame, const Rect& to,
                               const LockedSurface& source, const Rect& from) {
    const VideoPort& video = m_pScreen->video;
    // Created without data: the call works out the pitches, plane offsets and total size for this
    // port, and the buffer is sized from them.
    XvImage* image = XvCreateImage(connection.Dpy(), video.port, static_cast<int>(video.fourcc), nullptr, source.width,
                                   source.height);
    if (!image) return kDisplayGenericError;
    // Kept between blits, so a film of constant size does not allocate for every picture.
    m_video.resize(static_cast<size_t>(image->data_size));
    if (video.fourcc == kFourccUyvy) {
      // Whole four-byte pairs, limited to the image's pitch: a width of 5 needs 3 pairs, or 12
      // bytes.
      const size_t rowBytes =
          std::min<size_t>(static_cast<size_t>(image->pitches[0]), static_cast<size_t>(source.width + 1) / 2 * 4);
      for (int32_t y = 0; y < std::min(source.height, image->height); ++y) {
        std::memcpy(m_video.data() + image->offsets[0] + static_cast<size_t>(y) * image->pitches[0],
                    source.bits + static_cast<size_t>(y) * source.pitch, rowBytes);
      }
    } else {
      UyvyToPlanar(source, *image, video.fourcc, m_video.data());
    }
    image->data = reinterpret_cast<char*>(m_video.data());
    // Makes the Sync at the end answer for this picture only.
    connection.ClearErrors();
    // The position may be negative or reach past the window: with to.left = 100 and frame.left =
    // 200 the picture starts at -100, and the server cuts it off.
    XvPutImage(connection.Dpy(), video.port, window, gc, image, from.left, from.top,
               static_cast<unsigned>(from.Width()), static_cast<unsigned>(from.Height()), to.left - frame.left,
               to.top - frame.top, static_cast<unsigned>(to.Width()), static_cast<unsigned>(to.Height()));
    // The pixels belong to m_video and stay for the next blit; XFree releases only the image's
    // description.
    image->data = nullptr;
    XFree(image);
    return connection.Sync() == 0 ? kDisplayOk : kDisplayGenericError;
  }

  std::shared_ptr<Screen> m_pScreen;
  std::shared_ptr<DisplayClipper> m_pClipper;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  GC m_gc = nullptr;
  // The window m_gc was made for; a blit to another one replaces the context.
  Window m_gcWindow = 0;
  // This and the members below are scratch space that blits reuse.
  Canvas m_canvas;
  std::vector<uint32_t> m_line;
  NearestRow m_columns;
  std::vector<uint8_t> m_video;
};

// Answers for the screen itself and passes the rest on to the memory device. Blits onto a primary
// read the memory device's surfaces through their Lock.
class X11DisplayDevice : public DisplayDevice {
 public:
  X11DisplayDevice(std::shared_ptr<Screen> screen, std::unique_ptr<DisplayDevice> memory)
      : m_pScreen(std::move(screen)), m_pMemory(std::move(memory)) {}

  const char* Name() const override { return "x11"; }

  DisplayResult SetCooperativeLevel(WindowHandle window, uint32_t flags) override {
    return m_pMemory->SetCooperativeLevel(window, flags);
  }

  DisplayResult GetCaps(DisplayCaps* caps) override {
    const DisplayResult result = m_pMemory->GetCaps(caps);
    // Replaces the memory device's capabilities with those of the screen. FOURCC blits are offered
    // even without an XVideo port, since the software path converts them.
    if (result == kDisplayOk) caps->caps = kDisplayCapsBlt | (m_pScreen->fourcc ? kDisplayCapsBltFourcc : 0);
    return result;
  }

  DisplayResult CreateSurface(const SurfaceDesc& desc, std::unique_ptr<DisplaySurface>* surface) override {
    if (!surface || !(desc.flags & kSurfaceDescCaps)) return kDisplayInvalidParams;
    if (desc.caps & kSurfaceCapsPrimary) {
      // A primary takes its size and format from the screen, so a description that sets them is
      // refused.
      if (desc.flags & (kSurfaceDescWidth | kSurfaceDescHeight | kSurfaceDescPixelFormat)) return kDisplayInvalidParams;
      auto primary = std::make_unique<X11Primary>(m_pScreen);
      // Finds out whether the constructor could read the screen size; *surface is left alone if
      // not.
      if (primary->IsLost() != kDisplayOk) return kDisplayGenericError;
      *surface = std::move(primary);
      return kDisplayOk;
    }
    const bool fourcc = (desc.flags & kSurfaceDescPixelFormat) && (desc.pixelFormat.flags & kPixelFormatFourcc);
    // Refused here because the memory device knows nothing of the setting.
    if (fourcc && !m_pScreen->fourcc) return kDisplayUnsupported;
    return m_pMemory->CreateSurface(desc, surface);
  }

  DisplayResult CreateClipper(std::shared_ptr<DisplayClipper>* clipper) override {
    if (!clipper) return kDisplayInvalidParams;
    *clipper = std::make_shared<X11Clipper>();
    return kDisplayOk;
  }

  DisplayResult RestoreAllSurfaces() override {
    {
      // Held over the whole loop: a primary being destroyed has to wait for this mutex to leave
      // the list, so the pointers stay valid.
      std::lock_guard<std::mutex> guard(m_pScreen->mutex);
      for (X11Primary* primary : m_pScreen->primaries) {
        if (primary->Restore() != kDisplayOk) {
          Trace("x11: the screen's surfaces cannot be restored\n");
          // Stops at the first failure. Primaries before it stay restored, and the memory surfaces
          // are not touched.
          return kDisplayGenericError;
        }
      }
      if (!m_pScreen->primaries.empty()) {
        SurfaceDesc desc;
        // Any of them would do, since they all take their size from the same root window.
        m_pScreen->primaries.front()->GetSurfaceDesc(&desc);
        Trace("x11: the screen changed; surfaces restored at %d x %d\n", desc.width, desc.height);
      }
    }
    return m_pMemory->RestoreAllSurfaces();
  }

 private:
  std::shared_ptr<Screen> m_pScreen;
  std::unique_ptr<DisplayDevice> m_pMemory;
};

}  // namespace

// Fails when there is no server or no usable visual. A missing XVideo port is not a failure and
// only selects the software path.
DisplayResult CreateX11DisplayDevice(std::unique_ptr<DisplayDevice>* device) {
  if (!device) return kDisplayInvalidParams;
  Connection* connection = Connection::Get();
  if (!connection) return kDisplayGenericError;
  auto screen = std::make_shared<Screen>();
  screen->fourcc = SettingOn("TOLBEX_X11_FOURCC");
  {
    // The braces release the mutex before screen can be destroyed: ~Screen locks it again to give
    // the port back, and would deadlock on an early return further down.
    std::lock_guard<std::mutex> guard(connection->Mutex());
    if (!connection->Alive() || !connection->TrueColour()) return kDisplayGenericError;
    if (screen->fourcc && SettingOn("TOLBEX_X11_XVIDEO")) screen->video = GrabVideoPort(*connection);
  }
  if (screen->video.port) {
    // The first character of a FOURCC is in the lowest byte, so the bytes are printed from low to
    // high.
    const uint32_t f = screen->video.fourcc;
    Trace("x11: UYVY pictures go to XVideo port %lu as %c%c%c%c images\n",
          static_cast<unsigned long>(screen->video.port), static_cast<char>(f), static_cast<char>(f >> 8),
          static_cast<char>(f >> 16), static_cast<char>(f >> 24));
  } else {
    Trace("x11: UYVY pictures are converted in software%s\n", screen->fourcc ? "" : " (FOURCC path off)");
  }
  std::unique_ptr<DisplayDevice> memory;
  const DisplayResult made = virt::CreateMemoryDisplayDevice(&memory);
  // *device has not been written yet, and the grabbed port goes back as screen leaves scope.
  if (made != kDisplayOk) return made;
  *device = std::make_unique<X11DisplayDevice>(std::move(screen), std::move(memory));
  return kDisplayOk;
}

}  // namespace tolbex::platform::x11
