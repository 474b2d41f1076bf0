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

constexpr uint32_t kPlayInfoMessage = 0x0400 + 100;

struct Channel {
  Window window = 0;
  TOLBEX_HANDLE player = nullptr;
  long duration = 0;
  long second = 0;
  bool ended = false;
};

class WindowPlayer {
 public:
  WindowPlayer(Display* display, const WindowOptions& options) : m_pDisplay(display), m_options(options) {
    m_messageAtom = XInternAtom(display, "_TOLBEX_MESSAGE", False);
    m_deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  }

  bool Open(const std::vector<std::string>& recordings) {
    const int columns = recordings.size() > 1 ? 2 : 1;
    const int rows = recordings.size() > 2 ? 2 : 1;
    const int screen = DefaultScreen(m_pDisplay);
    m_top = XCreateSimpleWindow(m_pDisplay, RootWindow(m_pDisplay, screen), 0, 0,
                                static_cast<unsigned>(m_options.width * columns),
                                static_cast<unsigned>(m_options.height * rows), 0, 0, BlackPixel(m_pDisplay, screen));
    XStoreName(m_pDisplay, m_top, "tolbex player");
    XSetWMProtocols(m_pDisplay, m_top, &m_deleteAtom, 1);
    XSelectInput(m_pDisplay, m_top, KeyPressMask | ExposureMask | StructureNotifyMask);
    for (size_t k = 0; k < recordings.size(); ++k) {
      Channel channel;
      // One recording draws into the window itself; a layout into its cells.
      channel.window = recordings.size() == 1
                           ? m_top
                           : XCreateSimpleWindow(m_pDisplay, m_top, static_cast<int>(k % 2) * m_options.width,
                                                 static_cast<int>(k / 2) * m_options.height,
                                                 static_cast<unsigned>(m_options.width),
                                                 static_cast<unsigned>(m_options.height), 0, 0,
                                                 BlackPixel(m_pDisplay, screen));
      if (channel.window != m_top) XSelectInput(m_pDisplay, channel.window, KeyPressMask | ExposureMask);
      m_channels.push_back(channel);
    }
    XMapSubwindows(m_pDisplay, m_top);
    XMapWindow(m_pDisplay, m_top);
    XSync(m_pDisplay, False);
    m_gc = XCreateGC(m_pDisplay, m_top, 0, nullptr);
    std::printf("window 0x%lx\n", m_top);
    for (size_t k = 0; k < recordings.size(); ++k) {
      Channel& channel = m_channels[k];
      const auto hwnd = reinterpret_cast<TOLBEX_HWND>(static_cast<uintptr_t>(channel.window));
      channel.player = Tolbex_OpenFileDecoderEx(recordings[k].c_str());
      if (!channel.player) {
        std::fprintf(stderr, "cannot open %s\n", recordings[k].c_str());
        return false;
      }
      Tolbex_RegistFilePlayInfoMsg(channel.player, hwnd, kPlayInfoMessage, 0);
      if (Tolbex_FileStartPlayEx(channel.player, hwnd) != 1) {
        std::fprintf(stderr, "cannot play %s\n", recordings[k].c_str());
        return false;
      }
      if (m_options.sound && k == 0 && Tolbex_OpenFileSoundEx(channel.player, 0) != 1) {
        std::fprintf(stderr, "no sound: the sound device did not open\n");
      }
      if (m_options.speed != 0) Tolbex_SetPlayRate(channel.player, m_options.speed);
      std::printf("playing %s\n", recordings[k].c_str());
    }
    m_nSpeed = m_options.speed;
    std::fflush(stdout);
    return true;
  }

  void Close() {
    for (Channel& channel : m_channels) {
      if (!channel.player) continue;
      Tolbex_CloseFileSoundEx(channel.player, 0);
      Tolbex_FileStopPlayEx(channel.player);
      Tolbex_CloseFileDecoder(channel.player);
      channel.player = nullptr;
    }
    if (m_gc) XFreeGC(m_pDisplay, m_gc);
    if (m_top) XDestroyWindow(m_pDisplay, m_top);
    XSync(m_pDisplay, False);
  }

  // Runs until q, the window is closed, every recording ended or the time
  // limit passed.
  void Loop() {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::seconds(m_options.maxSeconds);
    while (!m_bQuit && std::chrono::steady_clock::now() < limit) {
      while (!m_bQuit && XPending(m_pDisplay)) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        Handle(event);
      }
      if (m_bQuit) break;
      pollfd fd{ConnectionNumber(m_pDisplay), POLLIN, 0};
      poll(&fd, 1, 100);
      // Pictures are drawn over the text; it comes back after each wait.
      if (m_bOverlay) DrawOverlay();
    }
  }

 private:
  void Handle(const XEvent& event) {
    switch (event.type) {
      case KeyPress: Key(XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0)); break;
      case ClientMessage:
        if (event.xclient.message_type == m_messageAtom && event.xclient.data.l[0] == kPlayInfoMessage) {
          PlayInfo(event.xclient.window, event.xclient.data.l[1], event.xclient.data.l[2]);
        } else if (static_cast<Atom>(event.xclient.data.l[0]) == m_deleteAtom) {
          m_bQuit = true;
        }
        break;
      case Expose:
        if (m_bOverlay) DrawOverlay();
        break;
      default: break;
    }
  }

  void PlayInfo(Window window, long duration, long second) {
    for (Channel& channel : m_channels) {
      if (channel.window != window) continue;
      const bool first = &channel == &m_channels.front();
      if (duration == -1 && second == -1) {
        channel.ended = true;
        if (first) std::printf("end of recording\n");
      } else if (second >= 0 && (second != channel.second || duration != channel.duration)) {
        channel.duration = duration;
        channel.second = second;
        if (first) PrintStatus();
      }
    }
  }

  void Key(KeySym key) {
    switch (key) {
      case XK_space:
        m_bPaused = !m_bPaused;
        for (Channel& c : m_channels) Tolbex_PausePlay(c.player, m_bPaused ? 1 : 0);
        break;
      case XK_Right:
        m_bPaused = true;
        for (Channel& c : m_channels) Tolbex_FilePlayOneByOne(c.player);
        break;
      case XK_Left:
        m_bPaused = true;
        for (Channel& c : m_channels) Tolbex_FilePlayOneByOneBack(c.player);
        break;
      case XK_Up:
      case XK_Down: {
        const int level = m_nSpeed + (key == XK_Up ? 1 : -1);
        if (level < -4 || level > 4) return;
        m_nSpeed = level;
        for (Channel& c : m_channels) Tolbex_SetPlayRate(c.player, level);
        break;
      }
      case XK_Home:
      case XK_End:
        for (Channel& c : m_channels) {
          Tolbex_SetFileTime(c.player, key == XK_Home ? 0 : static_cast<int32_t>(c.duration > 0 ? c.duration - 1 : 0));
        }
        break;
      case XK_s: Snapshot(); return;
      // The text goes when the next picture is drawn over it.
      case XK_o: m_bOverlay = !m_bOverlay; break;
      case XK_q: m_bQuit = true; return;
      default: return;
    }
    PrintStatus();
  }

  std::string StatusText() const {
    const Channel& c = m_channels.front();
    char text[128];
    std::snprintf(text, sizeof text, "status %ld / %ld s speed %d %s", c.second, c.duration, m_nSpeed,
                  m_bPaused ? "paused" : "playing");
    return text;
  }

  void PrintStatus() {
    std::printf("%s\n", StatusText().c_str());
    std::fflush(stdout);
    if (m_bOverlay) DrawOverlay();
  }

  void DrawOverlay() {
    const std::string text = StatusText();
    const Window window = m_channels.front().window;
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_pDisplay, window, &attributes);
    XSetForeground(m_pDisplay, m_gc, 0x000000);
    XFillRectangle(m_pDisplay, window, m_gc, 0, attributes.height - 18, static_cast<unsigned>(8 + 6 * text.size()), 18);
    XSetForeground(m_pDisplay, m_gc, 0xFFFF00);
    XDrawString(m_pDisplay, window, m_gc, 4, attributes.height - 5, text.c_str(), static_cast<int>(text.size()));
    XFlush(m_pDisplay);
  }

  // Writes what the window shows as a binary PPM.
  void Snapshot() {
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_pDisplay, m_top, &attributes);
    XImage* image = XGetImage(m_pDisplay, m_top, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return;
    const std::string path = m_options.out + "/snapshot-" + std::to_string(++m_nSnapshots) + ".ppm";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fprintf(file, "P6\n%d %d\n255\n", attributes.width, attributes.height);
      for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                        static_cast<unsigned char>(pixel)};
          std::fwrite(rgb, 1, 3, file);
        }
      }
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
  GC m_gc = nullptr;
  std::vector<Channel> m_channels;
  int m_nSpeed = 0;
  bool m_bPaused = false;
  bool m_bOverlay = false;
  bool m_bQuit = false;
  int m_nSnapshots = 0;
};

}  // namespace

int RunWindowPlayer(const std::vector<std::string>& recordings, const WindowOptions& options) {
  if (recordings.empty() || recordings.size() > 4) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  int code = 0;
  {
    WindowPlayer player(display, options);
    if (player.Open(recordings)) {
      player.Loop();
    } else {
      code = 1;
    }
    player.Close();
  }
  XCloseDisplay(display);
  return code;
}

}  // namespace player
