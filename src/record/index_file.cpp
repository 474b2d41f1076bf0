/*
 * Reads and writes an index made of a fixed header and fixed-size records, and finds the recording
 * nearest to a time in either direction. Writing goes Create, WriteHeader, WriteRecord for each
 * recording, then Commit, which alone reports whether the data reached the file. Reading goes
 * through Open, which parses all records into memory and notes whether they are in time order;
 * FindRecording then searches by bisection, or hands over to FindRecordingByWalk when they are
 * not. Records hold device paths, which LocalPath places under the root given to SetRoot, and a
 * record counts only if its file exists there.
 */
#include "record/index_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/little_endian.h"
#include "platform/file_position.h"
#include "record/record_file_reader.h"

namespace tolbex::record {

namespace fs = std::filesystem;

namespace {

// The folder field fills bytes 17 to 47 of a record and the name field bytes 48 to 71; both need a
// zero byte within their size to be accepted on reading.
constexpr size_t kFolderOffset = 17;
constexpr size_t kFolderSize = 31;
constexpr size_t kNameOffset = 48;
constexpr size_t kNameSize = 24;
constexpr size_t kDurationCacheSize = 16;
// Without a time, a backward search starts after every record.
constexpr int64_t kLatestAsked = 0x7FFFFFFF;

// Digits at text[at .. at+count) as a number; -1 when any is not a digit.
int ReadDigits(const char* text, size_t length, size_t at, size_t count) {
  // Text that is too short gives -1 just as a wrong character does, so callers need no length test
  // of their own.
  if (at + count > length) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Length of a zero-terminated field, or size when it holds no terminator.
size_t FieldLength(const uint8_t* field, size_t size) {
  const void* zero = std::memchr(field, 0, size);
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : size;
}

// The part of a device path after its storage prefix.
const char* StripStoragePrefix(const char* devicePath) {
  if (std::strncmp(devicePath, "/ssd/", 5) == 0) return devicePath + 5;
  if (std::strncmp(devicePath, "/sd/", 4) == 0) return devicePath + 4;
  return devicePath;
}

// Looks at whole components between slashes of either kind, so "a/../b" is found while a name such
// as "a..b" passes.
bool HasParentComponent(const char* path) {
  const char* p = path;
  while (*p) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

int64_t AskedSeconds(const base::TimeRecord* time, bool forward) {
  if (!time) return forward ? 0 : kLatestAsked;
  return base::ToTimeT(*time);
}

}  // namespace

// A record that qualified and whose file was found, with the file's size and time as the key for
// the duration cache. End() has a meaning only after nDuration was measured; before that it would
// be nStart - 1.
struct IndexFile::Candidate {
  int32_t nIndex = -1;
  int64_t nStart = -1;
  std::string localPath;
  int64_t nSize = -1;
  int64_t nModified = 0;
  int32_t nDuration = -1;  // unknown until measured

  int64_t End() const { return nStart + nDuration; }
};

void IndexFile::FileCloser::operator()(std::FILE* file) const {
  if (file) std::fclose(file);
}

IndexFile::IndexFile() = default;
IndexFile::~IndexFile() = default;

// A file shorter than the header fails. One whose remainder is not whole records still opens, but
// with m_bRecordsValid and m_bSorted false; FindRecording then goes to the walk, which tests the
// size again and finds nothing.
bool IndexFile::Open(const char* path) {
  Close();
  if (!path || !*path || std::strlen(path) >= sizeof m_szPath) return false;
  m_pFile.reset(std::fopen(path, "rb"));
  if (!m_pFile) return false;
  std::snprintf(m_szPath, sizeof m_szPath, "%s", path);
  if (std::fread(m_header, 1, sizeof m_header, m_pFile.get()) != sizeof m_header) {
    Close();
    return false;
  }
  // The records, read whole; an index that is not a header and whole records
  // has none.
  std::vector<uint8_t> rest;
  uint8_t block[64 * 1024];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, m_pFile.get())) > 0) rest.insert(rest.end(), block, block + got);
  if (rest.size() % kRecordSize != 0) return true;
  m_records.reserve(rest.size() / kRecordSize);
  for (size_t at = 0; at < rest.size(); at += kRecordSize) m_records.push_back(ParseRecord(&rest[at]));
  m_bRecordsValid = true;
  // Equal start times count as sorted. Bisection is valid only on this order, so one record out of
  // place sends every search to the walk.
  m_bSorted = std::is_sorted(m_records.begin(), m_records.end(),
                             [](const Record& a, const Record& b) { return a.nStart < b.nStart; });
  return true;
}

bool IndexFile::Create(const char* path) {
  Close();
  if (!path || !*path || std::strlen(path) >= sizeof m_szPath) return false;
  m_pFile.reset(std::fopen(path, "wb"));
  if (!m_pFile) return false;
  std::snprintf(m_szPath, sizeof m_szPath, "%s", path);
  return true;
}

// Forgets the file and its records but keeps the root and the measured durations, which therefore
// outlast a change of index.
void IndexFile::Close() {
  m_pFile.reset();
  m_szPath[0] = 0;
  std::memset(m_header, 0, sizeof m_header);
  m_records.clear();
  m_bRecordsValid = false;
  m_bSorted = false;
}

bool IndexFile::Commit() {
  if (!m_pFile) return false;
  // A write that failed earlier is remembered by the stream, while data still buffered can fail as
  // late as fclose, so both results count.
  const bool ok = std::ferror(m_pFile.get()) == 0;
  const bool closed = std::fclose(m_pFile.release()) == 0;
  // The stream was released above, so this only resets the remaining fields.
  Close();
  return ok && closed;
}

// LocalPath joins the root and the relative path without adding a separator, so the directory must
// already end in one. A directory that is too long leaves the old root in place.
bool IndexFile::SetRoot(const char* directory) {
  if (!directory || std::strlen(directory) >= sizeof m_szRoot) return false;
  std::snprintf(m_szRoot, sizeof m_szRoot, "%s", directory);
  m_durations.clear();
  return true;
}

bool IndexFile::WriteHeader() {
  if (!m_pFile) return false;
  // Every byte not set below is written as zero.
  uint8_t header[kHeaderSize] = {};
  base::StoreLe32(header, kHeaderMagic);
  header[32] = 1;
  header[33] = 8;
  header[34] = 1;
  header[35] = 1;
  header[39] = 8;
  header[40] = 1;
  header[41] = 1;
  header[50] = 0x10;
  header[51] = 0x10;
  return std::fwrite(header, 1, sizeof header, m_pFile.get()) == sizeof header;
}

// Takes the last folder and the file name from the path and stores them both as text and as
// numbers. ParseRecord takes the time, kind and channel from the text again, so the numeric fields
// do not influence a search here.
bool IndexFile::WriteRecord(const std::string& recordingPath) {
  if (!m_pFile) return false;
  const size_t nameSlash = recordingPath.find_last_of("/\\");
  // A slash at position 0 leaves no folder, and nameSlash - 1 below would wrap around.
  if (nameSlash == std::string::npos || nameSlash == 0) return false;
  const size_t folderSlash = recordingPath.find_last_of("/\\", nameSlash - 1);
  const size_t folderStart = folderSlash == std::string::npos ? 0 : folderSlash + 1;
  const std::string folder = recordingPath.substr(folderStart, nameSlash - folderStart);
  const std::string name = recordingPath.substr(nameSlash + 1);
  // Ten characters cover every position read below, and a name shorter than its field leaves room
  // for the zero byte that ParseRecord demands.
  if (folder.size() < 10 || name.size() < 10 || name.size() >= kNameSize) return false;

  uint8_t record[kRecordSize] = {};
  base::StoreLe32(record, kRecordMarker);
  const int year = ReadDigits(folder.c_str(), folder.size(), 2, 2);
  const int month = ReadDigits(folder.c_str(), folder.size(), 5, 2);
  const int day = ReadDigits(folder.c_str(), folder.size(), 8, 2);
  // Digits that could not be read are stored as 0 rather than refusing the record. The year is
  // taken from position 2, so "2024-03-05" gives 24, 3 and 5.
  record[5] = static_cast<uint8_t>(std::max(year, 0));
  record[6] = static_cast<uint8_t>(std::max(month, 0));
  record[7] = static_cast<uint8_t>(std::max(day, 0));
  const int hh = ReadDigits(name.c_str(), name.size(), 1, 2);
  const int mm = ReadDigits(name.c_str(), name.size(), 3, 2);
  const int ss = ReadDigits(name.c_str(), name.size(), 5, 2);
  // A name beginning "F143015" gives 14 * 3600 + 30 * 60 + 15 = 52215 seconds of the day.
  const int32_t seconds = std::max(hh, 0) * 3600 + std::max(mm, 0) * 60 + std::max(ss, 0);
  base::StoreLe32(&record[8], static_cast<uint32_t>(seconds));
  base::StoreLe32(&record[12], static_cast<uint32_t>(seconds));
  record[16] = name[9] == 'A' ? 1 : 0;
  std::snprintf(reinterpret_cast<char*>(&record[kFolderOffset]), kFolderSize, "/sd/%.10s", folder.c_str());
  std::memcpy(&record[kNameOffset], name.c_str(), name.size());
  return std::fwrite(record, 1, sizeof record, m_pFile.get()) == sizeof record;
}

// Never fails: a record that cannot be understood comes back with bInUse false, so positions in
// m_records keep matching those in the file. The kind is character 9 of the name and the channel
// is character 10, which must be a digit.
IndexFile::Record IndexFile::ParseRecord(const uint8_t* bytes) {
  Record r;
  std::memcpy(r.bytes.data(), bytes, kRecordSize);
  const size_t folderLength = FieldLength(&bytes[kFolderOffset], kFolderSize);
  const size_t nameLength = FieldLength(&bytes[kNameOffset], kNameSize);
  if (folderLength == kFolderSize || nameLength == kNameSize) return r;
  const char* folder = reinterpret_cast<const char*>(&bytes[kFolderOffset]);
  const char* name = reinterpret_cast<const char*>(&bytes[kNameOffset]);
  r.devicePath.assign(folder, folderLength);
  r.devicePath += '/';
  r.devicePath.append(name, nameLength);
  if (nameLength > 10) {
    r.cKind = name[9];
    r.nChannel = name[10] >= '0' && name[10] <= '9' ? name[10] - '0' : -1;
  }
  const char* date = StripStoragePrefix(r.devicePath.c_str());
  const size_t dateLength = folderLength - static_cast<size_t>(date - r.devicePath.c_str());
  base::TimeRecord t;
  t.year = ReadDigits(date, dateLength, 0, 4);
  t.month = ReadDigits(date, dateLength, 5, 2);
  t.day = ReadDigits(date, dateLength, 8, 2);
  t.hour = ReadDigits(name, nameLength, 1, 2);
  t.minute = ReadDigits(name, nameLength, 3, 2);
  t.second = ReadDigits(name, nameLength, 5, 2);
  // One unreadable part is enough to leave nStart at its default, since a time built from -1 would
  // be a wrong but plausible one.
  if (t.year >= 0 && t.month >= 0 && t.day >= 0 && t.hour >= 0 && t.minute >= 0 && t.second >= 0) {
    r.nStart = base::ToTimeT(t);
  }
  // A 'Z' in byte 4 takes a record out of use although its other fields are intact; WriteRecord
  // leaves that byte 0.
  r.bInUse = base::LoadLe32(bytes) == kRecordMarker && bytes[4] != 'Z' && r.nStart >= 0 && r.nChannel >= 0;
  return r;
}

// With the root "D:/", the device path "/sd/2024-03-05/F1.asf" becomes "D:/2024-03-05/F1.asf". A
// relative part with a ".." component is refused, as it would climb out of the folder it is joined
// to. Nothing is written to out on failure.
bool IndexFile::LocalPath(const char* devicePath, char* out, size_t capacity) const {
  if (!devicePath || !out || capacity == 0) return false;
  const char* relative = StripStoragePrefix(devicePath);
  if (HasParentComponent(relative)) return false;
  const size_t rootLength = std::strlen(m_szRoot);
  const size_t relativeLength = std::strlen(relative);
  if (rootLength + relativeLength >= capacity) return false;
  std::memcpy(out, m_szRoot, rootLength);
  std::memcpy(out + rootLength, relative, relativeLength + 1);
  return true;
}

bool IndexFile::Qualifies(const Record& record, int32_t channel, int32_t kind) const {
  if (!record.bInUse) return false;
  // Channel 0 asks for every channel.
  if (channel != 0 && record.nChannel != channel) return false;
  if (kind == kNormalKind) return record.cKind == 'N';
  if (kind == kFlaggedKind) return record.cKind == 'A';
  return true;
}

// Touches the file system for the size and time, which also drops records whose file is gone. The
// duration stays unmeasured because finding it means opening the recording, and many candidates
// are never asked for theirs.
bool IndexFile::MakeCandidate(const Record& record, int32_t index, Candidate* out) const {
  char local[kLocalPathSize];
  if (!LocalPath(record.devicePath.c_str(), local, sizeof local)) return false;
  std::error_code error;
  const fs::path file(local);
  const auto size = fs::file_size(file, error);
  if (error) return false;
  const auto modified = fs::last_write_time(file, error);
  out->nIndex = index;
  out->nStart = record.nStart;
  out->localPath = local;
  out->nSize = static_cast<int64_t>(size);
  // A missing modification time does not disqualify the file; it is then told apart by path and
  // size.
  out->nModified = error ? 0 : static_cast<int64_t>(modified.time_since_epoch().count());
  out->nDuration = -1;
  return true;
}

// A recording that cannot be opened, or reports a negative length, counts as 0 seconds, and the
// backward searches treat 0 as a case of its own. The cache compares size and modification time
// too, so a file that has grown since is measured again.
int32_t IndexFile::Duration(const Candidate& candidate, bool cached) {
  if (cached) {
    for (const CachedDuration& d : m_durations) {
      if (d.path == candidate.localPath && d.nSize == candidate.nSize && d.nModified == candidate.nModified) {
        return d.nDuration;
      }
    }
  }
  RecordFileReader reader;
  int32_t channels = 1;
  const int32_t duration =
      reader.OpenWithDuration(candidate.localPath.c_str(), &channels, nullptr) ? std::max(reader.Duration(), 0) : 0;
  if (cached) {
    CachedDuration entry{candidate.localPath, candidate.nSize, candidate.nModified, duration};
    if (m_durations.size() < kDurationCacheSize) {
      m_durations.push_back(std::move(entry));
    } else {
      // Once 16 entries are held the oldest slot is overwritten in turn: 0, 1, up to 15, then 0
      // again.
      m_durations[m_nNextDurationSlot] = std::move(entry);
      m_nNextDurationSlot = (m_nNextDurationSlot + 1) % kDurationCacheSize;
    }
  }
  return duration;
}

// endStart is the start of the neighbouring record in the search direction, not the end of the
// chosen recording; a negative value means there is none and gives an empty time. The path is
// checked for room first, so a failure writes to none of the outputs.
int IndexFile::Choose(const Candidate& chosen, int64_t endStart, char* path, size_t capacity,
                      base::TimeRecord* start, base::TimeRecord* end) const {
  if (chosen.localPath.size() >= capacity) return 0;
  std::memcpy(path, chosen.localPath.c_str(), chosen.localPath.size() + 1);
  if (start) base::FromTimeT(start, chosen.nStart);
  if (end) {
    if (endStart < 0) {
      *end = base::TimeRecord{};
    } else {
      base::FromTimeT(end, endStart);
    }
  }
  return 1;
}

// Reads the records one by one from the file, forward from the first or backward from the last,
// and keeps the latest qualifying one in held. A decision on held falls only when the next
// qualifying record lies on the wanted side of the asked time, since that record also supplies the
// end time. If held is rejected, the new record takes its place and the walk goes on.
int IndexFile::FindRecordingByWalk(char* path, size_t capacity, const base::TimeRecord* time, int32_t channel,
                                   int32_t kind, bool forward, base::TimeRecord* start, base::TimeRecord* end) {
  if (!path || capacity == 0 || !m_pFile || kind < kAnyKind || kind > kFlaggedKind) return 0;
  const int64_t asked = AskedSeconds(time, forward);
  std::error_code error;
  const auto fileSize = fs::file_size(fs::path(m_szPath), error);
  // The size is taken from the file as it is now, not from what Open loaded, because the records
  // are read from it again below.
  if (error || fileSize < static_cast<uintmax_t>(kHeaderSize) || (fileSize - kHeaderSize) % kRecordSize != 0) {
    return 0;
  }
  const int32_t count = static_cast<int32_t>((fileSize - kHeaderSize) / kRecordSize);
  if (count == 0) return 0;

  // The held record: the qualifying record read last.
  Candidate held;
  bool holding = false;
  // A recording that began before the asked time is taken only if it runs clearly past it. Started
  // at 100 with 60 seconds, its End() is 160: asked for 150 it is chosen, as 159 > 150, but asked
  // for 159 it is passed over.
  auto chosenForward = [&] { return !(held.nStart < asked && held.End() - 1 <= asked); };
  // A start equal to the asked time is not before it, so such a recording is normally passed over.
  // A duration of 0 is accepted wherever the recording starts.
  auto chosenBackward = [&] { return held.nDuration == 0 || held.nStart < asked || held.End() + 1 <= asked; };

  for (int32_t step = 0; step < count; ++step) {
    const int32_t index = forward ? step : count - 1 - step;
    uint8_t bytes[kRecordSize];
    if (!platform::SeekFile(m_pFile.get(), kHeaderSize + static_cast<int64_t>(index) * kRecordSize, SEEK_SET) ||
        std::fread(bytes, 1, sizeof bytes, m_pFile.get()) != sizeof bytes) {
      return 0;
    }
    const Record record = ParseRecord(bytes);
    Candidate read;
    const bool qualifies = Qualifies(record, channel, kind) && MakeCandidate(record, index, &read);
    // Measured at once, because the decision about held needs its End(). The cache is bypassed, so
    // a walk leaves it as it was.
    if (qualifies) read.nDuration = Duration(read, false);
    const bool trigger = qualifies && (forward ? record.nStart >= asked : record.nStart < asked);
    if (trigger && holding && (forward ? chosenForward() : chosenBackward())) {
      return Choose(held, record.nStart, path, capacity, start, end);
    }
    if (qualifies) {
      held = std::move(read);
      holding = true;
    }
    // Going backward no further record can trigger a decision after index 0, so it is made here.
    // The end time is then the start of record 0, whether or not that record qualifies, and its
    // own start if it is the one held.
    if (!forward && index == 0 && holding && chosenBackward()) {
      return Choose(held, record.nStart, path, capacity, start, end);
    }
  }
  // Going forward, the last recording has no successor, so its end time stays empty.
  if (forward && holding && chosenForward()) return Choose(held, -1, path, capacity, start, end);
  return 0;
}

// Gives the walk's answer from the records in memory: bisection finds the asked time, and the
// nearest qualifying records on either side are then the only ones that matter. That limits the
// measuring to one recording, where the walk opens every qualifying one.
int IndexFile::FindRecording(char* path, size_t capacity, const base::TimeRecord* time, int32_t channel,
                             int32_t kind, bool forward, base::TimeRecord* start, base::TimeRecord* end) {
  if (!m_bSorted) return FindRecordingByWalk(path, capacity, time, channel, kind, forward, start, end);
  if (!path || capacity == 0 || !m_pFile || kind < kAnyKind || kind > kFlaggedKind) return 0;
  const int32_t count = RecordCount();
  if (count <= 0) return 0;
  const int64_t asked = AskedSeconds(time, forward);

  // The qualifying recordings nearest to a record index, going up or down.
  auto nextUp = [&](int32_t from, Candidate* out) {
    for (int32_t i = std::max(from, 0); i < count; ++i) {
      if (Qualifies(m_records[i], channel, kind) && MakeCandidate(m_records[i], i, out)) return true;
    }
    return false;
  };
  // Like nextUp, this passes over records whose file is missing, so a neighbour may lie several
  // indexes away.
  auto nextDown = [&](int32_t from, Candidate* out) {
    for (int32_t i = std::min(from, count - 1); i >= 0; --i) {
      if (Qualifies(m_records[i], channel, kind) && MakeCandidate(m_records[i], i, out)) return true;
    }
    return false;
  };
  auto measure = [&](Candidate& c) { c.nDuration = Duration(c, true); };
  // First record index whose start is at or after asked.
  const int32_t boundary = static_cast<int32_t>(
      std::lower_bound(m_records.begin(), m_records.end(), asked,
                       [](const Record& r, int64_t value) { return r.nStart < value; }) -
      m_records.begin());

  if (forward) {
    Candidate after, before, next;
    const bool hasAfter = nextUp(boundary, &after);
    const bool hasBefore = nextDown(boundary - 1, &before);
    if (hasBefore) {
      // The recording that started before the asked time, when it covers it.
      measure(before);
      // The same rule as chosenForward in the walk. It comes before the test of hasAfter because
      // this recording may be the last one.
      if (before.End() - 1 > asked) return Choose(before, hasAfter ? after.nStart : -1, path, capacity, start, end);
    }
    if (!hasAfter) return 0;
    // Needed only for the end time, so its duration is not measured.
    const bool hasNext = nextUp(after.nIndex + 1, &next);
    return Choose(after, hasNext ? next.nStart : -1, path, capacity, start, end);
  }

  Candidate last, later, earlier;
  const bool hasLast = nextDown(boundary - 1, &last);
  const bool hasLater = nextUp(boundary, &later);
  if (!hasLast) {
    // Every recording starts at or after the asked time: the walk reaches the
    // first record holding the first of them.
    if (!hasLater) return 0;
    measure(later);
    if (later.nDuration == 0 || later.End() + 1 <= asked) {
      return Choose(later, m_records[0].nStart, path, capacity, start, end);
    }
    return 0;
  }
  // Going down, the walk meets this recording before it reaches last, so it has the first claim:
  // with a duration of 0 it is returned although it starts at or after the asked time.
  if (hasLater) {
    measure(later);
    if (later.nDuration == 0 || later.End() + 1 <= asked) return Choose(later, last.nStart, path, capacity, start, end);
  }
  const bool hasEarlier = nextDown(last.nIndex - 1, &earlier);
  // With no earlier qualifying recording the end time falls back to the start of record 0, as it
  // does at the end of the backward walk.
  return Choose(last, hasEarlier ? earlier.nStart : m_records[0].nStart, path, capacity, start, end);
}

}  // namespace tolbex::record
