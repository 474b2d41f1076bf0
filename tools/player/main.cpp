// Plays one recording into a virtual window through the public C interface,
// prints a progress bar from the play-info messages, saves PNGs of the window
// at chosen moments and at the end, and can write the sound it played to a WAV
// file.
//
//   tolbex_player [options] FILE | CARD_FOLDER
//     --speed L          play speed level -4..4 (0 normal)
//     --seek S           start S seconds into the recording
//     --step N           pause and step N pictures forward at the end of play
//     --png-at MS[,MS]   save window pictures at these playing times (ms)
//     --out DIR          folder for the PNGs (default .)
//     --wav FILE         write what the sound device played
//     --size WxH         window size (default 704x576)
//     --max-seconds S    stop after S seconds of playing
//     --card MODE        play the CARD_FOLDER as one four-channel timeline
//                        into a 2 x 2 layout: MODE index (its index file) or
//                        folders (a scan of its date folders); the PNGs show
//                        the four windows side by side
//     --window           play into an X window on DISPLAY with keyboard
//                        controls (window_player.cpp); a CARD_FOLDER then
//                        plays as one four-channel timeline in a 2 x 2
//                        layout of cells of the --size (its date folders,
//                        or its index with --card index)
//     --sound            with --window: play the sound of the (first) recording
//     --snapshot MS:FILE save a snapshot at this playing time (ms): FILE.jpg
//                        a JPEG of the channel's picture, FILE.bmp a BMP of
//                        the picture read back (repeatable)
//     --osd TEXT         show TEXT on the picture (its first 16 characters
//                        top left) and as the line at the bottom left
// A CARD_FOLDER plays its first recording (first date folder, first file).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tolbex.h"
#include "tolbex_host.h"
#if !defined(_WIN32)
#include "window_player.h"
#endif

namespace {

constexpr uint32_t kPlayInfoMessage = 0x0400 + 100;

struct Options {
  int speed = 0;
  int seek = -1;
  int steps = 0;
  std::vector<int> pngAt;
  std::string out = ".";
  std::string wav;
  int width = 704;
  int height = 576;
  int maxSeconds = 600;
  std::string card;  // "index" or "folders": the multi-file mode
  bool window = false;
  bool sound = false;
  std::vector<std::pair<int, std::string>> snapshots;
  std::string osd;
  std::string source;
};

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--speed L] [--seek S] [--step N] [--png-at MS,...] [--out DIR] [--wav FILE]\n"
               "          [--size WxH] [--max-seconds S] [--card index|folders]\n"
               "          [--window [--sound]] [--snapshot MS:FILE.jpg|FILE.bmp ...] [--osd TEXT]\n"
               "          FILE|CARD_FOLDER\n",
               program);
  return 2;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> SortedEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first count recordings of a storage card: from its first date folder
// that has any, the first F...asf names in order (the channels of the first
// recording time).
std::vector<std::string> FirstRecordings(const std::string& card, size_t count) {
  std::vector<std::string> found;
  for (const std::string& folder : SortedEntries(card)) {
    if (folder.size() != 10 || folder[4] != '-' || folder[7] != '-') continue;
    for (const std::string& name : SortedEntries(card + "/" + folder)) {
      if (found.size() < count && name.size() == 17 && name[0] == 'F' && name.compare(13, 4, ".asf") == 0)
        found.push_back(card + "/" + folder + "/" + name);
    }
    if (!found.empty()) break;
  }
  return found;
}

void PrintProgress(intptr_t duration, intptr_t second) {
  const int width = 40;
  int filled = duration > 0 ? static_cast<int>(std::min<intptr_t>(width, second * width / duration)) : 0;
  std::printf("\r[%.*s%*s] %3ld / %ld s", filled, "########################################", width - filled, "",
              static_cast<long>(second), static_cast<long>(duration));
  std::fflush(stdout);
}

void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes what a sound output device played as a WAV file.
bool SaveWav(int32_t device, const std::string& path) {
  TOLBEX_HOST_SOUND_INFO info{};
  if (device <= 0 || TolbexHost_GetSoundDeviceInfo(0, device, &info) != 1) return false;
  std::vector<uint8_t> data;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    int32_t got = TolbexHost_ReadPlayedSound(device, static_cast<int64_t>(data.size()), chunk.data(),
                                             static_cast<int32_t>(chunk.size()));
    if (got <= 0) break;
    data.insert(data.end(), chunk.begin(), chunk.begin() + got);
  }
  std::vector<uint8_t> file;
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  PutLittle(file, static_cast<uint32_t>(36 + data.size()), 4);
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLittle(file, 16, 4);
  PutLittle(file, static_cast<uint32_t>(info.formatTag), 2);
  PutLittle(file, static_cast<uint32_t>(info.channels), 2);
  PutLittle(file, static_cast<uint32_t>(info.samplesPerSec), 4);
  PutLittle(file, static_cast<uint32_t>(info.avgBytesPerSec), 4);
  PutLittle(file, static_cast<uint32_t>(info.blockAlign), 2);
  PutLittle(file, static_cast<uint32_t>(info.bitsPerSample), 2);
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  PutLittle(file, static_cast<uint32_t>(data.size()), 4);
  file.insert(file.end(), data.begin(), data.end());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return (std::fclose(out) == 0) && ok;
}

bool SavePicture(TOLBEX_HWND window, const Options& o, const std::string& name) {
  std::string path = o.out + "/" + name;
  if (TolbexHost_SavePng(window, path.c_str()) != 1) {
    std::fprintf(stderr, "\ncould not write %s\n", path.c_str());
    return false;
  }
  std::printf("\nsaved %s", path.c_str());
  return true;
}

constexpr uint32_t kFolderInfoMessage = 0x0400 + 101;
constexpr uint32_t kStopMessage = 0x0400 + 102;

bool SaveSnapshot(TOLBEX_HANDLE player, TOLBEX_HWND window, const std::string& path);

// The card as one timeline of its four channels, each in a quarter of the
// screen; the PNGs and BMP snapshots are of the whole screen, JPEG snapshots
// one per channel ("_1" to "_4").
int PlayCard(const Options& o) {
  const int w = o.width / 2, h = o.height / 2;
  TolbexHost_SetScreenSize(o.width, o.height);
  TOLBEX_HWND windows[4];
  for (int k = 0; k < 4; ++k) windows[k] = TolbexHost_CreateWindow((k % 2) * w, (k / 2) * h, w, h);
  TOLBEX_HWND screen = TolbexHost_GetDesktopWindow();
  TOLBEX_HANDLE player = Tolbex_OpenMulFileDecoderEx(o.source.c_str(), "", o.card == "folders" ? 1 : 0, 1);
  if (!player) {
    std::fprintf(stderr, "cannot open the card %s\n", o.source.c_str());
    return 1;
  }
  std::printf("playing the card %s (%s), %d channels\n", o.source.c_str(), o.card.c_str(),
              Tolbex_GetChildCount(player));
  Tolbex_RegistFilePlayInfoMsg(player, windows[0], kPlayInfoMessage, kStopMessage);
  Tolbex_RegistFolderPlayInfoMsg(player, windows[0], kFolderInfoMessage, 0);
  const int32_t firstDevice = TolbexHost_GetSoundDeviceCount(0) + 1;
  if (Tolbex_MulFileStartPlay(player, windows, 0) != 1) {
    std::fprintf(stderr, "cannot start playing the card\n");
    Tolbex_CloseFileDecoder(player);
    return 1;
  }
  if (o.speed != 0) Tolbex_SetMulFileSpeed(player, o.speed);
  if (!o.osd.empty()) {
    for (int32_t k = 0; k < 4; ++k) Tolbex_SetOsd(player, k, o.osd.substr(0, 16).c_str(), 0, 0, 1);
    Tolbex_SetOSDString(player, o.osd.c_str());
  }
  std::vector<std::pair<int, std::string>> snapshots = o.snapshots;
  std::sort(snapshots.begin(), snapshots.end());
  size_t nextSnapshot = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  size_t nextPng = 0;
  bool ended = false;
  int exitCode = 0;
  while (!ended && elapsedMs() < o.maxSeconds * 1000) {
    TOLBEX_HOST_MESSAGE message;
    if (TolbexHost_WaitMessage(windows[0], &message, 20) == 1) {
      const intptr_t a = static_cast<intptr_t>(message.wParam), b = message.lParam;
      if (message.message == kPlayInfoMessage) {
        if (a == -1 && b == -1) {
          ended = true;
        } else {
          PrintProgress(a, b);
        }
      } else if (message.message == kFolderInfoMessage && b == -1) {
        std::printf("\nfile change: the master's file starts at %ld\n", static_cast<long>(a));
      }
    }
    while (nextPng < o.pngAt.size() && elapsedMs() >= o.pngAt[nextPng]) {
      if (!SavePicture(screen, o, "card-" + std::to_string(o.pngAt[nextPng]) + "ms.png")) exitCode = 1;
      ++nextPng;
    }
    while (nextSnapshot < snapshots.size() && elapsedMs() >= snapshots[nextSnapshot].first) {
      if (!SaveSnapshot(player, screen, snapshots[nextSnapshot].second)) exitCode = 1;
      ++nextSnapshot;
    }
  }
  std::printf("\n%s\n", ended ? "every channel finished" : "stopped at the time limit");
  if (!SavePicture(screen, o, "card-end.png")) exitCode = 1;
  std::printf("\n");
  Tolbex_MulFileStopPlay(player);
  if (!o.wav.empty()) {
    if (SaveWav(firstDevice, o.wav)) {
      std::printf("sound of the first file of channel 1 written to %s\n", o.wav.c_str());
    } else {
      std::fprintf(stderr, "could not write %s\n", o.wav.c_str());
      exitCode = 1;
    }
  }
  Tolbex_CloseFileDecoder(player);
  for (TOLBEX_HWND window : windows) TolbexHost_DestroyWindow(window);
  return exitCode;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The picture as 24-bit rows, bottom-up, as Tolbex_Save2BMPFile takes them:
// read back from the player, or (for recordings whose pictures the library
// does not read back) taken from the window.
bool BottomUpPicture(TOLBEX_HANDLE player, TOLBEX_HWND window, std::vector<uint8_t>* rows, int32_t* width,
                     int32_t* height, const char** source) {
  rows->assign(static_cast<size_t>(1920) * 1088 * 3, 0);
  int32_t size = static_cast<int32_t>(rows->size());
  if (Tolbex_CaptureVideoImage(player, 0, rows->data(), &size, width, height, 1) == 1) {
    rows->resize(static_cast<size_t>(size));
    *source = "the player's picture";
    return true;
  }
  TolbexHost_ReadPixels(window, nullptr, 0, width, height);
  std::vector<uint32_t> pixels(static_cast<size_t>(*width) * *height);
  if (pixels.empty() ||
      TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), width, height) != 1) {
    return false;
  }
  rows->resize(pixels.size() * 3);
  for (int32_t y = 0; y < *height; ++y) {
    for (int32_t x = 0; x < *width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(*height - 1 - y) * *width + x];
      uint8_t* out = rows->data() + (static_cast<size_t>(y) * *width + x) * 3;
      out[0] = static_cast<uint8_t>(p);
      out[1] = static_cast<uint8_t>(p >> 8);
      out[2] = static_cast<uint8_t>(p >> 16);
    }
  }
  *source = "the window";
  return true;
}

bool SaveSnapshot(TOLBEX_HANDLE player, TOLBEX_HWND window, const std::string& path) {
  if (EndsWith(path, ".bmp")) {
    std::vector<uint8_t> rows;
    int32_t width = 0, height = 0;
    const char* source = "";
    if (!BottomUpPicture(player, window, &rows, &width, &height, &source) ||
        Tolbex_Save2BMPFile(path.c_str(), rows.data(), static_cast<int32_t>(rows.size()), width, height) != 1) {
      std::fprintf(stderr, "\ncould not write %s\n", path.c_str());
      return false;
    }
    std::printf("\nsaved %s (%d x %d, from %s)", path.c_str(), width, height, source);
    return true;
  }
  // The mask selects every channel of a multi-file player.
  if (Tolbex_CaptureImage(player, 0, path.c_str(), 90, 0xF, nullptr) != 1) {
    std::fprintf(stderr, "\ncould not write %s\n", path.c_str());
    return false;
  }
  std::printf("\nsaved %s", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--speed" && (v = value())) {
      o.speed = std::atoi(v);
    } else if (arg == "--seek" && (v = value())) {
      o.seek = std::atoi(v);
    } else if (arg == "--step" && (v = value())) {
      o.steps = std::atoi(v);
    } else if (arg == "--png-at" && (v = value())) {
      for (const char* p = v; *p;) {
        o.pngAt.push_back(std::atoi(p));
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
      }
      std::sort(o.pngAt.begin(), o.pngAt.end());
    } else if (arg == "--out" && (v = value())) {
      o.out = v;
    } else if (arg == "--wav" && (v = value())) {
      o.wav = v;
    } else if (arg == "--size" && (v = value())) {
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return Usage(argv[0]);
    } else if (arg == "--snapshot" && (v = value())) {
      const char* colon = std::strchr(v, ':');
      const std::string file = colon ? colon + 1 : "";
      if (!colon || colon == v || !(EndsWith(file, ".jpg") || EndsWith(file, ".bmp"))) return Usage(argv[0]);
      o.snapshots.emplace_back(std::atoi(v), file);
    } else if (arg == "--osd" && (v = value())) {
      o.osd = v;
    } else if (arg == "--max-seconds" && (v = value())) {
      o.maxSeconds = std::atoi(v);
    } else if (arg == "--card" && (v = value())) {
      o.card = v;
      if (o.card != "index" && o.card != "folders") return Usage(argv[0]);
    } else if (arg == "--window") {
      o.window = true;
    } else if (arg == "--sound") {
      o.sound = true;
    } else if (!arg.empty() && arg[0] != '-' && o.source.empty()) {
      o.source = arg;
    } else {
      return Usage(argv[0]);
    }
  }
  if (o.source.empty() || o.speed < -4 || o.speed > 4) return Usage(argv[0]);
  std::error_code folderError;
  std::filesystem::create_directories(o.out, folderError);
#if !defined(_WIN32)
  if (o.window) {
    // The library draws into X windows (unless the caller chose otherwise).
    setenv("TOLBEX_PLATFORM", "x11", 0);
    player::WindowOptions w;
    w.width = o.width;
    w.height = o.height;
    w.speed = o.speed;
    w.sound = o.sound;
    w.maxSeconds = o.maxSeconds;
    w.out = o.out;
    if (IsFolder(o.source)) return player::RunWindowCardPlayer(o.source, o.card == "index" ? 0 : 1, w);
    return player::RunWindowPlayer(o.source, w);
  }
#endif
  if (!o.card.empty()) return PlayCard(o);
  const std::vector<std::string> recordings =
      IsFolder(o.source) ? FirstRecordings(o.source, 1) : std::vector<std::string>{o.source};
  if (recordings.empty()) {
    std::fprintf(stderr, "no recording found in %s\n", o.source.c_str());
    return 1;
  }
  const std::string& path = recordings.front();

  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, o.width, o.height);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(path.c_str());
  if (!window || !player) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::printf("playing %s\n", path.c_str());
  Tolbex_RegistFilePlayInfoMsg(player, window, kPlayInfoMessage, 0);
  if (Tolbex_FileStartPlayEx(player, window) != 1) {
    std::fprintf(stderr, "cannot start playing %s\n", path.c_str());
    Tolbex_CloseFileDecoder(player);
    return 1;
  }
  int32_t soundDevice = 0;
  if (!o.wav.empty() && Tolbex_OpenFileSoundEx(player, 0) == 1) soundDevice = TolbexHost_GetSoundDeviceCount(0);
  if (o.seek >= 0 && Tolbex_SetFileTime(player, o.seek) != 1) std::fprintf(stderr, "seek to %d s refused\n", o.seek);
  if (o.speed != 0) Tolbex_SetPlayRate(player, o.speed);
  if (!o.osd.empty()) {
    if (Tolbex_SetOsd(player, 0, o.osd.substr(0, 16).c_str(), 0, 0, 1) != 1 ||
        Tolbex_SetOSDString(player, o.osd.c_str()) != 1) {
      std::fprintf(stderr, "on-screen text refused\n");
    }
  }
  std::sort(o.snapshots.begin(), o.snapshots.end());

  const auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  size_t nextPng = 0, nextSnapshot = 0;
  bool ended = false;
  intptr_t shownSecond = -1;
  int exitCode = 0;
  while (!ended && elapsedMs() < o.maxSeconds * 1000) {
    TOLBEX_HOST_MESSAGE message;
    if (TolbexHost_WaitMessage(window, &message, 20) == 1 && message.message == kPlayInfoMessage) {
      intptr_t a = static_cast<intptr_t>(message.wParam), b = message.lParam;
      if (a == -1 && b == -1) {
        ended = true;
      } else if (b >= 0 && b != shownSecond) {
        shownSecond = b;
        PrintProgress(a, b);
      }
    }
    while (nextPng < o.pngAt.size() && elapsedMs() >= o.pngAt[nextPng]) {
      if (!SavePicture(window, o, "picture-" + std::to_string(o.pngAt[nextPng]) + "ms.png")) exitCode = 1;
      ++nextPng;
    }
    while (nextSnapshot < o.snapshots.size() && elapsedMs() >= o.snapshots[nextSnapshot].first) {
      if (!SaveSnapshot(player, window, o.snapshots[nextSnapshot].second)) exitCode = 1;
      ++nextSnapshot;
    }
  }
  std::printf("\n%s\n", ended ? "end of recording" : "stopped at the time limit");
  for (int i = 0; i < o.steps; ++i) {
    Tolbex_FilePlayOneByOne(player);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!SavePicture(window, o, "picture-end.png")) exitCode = 1;
  std::printf("\n");
  if (!o.wav.empty()) {
    Tolbex_CloseFileSoundEx(player, 0);
    if (SaveWav(soundDevice, o.wav)) {
      std::printf("sound written to %s\n", o.wav.c_str());
    } else {
      std::fprintf(stderr, "could not write %s\n", o.wav.c_str());
      exitCode = 1;
    }
  }
  Tolbex_FileStopPlayEx(player);
  Tolbex_CloseFileDecoder(player);
  TolbexHost_DestroyWindow(window);
  return exitCode;
}
