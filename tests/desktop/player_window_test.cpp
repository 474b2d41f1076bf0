// The player tool's --window mode under Xvfb, driven by synthetic keys.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_support.h"
#include "x11/host_window_support.h"

namespace desktop_test {
namespace {

using x11_test::HostDisplay;
using x11_test::Pixels;

// The player as a child process, its printed lines collected as they come.
class PlayerProcess {
 public:
  explicit PlayerProcess(std::vector<std::string> arguments) {
    int out[2];
    if (pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      // After this the pipe's write end lives on only as the child's stdout, so the reader sees
      // the end of the stream when the player ends.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      const std::string program = std::string(TOLBEX_BIN_DIR) + "/tolbex_player";
      argv.push_back(const_cast<char*>(program.c_str()));
      // The pointers lead into arguments, the constructor's own copy, which stays alive until
      // execv() has replaced the process.
      for (std::string& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv() fails. _exit() skips the static destructors inherited from the
      // test process, so the child cannot remove the scratch folder its parent still uses.
      _exit(127);
    }
    // With the parent's write end left open, read() would never report the end of the stream and
    // the join in the destructor would hang.
    close(out[1]);
    // The descriptor is captured by value because the array out is gone once the constructor
    // returns. Text after the last newline is not kept as a line.
    m_reader = std::thread([this, fd = out[0]] {
      std::string line;
      char c;
      while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        {
          std::lock_guard<std::mutex> guard(m_mutex);
          m_lines.push_back(line);
        }
        m_cond.notify_all();
        line.clear();
      }
      close(fd);
    });
  }

  // The child must be dead before the join, since the reader thread runs until the pipe closes. A
  // child already reaped by Wait() is left alone, because its process id may belong to another
  // process by then.
  ~PlayerProcess() {
    if (m_pid > 0 && !m_bExited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_reader.joinable()) m_reader.join();
  }

  // The first line from index `from` on that holds text ("" when none came
  // within ten seconds); from is moved past it.
  std::string WaitLine(const std::string& text, size_t* from) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::string found;
    // The predicate runs with the lock held and looks at each line once, moving *from past those
    // that do not match. Lines skipped this way are lost to later calls with the same index, so a
    // test has to wait for lines in the order they are printed. After a timeout *from stands at
    // the end of the lines seen.
    m_cond.wait_for(lock, std::chrono::seconds(10), [&] {
      for (; *from < m_lines.size(); ++*from) {
        if (m_lines[*from].find(text) != std::string::npos) {
          found = m_lines[(*from)++];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The exit code, or -1 when it did not end within ten seconds.
  int Wait() {
    // 1000 tries of 10 ms make the ten seconds. A child ended by a signal gives -2, which no exit
    // code can equal.
    for (int tries = 0; tries < 1000; ++tries) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_bExited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_bExited = false;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  // Guarded by m_mutex. Lines are only appended, so an index held by a test stays valid.
  std::vector<std::string> m_lines;
};

// Sends the press straight to the window, so it needs no keyboard focus. No release follows, and
// the zeroed event carries no modifiers. The flush matters because Xlib may otherwise hold the
// request in its buffer while the test waits for the player's answer.
void SendKey(HostDisplay& host, Window window, KeySym key) {
  XEvent event{};
  event.xkey.type = KeyPress;
  event.xkey.display = host.Dpy();
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(host.Dpy());
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(host.Dpy(), key);
  XSendEvent(host.Dpy(), window, True, KeyPressMask, &event);
  XFlush(host.Dpy());
}

// Dropping the seven characters of "window " leaves "0x...", a prefix that stoul() accepts in base
// 16. The line must therefore start with that word.
Window WindowOf(const std::string& line) { return static_cast<Window>(std::stoul(line.substr(7), nullptr, 16)); }

// Polls until pred(pixels) holds or ten seconds pass.
template <typename Pred>
bool WaitPixels(HostDisplay& host, Window window, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred(host.Read(window))) return true;
  }
  return false;
}

TEST(PlayerWindowTest, KeysControlPlayingAndTheWindowShowsTheRecording) {
  HostDisplay host;
  ASSERT_TRUE(host.Ok());
  ASSERT_FALSE(Recording().empty());
  const std::vector<std::vector<uint32_t>> pictures = DecodedPictures(Recording(), 75);
  PlayerProcess player({"--window", "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--out",
                        Scratch(), "--max-seconds", "60", Recording()});
  // One index serves the whole test, so each expected line must come after the one found before
  // it.
  size_t at = 0;
  const std::string windowLine = player.WaitLine("window 0x", &at);
  ASSERT_FALSE(windowLine.empty());
  const Window window = WindowOf(windowLine);
  ASSERT_FALSE(player.WaitLine("status 0 / 3 s speed 0 playing", &at).empty());
  EXPECT_TRUE(WaitPixels(host, window, [&](const Pixels& p) {
    // The width is compared first because BestPsnr() indexes the pixels with kWidth as the row
    // length. The rect leaves out two pixels on each side, giving 172 x 140 compared pixels.
    return p.width == kWidth && BestPsnr(p.xrgb, kWidth, 2, 2, kWidth - 2, kHeight - 2, pictures) > 30;
  })) << "the window shows the recording's pictures";

  SendKey(host, window, XK_s);
  const std::string saved = player.WaitLine("snapshot ", &at);
  ASSERT_FALSE(saved.empty());
  std::ifstream snapshot(saved.substr(9), std::ios::binary);
  std::string magic;
  int width = 0, height = 0;
  snapshot >> magic >> width >> height;
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  snapshot.get();
  std::vector<char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  snapshot.read(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  size_t lit = 0;
  for (char c : rgb) lit += c != 0;
  EXPECT_GT(lit, rgb.size() / 2) << "the snapshot holds the picture";

  SendKey(host, window, XK_space);
  EXPECT_FALSE(player.WaitLine("speed 0 paused", &at).empty());
  SendKey(host, window, XK_Up);
  EXPECT_FALSE(player.WaitLine("speed 1 paused", &at).empty());
  // The index is already past the line found after Up, so a further status line has to arrive.
  SendKey(host, window, XK_Right);
  EXPECT_FALSE(player.WaitLine("speed 1 paused", &at).empty()) << "a step keeps the player paused";
  // Two presses take the speed from 1 through 0 to -1. Only the last value is awaited, and
  // WaitLine() passes over a line for the value between.
  SendKey(host, window, XK_Down);
  SendKey(host, window, XK_Down);
  EXPECT_FALSE(player.WaitLine("speed -1 paused", &at).empty());
  SendKey(host, window, XK_space);
  EXPECT_FALSE(player.WaitLine("speed -1 playing", &at).empty());

  SendKey(host, window, XK_o);
  EXPECT_TRUE(WaitPixels(host, window, [](const Pixels& p) {
    // Two conditions must hold in the bottom 18 rows: the first 40 columns are not all black, and
    // some pixel in the first 60 is exactly yellow.
    return p.width == kWidth && !p.All(0, kHeight - 18, 40, kHeight, 0) && [&] {
      for (int x = 0; x < 60; ++x)
        for (int y = kHeight - 18; y < kHeight; ++y)
          if (p.At(x, y) == 0xFFFF00) return true;
      return false;
    }();
  })) << "the status text shows in yellow at the bottom";

  SendKey(host, window, XK_q);
  EXPECT_EQ(player.Wait(), 0);
}

TEST(PlayerWindowTest, ACardPlaysThroughTheMultiFilePlayerInATwoByTwoLayout) {
  HostDisplay host;
  ASSERT_TRUE(host.Ok());
  ASSERT_FALSE(Card().empty());
  std::vector<std::vector<std::vector<uint32_t>>> pictures;
  for (int channel = 1; channel <= 4; ++channel) {
    pictures.push_back(DecodedPictures(CardRecording(channel), 75));
    // Three seconds give 75 pictures, 25 a second. Checking the count here keeps a missing channel
    // or a failed decode from showing up later as a poor match.
    ASSERT_EQ(pictures.back().size(), 75u) << "channel " << channel;
  }
  PlayerProcess player(
      {"--window", "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--max-seconds", "60", Card()});
  size_t at = 0;
  const std::string windowLine = player.WaitLine("window 0x", &at);
  ASSERT_FALSE(windowLine.empty());
  const Window window = WindowOf(windowLine);
  EXPECT_FALSE(player.WaitLine("playing the card " + Card() + ", 4 channels", &at).empty());
  EXPECT_FALSE(player.WaitLine("status 1 / 3 s speed 0 playing", &at).empty())
      << "the timeline's seconds come from the multi-file player's messages";
  // Cell k shows channel k + 1 (inside the two-pixel border of the path that blits).
  for (int k = 0; k < 4; ++k) {
    // For k = 3 the cell starts at (176, 144), and the compared rect runs from (178, 146) to (350,
    // 286).
    const int left = (k % 2) * kWidth, top = (k / 2) * kHeight;
    EXPECT_TRUE(WaitPixels(host, window,
                           [&](const Pixels& p) {
                             // --size gives the size of one cell, so the window must measure 352 x
                             // 288 before its pixels are compared.
                             return p.width == 2 * kWidth && p.height == 2 * kHeight &&
                                    BestPsnr(p.xrgb, p.width, left + 2, top + 2, left + kWidth - 2, top + kHeight - 2,
                                             pictures[k]) > 30;
                           }))
        << "cell " << k;
  }
  SendKey(host, window, XK_space);
  EXPECT_FALSE(player.WaitLine("speed 0 paused", &at).empty());
  SendKey(host, window, XK_Home);
  EXPECT_FALSE(player.WaitLine("speed 0 paused", &at).empty());
  SendKey(host, window, XK_space);
  EXPECT_FALSE(player.WaitLine("speed 0 playing", &at).empty());
  // The recordings last three seconds, so the end falls well within the ten that WaitLine()
  // allows.
  EXPECT_FALSE(player.WaitLine("end of the card", &at).empty());
  SendKey(host, window, XK_q);
  EXPECT_EQ(player.Wait(), 0);
}

}  // namespace
}  // namespace desktop_test
