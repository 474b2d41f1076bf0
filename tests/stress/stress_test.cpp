// The host of many threads: stream handles of four types and two file players
// (a recording and a recorder file), fed, driven, set up (modes, text,
// overlays, callbacks), captured, watched, stopped, closed and reopened from
// several threads at random, with callbacks that call back in.
// Afterwards every handle closes, the library's threads end, and a new player
// still plays.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sample_card.h"
#include "scratch_folder.h"
#include "stream_fixtures.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolbex::test::PutLe32;
using tolbex::test::PutTag;

// Every file player registers this number, and the test's final wait matches on it.
constexpr uint32_t kInfoMessage = 0x0466;

// Gives the run length from the environment. atof returns 0 for text that is not a number, so an
// unset, unreadable, zero or negative setting all fall back to 3 seconds, while "0.5" gives half a
// second.
double StressSeconds() {
  const char* text = std::getenv("TOLBEX_STRESS_SECONDS");
  const double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 3;
}

// The threads of this process.
int ThreadCount() {
  int count = 0;
#if defined(_WIN32)
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // on each entry below.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
  }
  CloseHandle(snapshot);
#else
  // Each thread of the process is one entry here, named by its id; "." and ".." start with a dot
  // and are not counted. If the folder cannot be opened the count stays 0.
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
#endif
  return count;
}

const std::string& Folder() {
  static const tolbex::testsupport::ScratchFolder folder("tolbex_stress");
  return folder.Path();
}

// The two files the file slots play.
struct Files {
  // Both paths stay empty when their file could not be made, and the test asserts on that before
  // it opens a handle.
  std::string recording;
  std::string recorderFile;
};

const Files& PlayedFiles() {
  // Written once, by whichever call comes first; later callers share the same paths. The test
  // makes that first call itself, so no file is written during the timed run.
  static const Files files = [] {
    Files f;
    samplecard::RecordingOptions options;
    options.seconds = 4;
    options.width = 176;
    options.height = 144;
    f.recording = Folder() + "/F10000000N100.asf";
    if (!samplecard::WriteRecording(f.recording, options)) f.recording.clear();
    std::vector<std::string> paths;
    const std::string recorders = Folder() + "/recorders";
    std::filesystem::create_directories(recorders);
    if (samplecard::WriteRecorderFiles(recorders, samplecard::Clock{}, 4, &paths)) {
      for (const std::string& p : paths) {
        // The length check keeps size() - 4 from wrapping round for a shorter path, where compare
        // would throw. If several paths end in .stm, the last one is kept.
        if (p.size() > 4 && p.compare(p.size() - 4, 4, ".stm") == 0) f.recorderFile = p;
      }
    }
    return f;
  }();
  return files;
}

// The bytes a feeder pushes into a stream slot of each type.
std::vector<uint8_t> StreamBytes(int32_t type) {
  std::vector<uint8_t> out;
  if (type == 6) {
    // Encoded on the first call only, so the second Host reuses the pictures of the warm-up one.
    static const auto pictures = tolbex::test::EncodeH264(176, 144, 12, 6);
    out = tolbex::test::BuildType6Stream(pictures, 1000, 40);
  } else {
    // Video and audio frames of the older stream types, and alarm records.
    for (int k = 0; k < 8; ++k) {
      PutTag(&out, k % 2 ? "01dc" : "00dc");
      PutLe32(&out, 40);
      // The length field says 40, yet 48 bytes follow it: eight more that the field leaves out.
      // With tag and length one record takes 4 + 4 + 48 = 56 bytes, already a multiple of 8.
      for (int i = 0; i < 8 + 40; ++i) out.push_back(static_cast<uint8_t>(k + i));
      if (type == 2) {
        // A change of the mosaic's channel now and then: the views stop and
        // the analysis callback fires, once per decoder.
        if (k == 5) {
          PutTag(&out, "10dc");
          PutLe32(&out, 40);
          for (int i = 0; i < 8 + 40; ++i) out.push_back(static_cast<uint8_t>(k + i));
        }
        // Here the length counts all that follows, so the record takes 60 bytes. A type 2 round
        // comes to 56 + 60 = 116 bytes and is padded to 120; the round with the channel change
        // comes to 172 and is padded to 176.
        PutTag(&out, "08dc");
        PutLe32(&out, 52);
        out.insert(out.end(), 52, static_cast<uint8_t>(k));
      }
      while (out.size() % 8 != 0) out.push_back(0);
    }
  }
  return out;
}

// The two arguments Tolbex_OpenDecoder takes for a stream slot.
struct StreamKind {
  int32_t type;
  int32_t subtype;
};
// The index is the slot number: Open and the Host constructor both look up slots 0 to 3 here, so
// the order ties each handle to the bytes it is fed.
constexpr std::array<StreamKind, 4> kStreamKinds{{{6, 0}, {2, 5}, {1, 1}, {4, 0}}};
constexpr int kSlots = 6;  // four streams, then the recording and the recorder file

// Atomic because callbacks may arrive on several threads at once. It is not reset between hosts,
// so the printed total includes the warm-up.
std::atomic<int> g_callbacks{0};

void TOLBEX_CALL OnPlayInfo(TOLBEX_USER user, int32_t, int32_t) {
  ++g_callbacks;
  // A callback that calls back into the library on the handle it came from.
  int32_t period = 0, flag = 0;
  // The handle travels as the user value set in Open. The answers are dropped; what matters is the
  // nested call, which may come while another thread is closing the same handle.
  Tolbex_GetPlayRate(reinterpret_cast<TOLBEX_HANDLE>(user), &period, &flag);
}

void TOLBEX_CALL OnFrame(TOLBEX_USER, const void*, const char*, int32_t, uint32_t) { ++g_callbacks; }

// This callback is cdecl while the others use TOLBEX_CALL. Each must match the type the library
// declares, or a 32-bit Windows build would leave the stack pointer off.
void TOLBEX_CDECL OnAlarm(TOLBEX_USER, const uint8_t*) { ++g_callbacks; }

std::atomic<int> g_analyses{0};

void TOLBEX_CALL OnAnalysis(TOLBEX_USER, TOLBEX_USER, TOLBEX_USER) {
  ++g_callbacks;
  ++g_analyses;
}

void TOLBEX_CALL OnPrivateData(TOLBEX_USER, const uint8_t*, int32_t, int32_t) { ++g_callbacks; }

void TOLBEX_CALL OnDraw(void*, TOLBEX_USER) { ++g_callbacks; }

void TOLBEX_CALL OnSourceBuffer(int32_t, TOLBEX_USER, TOLBEX_USER) { ++g_callbacks; }

// Owns six windows and one handle per slot, and supplies the loops that the test's threads run on
// them. Windows and stream bytes are fixed once the constructor returns, so the threads read them
// without a lock; handles change all the time and sit in atomics. Create it, call RunFor, start
// the threads, and join them before it is destroyed.
class Host {
 public:
  Host() {
    for (int s = 0; s < kSlots; ++s) m_windows[s] = TolbexHost_CreateWindow(200 * s, 0, 180, 148);
    // The windows must exist by now, since Open passes each slot's window to the library.
    for (int s = 0; s < kSlots; ++s) m_slots[s] = Open(s);
    for (int k = 0; k < 4; ++k) m_streams[k] = StreamBytes(kStreamKinds[k].type);
  }
  ~Host() {
    // Handles close before the windows go, because the players were told to draw into them.
    for (int s = 0; s < kSlots; ++s) Close(s, m_slots[s].exchange(nullptr));
    for (TOLBEX_HWND w : m_windows) TolbexHost_DestroyWindow(w);
  }

  // Opens and starts the slot's handle without storing it; the caller puts it in m_slots or closes
  // it. The result is null when the library refuses, and m_opens counts that attempt too.
  TOLBEX_HANDLE Open(int slot) {
    TOLBEX_HANDLE h = nullptr;
    if (slot < 4) {
      h = Tolbex_OpenDecoder(kStreamKinds[slot].type, kStreamKinds[slot].subtype);
      if (h) Tolbex_StartDecode(h, 0, m_windows[slot], 0, 0);
      if (h && kStreamKinds[slot].type == 4) Tolbex_SetFrameCallBack(h, 0, &OnFrame);
    } else {
      const Files& files = PlayedFiles();
      // Slot 4 goes through the Ex forms of open and start and slot 5 through the plain ones, so
      // both pairs of entries are driven.
      h = slot == 4 ? Tolbex_OpenFileDecoderEx(files.recording.c_str())
                    : Tolbex_OpenFileDecoder(files.recorderFile.c_str(), 0);
      if (h) {
        // Callback and message are registered before play starts, so the first reports already
        // have a receiver.
        Tolbex_RegistFilePlayInfoCallBack(h, reinterpret_cast<TOLBEX_USER>(h), &OnPlayInfo);
        Tolbex_RegistFilePlayInfoMsg(h, m_windows[slot], kInfoMessage, 0);
        if (slot == 4) {
          Tolbex_FileStartPlayEx(h, m_windows[slot]);
        } else {
          Tolbex_FileStartPlay(h, m_windows[slot]);
        }
      }
    }
    ++m_opens;
    return h;
  }

  static void Close(int slot, TOLBEX_HANDLE h) {
    // A control thread gets null from its exchange when another one has just emptied the slot.
    if (!h) return;
    if (slot < 4) {
      Tolbex_CloseDecoder(h);
    } else {
      Tolbex_CloseFileDecoder(h);
    }
  }

  // Pushes random cuts of a slot's bytes. A cut may start and end in the middle of a record, so
  // the decoder keeps meeting broken input.
  void Feeder(unsigned seed) {
    std::mt19937 random(seed);
    while (Running()) {
      const int slot = static_cast<int>(random() % 4);
      const std::vector<uint8_t>& bytes = m_streams[slot];
      const size_t piece = 1 + random() % 4096;
      const size_t at = random() % bytes.size();
      // Cuts the piece at the end of the bytes: type 1 has 8 x 56 = 448 of them, so a piece of
      // 1000 starting at 440 shrinks to 8.
      const size_t length = std::min(piece, bytes.size() - at);
      // The handle is read from the slot for each call and may be null, or be closed by a control
      // thread while the call runs.
      Tolbex_InputDataToDecodeBuffer(m_slots[slot].load(), bytes.data() + at, static_cast<int32_t>(length));
      if (random() % 8 == 0) {
        uint8_t frame[64] = {};
        Tolbex_InputFrameToDecodeBuffer(m_slots[slot].load(), 0x63643030, frame, sizeof frame);
      }
      ++m_calls;
    }
  }

  void Control(unsigned seed) {
    std::mt19937 random(seed);
    while (Running()) {
      const int slot = static_cast<int>(random() % kSlots);
      // Read once per round, so h can already be closed when the call below uses it. That overlap
      // is part of the test.
      TOLBEX_HANDLE h = m_slots[slot].load();
      const int what = static_cast<int>(random() % 16);
      if (what == 0) {
        // Close and reopen: other threads may still be in calls on it.
        Close(slot, m_slots[slot].exchange(nullptr));
        // Another control thread may have filled the slot meanwhile: the
        // handle that finds it taken is closed, never lost.
        TOLBEX_HANDLE opened = Open(slot);
        TOLBEX_HANDLE empty = nullptr;
        // With two threads on one slot, one exchange yields the old handle and the other null, and
        // both then open a new one. The first to store wins; the other finds the slot filled and
        // closes its own.
        if (!m_slots[slot].compare_exchange_strong(empty, opened)) Close(slot, opened);
      } else if (slot < 4) {
        StreamControl(h, slot, what, random);
      } else {
        FileControl(h, slot, what, random);
      }
      ++m_calls;
    }
  }

  // Asks every slot the same questions, so stream handles also get the file calls and file handles
  // the stream calls.
  void Viewer() {
    // One value per pixel of a 180 x 148 window. Each viewer thread has its own buffer.
    std::vector<uint32_t> pixels(180 * 148);
    while (Running()) {
      for (int s = 0; s < kSlots; ++s) {
        TOLBEX_HANDLE h = m_slots[s].load();
        int32_t a = 0, b = 0;
        Tolbex_GetVideoSize(h, &a, &b, 0);
        Tolbex_VOD_GetBufferFrameNum(h);
        Tolbex_GetSourceBufferRemain(h);
        Tolbex_GetPlayRate(h, &a, &b);
        TOLBEX_TIME start{}, end{};
        Tolbex_GetFileTimeRange(h, &start, &end, &a);
        Tolbex_GetFileType(h, &a, &b);
        TolbexHost_ReadPixels(m_windows[s], pixels.data(), static_cast<int32_t>(pixels.size()), &a, &b);
        TOLBEX_HOST_MESSAGE message;
        // Empties the queue on each pass, since the file players were given these windows for
        // their kInfoMessage.
        while (TolbexHost_PeekMessage(m_windows[s], &message, 1)) {
        }
        ++m_calls;
      }
    }
  }

  // Call this before the threads start: m_end is a plain member that all of them read through
  // Running().
  void RunFor(double seconds) {
    m_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  bool Running() const { return Clock::now() < m_end; }
  int Opens() const { return m_opens; }
  long Calls() const { return m_calls; }

 private:
  void StreamControl(TOLBEX_HANDLE h, int slot, int what, std::mt19937& random) {
    // Half the time one of the decoder's settings, text, overlay and capture
    // calls instead of a start, stop or sound call.
    if (random() % 2 == 0) {
      StreamSettings(h, random);
      return;
    }
    // Control keeps 0 for reopening, so what is 1 to 15 here. Case 0 is reached by 8 alone and
    // each other case by two values, such as 1 and 9, which makes a stop half as likely as a
    // start.
    switch (what % 8) {
      case 0:
        Tolbex_StopDecode(h, 0);
        break;
      case 1:
        Tolbex_StartDecode(h, 0, m_windows[slot], 0, static_cast<int32_t>(random() % 2));
        break;
      case 2:
        Tolbex_OpenStreamSound(h, 0);
        break;
      case 3:
        Tolbex_CloseStreamSound(h, 0);
        break;
      case 4:
        Tolbex_SetStreamVolume(h, 0, static_cast<int32_t>(random() % 65536));
        break;
      case 5:
        Tolbex_SetVodPlayRate(h, static_cast<int32_t>(random() % 100));
        break;
      case 6:
        Tolbex_ResetSourceBuffer(h);
        break;
      default:
        Tolbex_SetDecoderDeviceInfo(h, "stress", 1, 2);
        break;
    }
  }

  void StreamSettings(TOLBEX_HANDLE h, std::mt19937& random) {
    // Runs from 0 to 4; the overlay call below folds 4 back to 0.
    const int32_t channel = static_cast<int32_t>(random() % 5);
    switch (random() % 16) {
      case 0:
        Tolbex_SetStreamMode(h, static_cast<int32_t>(random() % 2));
        break;
      case 1:
        Tolbex_SetStreamBufferLen(h, 51200 + static_cast<int32_t>(random() % 1000000));
        break;
      case 2:
        Tolbex_SetSourceBufCallBack(h, static_cast<int32_t>(random() % 2000000), &OnSourceBuffer, 1, 2);
        break;
      case 3:
        Tolbex_ResetSourceBufFlag(h);
        break;
      case 4:
        Tolbex_SetStreamLatency(h, static_cast<int32_t>(random() % 3) * 100);
        break;
      case 5:
        Tolbex_SetOsd(h, channel, "STRESS", static_cast<int32_t>(random() % 4), 7, static_cast<int32_t>(random() % 2));
        break;
      case 6:
        Tolbex_SetOSDString(h, random() % 2 ? "stress line" : "");
        break;
      case 7:
        // Passing the function or null at random changes the callback while the decoder may be
        // about to use it.
        Tolbex_SetDrawCallBack(h, channel, random() % 2 ? &OnDraw : nullptr, 3);
        break;
      case 8:
        Tolbex_SetDrawWindowMode(h, static_cast<int32_t>(random() % 2));
        break;
      case 9:
        Tolbex_SetH246DecoderType(h, channel, static_cast<int32_t>(random() % 2));
        break;
      case 10: {
        int32_t count = 0;
        Tolbex_GetExceptionCount(h, channel, &count);
        break;
      }
      case 11: {
        // An overlay whose file is missing: the entry is cleared.
        TOLBEX_BMP_ITEM item{};
        item.flag = 1;
        // snprintf cuts a long path to the size of the field and still ends it with a zero.
        std::snprintf(item.name, sizeof item.name, "%s/no-overlay.bmp", Folder().c_str());
        Tolbex_DrawBMPInfo(h, channel % 4, &item, static_cast<int32_t>(random() % 2));
        break;
      }
      case 12:
        Tolbex_SetBFrameCallBack(h, 4, random() % 2 ? &OnPrivateData : nullptr);
        break;
      case 13: {
        // One buffer per thread, so two captures at the same time never write to the same memory.
        // Its length goes in through size.
        static thread_local std::vector<uint8_t> picture(720 * 576 * 3);
        int32_t size = static_cast<int32_t>(picture.size()), width = 0, height = 0;
        Tolbex_CaptureVideoImage(h, channel, picture.data(), &size, &width, &height, static_cast<int32_t>(random() % 2));
        break;
      }
      case 14:
        // Only one in 16 of these picks writes a picture, which keeps disk work rare. Four names
        // in all limit the files and let threads collide on one.
        if (random() % 16 == 0) {
          const std::string name = Folder() + "/snapshot-" + std::to_string(random() % 4) + ".jpg";
          Tolbex_CaptureImage(h, 0, name.c_str(), 60, 1, nullptr);
        }
        break;
      default:
        Tolbex_SetFrameCallBack(h, 0, random() % 2 ? &OnFrame : nullptr);
        break;
    }
  }

  void FileControl(TOLBEX_HANDLE h, int slot, int what, std::mt19937& random) {
    // With what from 1 to 15, cases 1 to 3 come up twice as often as the rest: 13, 14 and 15 wrap
    // round to them.
    switch (what % 12) {
      case 0:
        Tolbex_FileStopPlayEx(h);
        break;
      case 1:
        if (slot == 4) {
          Tolbex_FileStartPlayEx(h, m_windows[slot]);
        } else {
          Tolbex_FileStartPlay(h, m_windows[slot]);
        }
        break;
      case 2:
        Tolbex_PausePlay(h, static_cast<int32_t>(random() % 2));
        break;
      case 3:
        // Rates from -4 to 4, with 0 among them.
        Tolbex_SetPlayRate(h, static_cast<int32_t>(random() % 9) - 4);
        break;
      case 4:
        Tolbex_SetFileTime(h, static_cast<int32_t>(random() % 5));
        break;
      case 5:
        Tolbex_SetPlayFrameInterval(h, 2 + static_cast<int32_t>(random() % 60), static_cast<int32_t>(random() % 2));
        break;
      case 6:
        Tolbex_FilePlayOneByOne(h);
        break;
      case 7:
        Tolbex_FilePlayOneByOneBack(h);
        break;
      case 8:
        Tolbex_OpenFileSoundEx(h, 0);
        break;
      case 9:
        Tolbex_CloseFileSoundEx(h, 0);
        break;
      case 10:
        Tolbex_PauseLocalSound(h, static_cast<int32_t>(random() % 2));
        break;
      default:
        Tolbex_SetFilePlayPos(h, static_cast<int32_t>(random() % 8192));
        break;
    }
  }

  std::array<TOLBEX_HWND, kSlots> m_windows{};
  // Whoever takes a handle out with exchange must close it. A handle got with load is only
  // borrowed and may be closed at any moment.
  std::array<std::atomic<TOLBEX_HANDLE>, kSlots> m_slots{};
  std::array<std::vector<uint8_t>, 4> m_streams;
  // Already past when the first check is made, so Running() is false until RunFor is called.
  Clock::time_point m_end = Clock::now();
  std::atomic<int> m_opens{0};
  std::atomic<long> m_calls{0};
};

TEST(Stress, ManyHostThreadsDriveManyEnginesAtOnce) {
  const Files& files = PlayedFiles();
  ASSERT_FALSE(files.recording.empty());
  ASSERT_FALSE(files.recorderFile.empty());
  // The threads the library keeps for the process (made by a first use) are
  // there before the count is taken.
  { Host warmUp; }
  const int threadsBefore = ThreadCount();
  // These two callbacks belong to no handle. They are set before the host opens its handles and
  // cleared after it has closed them.
  Tolbex_SetAlarmTranportInfo(&OnAlarm, 0);
  Tolbex_SetAVAnalyCallBack(0, &OnAnalysis);
  {
    // The inner block ends the host's life, and so closes every handle, before the threads are
    // counted again.
    Host host;
    host.RunFor(StressSeconds());
    std::vector<std::thread> threads;
    // Each feeder and control thread has its own fixed seed, so its random sequence repeats from
    // run to run; how the threads interleave does not.
    for (unsigned k = 0; k < 2; ++k) threads.emplace_back([&host, k] { host.Feeder(11 + k); });
    for (unsigned k = 0; k < 2; ++k) threads.emplace_back([&host, k] { host.Control(23 + k); });
    for (unsigned k = 0; k < 2; ++k) threads.emplace_back([&host] { host.Viewer(); });
    for (auto& thread : threads) thread.join();
    // The constructor alone accounts for kSlots opens, so a higher count means a control thread
    // reopened at least one slot.
    EXPECT_GT(host.Opens(), kSlots) << "handles were closed and opened again";
    EXPECT_GT(host.Calls(), 100);
    std::printf("stress: %.1f s, %d opens, %ld host calls, %d callbacks (%d channel changes)\n", StressSeconds(),
                host.Opens(), host.Calls(), g_callbacks.load(), g_analyses.load());
  }
  Tolbex_SetAlarmTranportInfo(nullptr, 0);
  Tolbex_SetAVAnalyCallBack(0, nullptr);
  // Every handle is closed: the library's threads end (a thread abandoned by a
  // stop ends on its own soon after).
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms and stops as soon as the count is back, so the 20 seconds are spent only
  // when threads linger.
  while (ThreadCount() > threadsBefore && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(ThreadCount(), threadsBefore) << "threads left running after every handle closed";

  // And a new player plays.
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 400, 180, 148);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(files.recording.c_str());
  ASSERT_NE(player, nullptr);
  Tolbex_RegistFilePlayInfoMsg(player, window, kInfoMessage, 0);
  ASSERT_EQ(Tolbex_FileStartPlayEx(player, window), 1);
  bool progressed = false;
  TOLBEX_HOST_MESSAGE message;
  for (int i = 0; i < 500 && !progressed; ++i) {
    // Only an info message with a positive lParam counts as progress. Each wait lasts up to 20 ms,
    // so 500 of them give a silent player about 10 seconds.
    progressed = TolbexHost_WaitMessage(window, &message, 20) && message.message == kInfoMessage && message.lParam > 0;
  }
  EXPECT_TRUE(progressed) << "a new player plays on";
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  TolbexHost_DestroyWindow(window);
}

}  // namespace
