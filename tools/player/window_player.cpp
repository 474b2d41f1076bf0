// Keys: space pause, Right/Left one picture forward/back, Up/Down speed,
// Home/End seek to the start/end, s snapshot (a PPM of the window), o the
// status text on the picture, q quit. Each change of state prints a status
// line: "status <second> / <duration> s speed <level> <playing|paused>".
#include "window_player.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tolbex.h"

namespace player {

namespace {

// Plays a recording or a storage card into X windows by handing their IDs to the Tolbex library,
// which does the drawing. Run owns the display connection and takes one player object through
// open, Loop and Close, in that order. The library reports progress as X client messages to the
// top-level window, so keys, progress and close requests arrive through the same event queue and
// are handled on one thread. Pause, speed, length and position are kept as members, which the
// status line and the overlay both read.
constexpr uint32_t kPlayInfoMessage = 0x0400 + 100;

class WindowPlayer {
 public:
  // With False, XInternAtom creates an atom that does not exist yet, so both are valid before a
  // window uses them.
  WindowPlayer(Display* display, const WindowOptions& options) : m_pDisplay(display), m_options(options) {
    m_messageAtom = XInternAtom(display, "_TOLBEX_MESSAGE", False);
    m_deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  }

  bool OpenRecording(const std::string& recording) {
    // The window comes first because the calls below need its ID. If opening fails after this,
    // Close still removes it.
    MakeWindow(1);
    m_player = Tolbex_OpenFileDecoderEx(recording.c_str());
    if (!m_player) {
      std::fprintf(stderr, "cannot open %s\n", recording.c_str());
      return false;
    }
    Tolbex_RegistFilePlayInfoMsg(m_player, Hwnd(m_top), kPlayInfoMessage, 0);
    if (Tolbex_FileStartPlayEx(m_player, Hwnd(m_top)) != 1) {
      std::fprintf(stderr, "cannot play %s\n", recording.c_str());
      return false;
    }
    std::printf("playing %s\n", recording.c_str());
    return Started();
  }

  // One multi-file player draws its four slots into the four cells.
  bool OpenCard(const std::string& card, int folderList) {
    MakeWindow(4);
    // Set before the open call, since Close picks the matching stop call by it and PlayInfo its
    // wording.
    m_bCard = true;
    m_player = Tolbex_OpenMulFileDecoderEx(card.c_str(), "", folderList, 1);
    if (!m_player) {
      std::fprintf(stderr, "cannot open the card %s\n", card.c_str());
      return false;
    }
    Tolbex_RegistFilePlayInfoMsg(m_player, Hwnd(m_top), kPlayInfoMessage, 0);
    TOLBEX_HWND windows[4];
    for (size_t k = 0; k < 4; ++k) windows[k] = Hwnd(m_cells[k]);
    if (Tolbex_MulFileStartPlay(m_player, windows, 0) != 1) {
      std::fprintf(stderr, "cannot play the card %s\n", card.c_str());
      return false;
    }
    std::printf("playing the card %s, %d channels\n", card.c_str(), Tolbex_GetChildCount(m_player));
    return Started();
  }

  // Run calls this after a failed open as well, so each handle is tested first. Playback stops
  // before the decoder is closed, and both happen before the window it draws into goes away.
  void Close() {
    if (m_player) {
      Tolbex_CloseFileSoundEx(m_player, 0);
      if (m_bCard) {
        Tolbex_MulFileStopPlay(m_player);
      } else {
        Tolbex_FileStopPlayEx(m_player);
      }
      Tolbex_CloseFileDecoder(m_player);
      m_player = nullptr;
    }
    if (m_gc) XFreeGC(m_pDisplay, m_gc);
    // Destroying the parent destroys the four cells with it.
    if (m_top) XDestroyWindow(m_pDisplay, m_top);
    XSync(m_pDisplay, False);
  }

  // Runs until q, the window is closed or the time limit passed.
  void Loop() {
    const auto start = std::chrono::steady_clock::now();
    // The steady clock keeps the limit independent of changes to the system time. A limit of 0
    // seconds skips the loop entirely.
    const auto limit = start + std::chrono::seconds(m_options.maxSeconds);
    while (!m_bQuit && std::chrono::steady_clock::now() < limit) {
      // The queue is emptied before waiting, because events Xlib has already read no longer make
      // the socket readable and poll would sleep on them.
      while (!m_bQuit && XPending(m_pDisplay)) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        Handle(event);
      }
      if (m_bQuit) break;
      pollfd fd{ConnectionNumber(m_pDisplay), POLLIN, 0};
      // The 100 ms timeout lets the time limit be checked and the overlay redrawn even when no
      // event arrives.
      poll(&fd, 1, 100);
      // Pictures are drawn over the text; it comes back after each wait.
      if (m_bOverlay) DrawOverlay();
    }
  }

 private:
  // The handle carries the numeric window ID in a pointer-sized value; it is not an address.
  static TOLBEX_HWND Hwnd(Window window) { return reinterpret_cast<TOLBEX_HWND>(static_cast<uintptr_t>(window)); }

  // The top-level window: itself the one cell, or the parent of four cells
  // of the options' size in a 2 x 2 layout.
  void MakeWindow(int cells) {
    // With four cells of 704 x 576 the top window is 1408 x 1152, and cell 3 starts at (704, 576):
    // column 3 % 2, row 3 / 2.
    const int side = cells > 1 ? 2 : 1;
    const int screen = DefaultScreen(m_pDisplay);
    m_top = XCreateSimpleWindow(m_pDisplay, RootWindow(m_pDisplay, screen), 0, 0,
                                static_cast<unsigned>(m_options.width * side),
                                static_cast<unsigned>(m_options.height * side), 0, 0, BlackPixel(m_pDisplay, screen));
    XStoreName(m_pDisplay, m_top, "tolbex player");
    // Without this registration a window manager would cut the connection on close instead of
    // sending the message Handle looks for.
    XSetWMProtocols(m_pDisplay, m_top, &m_deleteAtom, 1);
    XSelectInput(m_pDisplay, m_top, KeyPressMask | ExposureMask | StructureNotifyMask);
    if (cells == 1) m_cells.push_back(m_top);
    for (int k = 0; cells > 1 && k < cells; ++k) {
      const Window cell =
          XCreateSimpleWindow(m_pDisplay, m_top, (k % 2) * m_options.width, (k / 2) * m_options.height,
                              static_cast<unsigned>(m_options.width), static_cast<unsigned>(m_options.height), 0, 0,
                              BlackPixel(m_pDisplay, screen));
      XSelectInput(m_pDisplay, cell, KeyPressMask | ExposureMask);
      m_cells.push_back(cell);
    }
    XMapSubwindows(m_pDisplay, m_top);
    XMapWindow(m_pDisplay, m_top);
    // Waits until the server has processed the requests, so the IDs exist there before the caller
    // hands them out.
    XSync(m_pDisplay, False);
    m_gc = XCreateGC(m_pDisplay, m_top, 0, nullptr);
    std::printf("window 0x%lx\n", m_top);
  }

  // After the start: sound and speed as asked.
  bool Started() {
    if (m_options.sound && Tolbex_OpenFileSoundEx(m_player, 0) != 1) {
      std::fprintf(stderr, "no sound: the sound device did not open\n");
    }
    if (m_options.speed != 0) Tolbex_SetPlayRate(m_player, m_options.speed);
    // Up and Down count from this level.
    m_nSpeed = m_options.speed;
    std::fflush(stdout);
    return true;
  }

  void Handle(const XEvent& event) {
    switch (event.type) {
      case KeyPress:
        // Index 0 takes the unshifted symbol, so S with Shift or Caps Lock still arrives as XK_s.
        Key(XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0));
        break;
      case ClientMessage:
        // The message carries its number in l[0], the length in l[1] and the second in l[2]. For a
        // close request l[0] holds the delete atom instead.
        if (event.xclient.message_type == m_messageAtom && event.xclient.data.l[0] == kPlayInfoMessage) {
          PlayInfo(event.xclient.data.l[1], event.xclient.data.l[2]);
        } else if (static_cast<Atom>(event.xclient.data.l[0]) == m_deleteAtom) {
          m_bQuit = true;
        }
        break;
      case Expose:
        if (m_bOverlay) DrawOverlay();
        break;
      default:
        break;
    }
  }

  // (length, second) while playing, (-1, -1) once everything has ended; a
  // recording also reports (length, -2) before it starts.
  void PlayInfo(long length, long second) {
    // The end is just printed; the loop runs on, so the user can still seek or quit.
    if (length == -1 && second == -1) {
      std::printf("end of %s\n", m_bCard ? "the card" : "recording");
      // Repeated reports print nothing. A first report of (60, 0) does print, because the stored
      // length is still 0. The -2 report fails the test, so the length is taken from the first
      // report with a real second.
      std::fflush(stdout);
    } else if (second >= 0 && (second != m_nSecond || length != m_nDuration)) {
      m_nDuration = length;
      m_nSecond = second;
      PrintStatus();
    }
  }

  // Cases that break reach PrintStatus at the end; those that return print no status line.
  void Key(KeySym key) {
    switch (key) {
      case XK_space:
        m_bPaused = !m_bPaused;
        Tolbex_PausePlay(m_player, m_bPaused ? 1 : 0);
        break;
      case XK_Right:
        // Stepping counts as a pause, so the next space resumes playback.
        m_bPaused = true;
        Tolbex_FilePlayOneByOne(m_player);
        break;
      case XK_Left:
        m_bPaused = true;
        Tolbex_FilePlayOneByOneBack(m_player);
        break;
      case XK_Up:
      case XK_Down: {
        const int level = m_nSpeed + (key == XK_Up ? 1 : -1);
        // At level 4, Up leaves the speed alone and prints nothing.
        if (level < -4 || level > 4) return;
        m_nSpeed = level;
        Tolbex_SetPlayRate(m_player, level);
        break;
      }
      case XK_Home:
      case XK_End:
        // End goes to the last full second, 59 for a length of 60, or to 0 while no length has
        // been reported. The status line keeps the old second until the next report.
        Tolbex_SetFileTime(m_player, key == XK_Home ? 0 : static_cast<int32_t>(m_nDuration > 0 ? m_nDuration - 1 : 0));
        break;
      case XK_s:
        Snapshot();
        return;
      // The text goes when the next picture is drawn over it.
      case XK_o:
        m_bOverlay = !m_bOverlay;
        break;
      case XK_q:
        m_bQuit = true;
        return;
      default:
        return;
    }
    PrintStatus();
  }

  std::string StatusText() const {
    char text[128];
    // Even with the widest 64-bit values the text stays under 80 characters, so it is not cut.
    std::snprintf(text, sizeof text, "status %ld / %ld s speed %d %s", m_nSecond, m_nDuration, m_nSpeed,
                  m_bPaused ? "paused" : "playing");
    return text;
  }

  void PrintStatus() {
    std::printf("%s\n", StatusText().c_str());
    std::fflush(stdout);
    if (m_bOverlay) DrawOverlay();
  }

  // The status text at the bottom of the first cell.
  void DrawOverlay() {
    const std::string text = StatusText();
    const Window window = m_cells.front();
    // The size is asked for on each draw, so the text stays at the bottom after a resize.
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_pDisplay, window, &attributes);
    XSetForeground(m_pDisplay, m_gc, 0x000000);
    // The bar allows 6 pixels a character plus 4 on each side: 31 characters give 194 pixels.
    XFillRectangle(m_pDisplay, window, m_gc, 0, attributes.height - 18, static_cast<unsigned>(8 + 6 * text.size()), 18);
    XSetForeground(m_pDisplay, m_gc, 0xFFFF00);
    XDrawString(m_pDisplay, window, m_gc, 4, attributes.height - 5, text.c_str(), static_cast<int>(text.size()));
    XFlush(m_pDisplay);
  }

  // Writes what the window shows as a binary PPM.
  void Snapshot() {
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_pDisplay, m_top, &attributes);
    // Reading the top window includes its visible child windows, so one image covers all four
    // cells.
    XImage* image = XGetImage(m_pDisplay, m_top, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return;
    // The number rises before the file is opened, so a failed write uses one up too.
    const std::string path = m_options.out + "/snapshot-" + std::to_string(++m_nSnapshots) + ".ppm";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fprintf(file, "P6\n%d %d\n255\n", attributes.width, attributes.height);
      for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          // The pixel is read as 0xRRGGBB: 0x123456 becomes the bytes 12, 34, 56, in the order PPM
          // wants.
          const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                        static_cast<unsigned char>(pixel)};
          std::fwrite(rgb, 1, 3, file);
        }
      }
      // Buffered bytes may reach the disk only at the close, so its result decides the message.
      const bool written = std::fclose(file) == 0;
      std::printf(written ? "snapshot %s\n" : "could not write %s\n", path.c_str());
    } else {
      std::printf("could not write %s\n", path.c_str());
    }
    std::fflush(stdout);
    XDestroyImage(image);
  }

  Display* m_pDisplay;
  const WindowOptions m_options;
  Atom m_messageAtom = 0;
  Atom m_deleteAtom = 0;
  Window m_top = 0;
  std::vector<Window> m_cells;
  GC m_gc = nullptr;
  TOLBEX_HANDLE m_player = nullptr;
  bool m_bCard = false;
  long m_nDuration = 0;
  long m_nSecond = 0;
  int m_nSpeed = 0;
  // Follows the keys pressed here; it is not read back from the library.
  bool m_bPaused = false;
  bool m_bOverlay = false;
  bool m_bQuit = false;
  int m_nSnapshots = 0;
};

}  // namespace

namespace {

// Returns 1 if the display or the recording cannot be opened, and 0 however the loop ends.
template <typename Open>
int Run(const WindowOptions& options, Open open) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  int code = 0;
  {
    WindowPlayer player(display, options);
    if (open(player)) {
      player.Loop();
    } else {
      code = 1;
    }
    // Must come before XCloseDisplay, as it still sends requests over the connection.
    player.Close();
  }
  XCloseDisplay(display);
  return code;
}

}  // namespace

int RunWindowPlayer(const std::string& recording, const WindowOptions& options) {
  return Run(options, [&](WindowPlayer& player) { return player.OpenRecording(recording); });
}

int RunWindowCardPlayer(const std::string& card, int folderList, const WindowOptions& options) {
  return Run(options, [&](WindowPlayer& player) { return player.OpenCard(card, folderList); });
}

}  // namespace player
