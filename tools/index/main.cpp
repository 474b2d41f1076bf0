// Storage-card indexes and the index job through the public C interface.
//
//   tolbex_index build CARD
//   tolbex_index find CARD "YYYY-MM-DD hh:mm:ss" [--channel N] [--backward] [--kind N|A]
//   tolbex_index job OUT FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr uint32_t kProgressMessage = 0x0400 + 200;
// Limits the silence between two progress messages, not the length of the whole job.
constexpr int kIdleLimitMs = 10000;

int Usage() {
  std::fprintf(stderr,
               "usage: tolbex_index build CARD\n"
               "       tolbex_index find CARD \"YYYY-MM-DD hh:mm:ss\" [--channel N] [--backward] [--kind N|A]\n"
               "       tolbex_index job OUT FILE...\n");
  return 2;
}

// A file that cannot be opened and an empty one both give an empty vector, so callers judge by the
// size.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  return bytes;
}

// Little-endian, built byte by byte so that p needs no alignment: 10 0E 00 00 (hex) gives 3600.
// The shifts are unsigned so that a high top byte does not overflow a signed int.
int32_t Load32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void PrintTime(const TOLBEX_TIME& t) {
  std::printf("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Builds the index, then reads the file back and lists its records. If the file cannot be read
// back, the list is empty and the result is still 0.
int Build(const char* card) {
  char indexPath[TOLBEX_INDEX_PATH_SIZE];
  if (Tolbex_CreateIndexFileBySort(card, indexPath) != 1) {
    std::fprintf(stderr, "cannot build the index of %s\n", card);
    return 1;
  }
  std::printf("%s\n", indexPath);
  const std::vector<uint8_t> bytes = ReadFile(indexPath);
  // Records of 72 bytes follow a 100-byte header; an incomplete one at the end is skipped.
  for (size_t at = 100; at + 72 <= bytes.size(); at += 72) {
    // The precisions in the printf below keep both texts inside the record even without a
    // terminator: the folder ends by byte 46 and the name by byte 70.
    const char* folder = reinterpret_cast<const char*>(&bytes[at + 17]);
    const char* name = reinterpret_cast<const char*>(&bytes[at + 48]);
    // Seconds since midnight: 45296 prints as 12:34:56.
    const int32_t seconds = Load32(&bytes[at + 8]);
    std::printf("%.30s/%.23s  20%02d-%02d-%02d %02d:%02d:%02d%s\n", folder, name, bytes[at + 5], bytes[at + 6],
                bytes[at + 7], seconds / 3600, seconds / 60 % 60, seconds % 60, bytes[at + 16] ? "  flagged" : "");
  }
  return 0;
}

// Reads argv[2] and argv[3] unchecked, so main must have seen at least four arguments.
int Find(int argc, char** argv) {
  const std::string card = argv[2];
  TOLBEX_TIME asked{};
  // Six converted numbers are required, but their ranges are not checked here.
  if (std::sscanf(argv[3], "%d-%d-%d %d:%d:%d", &asked.year, &asked.month, &asked.day, &asked.hour, &asked.minute,
                  &asked.second) != 6) {
    return Usage();
  }
  int32_t channel = 0, kind = 0, backward = 0;
  // An option that lacks its value matches no branch above the last one and ends in the usage
  // text.
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--channel" && i + 1 < argc) {
      channel = std::atoi(argv[++i]);
    } else if (arg == "--backward") {
      backward = 1;
    } else if (arg == "--kind" && i + 1 < argc) {
      const std::string k = argv[++i];
      if (k != "N" && k != "A") return Usage();
      kind = k == "N" ? 1 : 2;
    } else {
      return Usage();
    }
  }
  // The index must already exist in the card's folder; this command does not build it.
  const std::string index = card + "/index0.conf";
  char path[TOLBEX_RECORDING_PATH_SIZE];
  TOLBEX_TIME start{}, end{};
  if (Tolbex_FindIndexRecording(index.c_str(), card.c_str(), &asked, channel, kind, backward, path, &start, &end) !=
      1) {
    std::printf("no recording\n");
    return 1;
  }
  std::printf("%s\nstart ", path);
  PrintTime(start);
  std::printf("\nend   ");
  // A zero year marks an end time that is not known.
  if (end.year == 0) {
    std::printf("(none follows)");
  } else {
    PrintTime(end);
  }
  std::printf("\n");
  return 0;
}

void PrintProgress(intptr_t total, intptr_t done) {
  const int width = 40;
  // With total 200 and done 50, 10 of the 40 cells are filled. A total of 0 draws a full bar and
  // avoids the division.
  const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
  std::printf("\r[%-*s] %ld / %ld s", width, std::string(static_cast<size_t>(filled), '#').c_str(),
              static_cast<long>(done), static_cast<long>(total));
  std::fflush(stdout);
}

int Job(int argc, char** argv) {
  const char* out = argv[2];
  const int32_t count = argc - 3;
  // The library takes the paths as one block of equal slots, path i starting at i *
  // TOLBEX_JOB_PATH_SIZE. The zero fill leaves the rest of each slot blank.
  std::vector<char> paths(static_cast<size_t>(count) * TOLBEX_JOB_PATH_SIZE, 0);
  for (int32_t i = 0; i < count; ++i) {
    // A path as long as the slot is refused too, since its terminator would land outside.
    if (std::strlen(argv[3 + i]) >= TOLBEX_JOB_PATH_SIZE) return Usage();
    std::strcpy(&paths[static_cast<size_t>(i) * TOLBEX_JOB_PATH_SIZE], argv[3 + i]);
  }
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 16, 16);
  TOLBEX_HANDLE job = Tolbex_StartCreateFileIndex(paths.data(), count, out, window, kProgressMessage);
  if (!job) {
    std::fprintf(stderr, "cannot start the index job\n");
    return 1;
  }
  // The job is done once the time reached is the sources' earliest start.
  bool done = false;
  auto idleSince = std::chrono::steady_clock::now();
  // The short wait lets the idle limit be tested about every 50 ms. Timeouts and foreign messages
  // skip the line that restarts the idle clock, so they do not prolong the wait.
  while (!done && std::chrono::steady_clock::now() - idleSince < std::chrono::milliseconds(kIdleLimitMs)) {
    TOLBEX_HOST_MESSAGE message;
    if (TolbexHost_WaitMessage(window, &message, 50) != 1 || message.message != kProgressMessage) continue;
    idleSince = std::chrono::steady_clock::now();
    const intptr_t total = static_cast<intptr_t>(message.wParam), reached = message.lParam;
    PrintProgress(total, reached);
    done = reached >= total;
  }
  std::printf("\n");
  // Reached after the idle limit as well as after completion; the output is read only after this
  // call. The result then depends on the file's size, not on done.
  Tolbex_StopCreateFileIndex(job);
  const std::vector<uint8_t> bytes = ReadFile(out);
  if (bytes.size() < 68) {
    std::fprintf(stderr, "no index written to %s\n", out);
    return 1;
  }
  // Entries of 66 bytes start at offset 64, and the other 4 of the 68 bytes lie outside them. A
  // 200-byte file gives (200 - 68) / 66 = 2 entries, at 64 and 130.
  const size_t entries = (bytes.size() - 68) / 66;
  std::printf("%zu entries in %s\n", entries, out);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = &bytes[64 + i * 66];
    // The six time fields are 32-bit values at odd offsets from the entry's start, hence Load32
    // rather than a cast.
    std::printf("channel %d  %02d-%02d-%02d %02d:%02d:%02d%s\n", e[6], Load32(e + 7), Load32(e + 11), Load32(e + 15),
                Load32(e + 19), Load32(e + 23), Load32(e + 27), e[39] ? "  flagged" : "");
  }
  return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 when a command fails, 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "build" && argc == 3) return Build(argv[2]);
  if (command == "find" && argc >= 4) return Find(argc, argv);
  if (command == "job" && argc >= 3) return Job(argc, argv);
  return Usage();
}
