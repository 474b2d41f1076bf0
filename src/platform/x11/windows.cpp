/*
 * Implements the platform's windows and their device contexts over one shared X connection. Window
 * queries and drawing take the connection's lock, ask the server for the window's geometry, and
 * only then act; the Locked helpers expect the lock to be held already. A device context composes
 * a picture or a line of text in its own canvas, clipped to the window, and puts it with a
 * graphics context made on first use. Fonts, colours and modes are plain state of the context and
 * need no request.
 */
#include "platform/x11/windows.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/font.h"
#include "platform/virtual/desktop.h"
#include "platform/x11/image.h"

namespace tolbex::platform::x11 {

namespace {


// Holds a canvas and scratch rows between calls, so repeated pictures of one size need no new
// memory. Callers' coordinates have m_origin subtracted before anything is drawn.
class X11DeviceContext : public DeviceContext {
 public:
  X11DeviceContext(Window window, Point origin) : m_window(window), m_origin(origin) {}

  // The previous value is handed back, so a caller can restore it later; the other setters built
  // on exchange do the same.
  int SetMapMode(int mode) override { return std::exchange(m_nMapMode, mode); }
  int SetStretchMode(int mode) override { return std::exchange(m_nStretchMode, mode); }

  // Returns the number of source rows on success and 0 on failure. A destination wholly outside
  // the window is a success with nothing drawn. The source rectangle must lie inside the picture,
  // whose rows follow each other without padding.
  int StretchRgb565(const Rect& dest, const Rect& source, const uint16_t* picture, int pictureWidth,
                    int pictureHeight) override {
    if (!picture || pictureWidth <= 0 || pictureHeight <= 0 || dest.IsEmpty() || source.IsEmpty()) return 0;
    if (source.left < 0 || source.top < 0 || source.right > pictureWidth || source.bottom > pictureHeight) return 0;
    Connection* connection = Connection::Get();
    if (!connection) return 0;
    std::lock_guard<std::mutex> guard(connection->Mutex());
    int32_t width = 0, height = 0;
    if (!ClientSizeLocked(*connection, m_window, &width, &height)) return 0;
    // With origin (100, 50), a destination from (110, 60) to (430, 300) becomes (10, 10) to (330,
    // 250). In a 200 x 200 window the area is then (10, 10) to (200, 200), and the canvas only 190
    // x 190.
    const Rect to{dest.left - m_origin.x, dest.top - m_origin.y, dest.right - m_origin.x, dest.bottom - m_origin.y};
    const Rect area = Intersect(to, Rect{0, 0, width, height});
    if (area.IsEmpty()) return source.Height();
    uint32_t* pixels = m_canvas.Begin(*connection, area.Width(), area.Height());
    if (!pixels) return 0;
    // The unclipped rectangle goes along with the clipped one, so cutting at the window's edge
    // does not change the scale. The row sy already counts from the top of the picture, while
    // first counts from source.left, which is therefore added here.
    StretchInto(pixels, m_canvas.Pitch(), to, area, source, m_line, m_columns, [&](int32_t sy, int32_t first, int32_t count, uint32_t* out) {
      virt::Rgb565RowToXrgb(picture + static_cast<size_t>(sy) * pictureWidth + source.left + first, count, out);
    });
    if (!Gc(*connection) || !m_canvas.Put(*connection, m_window, m_gc, area.left, area.top)) return 0;
    return source.Height();
  }

  // A height without a font leaves the font selected before in place.
  bool SelectFont(int height) override {
    std::shared_ptr<FontCells> font = FontCells::ForHeight(height);
    if (!font) return false;
    m_pFont = std::move(font);
    return true;
  }

  int SetTextCharacterExtra(int extra) override { return std::exchange(m_nCharacterExtra, extra); }
  // Only the low 24 bits are kept: 0xFF102030 is stored as 0x102030.
  uint32_t SetTextColour(uint32_t colour) override { return std::exchange(m_nTextColour, colour & 0xFFFFFF); }
  int SetBackgroundMode(int mode) override { return std::exchange(m_nBackgroundMode, mode); }

  bool MeasureText(const char* text, int length, Size* size) override {
    if (!text || length < 0 || !size || !Font()) return false;
    // The extra spacing counts after the last character too: three characters of width 8 with 2
    // extra measure 30.
    size->cx = length * (m_pFont->CellWidth() + m_nCharacterExtra);
    size->cy = m_pFont->CellHeight();
    return true;
  }

  // The text's cells are composed in one picture over what the window shows
  // (white in the opaque mode) and put at once.
  bool TextOut(int x, int y, const char* text, int length) override {
    if (!text || length < 0 || !Font()) return false;
    if (length == 0) return true;
    const int cellWidth = m_pFont->CellWidth(), cellHeight = m_pFont->CellHeight();
    const int advance = cellWidth + m_nCharacterExtra;
    Connection* connection = Connection::Get();
    if (!connection) return false;
    std::lock_guard<std::mutex> guard(connection->Mutex());
    int32_t width = 0, height = 0;
    if (!ClientSizeLocked(*connection, m_window, &width, &height)) return false;
    const int32_t left = x - m_origin.x, top = y - m_origin.y;
    // Covers what is drawn, so the last cell has no spacing after it: three cells of width 8 with
    // 2 extra span 28 pixels.
    const Rect span{left, top, left + (length - 1) * advance + cellWidth, top + cellHeight};
    const Rect area = Intersect(span, Rect{0, 0, width, height});
    if (area.IsEmpty()) return true;
    uint32_t* pixels = m_canvas.Begin(*connection, area.Width(), area.Height());
    if (!pixels) return false;
    // The opaque background fills the whole span, including the gaps between cells. Otherwise the
    // window's present pixels are read back, because the put replaces the full rectangle and would
    // erase what lies between the strokes.
    if (m_nBackgroundMode == kBackgroundOpaque) {
      for (int32_t row = 0; row < area.Height(); ++row) {
        std::fill_n(pixels + static_cast<size_t>(row) * m_canvas.Pitch(), area.Width(), 0xFFFFFFu);
      }
    } else if (!m_canvas.Fetch(*connection, m_window, area.left, area.top)) {
      return false;
    }
    std::vector<uint8_t> coverage;
    for (int k = 0; k < length; ++k) {
      const Rect cell{left + k * advance, top, left + k * advance + cellWidth, top + cellHeight};
      const Rect clip = Intersect(cell, area);
      if (clip.IsEmpty()) continue;
      // The cast keeps characters above 127 from turning negative where char is signed: 0xE9 is
      // passed as 233.
      m_pFont->Render(static_cast<uint8_t>(text[k]), cellWidth, cellHeight, &coverage);
      // The picture already holds the background (white when opaque).
      BlendCharacter(coverage, cell, clip, m_nTextColour, false, [&](int32_t cy) {
        // Shifted back by area.left so that window columns index the row: with area.left 5, column
        // 7 is the canvas pixel 2.
        return pixels + static_cast<size_t>(cy - area.top) * m_canvas.Pitch() - area.left;
      });
    }
    return Gc(*connection) && m_canvas.Put(*connection, m_window, m_gc, area.left, area.top);
  }

  // The guard is released at the end of this body, before the members are destroyed. That order
  // matters because the canvas's destructor takes the same mutex.
  ~X11DeviceContext() override {
    if (!m_gc) return;
    Connection* connection = Connection::Get();
    std::lock_guard<std::mutex> guard(connection->Mutex());
    if (connection->Alive()) XFreeGC(connection->Dpy(), m_gc);
  }

 private:
  // Loads the default font when none was selected; null when it cannot be had, which makes the
  // text calls fail.
  FontCells* Font() {
    if (!m_pFont) m_pFont = FontCells::ForHeight(kDefaultFontHeight);
    return m_pFont.get();
  }

  // Under the connection lock: the context's graphics context, made once.
  bool Gc(Connection& connection) {
    if (m_gc) return true;
    XGCValues values{};
    // On the root window the screen's children are drawn over, as a context
    // of the whole screen does.
    values.subwindow_mode = m_window == connection.Root() ? IncludeInferiors : ClipByChildren;
    // Otherwise copies with this context would send GraphicsExpose or NoExpose events to this
    // connection.
    values.graphics_exposures = False;
    connection.ClearErrors();
    m_gc = XCreateGC(connection.Dpy(), m_window, GCSubwindowMode | GCGraphicsExposures, &values);
    // Settled now, so that its error cannot surface in a later request.
    if (connection.Sync() != 0) m_gc = nullptr;
    return m_gc != nullptr;
  }

  const Window m_window;
  const Point m_origin;
  int m_nMapMode = kMapModeText;
  int m_nStretchMode = 1;
  GC m_gc = nullptr;
  std::shared_ptr<FontCells> m_pFont;
  int m_nCharacterExtra = 0;
  uint32_t m_nTextColour = 0;
  int m_nBackgroundMode = kBackgroundOpaque;
  Canvas m_canvas;
  std::vector<uint32_t> m_line;
  NearestRow m_columns;
};

// Handles are X window ids in another type. Windows may belong to other clients and vanish at any
// time, so nothing about them is cached and an answer holds only for the moment of the call.
class X11WindowBackend : public WindowBackend {
 public:
  const char* Name() const override { return "x11"; }

  bool IsWindow(WindowHandle window) override {
    int32_t w = 0, h = 0;
    return WithConnection([&](Connection& c) { return ClientSizeLocked(c, Connection::ToWindow(window), &w, &h); });
  }

  bool GetClientRect(WindowHandle window, Rect* rect) override {
    if (!rect) return false;
    int32_t w = 0, h = 0;
    if (!WithConnection([&](Connection& c) { return ClientSizeLocked(c, Connection::ToWindow(window), &w, &h); }))
      return false;
    *rect = Rect{0, 0, w, h};
    return true;
  }

  // Adds the window's root position: in a window at (300, 200), the point (5, 5) becomes (305,
  // 205). The point is unchanged on failure.
  bool ClientToScreen(WindowHandle window, Point* point) override {
    if (!point) return false;
    Rect frame;
    if (!WithConnection([&](Connection& c) { return ScreenRectLocked(c, Connection::ToWindow(window), &frame); }))
      return false;
    point->x += frame.left;
    point->y += frame.top;
    return true;
  }

  bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) override {
    return WithConnection([&](Connection& c) {
      int32_t w = 0, h = 0;
      const Window id = Connection::ToWindow(window);
      if (!ClientSizeLocked(c, id, &w, &h)) return false;
      const Rect area = rect ? Intersect(*rect, Rect{0, 0, w, h}) : Rect{0, 0, w, h};
      // Nothing visible to repaint counts as success. An empty area must not reach XClearArea,
      // which takes a zero width or height as reaching to the window's edge.
      if (area.IsEmpty()) return true;
      if (erase) {
        // The server repaints the background and sends the window's owner an Expose.
        XClearArea(c.Dpy(), id, area.left, area.top, static_cast<unsigned>(area.Width()),
                   static_cast<unsigned>(area.Height()), True);
      } else {
        // Leaves the pixels alone and only tells clients that selected exposures. The zeroed count
        // marks the event as the last of its series.
        XEvent event{};
        event.xexpose.type = Expose;
        event.xexpose.window = id;
        event.xexpose.x = area.left;
        event.xexpose.y = area.top;
        event.xexpose.width = area.Width();
        event.xexpose.height = area.Height();
        XSendEvent(c.Dpy(), id, False, ExposureMask, &event);
      }
      // The size query above cleared older errors, so one found here comes from this request.
      return c.Sync() == 0;
    });
  }

  // Exposures go to the window's owner, not to this connection: every call
  // is a new generation, so still pictures are drawn again each time.
  uint32_t PaintGeneration(WindowHandle) override { return ++m_nPaintGeneration; }

  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return WithConnection([&](Connection& c) {
      const Window id = Connection::ToWindow(window);
      // XSendEvent takes id 0 as PointerWindow, so the message would go to whatever window is
      // under the pointer.
      if (id == 0) return false;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = id;
      event.xclient.message_type = c.MessageAtom();
      // Format 32 carries 32 bits of each value, even where long is wider, so the parameters must
      // fit in that.
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(message);
      event.xclient.data.l[1] = static_cast<long>(wParam);
      event.xclient.data.l[2] = static_cast<long>(lParam);
      c.ClearErrors();
      // An empty mask sends the event to the client that made the window:
      // the host's own event loop.
      const Status sent = XSendEvent(c.Dpy(), id, False, NoEventMask, &event);
      // A zero status means that the event could not be encoded; a window that no longer exists
      // shows up as an X error in the sync.
      return c.Sync() == 0 && sent != 0;
    });
  }

  WindowHandle DesktopWindow() override {
    Connection* connection = Connection::Get();
    return connection ? Connection::ToHandle(connection->Root()) : nullptr;
  }

  // The zero origin makes the context's coordinates those of the client area. The lock is free
  // again after the check, so drawing checks the window anew.
  std::unique_ptr<DeviceContext> GetDC(WindowHandle window) override {
    if (!IsWindow(window)) return nullptr;
    return MakeDeviceContext(Connection::ToWindow(window), Point{});
  }

 private:
  // Runs the action with the lock held, so the action must use the Locked helpers and not call
  // members that lock again. Without a live connection it is not run and the result is false.
  template <typename Action>
  static bool WithConnection(Action action) {
    Connection* connection = Connection::Get();
    if (!connection) return false;
    std::lock_guard<std::mutex> guard(connection->Mutex());
    return connection->Alive() && action(*connection);
  }

  std::atomic<uint32_t> m_nPaintGeneration{0};
};

}  // namespace

// The requests here wait for their replies, so their errors are known
// without another round trip.
bool ClientSizeLocked(Connection& connection, Window window, int32_t* width, int32_t* height) {
  // The outputs are written only on success.
  if (!connection.Alive() || window == 0) return false;
  connection.ClearErrors();
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  const Status got = XGetGeometry(connection.Dpy(), window, &root, &x, &y, &w, &h, &border, &depth);
  if (connection.TakeError() != 0 || !got) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

bool ScreenRectLocked(Connection& connection, Window window, Rect* rect) {
  int32_t w = 0, h = 0;
  if (!ClientSizeLocked(connection, window, &w, &h)) return false;
  int x = 0, y = 0;
  Window child = 0;
  // XGetGeometry gives a position relative to the parent, which may be a window manager's frame;
  // translating the window's own (0, 0) gives the root position at any depth of nesting.
  const Bool same = XTranslateCoordinates(connection.Dpy(), window, connection.Root(), 0, 0, &x, &y, &child);
  if (connection.TakeError() != 0 || !same) return false;
  *rect = Rect{x, y, x + w, y + h};
  return true;
}

// Sends no request: the window is first checked when something is drawn.
std::unique_ptr<DeviceContext> MakeDeviceContext(Window window, Point origin) {
  return std::make_unique<X11DeviceContext>(window, origin);
}

// One backend serves the whole process, built on the first call.
WindowBackend& X11Windows() {
  static X11WindowBackend backend;
  return backend;
}

}  // namespace tolbex::platform::x11
