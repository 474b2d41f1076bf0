// FileIndexJob: a worker that walks recorded chunk-stream files from their end
// towards their start and writes a time index of their key frames into one
// output file, posting its progress to a host window.
//
// Output file, written when the worker ends (also after a stop in the middle
// of the walk, with what was found so far):
//   0   TimeRecord (32 bytes) of the entry added last
//   32  TimeRecord of the entry added first
//   64  the entries, 66 bytes each, from the one added last to the first
//   ... uint32 0xEFFFFFFF
// Entry: 0 uint16 0xEEEE, 2 uint32 0, 6 channel, 7 TimeRecord from the key
// header's BCD fields (two-digit year), 39 flagged, 40..65 recorder fields.
//
// Progress messages (window, message): wParam = latest end - earliest start of
// the sources in seconds, lParam = latest end - the time reached. The sources'
// times come from their lengths while the entries carry the recorder's clock,
// so the time reached is placed on the source's own span: the source's end
// less how far its walk has gone back from its last key frame. It only moves
// back, and reaches the earliest start when the walk is done.
//
// Threads: the host thread starts and stops the job; the worker owns every
// other field between the two. One job runs at a time in the library.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/time_record.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace tolbex::record {

class FileIndexJob {
 public:
  static constexpr int kMaxSources = 9;
  static constexpr int kPathSize = 512;
  static constexpr int32_t kBlockSize = 0x200000;
  static constexpr int kEntrySize = 66;
  static constexpr int kKeyHeaderSize = 48;
  static constexpr uint32_t kTerminator = 0xEFFFFFFFu;
  static constexpr const char* kReadyEventName = "Tolbex.DECODE.THREAD.READLY";

  using Entry = std::array<uint8_t, kEntrySize>;

  FileIndexJob();
  FileIndexJob(const FileIndexJob&) = delete;
  FileIndexJob& operator=(const FileIndexJob&) = delete;
  // Stops a worker that still runs.
  virtual ~FileIndexJob();

  // paths holds count paths of kPathSize bytes each (each zero-terminated
  // inside its field). False when the count is outside 0..kMaxSources, a path
  // is unterminated, a source cannot be opened, the sources end before they
  // start, the output cannot be created, the worker cannot start, or another
  // job runs.
  bool Start(const char* paths, int32_t count, const char* outputPath, platform::WindowHandle window,
             uint32_t message);
  // Ends the worker (which writes the output) and waits for it; 1 when a
  // worker was running.
  int Stop();

  // The entries a block of a source adds, walked from its end (exposed for
  // the tests of the walk itself). channel is the job's channel, -1 until the
  // first key header fixes it.
  static void BuildEntries(const uint8_t* block, int32_t size, int32_t* channel, std::vector<Entry>* entries);
  // The entry of one 48-byte key header; false when its date is out of range.
  static bool MakeEntry(const uint8_t* header, Entry* entry);
  static base::TimeRecord EntryTime(const Entry& entry);

 private:
  struct Source {
    std::string path;
    base::TimeRecord start;
    base::TimeRecord end;
    int32_t nFps = 0;
    int64_t nStartSeconds = 0;
    int64_t nEndSeconds = 0;
  };
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };

  void Run();
  // Reads and indexes the next block of the current source; false when the
  // walk is over.
  bool StepWalk();
  void NoteProgress(const Entry& entry);
  void PostProgress();
  bool WriteOutput();

  platform::Thread m_thread;
  platform::WindowHandle m_hWindow = nullptr;
  uint32_t m_nMessage = 0;
  std::unique_ptr<std::FILE, FileCloser> m_pOutput;
  std::vector<Source> m_sources;
  int32_t m_nEarliest = -1;
  int32_t m_nLatest = -1;
  int64_t m_nEarliestSeconds = 0;
  int64_t m_nLatestSeconds = 0;
  int64_t m_nReachedSeconds = 0;
  std::vector<Entry> m_entries;
  std::vector<uint8_t> m_block;
  int32_t m_nChannel = -1;
  // The walk: current source, its open file and the end of the next block.
  size_t m_nSource = 0;
  std::unique_ptr<std::FILE, FileCloser> m_pSourceFile;
  int64_t m_nBlockEnd = -1;
  // Recorder time of the current source's last key frame, once found.
  int64_t m_nSourceLastKey = -1;
};

}  // namespace tolbex::record
