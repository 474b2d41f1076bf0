// IndexFile: the index a recorder keeps on its storage card ("index0.conf"),
// a 100-byte header followed by 72-byte records, one per recording of the
// card's date folders. Little-endian throughout.
//
// Record layout:
//   0  uint32 marker 0x87654321 (any other value: an unused entry)
//   4  status: 0 as written, 'Z' for an entry that is passed over
//   5  year (two digits), month, day of the date folder
//   8  int32 start time of day in seconds (written twice, at 8 and 12)
//   16 1 when the recording is flagged ('A' at name character 9)
//   17 device folder path, 31 bytes, zero-terminated ("/sd/YYYY-MM-DD")
//   48 file name, 24 bytes, zero-terminated ("FhhmmssxxKcxx.asf")
//
// A reader sees an index that is not exactly a header and whole records as
// holding no records at all. A record whose text fields are not terminated
// inside their fields, whose times cannot be read or whose local file is
// missing is never a recording.
//
// Device paths turn into local paths under the root given with SetRoot; a
// device path that would leave the root (a ".." component) is not a
// recording.
//
// Threads: one owner at a time; no lock of its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/time_record.h"

namespace tolbex::record {

class IndexFile {
 public:
  static constexpr int kHeaderSize = 100;
  static constexpr int kRecordSize = 72;
  static constexpr int kIndexPathSize = 260;
  static constexpr int kRootSize = 512;
  // Local paths of recordings (the reader's path field).
  static constexpr int kLocalPathSize = 512;
  static constexpr uint32_t kHeaderMagic = 0x12345678u;
  static constexpr uint32_t kRecordMarker = 0x87654321u;
  static constexpr const char* kFileName = "index0.conf";

  // Kinds of recording a search takes.
  enum Kind : int32_t { kAnyKind = 0, kNormalKind = 1, kFlaggedKind = 2 };

  // One record as read, with what the searches need of it.
  struct Record {
    bool bInUse = false;      // marker set, status not 'Z', fields whole, times readable
    int64_t nStart = -1;      // seconds since the epoch (local time)
    int32_t nChannel = -1;    // name character 10 as a digit
    char cKind = 0;           // name character 9
    std::string devicePath;   // folder path, "/", file name
    std::array<uint8_t, kRecordSize> bytes{};  // the record as stored
  };

  IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;
  virtual ~IndexFile();

  // True when the path is not empty, the file opens for reading and its
  // header can be read whole.
  bool Open(const char* path);
  bool Create(const char* path);
  void Close();
  // Closes a created index; false when any of its bytes could not be written.
  bool Commit();
  // False (root unchanged) for a null root or one that does not fit.
  bool SetRoot(const char* directory);
  bool WriteHeader();
  // A record for the recording at path ".../YYYY-MM-DD/FhhmmssxxKcxx.asf".
  bool WriteRecord(const std::string& recordingPath);

  // The local file of a device path: the root followed by the device path
  // without its "/ssd/" or "/sd/" prefix. False when it would leave the root
  // or does not fit in capacity (nothing written then).
  bool LocalPath(const char* devicePath, char* out, size_t capacity) const;

  // The recording that covers time on channel (0: any) of the given kind,
  // else the next one after it (forward), or the last one that starts before
  // it (backward); without a time the first (last) such recording. path
  // receives its local path; start its start; end the start of the record
  // that ended the search (all zero when a forward search ran out). 1 when
  // one was found. Answers from the records in memory, opening only the
  // recordings whose length decides the answer; an index whose records are
  // not in order of their start is walked record by record.
  int FindRecording(char* path, size_t capacity, const base::TimeRecord* time, int32_t channel, int32_t kind,
                    bool forward, base::TimeRecord* start, base::TimeRecord* end);
  // The same answer by reading the index record by record and measuring every
  // candidate on the way.
  int FindRecordingByWalk(char* path, size_t capacity, const base::TimeRecord* time, int32_t channel,
                          int32_t kind, bool forward, base::TimeRecord* start, base::TimeRecord* end);

  // The records of the open index (empty when it is rejected).
  const std::vector<Record>& Records() const { return m_records; }
  const char* Path() const { return m_szPath; }

  static Record ParseRecord(const uint8_t* bytes);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };
  struct Candidate;
  struct CachedDuration {
    std::string path;
    int64_t nSize = -1;
    int64_t nModified = 0;
    int32_t nDuration = 0;
  };

  bool Qualifies(const Record& record, int32_t channel, int32_t kind) const;
  // A qualifying record with its local file; false when the file is missing.
  bool MakeCandidate(const Record& record, int32_t index, Candidate* out) const;
  // The length of a candidate's recording in seconds (0 when it cannot be
  // opened); cached by the fast search, measured every time by the walk.
  int32_t Duration(const Candidate& candidate, bool cached);
  int Choose(const Candidate& chosen, int64_t endStart, char* path, size_t capacity, base::TimeRecord* start,
             base::TimeRecord* end) const;
  // Number of records; -1 when the index is rejected.
  int32_t RecordCount() const { return m_bRecordsValid ? static_cast<int32_t>(m_records.size()) : -1; }

  std::unique_ptr<std::FILE, FileCloser> m_pFile;
  char m_szPath[kIndexPathSize] = {};
  uint8_t m_header[kHeaderSize] = {};
  char m_szRoot[kRootSize] = {};
  std::vector<Record> m_records;
  bool m_bRecordsValid = false;
  bool m_bSorted = false;
  std::vector<CachedDuration> m_durations;
  size_t m_nNextDurationSlot = 0;
};

}  // namespace tolbex::record
