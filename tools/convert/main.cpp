// Converts recorder files into AVI files (or chunk-stream files) through the
// public C interface, one per channel, showing a progress bar from the
// conversion's messages, and prints what each output holds.
//
//   tolbex_convert [--stream] [--out DIR] [--stop-at PERCENT] FILE...
//     --stream           write ".mpeg" chunk-stream files instead of AVI files
//     --out DIR          destination folder (default: the source's folder)
//     --stop-at PERCENT  stop the job once it reports PERCENT (to try a stop)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr uint32_t kProgressMessage = 0x0400 + 16;

struct Options {
  bool stream = false;
  std::string out;
  int stopAt = -1;
  std::vector<std::string> files;
};

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--stream] [--out DIR] [--stop-at PERCENT] FILE...\n", program);
  return 2;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
  }
  return bytes;
}

struct Contents {
  bool ok = false;
  int pictures = 0;
  int audioBlocks = 0;
  double seconds = 0;
};

// Counts the chunks of an output: through the index of an AVI file, by walking
// the chunks of a chunk-stream file.
Contents Inspect(const std::string& path, bool stream) {
  Contents c;
  const std::vector<uint8_t> bytes = ReadFile(path);
  auto count = [&c](const uint8_t* id) {
    if (id[2] == 'd') ++c.pictures;
    if (id[2] == 'w') ++c.audioBlocks;
  };
  if (stream) {
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8 + Le32(&bytes[at + 4])) count(&bytes[at]);
    c.seconds = c.pictures * 0.04;
    c.ok = true;
    return c;
  }
  if (bytes.size() < 2060 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return c;
  const size_t index = 2056 + Le32(&bytes[2052]);
  if (index + 8 > bytes.size() || std::memcmp(&bytes[index], "idx1", 4) != 0) return c;
  const size_t end = std::min(bytes.size(), index + 8 + Le32(&bytes[index + 4]));
  for (size_t at = index + 8; at + 16 <= end; at += 16) count(&bytes[at]);
  c.seconds = c.pictures * (Le32(&bytes[32]) / 1e6);
  c.ok = true;
  return c;
}

std::string WithoutExtension(const std::string& file) { return file.size() > 4 ? file.substr(0, file.size() - 4) : file; }

void DrawBar(int percent) {
  const int filled = percent / 2;
  std::printf("\r  [%-50s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(), percent);
  std::fflush(stdout);
}

// Runs one conversion; 0 when it finished, 1 on failure or stop.
int Convert(TOLBEX_HANDLE handle, TOLBEX_HWND window, const std::string& source, const Options& o) {
  std::string folder = o.out;
  const size_t slash = source.find_last_of('/');
  if (folder.empty()) folder = slash == std::string::npos ? "." : source.substr(0, slash);
  const std::string file = slash == std::string::npos ? source : source.substr(slash + 1);
  // The library wants the source's folder in its name.
  const std::string named = slash == std::string::npos ? "./" + source : source;
  int32_t channels = 0;
  std::printf("%s\n", source.c_str());
  if (!Tolbex_StartChangeAvi(handle, named.c_str(), &channels, folder.c_str(), window, kProgressMessage,
                             o.stream ? 1 : 0)) {
    std::printf("  refused: the name's format or codes are not known\n");
    return 1;
  }
  int result = 1;
  for (;;) {
    TOLBEX_HOST_MESSAGE m{};
    if (TolbexHost_WaitMessage(window, &m, 60000) != 1) {
      std::printf("\n  no progress for a minute: stopping\n");
      Tolbex_StopChangeAvi(handle);
      break;
    }
    if (m.message != kProgressMessage) continue;
    const auto percent = static_cast<int>(m.lParam);
    if (m.wParam == static_cast<uintptr_t>(-1)) {
      std::printf("\n  failed\n");
      break;
    }
    DrawBar(percent);
    if (o.stopAt >= 0 && percent >= o.stopAt && percent < 100) {
      Tolbex_StopChangeAvi(handle);
      std::printf("\n  stopped at %d%%\n", percent);
      return 1;
    }
    if (percent == 100) {
      std::printf("\n");
      result = 0;
      break;
    }
  }
  if (result != 0) return result;
  const std::string base = WithoutExtension(file);
  for (int c = 0; c < channels; ++c) {
    std::string out = folder + "/" + base;
    if (channels > 1) out += "_" + std::to_string(c + 1);
    out += o.stream ? ".mpeg" : ".avi";
    const Contents contents = Inspect(out, o.stream);
    if (!contents.ok) {
      std::printf("  channel %d: %s unreadable\n", c + 1, out.c_str());
      result = 1;
      continue;
    }
    std::printf("  channel %d: %s: %d pictures, %d audio blocks, %.2f s\n", c + 1, out.c_str(), contents.pictures,
                contents.audioBlocks, contents.seconds);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stream") {
      o.stream = true;
    } else if (arg == "--out" && i + 1 < argc) {
      o.out = argv[++i];
    } else if (arg == "--stop-at" && i + 1 < argc) {
      o.stopAt = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(argv[0]);
    } else {
      o.files.push_back(arg);
    }
  }
  if (o.files.empty()) return Usage(argv[0]);
  if (!o.out.empty()) {
    // The library writes into an existing folder only: the tool makes the one asked for.
    std::error_code error;
    std::filesystem::create_directories(o.out, error);
    if (error) {
      std::fprintf(stderr, "cannot make the folder %s: %s\n", o.out.c_str(), error.message().c_str());
      return 1;
    }
  }
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 320, 240);
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  if (!window || !handle) return 1;
  int failures = 0;
  for (const std::string& file : o.files) failures += Convert(handle, window, file, o);
  Tolbex_CloseAviHandle(handle);
  TolbexHost_DestroyWindow(window);
  return failures ? 1 : 0;
}
