/*
 * Keeps a screen in memory, with windows as rectangles on it, and serves it through the window
 * backend interface. Stretched pictures do not touch the screen at first: they are queued as
 * deferred drawings, and ComposeLocked works the queue off when pixels are needed, for text, an
 * erase, a checksum, a read or a full queue. Drawings covered by a later one are dropped unseen.
 * One mutex guards screen, windows, messages, queue and spare buffers; methods ending in Locked,
 * and Screen, expect the caller to hold it.
 */
#include "platform/virtual/desktop.h"

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/font.h"
#include "platform/stretch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolbex::platform::virt {

namespace {
constexpr uintptr_t kDesktopHandle = 0x1000;
constexpr uintptr_t kFirstWindowHandle = 0x1010;
constexpr int32_t kDefaultScreenWidth = 1920;
constexpr int32_t kDefaultScreenHeight = 1080;
// Limits the sides of windows as well as those of the screen.
constexpr int32_t kMaxScreenSide = 8192;
// Drawings kept deferred at most (beyond, all are composed) and buffers kept
// for reuse.
constexpr size_t kMaxDeferred = 64;
constexpr size_t kMaxSpareBuffers = 8;
constexpr size_t kMaxWatchedPictures = 65536;

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Shared edges count as inside, so a picture drawn again over the same area replaces the one
// before it.
bool Contains(const Rect& outer, const Rect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

uintptr_t Key(WindowHandle window) { return reinterpret_cast<uintptr_t>(window); }

// A window frame whose sides are in range and whose far corner is a number.
bool FitsFrame(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kMaxScreenSide || height > kMaxScreenSide) return false;
  // Compared by subtraction, because x + width itself could overflow. Negative positions are
  // allowed: a window may lie partly or wholly off the screen.
  return x <= INT32_MAX - width && y <= INT32_MAX - height;
}

}  // namespace

// Converts a row of RGB565 pixels to XRGB8888 as Rgb565ToXrgb does (eight
// at a time where SSE2 exists).
void Rgb565RowToXrgb(const uint16_t* in, int32_t count, uint32_t* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i low5 = _mm_set1_epi16(31), low6 = _mm_set1_epi16(63);
  for (; x + 8 <= count; x += 8) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i r = _mm_srli_epi16(p, 11);
    const __m128i g = _mm_and_si128(_mm_srli_epi16(p, 5), low6);
    const __m128i b = _mm_and_si128(p, low5);
    // Widens a channel by repeating its top bits below it, so that full stays full: 31 gives 248 |
    // 7 = 255, and 16 gives 128 | 4 = 132.
    const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
    const __m128i g8 = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
    const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
    const __m128i greenBlue = _mm_or_si128(_mm_slli_epi16(g8, 8), b8);
    // Interleaving puts green and blue in the low half of each 32-bit pixel and red in the high
    // half, which leaves the top byte 0.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(greenBlue, r8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(greenBlue, r8));
  }
#endif
  for (; x < count; ++x) out[x] = Rgb565ToXrgb(in[x]);
}

VirtualDesktop& VirtualDesktop::Instance() {
  static VirtualDesktop* desktop = new VirtualDesktop;  // lives past static destruction
  return *desktop;
}

VirtualDesktop::VirtualDesktop()
    : m_nScreenWidth(kDefaultScreenWidth),
      m_nScreenHeight(kDefaultScreenHeight),
      m_screen(static_cast<size_t>(kDefaultScreenWidth) * kDefaultScreenHeight, 0),
      m_nNextHandle(kFirstWindowHandle) {}

// The deferred drawings are composed first, so the pixels are up to date. The pointer must not be
// used after the lock is left, as SetScreenSize may move the screen.
uint32_t* VirtualDesktop::Screen() {
  ComposeLocked();
  return m_screen.data();
}

// Composes in the order of deferral, so later drawings end up on top. The list is swapped out
// first, which leaves m_deferred empty while the drawings are worked off.
void VirtualDesktop::ComposeLocked() {
  std::vector<std::unique_ptr<DeferredDrawing>> drawings;
  drawings.swap(m_deferred);
  for (auto& drawing : drawings) {
    drawing->Compose(m_screen.data(), static_cast<size_t>(m_nScreenWidth));
    DropLocked(std::move(drawing));
  }
  drawings.clear();
  // The emptied list keeps its capacity for the next drawings.
  if (m_deferred.empty()) m_deferred.swap(drawings);
}

// Saves the pixel buffer for the next drawing before the drawing goes. One made from a kept
// picture has no buffer to save; destroying it releases the picture.
void VirtualDesktop::DropLocked(std::unique_ptr<DeferredDrawing> drawing) {
  std::vector<uint8_t> buffer = drawing->ReleaseBuffer();
  drawing.reset();
  if (!buffer.empty() && m_spareBuffers.size() < kMaxSpareBuffers) m_spareBuffers.push_back(std::move(buffer));
}

// Drops the waiting drawings that lie wholly under the new one, since their pixels would be
// painted over anyway. This rests on each drawing filling its whole area. One that is only partly
// covered stays and is composed first.
void VirtualDesktop::DeferLocked(std::unique_ptr<DeferredDrawing> drawing) {
  const Rect area = drawing->Area();
  for (size_t i = 0; i < m_deferred.size();) {
    if (Contains(area, m_deferred[i]->Area())) {
      DropLocked(std::move(m_deferred[i]));
      m_deferred.erase(m_deferred.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // Tested after the dropping, so a picture repeated in one place never fills the queue. With 64
  // still waiting, all are composed and the new one starts a fresh queue.
  if (m_deferred.size() >= kMaxDeferred) ComposeLocked();
  m_deferred.push_back(std::move(drawing));
  // Comes after the push, so that a watched window's checksum takes in the new drawing.
  DrawnLocked(area);
}

// Logs a picture for each watched window the area touches, but only when its checksum has changed:
// the same picture drawn twice gives one entry. The checksum composes the queue, so drawings that
// touch a watched window do not stay deferred.
void VirtualDesktop::DrawnLocked(const Rect& area) {
  for (auto& [key, window] : m_windows) {
    if (!window->watched || Intersect(window->frame, area).IsEmpty()) continue;
    const uint64_t checksum = ChecksumLocked(window->frame);
    if (checksum == window->lastChecksum) continue;
    window->lastChecksum = checksum;
    // A bounded log: a watch that is never read cannot grow without end.
    if (window->watchLog.size() < kMaxWatchedPictures) window->watchLog.push_back(WatchedPicture{checksum, NowMs()});
  }
}

// FNV-1a over the frame's pixels as ReadPixels gives them (0 off the screen).
uint64_t VirtualDesktop::ChecksumLocked(const Rect& frame) {
  ComposeLocked();
  uint64_t hash = 1469598103934665603ull;
  for (int32_t y = frame.top; y < frame.bottom; ++y) {
    const bool rowOn = y >= 0 && y < m_nScreenHeight;
    for (int32_t x = frame.left; x < frame.right; ++x) {
      // Pixels off the screen are hashed as 0 rather than skipped, so the number of steps depends
      // on the frame's size alone.
      const uint32_t p = rowOn && x >= 0 && x < m_nScreenWidth ? m_screen[static_cast<size_t>(y) * m_nScreenWidth + x] : 0u;
      // Each 32-bit pixel is mixed in as one step, not byte by byte; a checksum made elsewhere has
      // to do the same to match.
      hash ^= p;
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// Clears the log whether watching starts or stops. The present picture becomes the starting point,
// so only later changes are logged.
bool VirtualDesktop::Watch(WindowHandle window, bool enable) {
  std::lock_guard<std::mutex> guard(m_mutex);
  VirtualWindow* w = FindLocked(window);
  if (!w) return false;
  w->watched = enable;
  w->watchLog.clear();
  if (enable) w->lastChecksum = ChecksumLocked(w->frame);
  return true;
}

// Reading does not empty the log: each call starts again from the oldest entry. With null pictures
// the result is the length of the whole log, whatever the capacity; -1 means there is no such
// window.
int32_t VirtualDesktop::ReadWatched(WindowHandle window, WatchedPicture* pictures, int32_t capacity) {
  std::lock_guard<std::mutex> guard(m_mutex);
  VirtualWindow* w = FindLocked(window);
  if (!w) return -1;
  const size_t count = std::min(w->watchLog.size(), static_cast<size_t>(std::max(capacity, 0)));
  if (pictures) std::copy_n(w->watchLog.begin(), count, pictures);
  return static_cast<int32_t>(pictures ? count : w->watchLog.size());
}

// Gives the first spare that is large enough, so the buffer may be longer than asked for and still
// hold old pixels; the caller must overwrite what it uses. With spares of 50 and 400 bytes, a
// request for 100 gets the 400.
std::vector<uint8_t> VirtualDesktop::TakeBufferLocked(size_t bytes) {
  for (size_t i = 0; i < m_spareBuffers.size(); ++i) {
    if (m_spareBuffers[i].size() >= bytes) {
      std::vector<uint8_t> buffer = std::move(m_spareBuffers[i]);
      m_spareBuffers.erase(m_spareBuffers.begin() + static_cast<std::ptrdiff_t>(i));
      return buffer;
    }
  }
  return std::vector<uint8_t>(bytes);
}

// The new screen starts out black, and windows keep their frames even where these now lie outside
// it.
bool VirtualDesktop::SetScreenSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kMaxScreenSide || height > kMaxScreenSide) return false;
  std::lock_guard<std::mutex> guard(m_mutex);
  // What was drawn at the old size is gone with the old screen.
  for (auto& drawing : m_deferred) DropLocked(std::move(drawing));
  m_deferred.clear();
  m_nScreenWidth = width;
  m_nScreenHeight = height;
  m_screen.assign(static_cast<size_t>(width) * height, 0);
  return true;
}

WindowHandle VirtualDesktop::DesktopHandle() const { return reinterpret_cast<WindowHandle>(kDesktopHandle); }

WindowHandle VirtualDesktop::CreateWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!FitsFrame(x, y, width, height)) return nullptr;
  std::lock_guard<std::mutex> guard(m_mutex);
  auto window = std::make_unique<VirtualWindow>();
  window->frame = Rect{x, y, x + width, y + height};
  // Handles count up in steps of 0x10 and are not given out again, so the handle of a destroyed
  // window does not reach a newer one.
  uintptr_t handle = m_nNextHandle;
  m_nNextHandle += 0x10;
  m_windows[handle] = std::move(window);
  return reinterpret_cast<WindowHandle>(handle);
}

bool VirtualDesktop::DestroyWindow(WindowHandle window) {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_windows.find(Key(window));
  if (it == m_windows.end()) return false;
  // Must come before the erase: a condition variable may be destroyed only once its waiters have
  // been notified. A woken TakeMessage then finds no window and returns false.
  it->second->messageCond.notify_all();
  m_windows.erase(it);
  return true;
}

// Moves the frame only; the pixels on the screen stay where they are. Later drawings are placed
// and checked against the new frame.
bool VirtualDesktop::MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!FitsFrame(x, y, width, height)) return false;
  std::lock_guard<std::mutex> guard(m_mutex);
  VirtualWindow* w = FindLocked(window);
  if (!w) return false;
  w->frame = Rect{x, y, x + width, y + height};
  return true;
}

// The pointer holds only while the lock does, since DestroyWindow frees the window. The desktop's
// handle has no entry here and gives null, so callers treat it on their own.
VirtualWindow* VirtualDesktop::FindLocked(WindowHandle window) {
  auto it = m_windows.find(Key(window));
  return it == m_windows.end() ? nullptr : it->second.get();
}

bool VirtualDesktop::ScreenRect(WindowHandle window, Rect* rect) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (Key(window) == kDesktopHandle) {
    *rect = Rect{0, 0, m_nScreenWidth, m_nScreenHeight};
    return true;
  }
  VirtualWindow* w = FindLocked(window);
  if (!w) return false;
  *rect = w->frame;
  return true;
}

bool VirtualDesktop::Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> guard(m_mutex);
  VirtualWindow* w = FindLocked(window);
  if (!w) return false;
  w->messages.push_back(ThreadMessage{message, wParam, lParam});
  // Wakes all waiters, because several threads may wait for messages of the same window.
  w->messageCond.notify_all();
  return true;
}

bool VirtualDesktop::TakeMessage(WindowHandle window, ThreadMessage* message, bool remove, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Fixed once, so early wakes do not lengthen the wait. kInfinite has no special meaning here: it
  // counts as about 49.7 days.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    VirtualWindow* w = FindLocked(window);
    if (!w) return false;
    if (!w->messages.empty()) {
      if (message) *message = w->messages.front();
      if (remove) w->messages.pop_front();
      return true;
    }
    if (timeoutMs == 0) return false;
    // The window may be destroyed while waiting; it is looked up again on wake.
    if (w->messageCond.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A message may have come in just as the time ran out; the loop then goes round once more
      // and takes it.
      VirtualWindow* again = FindLocked(window);
      if (!again || again->messages.empty()) return false;
    }
  }
}

int32_t VirtualDesktop::InvalidateCount(WindowHandle window) {
  std::lock_guard<std::mutex> guard(m_mutex);
  VirtualWindow* w = FindLocked(window);
  return w ? w->invalidations : -1;
}

uint32_t VirtualDesktop::Damage(WindowHandle window) {
  std::lock_guard<std::mutex> guard(m_mutex);
  VirtualWindow* w = FindLocked(window);
  return w ? w->damage : 0;
}

// The rectangle is relative to the window, and null means all of it. Each call raises damage,
// while those of the host leave the invalidations count alone. Without erase no pixel changes.
bool VirtualDesktop::Invalidate(WindowHandle window, const Rect* rect, bool erase, bool byHost) {
  std::lock_guard<std::mutex> guard(m_mutex);
  VirtualWindow* w = FindLocked(window);
  if (!w) return false;
  if (!byHost) ++w->invalidations;
  ++w->damage;
  if (erase) {
    // The host repaints its black background over the invalidated part.
    Rect area = w->frame;
    if (rect) {
      area = Intersect(area, Rect{w->frame.left + rect->left, w->frame.top + rect->top, w->frame.left + rect->right,
                                  w->frame.top + rect->bottom});
    }
    area = Intersect(area, Rect{0, 0, m_nScreenWidth, m_nScreenHeight});
    // Earlier drawings have to be on the screen before the black goes over them; composed later,
    // they would cover it again.
    ComposeLocked();
    for (int32_t y = area.top; y < area.bottom; ++y) {
      std::fill_n(&m_screen[static_cast<size_t>(y) * m_nScreenWidth + area.left], area.Width(), 0u);
    }
    DrawnLocked(area);
  }
  return true;
}

// Gives the whole frame, with 0 for the parts off the screen. For a window at x = -10 the first 10
// columns stay 0 and column 10 is screen column 0.
bool VirtualDesktop::ReadPixels(WindowHandle window, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
  std::lock_guard<std::mutex> guard(m_mutex);
  Rect frame;
  if (Key(window) == kDesktopHandle) {
    frame = Rect{0, 0, m_nScreenWidth, m_nScreenHeight};
  } else {
    VirtualWindow* w = FindLocked(window);
    if (!w) return false;
    frame = w->frame;
  }
  ComposeLocked();
  *width = frame.Width();
  *height = frame.Height();
  pixels->assign(static_cast<size_t>(frame.Width()) * frame.Height(), 0u);
  for (int32_t y = 0; y < frame.Height(); ++y) {
    int32_t sy = frame.top + y;
    if (sy < 0 || sy >= m_nScreenHeight) continue;
    for (int32_t x = 0; x < frame.Width(); ++x) {
      int32_t sx = frame.left + x;
      if (sx < 0 || sx >= m_nScreenWidth) continue;
      (*pixels)[static_cast<size_t>(y) * frame.Width() + x] = m_screen[static_cast<size_t>(sy) * m_nScreenWidth + sx];
    }
  }
  return true;
}

namespace {

// An RGB565 picture stretched into a window (nearest pixel, as
// colour-on-colour stretching deletes or repeats whole rows and columns).
class DeferredRgb565 : public DeferredDrawing {
 public:
  // The rows copied into a buffer of the desktop's.
  DeferredRgb565(const Rect& area, const Rect& dest, int32_t width, int32_t height, std::vector<uint8_t> rows)
      : DeferredDrawing(area), m_dest(dest), m_nWidth(width), m_nHeight(height), m_rows(std::move(rows)) {}
  // The rows of a kept picture, which its owner leaves alone until this
  // drawing is composed or drawn over.
  DeferredRgb565(const Rect& area, const Rect& dest, int32_t width, int32_t height, std::shared_ptr<KeptPicture> kept)
      : DeferredDrawing(area), m_dest(dest), m_nWidth(width), m_nHeight(height), m_pKept(std::move(kept)) {
    // Paired with the Release in the destructor, so the picture stays kept for as long as this
    // drawing exists, whether it ends up composed or dropped.
    m_pKept->Keep();
  }
  ~DeferredRgb565() override {
    if (m_pKept) m_pKept->Release();
  }
  // A copy would release a picture it had never kept.
  DeferredRgb565(const DeferredRgb565&) = delete;
  DeferredRgb565& operator=(const DeferredRgb565&) = delete;

  // Paints only the clipped area, but works out source rows and columns from the whole
  // destination, so a window half off the screen shows the right half of its picture.
  void Compose(uint32_t* screen, size_t screenWidth) override {
    const Rect& clip = Area();
    const auto* picture = reinterpret_cast<const uint16_t*>(m_pKept ? m_pKept->Data() : m_rows.data());
    // Destination columns cut off at the left: with m_dest.left at -100 and the clip starting at
    // 0, drawing begins at stretched column 100.
    const int32_t first = clip.left - m_dest.left;
    // A row that repeats the source row above is a copy of it; without
    // horizontal stretching rows are converted straight onto the screen,
    // else each source row once and its columns picked from it.
    const bool sameWidth = m_dest.Width() == m_nWidth;
    const NearestRow columns(first, sameWidth ? 0 : clip.Width(), m_dest.Width(), m_nWidth);
    std::vector<uint32_t> line(sameWidth ? 0 : static_cast<size_t>(m_nWidth));
    const int64_t dh = m_dest.Height();
    // No source row has this number, so the first row is always converted and never copied from
    // above the clip.
    int64_t previousRow = -1;
    for (int32_t y = clip.top; y < clip.bottom; ++y) {
      // In 64 bits, as the product may not fit in 32. Three source rows over six give 0, 0, 1, 1,
      // 2, 2: half are converted, the other half copied.
      const int64_t sy = (static_cast<int64_t>(y - m_dest.top) * m_nHeight) / dh;
      uint32_t* out = screen + static_cast<size_t>(y) * screenWidth + clip.left;
      if (sy == previousRow) {
        // The row above was written by this same call in the same columns, since previousRow is
        // set only after a first row.
        std::copy_n(out - screenWidth, clip.Width(), out);
        continue;
      }
      previousRow = sy;
      const uint16_t* row = picture + sy * m_nWidth;
      if (sameWidth) {
        Rgb565RowToXrgb(row + first, clip.Width(), out);
        continue;
      }
      // The whole source row is converted even when little of it shows, because the column table
      // counts from source column 0.
      Rgb565RowToXrgb(row, m_nWidth, line.data());
      columns.Stretch(line.data(), out);
    }
  }

  // Called once the drawing is done with: its rows are moved out, so it cannot be composed again.
  // The result is empty for a kept picture.
  std::vector<uint8_t> ReleaseBuffer() override { return std::move(m_rows); }

 private:
  Rect m_dest;
  int32_t m_nWidth;
  int32_t m_nHeight;
  // May be longer than the picture, since buffers are reused; the width and height tell what
  // counts.
  std::vector<uint8_t> m_rows;
  // Null when the rows are in m_rows; Compose chooses its source by this.
  std::shared_ptr<KeptPicture> m_pKept;
};

// Holds settings but no pixels or window pointer. Each drawing call looks the window up again
// under the lock, so a context may outlive its window and then draws nothing.
class VirtualDeviceContext : public DeviceContext {
 public:
  explicit VirtualDeviceContext(WindowHandle window) : m_window(window) {}

  // Like the other setters built on exchange, gives back the former value, so that a caller can
  // restore it.
  int SetMapMode(int mode) override { return std::exchange(m_nMapMode, mode); }
  int SetStretchMode(int mode) override { return std::exchange(m_nStretchMode, mode); }

  int StretchRgb565(const Rect& dest, const Rect& source, const uint16_t* picture, int pictureWidth,
                    int pictureHeight) override {
    if (!picture || pictureWidth <= 0 || pictureHeight <= 0 || dest.IsEmpty() || source.IsEmpty()) return 0;
    // A source that reaches outside the picture is refused, not clipped. The destination may lie
    // anywhere, as Defer clips it.
    if (source.left < 0 || source.top < 0 || source.right > pictureWidth || source.bottom > pictureHeight) return 0;
    return Defer(dest, source, [&](VirtualDesktop& desktop, const Rect& clip, const Rect& screenDest) {
      // The rows of the source rectangle are kept (in a buffer of an earlier
      // drawing) and stretched onto the screen when it is composed.
      const size_t rowBytes = static_cast<size_t>(source.Width()) * sizeof(uint16_t);
      // The rows are copied because the caller may reuse its picture as soon as this returns. They
      // are packed to the source's width, so the drawing no longer needs the picture's.
      std::vector<uint8_t> rows = desktop.TakeBufferLocked(rowBytes * static_cast<size_t>(source.Height()));
      for (int32_t y = 0; y < source.Height(); ++y) {
        std::memcpy(rows.data() + rowBytes * static_cast<size_t>(y),
                    picture + static_cast<size_t>(source.top + y) * static_cast<size_t>(pictureWidth) + source.left,
                    rowBytes);
      }
      return std::make_unique<DeferredRgb565>(clip, screenDest, source.Width(), source.Height(), std::move(rows));
    });
  }

  int StretchKeptRgb565(const Rect& dest, const std::shared_ptr<KeptPicture>& picture, int pictureWidth,
                        int pictureHeight) override {
    if (!picture || pictureWidth <= 0 || pictureHeight <= 0 || dest.IsEmpty()) return 0;
    // Divides instead of multiplying, so large sides cannot overflow. A picture of 640 by 480
    // needs 614400 bytes: 614400 / 2 / 640 = 480 rows.
    if (picture->Size() / sizeof(uint16_t) / static_cast<size_t>(pictureWidth) < static_cast<size_t>(pictureHeight)) {
      return 0;
    }
    return Defer(dest, Rect{0, 0, pictureWidth, pictureHeight},
                 [&](VirtualDesktop&, const Rect& clip, const Rect& screenDest) {
                   // Shares the picture instead of copying its rows; its contents must not change
                   // before the drawing is gone.
                   return std::make_unique<DeferredRgb565>(clip, screenDest, pictureWidth, pictureHeight, picture);
                 });
  }

  // When no font can be had for the height, the one selected before stays.
  bool SelectFont(int height) override {
    std::shared_ptr<FontCells> font = FontCells::ForHeight(height);
    if (!font) return false;
    m_pFont = std::move(font);
    return true;
  }

  int SetTextCharacterExtra(int extra) override { return std::exchange(m_nCharacterExtra, extra); }
  uint32_t SetTextColour(uint32_t colour) override { return std::exchange(m_nTextColour, colour & 0xFFFFFF); }
  int SetBackgroundMode(int mode) override { return std::exchange(m_nBackgroundMode, mode); }

  // The extra space counts after the last character too: 5 characters of width 8 with 1 extra
  // measure 45.
  bool MeasureText(const char* text, int length, Size* size) override {
    if (!text || length < 0 || !size || !Font()) return false;
    size->cx = length * (m_pFont->CellWidth() + m_nCharacterExtra);
    size->cy = m_pFont->CellHeight();
    return true;
  }

  bool TextOut(int x, int y, const char* text, int length) override {
    if (!text || length < 0 || !Font()) return false;
    const int cellWidth = m_pFont->CellWidth(), cellHeight = m_pFont->CellHeight();
    std::vector<uint8_t> coverage;
    VirtualDesktop& desktop = VirtualDesktop::Instance();
    for (int k = 0; k < length; ++k) {
      const int left = x + k * (cellWidth + m_nCharacterExtra);
      m_pFont->Render(static_cast<uint8_t>(text[k]), cellWidth, cellHeight, &coverage);
      // Locked anew for each character, after rendering, so other threads are not held up for a
      // whole text. If the window goes in between, the result is false with the first characters
      // already drawn.
      std::lock_guard<std::mutex> guard(desktop.Mutex());
      Rect frame;
      if (!FrameLocked(&frame)) return false;
      const Rect cell{frame.left + left, frame.top + y, frame.left + left + cellWidth, frame.top + y + cellHeight};
      const Rect clip = Intersect(Intersect(cell, frame), Rect{0, 0, desktop.ScreenWidth(), desktop.ScreenHeight()});
      BlendCharacter(coverage, cell, clip, m_nTextColour, m_nBackgroundMode == kBackgroundOpaque, [&](int32_t sy) {
        // Going through Screen composes waiting pictures first, so the text blends with them and
        // ends up on top.
        return desktop.Screen() + static_cast<size_t>(sy) * desktop.ScreenWidth();
      });
    }
    return true;
  }

 private:
  // Picks the default font on first use. It may still give null, so callers test it before they
  // touch m_pFont.
  FontCells* Font() {
    if (!m_pFont) m_pFont = FontCells::ForHeight(kDefaultFontHeight);
    return m_pFont.get();
  }

  // Under the screen lock, defers the drawing that make(desktop, clip,
  // screen destination) gives for dest clipped to the client area and the
  // screen. Returns the source rows used, 0 when the window is gone.
  template <typename MakeDrawing>
  int Defer(const Rect& dest, const Rect& source, MakeDrawing make) {
    VirtualDesktop& desktop = VirtualDesktop::Instance();
    std::lock_guard<std::mutex> guard(desktop.Mutex());
    Rect frame;
    if (!FrameLocked(&frame)) return 0;
    // Left unclipped: the drawing needs the full destination for its scale, and the clip only says
    // which part to paint.
    const Rect screenDest{frame.left + dest.left, frame.top + dest.top, frame.left + dest.right,
                          frame.top + dest.bottom};
    const Rect clip =
        Intersect(Intersect(screenDest, frame), Rect{0, 0, desktop.ScreenWidth(), desktop.ScreenHeight()});
    // A destination wholly out of sight defers nothing, yet still counts as drawn in the result.
    if (!clip.IsEmpty()) desktop.DeferLocked(make(desktop, clip, screenDest));
    return source.Height();
  }

  // Under the screen lock: the client area (the screen for the desktop).
  bool FrameLocked(Rect* frame) {
    VirtualDesktop& desktop = VirtualDesktop::Instance();
    if (VirtualWindow* w = desktop.FindLocked(m_window)) {
      *frame = w->frame;
      return true;
    }
    if (m_window != desktop.DesktopHandle()) return false;
    *frame = Rect{0, 0, desktop.ScreenWidth(), desktop.ScreenHeight()};
    return true;
  }

  WindowHandle m_window;
  int m_nMapMode = kMapModeText;
  int m_nStretchMode = 1;
  std::shared_ptr<FontCells> m_pFont;
  int m_nCharacterExtra = 0;
  uint32_t m_nTextColour = 0;
  int m_nBackgroundMode = kBackgroundOpaque;
};

class VirtualWindowBackend : public WindowBackend {
 public:
  const char* Name() const override { return "virtual"; }

  bool IsWindow(WindowHandle window) override {
    VirtualDesktop& desktop = VirtualDesktop::Instance();
    if (window == desktop.DesktopHandle()) return true;
    // The answer may be out of date once the lock is left, so users of the handle look it up
    // again.
    std::lock_guard<std::mutex> guard(desktop.Mutex());
    return desktop.FindLocked(window) != nullptr;
  }

  // Windows have no border here, so the client area is the whole frame, moved to start at 0, 0.
  bool GetClientRect(WindowHandle window, Rect* rect) override {
    Rect frame;
    if (!rect || !VirtualDesktop::Instance().ScreenRect(window, &frame)) return false;
    *rect = Rect{0, 0, frame.Width(), frame.Height()};
    return true;
  }

  bool ClientToScreen(WindowHandle window, Point* point) override {
    Rect frame;
    if (!point || !VirtualDesktop::Instance().ScreenRect(window, &frame)) return false;
    point->x += frame.left;
    point->y += frame.top;
    return true;
  }

  bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) override {
    return VirtualDesktop::Instance().Invalidate(window, rect, erase);
  }

  // Grows with each invalidation, the host's included, so a changed value tells that the window
  // was damaged since the last look. A window that is gone gives 0.
  uint32_t PaintGeneration(WindowHandle window) override { return VirtualDesktop::Instance().Damage(window); }

  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return VirtualDesktop::Instance().Post(window, message, wParam, lParam);
  }

  WindowHandle DesktopWindow() override { return VirtualDesktop::Instance().DesktopHandle(); }

  // The context refers to the window by handle only, so nothing needs to be given back to the
  // desktop when it is destroyed.
  std::unique_ptr<DeviceContext> GetDC(WindowHandle window) override {
    if (!IsWindow(window)) return nullptr;
    return std::make_unique<VirtualDeviceContext>(window);
  }
};

}  // namespace

WindowBackend& VirtualWindows() {
  static VirtualWindowBackend backend;
  return backend;
}

}  // namespace tolbex::platform::virt
