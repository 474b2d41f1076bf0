/*
 * Exercises events, locks, threads, timers, module loading, debug output and virtual windows,
 * mostly with real threads and real time. The thread tests use events as gates, so that a body is
 * known to be ready, or is held back, before the test goes on. The window tests act through the
 * WindowBackend or its device contexts and read the outcome through the TolbexHost functions, so
 * both sides have to agree on the same window. Time limits leave slack for a loaded machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/kept_picture.h"
#include "platform/module.h"
#include "platform/png.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "scratch_folder.h"
#include "tolbex_host.h"

namespace tolbex::platform {
namespace {

TEST(EventTest, AutoResetEventWakesOneWaitAndResets) {
  // The first argument picks manual reset and the second the starting state, here auto-reset and
  // not signaled.
  auto event = Event::Create(false, false);
  EXPECT_EQ(event->Wait(20), WaitResult::Timeout);
  event->Set();
  EXPECT_EQ(event->Wait(0), WaitResult::Signaled);
  EXPECT_EQ(event->Wait(0), WaitResult::Timeout) << "an auto-reset event is consumed by the wait";
}

TEST(EventTest, ManualResetEventStaysSignaledUntilReset) {
  auto event = Event::Create(true, true);
  EXPECT_TRUE(event->IsSignaled());
  EXPECT_TRUE(event->IsSignaled());
  event->Reset();
  EXPECT_FALSE(event->IsSignaled());
}

TEST(EventTest, WaitTimesOutAfterRoughlyTheTimeout) {
  auto event = Event::Create(false, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event->Wait(60), WaitResult::Timeout);
  auto waited = std::chrono::steady_clock::now() - start;
  // Five milliseconds under the requested 60, so that rounding in the timer does not fail the
  // test.
  EXPECT_GE(waited, std::chrono::milliseconds(55));
}

TEST(EventTest, SetFromAnotherThreadEndsAnInfiniteWait) {
  auto event = Event::Create(false, false);
  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event->Set();
  });
  EXPECT_EQ(event->Wait(kInfinite), WaitResult::Signaled);
  setter.join();
}

TEST(EventTest, AWaiterMayDestroyTheEventAsSoonAsItWakes) {
  // The event belongs to the waiter, which frees it the moment its wait
  // returns; the setter must be done with it by then.
  for (int round = 0; round < 2000; ++round) {
    auto event = std::make_unique<Event>(round % 2 == 0, false);
    Event* shared = event.get();
    // Ownership moves into the closure, which is mutable so that it can free the event. The raw
    // pointer stays good until Set, because the infinite wait cannot end before that.
    std::thread waiter([event = std::move(event)]() mutable {
      event->Wait(kInfinite);
      event.reset();
    });
    shared->Set();
    waiter.join();
  }
}

TEST(EventTest, NamedEventsAreSharedAcrossTheProcessUntilTheLastOneCloses) {
  auto first = Event::CreateNamed("Tolbex.TEST.EVENT", false, false);
  auto second = Event::CreateNamed("Tolbex.TEST.EVENT", true, false);
  EXPECT_EQ(first.get(), second.get());
  second->Set();
  // IsSignaled takes the signal of an auto-reset event, just as a wait of zero would. The look
  // through the first handle therefore leaves nothing for the second, which also shows that the
  // manual-reset request was ignored.
  EXPECT_TRUE(first->IsSignaled());
  EXPECT_FALSE(second->IsSignaled()) << "the existing event keeps its auto-reset kind";
  auto other = Event::CreateNamed("Tolbex.TEST.OTHER", false, false);
  EXPECT_NE(other.get(), first.get());
  first.reset();
  second.reset();
  // The old event was left unsignaled, so finding this one signaled proves that the initial state
  // was applied to a new object and the old one was not found again.
  auto fresh = Event::CreateNamed("Tolbex.TEST.EVENT", false, true);
  EXPECT_TRUE(fresh->IsSignaled()) << "a name whose events were all closed makes a new event";
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CriticalSection section;
  section.Enter();
  section.Enter();
  std::atomic<bool> entered{false};
  // The try has to come from another thread, since the owner would simply enter once more.
  std::thread other([&] {
    entered = section.TryEnter();
    if (entered) section.Leave();
  });
  other.join();
  EXPECT_FALSE(entered);
  // Two Enter calls need two Leave calls; after one alone the section would still be held and the
  // second thread's try would fail.
  section.Leave();
  section.Leave();
  std::thread again([&] {
    entered = section.TryEnter();
    if (entered) section.Leave();
  });
  again.join();
  EXPECT_TRUE(entered);
}

TEST(ThreadTest, MessagesArriveInOrderAndQuitEndsTheLoop) {
  auto ready = Event::Create(false, false);
  auto received = std::make_shared<std::vector<uint32_t>>();
  Thread thread;
  ASSERT_TRUE(thread.Start([ready, received] {
    // The queue has to exist before ready is set, because the test posts as soon as it wakes and a
    // post to a thread without a queue fails.
    EnsureMessageQueue();
    ready->Set();
    ThreadMessage message;
    while (GetThreadMessage(&message, kInfinite) && message.message != kQuitMessage) {
      // Adding the three fields checks them all with one number: 3025 + 1 + 2 gives 3028, and 3029
      // + 0 + 0 stays 3029.
      received->push_back(message.message + static_cast<uint32_t>(message.wParam) +
                          static_cast<uint32_t>(message.lParam));
    }
  }));
  ASSERT_EQ(ready->Wait(2000), WaitResult::Signaled);
  EXPECT_NE(thread.Id(), 0u);
  EXPECT_TRUE(PostThreadMessage(thread.Id(), 3025, 1, 2));
  EXPECT_TRUE(PostThreadMessage(thread.Id(), 3029, 0, 0));
  EXPECT_TRUE(PostThreadMessage(thread.Id(), kQuitMessage, 0, 0));
  EXPECT_TRUE(thread.Join(2000));
  // The vector has no lock; reading it is sound only because the join has already ended the thread
  // that fills it.
  EXPECT_EQ(*received, (std::vector<uint32_t>{3028, 3029}));
  EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadTest, PostingToAThreadWithoutAQueueFails) {
  auto release = Event::Create(true, false);
  Thread thread;
  // The body never calls EnsureMessageQueue, so the thread is running and has an id but cannot
  // take messages.
  ASSERT_TRUE(thread.Start([release] { release->Wait(kInfinite); }));
  EXPECT_FALSE(PostThreadMessage(thread.Id(), 3025, 0, 0));
  release->Set();
  EXPECT_TRUE(thread.Join(2000));
  EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, 3025, 0, 0));
}

TEST(ThreadTest, PeekDoesNotWaitAndCanLeaveTheMessage) {
  ThreadMessage message;
  EXPECT_FALSE(PeekThreadMessage(&message, false));
  ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), 7, 8, 9));
  // False leaves the message in the queue and true removes it, so two peeks succeed on one post
  // and the third finds nothing.
  EXPECT_TRUE(PeekThreadMessage(&message, false));
  EXPECT_TRUE(PeekThreadMessage(&message, true));
  EXPECT_EQ(message.message, 7u);
  EXPECT_EQ(message.wParam, 8u);
  EXPECT_EQ(message.lParam, 9);
  EXPECT_FALSE(PeekThreadMessage(&message, true));
  EXPECT_FALSE(GetThreadMessage(&message, 10));
}

TEST(ThreadTest, AThreadThatDoesNotStopInTimeIsAbandonedAndCleansUpWhenItEnds) {
  auto release = Event::Create(true, false);
  auto owned = std::make_shared<int>(42);
  std::weak_ptr<int> watch = owned;
  auto thread = std::make_unique<Thread>();
  // The closure now holds the only strong reference, so the weak pointer expires exactly when the
  // thread's body is destroyed.
  ASSERT_TRUE(thread->Start([release, owned = std::move(owned)] { release->Wait(kInfinite); }));
  EXPECT_FALSE(thread->Join(50));
  thread.reset();  // abandoned: still running, still owning its state
  EXPECT_FALSE(watch.expired());
  release->Set();
  // The thread can no longer be joined, so its end is polled for, up to 200 times 5 ms, or about a
  // second.
  for (int i = 0; i < 200 && !watch.expired(); ++i) Sleep(5);
  EXPECT_TRUE(watch.expired()) << "the body's state is released when the thread ends";
}

TEST(ThreadTest, SeveralThreadsJoinOneThreadTogether) {
  for (int round = 0; round < 50; ++round) {
    auto release = Event::Create(true, false);
    Thread thread;
    ASSERT_TRUE(thread.Start([release] { release->Wait(kInfinite); }));
    std::atomic<int> joined{0};
    std::vector<std::thread> joiners;
    for (int j = 0; j < 4; ++j) {
      joiners.emplace_back([&thread, &joined, j] {
        // One joiner keeps timing out after 1 ms and trying again while three block without limit,
        // so short and endless joins overlap as the thread ends. Each of the four must return true
        // and then see an id of 0.
        if (j == 0) {
          while (!thread.Join(1)) {
          }
        } else {
          ASSERT_TRUE(thread.Join(kInfinite));
        }
        EXPECT_EQ(thread.Id(), 0u) << "a joined thread leaves the object free";
        ++joined;
      });
    }
    release->Set();
    for (auto& joiner : joiners) joiner.join();
    EXPECT_EQ(joined, 4);
    // Once joined, the same object can start another body.
    EXPECT_TRUE(thread.Start([] {}));
    EXPECT_TRUE(thread.Join(kInfinite));
  }
}

TEST(ThreadTest, TickCountAdvancesWithSleep) {
  uint32_t before = TickCount();
  Sleep(30);
  // Unsigned subtraction stays right across a wrap of the counter: from 0xFFFFFFFB to 0x19 it
  // still gives 30.
  uint32_t elapsed = TickCount() - before;
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 2000u);
}

TEST(TimerTest, PeriodicEventFiresAtItsPeriodUntilKilled) {
  std::atomic<int> ticks{0};
  auto start = std::chrono::steady_clock::now();
  uint32_t id = TimeSetEvent(20, 10, [&] { ++ticks; });
  ASSERT_NE(id, 0u);
  while (ticks < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) Sleep(5);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The callback writes to a local of this test, so the timer has to be stopped before the
  // function returns. The first kill reports true, and a second one on the same id false.
  EXPECT_TRUE(TimeKillEvent(id));
  int afterKill = ticks;
  // Three periods long, enough for a timer that was still running to show itself.
  Sleep(60);
  EXPECT_EQ(ticks.load(), afterKill) << "no callback after the kill returned";
  EXPECT_GE(afterKill, 10);
  // Ten periods of 20 ms: at least 190 ms, and not wildly more on a loaded machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(190));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  EXPECT_FALSE(TimeKillEvent(id));
}

TEST(TimerTest, RefusesAZeroPeriodAndReportsItsCapabilities) {
  EXPECT_EQ(TimeSetEvent(0, 10, [] {}), 0u);
  TimerCaps caps;
  ASSERT_TRUE(GetTimerCaps(&caps));
  EXPECT_GE(caps.maxPeriod, caps.minPeriod);
  EXPECT_FALSE(GetTimerCaps(nullptr));
}

TEST(TimerTest, AnEventCanKillItselfFromItsCallback) {
  std::atomic<uint32_t> id{0};
  std::atomic<int> ticks{0};
  auto done = Event::Create(true, false);
  id = TimeSetEvent(5, 1, [&] {
    // Only the first tick kills the timer. The kill runs inside the callback, so it must not wait
    // for that callback to finish, or it would wait for itself.
    if (++ticks == 1) {
      EXPECT_TRUE(TimeKillEvent(id));
      done->Set();
    }
  });
  ASSERT_NE(id.load(), 0u);
  EXPECT_EQ(done->Wait(2000), WaitResult::Signaled);
  // Six periods of 5 ms, in which a timer that survived its kill would raise the count above 1.
  Sleep(30);
  EXPECT_EQ(ticks.load(), 1);
}

TEST(ModuleTest, LoadsASystemLibraryAndResolvesEntries) {
#if defined(_WIN32)
  // A bare library name gains the platform's prefix and suffix here, while LoadModuleFromPath
  // below is given the complete file name.
  EXPECT_EQ(ModuleFileName("qvavcodec"), "qvavcodec.dll");
  ModuleHandle module = LoadModuleFromPath("msvcrt.dll");
#else
  EXPECT_EQ(ModuleFileName("qvavcodec"), "libqvavcodec.so");
  ModuleHandle module = LoadModuleFromPath("libm.so.6");
#endif
  ASSERT_NE(module, nullptr);
  EXPECT_NE(ResolveEntry(module, "cos"), nullptr);
  EXPECT_EQ(ResolveEntry(module, "no_such_entry_here"), nullptr);
  FreeModule(module);
  EXPECT_EQ(LoadModule("no-such-library-anywhere"), nullptr);
  EXPECT_FALSE(OwnModuleFolder().empty());
}

TEST(DiagnosticsTest, DebugOutputReachesTheSink) {
  std::vector<std::string> seen;
  SetDebugOutputSink([&](const std::string& text) { seen.push_back(text); });
  DebugOutput("Not Encoder!!!!");
  // The sink refers to the local vector, so it is removed before the vector goes away, and later
  // text must no longer reach it.
  SetDebugOutputSink(nullptr);
  DebugOutput("not seen");
  EXPECT_EQ(seen, (std::vector<std::string>{"Not Encoder!!!!"}));
}

// Gives each test a fresh window with a client area of 64 x 32 whose corner lies at (100, 50) on
// the screen; the numbers in the tests below rest on these.
class VirtualWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { m_window = TolbexHost_CreateWindow(100, 50, 64, 32); }
  void TearDown() override { TolbexHost_DestroyWindow(m_window); }
  TOLBEX_HWND m_window = nullptr;
};

TEST_F(VirtualWindowTest, ClientRectangleAndScreenPosition) {
  ASSERT_NE(m_window, nullptr);
  WindowBackend& windows = Windows();
  EXPECT_TRUE(windows.IsWindow(m_window));
  Rect rect;
  ASSERT_TRUE(windows.GetClientRect(m_window, &rect));
  EXPECT_EQ(rect.Width(), 64);
  EXPECT_EQ(rect.Height(), 32);
  Point point{3, 4};
  // The point is changed in place by the window's position: 3 + 100 is 103 and 4 + 50 is 54.
  ASSERT_TRUE(windows.ClientToScreen(m_window, &point));
  EXPECT_EQ(point.x, 103);
  EXPECT_EQ(point.y, 54);
  EXPECT_TRUE(windows.IsWindow(windows.DesktopWindow()));
  TOLBEX_HWND gone = TolbexHost_CreateWindow(0, 0, 8, 8);
  TolbexHost_DestroyWindow(gone);
  // A handle kept after its window was destroyed must be recognised as dead and refused.
  EXPECT_FALSE(windows.IsWindow(gone));
  EXPECT_FALSE(windows.GetClientRect(gone, &rect));
  EXPECT_EQ(TolbexHost_CreateWindow(0, 0, 0, 10), nullptr);
  // A frame whose far corner is past the int range is refused, not wrapped.
  EXPECT_EQ(TolbexHost_CreateWindow(INT32_MAX - 10, 0, 64, 32), nullptr);
  EXPECT_EQ(TolbexHost_CreateWindow(0, INT32_MAX, 64, 32), nullptr);
  EXPECT_EQ(TolbexHost_MoveWindow(m_window, INT32_MAX - 64, 0, 64, 32), 1) << "the far corner at the last number fits";
  // One row too many: INT32_MAX - 32 + 33 is one past the largest int, while the move above ends
  // exactly on it.
  EXPECT_EQ(TolbexHost_MoveWindow(m_window, 0, INT32_MAX - 32, 64, 33), 0);
}

TEST_F(VirtualWindowTest, PostedMessagesQueueInOrderAndCanBeAwaited) {
  WindowBackend& windows = Windows();
  EXPECT_TRUE(windows.PostMessage(m_window, 0x400, 10, -2));
  EXPECT_TRUE(windows.PostMessage(m_window, 0x400, 10, 0));
  TOLBEX_HOST_MESSAGE message;
  // Peeking with 0 leaves the message queued, so the first wait below returns the same -2 and only
  // the second one gets to 0.
  ASSERT_EQ(TolbexHost_PeekMessage(m_window, &message, 0), 1);
  EXPECT_EQ(message.lParam, -2);
  ASSERT_EQ(TolbexHost_WaitMessage(m_window, &message, 0), 1);
  EXPECT_EQ(message.lParam, -2);
  ASSERT_EQ(TolbexHost_WaitMessage(m_window, &message, 0), 1);
  EXPECT_EQ(message.lParam, 0);
  EXPECT_EQ(TolbexHost_WaitMessage(m_window, &message, 20), 0);
  // Posts from another thread after a pause, so that the wait below normally starts on an empty
  // queue and has to be woken.
  std::thread poster([&] {
    Sleep(20);
    Windows().PostMessage(m_window, 0x401, static_cast<uintptr_t>(-1), -1);
  });
  ASSERT_EQ(TolbexHost_WaitMessage(m_window, &message, 2000), 1);
  poster.join();
  EXPECT_EQ(message.message, 0x401u);
  EXPECT_EQ(message.lParam, -1);
}

TEST_F(VirtualWindowTest, StretchedRgb565PictureLandsInTheClientAreaOnly) {
  auto dc = Windows().GetDC(m_window);
  ASSERT_NE(dc, nullptr);
  // 2 x 2 picture: white, black / red, blue, stretched over the left half.
  const uint16_t picture[4] = {0xFFFF, 0x0000, 0xF800, 0x001F};
  // The result counts source rows, 2 here although 32 rows are drawn; 0 means the call was
  // refused.
  EXPECT_EQ(dc->StretchRgb565(Rect{0, 0, 32, 32}, Rect{0, 0, 2, 2}, picture, 2, 2), 2);
  std::vector<uint32_t> pixels(64 * 32);
  int32_t width = 0, height = 0;
  ASSERT_EQ(TolbexHost_ReadPixels(m_window, pixels.data(), static_cast<int32_t>(pixels.size()), &width, &height), 1);
  EXPECT_EQ(width, 64);
  // Each source pixel covers 16 x 16 window pixels, and the index is y * 64 + x. Column 20 falls
  // on the second source column and row 20 on the second source row, so (5, 20) is red and (20,
  // 20) is blue.
  EXPECT_EQ(pixels[0], 0xFFFFFFu);
  EXPECT_EQ(pixels[20], 0x000000u);
  EXPECT_EQ(pixels[20 * 64 + 5], 0xFF0000u);
  EXPECT_EQ(pixels[20 * 64 + 20], 0x0000FFu);
  EXPECT_EQ(pixels[20 * 64 + 40], 0x000000u) << "right half untouched";
  // A destination running past the client area is clipped to it.
  EXPECT_EQ(dc->StretchRgb565(Rect{-10, -10, 200, 200}, Rect{0, 0, 1, 1}, picture, 2, 2), 1);
  // Starts at 100 + 64 = 164, right against the first window's edge, where a draw that was not
  // clipped would land.
  TOLBEX_HWND neighbour = TolbexHost_CreateWindow(164, 50, 16, 16);
  ASSERT_EQ(TolbexHost_ReadPixels(neighbour, pixels.data(), static_cast<int32_t>(pixels.size()), &width, &height), 1);
  EXPECT_EQ(pixels[0], 0u) << "nothing spilled into the window beside it";
  TolbexHost_DestroyWindow(neighbour);
  EXPECT_EQ(dc->StretchRgb565(Rect{0, 0, 4, 4}, Rect{0, 0, 3, 3}, picture, 2, 2), 0) << "source outside the picture";
}

// Every pixel of a window read back is this colour.
bool WindowIs(TOLBEX_HWND window, uint32_t colour) {
  // Sized for a 64 x 32 window. A smaller one would leave zeros at the end, and those are compared
  // as well.
  std::vector<uint32_t> pixels(64 * 32);
  int32_t width = 0, height = 0;
  if (TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &width, &height) != 1) {
    return false;
  }
  for (uint32_t pixel : pixels) {
    if (pixel != colour) return false;
  }
  return true;
}

TEST_F(VirtualWindowTest, AKeptPictureShowsWhatItHeldWhenDrawnWhileItsOwnerWritesTheNext) {
  TOLBEX_HWND other = TolbexHost_CreateWindow(300, 50, 64, 32);
  auto dc = Windows().GetDC(m_window);
  auto otherDc = Windows().GetDC(other);
  ASSERT_TRUE(dc && otherDc);
  auto paint = [](KeptPicture& picture, uint16_t colour) {
    // Size is in bytes and a pixel takes two, so 8 bytes make 4 pixels.
    std::fill_n(reinterpret_cast<uint16_t*>(picture.Data()), picture.Size() / 2, colour);
  };
  KeptPictures pictures;
  // Drawn into two windows and read only afterwards: the first window keeps
  // the red picture while the green one is written.
  std::shared_ptr<KeptPicture> red = pictures.Writable(2 * 2 * 2);
  ASSERT_NE(red, nullptr);
  paint(*red, 0xF800);
  EXPECT_EQ(dc->StretchKeptRgb565(Rect{0, 0, 64, 32}, red, 2, 2), 2);
  std::shared_ptr<KeptPicture> green = pictures.Writable(2 * 2 * 2);
  ASSERT_NE(green, nullptr);
  paint(*green, 0x07E0);
  EXPECT_EQ(otherDc->StretchKeptRgb565(Rect{0, 0, 64, 32}, green, 2, 2), 2);
  // Both kept: a third, written while both windows still wait.
  std::shared_ptr<KeptPicture> blue = pictures.Writable(2 * 2 * 2);
  ASSERT_NE(blue, nullptr);
  // Had Writable handed out a buffer that a window still waits to show, this fill would turn that
  // window blue in the checks below.
  paint(*blue, 0x001F);
  EXPECT_TRUE(WindowIs(m_window, 0xFF0000));
  EXPECT_TRUE(WindowIs(other, 0x00FF00));
  EXPECT_EQ(dc->StretchKeptRgb565(Rect{0, 0, 64, 32}, blue, 2, 2), 2);
  EXPECT_TRUE(WindowIs(m_window, 0x0000FF));
  EXPECT_TRUE(WindowIs(other, 0x00FF00));
  // Three rows of two pixels need 12 bytes, but the picture was made with 8.
  EXPECT_EQ(dc->StretchKeptRgb565(Rect{0, 0, 64, 32}, blue, 2, 3), 0) << "a picture smaller than its size";
  TolbexHost_DestroyWindow(other);
}

TEST_F(VirtualWindowTest, InvalidationWithEraseClearsAndIsCounted) {
  auto dc = Windows().GetDC(m_window);
  const uint16_t white = 0xFFFF;
  dc->StretchRgb565(Rect{0, 0, 64, 32}, Rect{0, 0, 1, 1}, &white, 1, 1);
  // Drawing alone does not count as an invalidation.
  EXPECT_EQ(TolbexHost_GetInvalidateCount(m_window), 0);
  EXPECT_TRUE(Windows().InvalidateRect(m_window, nullptr, false));
  std::vector<uint32_t> pixels(64 * 32);
  int32_t width, height;
  TolbexHost_ReadPixels(m_window, pixels.data(), 64 * 32, &width, &height);
  EXPECT_EQ(pixels[0], 0xFFFFFFu);
  Rect part{2, 2, 62, 30};
  // Erasing clears only the given part: (0, 0) lies outside it and stays white, (3, 3) lies inside
  // and turns black. The call without erase changed no pixel, yet both calls are counted.
  EXPECT_TRUE(Windows().InvalidateRect(m_window, &part, true));
  TolbexHost_ReadPixels(m_window, pixels.data(), 64 * 32, &width, &height);
  EXPECT_EQ(pixels[0], 0xFFFFFFu);
  EXPECT_EQ(pixels[3 * 64 + 3], 0u);
  EXPECT_EQ(TolbexHost_GetInvalidateCount(m_window), 2);
}

TEST_F(VirtualWindowTest, SavesAPngThatHoldsTheWindowPixels) {
  auto dc = Windows().GetDC(m_window);
  const uint16_t red = 0xF800;
  dc->StretchRgb565(Rect{0, 0, 64, 32}, Rect{0, 0, 1, 1}, &red, 1, 1);
  const tolbex::testsupport::ScratchFolder scratch("tolbex_platform");
  const std::string path = scratch.Path() + "/window.png";
  ASSERT_EQ(TolbexHost_SavePng(m_window, path.c_str()), 1);
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The raw pixels take 64 * 32 * 3 = 6144 bytes. A picture of one colour would pack far smaller,
  // so this holds only while the writer stores its rows uncompressed.
  ASSERT_GT(bytes.size(), 64u * 32u * 3u);
  EXPECT_EQ(bytes[1], 'P');
  EXPECT_EQ(bytes[2], 'N');
  EXPECT_EQ(bytes[3], 'G');
  // IHDR width and height, big-endian.
  EXPECT_EQ(bytes[19], 64);
  // The height fills bytes 20 to 23 with its lowest byte last, so a value under 256 shows in byte
  // 23 alone.
  EXPECT_EQ(bytes[23], 32);
  std::remove(path.c_str());
  EXPECT_EQ(TolbexHost_SavePng(m_window, "/no/such/folder/x.png"), 0);
}

}  // namespace
}  // namespace tolbex::platform
