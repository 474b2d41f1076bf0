/*
 * Reads one recording through two handles on the same file: an ASF library reader that supplies
 * timed frames, and a plain stream for raw bytes and chunk tags. An open method must succeed
 * before either handle can be used, and a failed open releases both. Frames are repacked as tagged
 * records with microsecond times, and the reads leave their second and millisecond position in
 * members that audio jumps and the reported start time draw on. Calls into the library run under
 * one library lock, which nested methods take again, so it has to be re-entrant. Raw reads and
 * chunk searches have their own position, independent of the frame reader.
 */
#include "record/record_file_reader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "base/library_locks.h"
#include "base/little_endian.h"
#include "base/record_tag.h"
#include "base/scoped_lock.h"
#include "platform/diagnostics.h"
#include "platform/file_position.h"

namespace tolbex::record {

namespace {

// Room for four entries of 32 bytes, one for each of the channels 0 to 3.
constexpr int32_t kStreamInfoBytes = 128;
constexpr int32_t kStreamEntryBytes = 32;
constexpr uint8_t kStreamEntryMarker = 0xAB;
// One jump step of ReadAudioRecords; a jump of -3 goes 6000 ms back.
constexpr int32_t kAudioJumpMs = 2000;
// The most audio records delivered after a jump; without a jump the limit is one.
constexpr int32_t kAudioJumpLimit = 50;
// Library timestamps beyond this cannot be widened to microseconds.
constexpr int64_t kMaxTimestampMs = INT64_MAX / 1000;

// A frame block that is handed back to the library when it leaves scope,
// whatever the read returned. Declared after the library lock so that it is
// released while the lock is still held.
class LibraryFrame {
 public:
  LibraryFrame() = default;
  LibraryFrame(const LibraryFrame&) = delete;
  LibraryFrame& operator=(const LibraryFrame&) = delete;
  virtual ~LibraryFrame() { ASF_FreeFrame(&m_block); }

  AsfFrame* Block() { return &m_block; }
  const AsfFrame& Get() const { return m_block; }
  // The payload is usable: present whenever it has a length.
  bool IsSound() const { return m_block.length == 0 || m_block.payload != nullptr; }

 private:
  // Starts zeroed because the destructor passes it to ASF_FreeFrame even when the read failed and
  // may have filled in nothing.
  AsfFrame m_block = {};
};

// Clamping on both sides comes before the multiplication, so a wild timestamp, negative or
// positive, cannot overflow the signed product. 1500 ms becomes 1500000.
int64_t ToMicroseconds(int64_t ms) { return std::clamp(ms, -kMaxTimestampMs, kMaxTimestampMs) * 1000; }

// Summed in 64 bits: a length close to the 32-bit limit would otherwise wrap to a small number and
// pass the callers' capacity checks.
uint64_t RecordSize(const AsfFrame& frame) {
  return static_cast<uint64_t>(frame.length) + RecordFileReader::kRecordHeaderSize;
}


// Lays out the tag at 0, a length at 4, the time at 8 (low half) and 12 (high half), then the
// payload. The caller must have compared RecordSize with the room left, since nothing is checked
// here.
void WriteRecord(uint8_t* out, uint32_t tag, const AsfFrame& frame, int64_t microseconds) {
  base::WriteTag(out, tag);
  // The stored length counts the eight time bytes as well as the payload, so a payload of 100
  // bytes is stored as 108.
  base::StoreLe32(out + 4, frame.length + 8);
  const uint64_t t = static_cast<uint64_t>(microseconds);
  base::StoreLe32(out + 8, static_cast<uint32_t>(t));
  base::StoreLe32(out + 12, static_cast<uint32_t>(t >> 32));
  // An empty frame may carry a null payload, which must not reach memcpy.
  if (frame.length) std::memcpy(out + RecordFileReader::kRecordHeaderSize, frame.payload, frame.length);
}

// Byte 0 is the channel and is not compared, so a match holds for whichever channel wrote the
// chunk.
bool IsVideoTag(const uint8_t* p, char kind) { return p[1] == kind && p[2] == 'd' && p[3] == 'c'; }

// The chunk tags a recorder writes: any channel byte followed by "0dc",
// "1dc", "1wb" or "9dc", and an alarm tag "8dc" after a byte 0x30 to 0x3F.
bool IsChunkTag(const uint8_t* p) {
  if (p[2] == 'd' && p[3] == 'c') {
    if (p[1] == '0' || p[1] == '1' || p[1] == '9') return true;
    return p[1] == '8' && p[0] >= 0x30 && p[0] <= 0x3F;
  }
  return p[1] == '1' && p[2] == 'w' && p[3] == 'b';
}

}  // namespace

void RecordFileReader::FileCloser::operator()(std::FILE* file) const { std::fclose(file); }

RecordFileReader::RecordFileReader() = default;

RecordFileReader::~RecordFileReader() { Close(); }

// The length must stay below kPathSize so that the terminating zero, copied with the text, still
// fits. On false the stored path is unchanged.
bool RecordFileReader::CopyPath(const char* path) {
  if (!path) return false;
  const size_t length = std::strlen(path);
  if (length >= static_cast<size_t>(kPathSize)) return false;
  std::memcpy(m_szPath, path, length + 1);
  return true;
}

// The caller holds the library lock. On false no reader is left behind: the member is set only
// after creation succeeded, and a reader whose file information cannot be read is destroyed again.
bool RecordFileReader::OpenLibraryReader(const char* path) {
  AsfReader reader = nullptr;
  const uint32_t created = ASF_CreateReader(&reader, path);
  if (created != ASF_OK) {
    platform::Trace("ASF_CreateReader failed ,ErrCode = %x \n", created);
    return false;
  }
  m_pLibraryReader = reader;
  // Cleared first so that stream numbers of an earlier file cannot remain and be matched against
  // the frames of this one.
  m_fileInfo = AsfFileInfo{};
  const uint32_t info = ASF_ReadFileInfo(m_pLibraryReader, &m_fileInfo);
  if (info != ASF_OK) {
    platform::Trace("ASF_ReadFileInfo failed ,ErrCode = %x \n", info);
    DestroyLibraryReader();
    return false;
  }
  return true;
}

// Members change only after the size has been measured; until then the local pointer owns the
// stream and closes it on an early return.
bool RecordFileReader::OpenRawFile(const char* path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return false;
  // The size is measured from wherever the stream stands and it is put back.
  const int64_t here = platform::TellFile(file.get());
  if (here < 0 || !platform::SeekFile(file.get(), 0, SEEK_END)) return false;
  const int64_t size = platform::TellFile(file.get());
  if (size < 0 || !platform::SeekFile(file.get(), here, SEEK_SET)) return false;
  m_pRawFile = std::move(file);
  m_bRawOpen = 1;
  // The result can be ignored because both open methods have already refused null and overlong
  // paths.
  CopyPath(path);
  m_nFileSize = size;
  return true;
}

// Takes the lock itself because Close calls it without one, while a failing open calls it with the
// lock already held.
void RecordFileReader::DestroyLibraryReader() {
  if (!m_pLibraryReader) return;
  base::ScopedLock lock(base::AsfLibraryLock());
  ASF_DestroyReader(m_pLibraryReader);
  m_pLibraryReader = nullptr;
}

void RecordFileReader::AbandonOpen() {
  DestroyLibraryReader();
  m_pRawFile.reset();
  m_bRawOpen = 0;
}

void RecordFileReader::PostOpenNotification() {
  if (!m_hNotifyWindow) return;
  platform::Windows().PostMessage(m_hNotifyWindow, m_nNotifyMessage, static_cast<uintptr_t>(ReportedFileSize()), 0);
}

bool RecordFileReader::OpenWithHeader(const char* path, int32_t channelIndex) {
  // One object serves one file at a time, so Close must come before the next open. A refusal here
  // leaves an already open file untouched.
  if (m_bRawOpen || m_pLibraryReader || !path || std::strlen(path) >= static_cast<size_t>(kPathSize)) {
    return false;
  }
  base::ScopedLock lock(base::AsfLibraryLock());
  if (!OpenLibraryReader(path)) return false;
  if (!OpenRawFile(path)) {
    AbandonOpen();
    return false;
  }
  m_nChannelIndex = channelIndex;
  // The library knows the length of a recorder file too: progress reports it.
  TakeLibraryDuration();
  IdentifyByName();
  // Only the header step can reject the file. Rejection drops both handles, which lets the same
  // object try another path.
  if (!IdentifyByHeader()) {
    AbandonOpen();
    return false;
  }
  PostOpenNotification();
  return true;
}

// Opens without examining name or header. The times are therefore relative: a fixed start date
// stands in for the real one, and the end is that start plus the library's duration, so 90 seconds
// end at 00:01:30.
bool RecordFileReader::OpenWithDuration(const char* path, int32_t* channelCount, int32_t* relative) {
  if (!path || std::strlen(path) < 4 || std::strlen(path) >= static_cast<size_t>(kPathSize) || m_bRawOpen ||
      m_pLibraryReader) {
    return false;
  }
  base::ScopedLock lock(base::AsfLibraryLock());
  if (!OpenLibraryReader(path)) return false;
  if (!OpenRawFile(path)) {
    AbandonOpen();
    return false;
  }
  TakeLibraryDuration();
  m_startTime = base::TimeRecord{2000, 1, 1, 0, 0, 0, m_nCurrentSecond};
  m_nRelativeTimes = 1;
  base::FromTimeT(&m_endTime, base::ToTimeT(m_startTime) + m_nDuration);
  if (relative) *relative = m_nRelativeTimes;
  if (channelCount) {
    // Types other than those listed leave the caller's channelCount as it was.
    if (m_nFileType == 1 || m_nFileType == 5 || m_nFileType == 6) {
      *channelCount = 1;
    } else if (m_nFileType == 3 || m_nFileType == 4) {
      *channelCount = 4;
    }
  }
  PostOpenNotification();
  return true;
}

void RecordFileReader::TakeLibraryDuration() {
  // Added up in 64 bits and then capped, so large header fields cannot overflow the 32-bit
  // duration. 1 h 2 min 3 s gives 3723.
  const int64_t duration = static_cast<int64_t>(m_fileInfo.durationHours) * 3600 +
                           static_cast<int64_t>(m_fileInfo.durationMinutes) * 60 + m_fileInfo.durationSeconds;
  m_nDuration = static_cast<int32_t>(std::min<int64_t>(duration, INT32_MAX));
  m_bZeroDuration = m_nDuration <= 0 ? 1 : 0;
}

// Returns 1 only when a raw stream was open, which has to be noted before the reset. Calling it
// again is harmless and returns 0.
int RecordFileReader::Close() {
  DestroyLibraryReader();
  const int wasOpen = m_pRawFile ? 1 : 0;
  m_pRawFile.reset();
  m_bRawOpen = 0;
  return wasOpen;
}

void RecordFileReader::SetNotifyWindow(platform::WindowHandle window, uint32_t message) {
  m_hNotifyWindow = window;
  m_nNotifyMessage = message;
}

// Stream number 0 in the file information means the stream is absent, hence the test before each
// comparison. A frame of no known stream gets tag 0, and ReadRecord still delivers it.
uint32_t RecordFileReader::TagOf(const AsfFrame& frame) const {
  if (m_fileInfo.videoStream && frame.stream == m_fileInfo.videoStream) {
    return frame.kind == ASF_FRAME_KEY ? base::kTagKeyVideo : base::kTagDeltaVideo;
  }
  if (m_fileInfo.audioStream && frame.stream == m_fileInfo.audioStream) return base::kTagAudio;
  if (m_fileInfo.auxiliaryStream && frame.stream == m_fileInfo.auxiliaryStream) return base::kTagPrivate;
  return 0;
}

// Sets the position to report at an end. It leaves m_bAtEnd to the callers, because it also runs
// when there is no reader at all.
void RecordFileReader::ReachEnd(uint32_t* outLength, int32_t second) {
  m_nCurrentSecond = second;
  m_startTime.subSecond = second;
  if (outLength) *outLength = 0;
}

// subSecond of the start time carries the current playing second, not a fraction. With
// updateSecond false the second stays where it was while the milliseconds move on: 2500000 sets
// 2500 ms but keeps the old second.
void RecordFileReader::NoteFrameTime(int64_t microseconds, bool updateSecond) {
  if (updateSecond) m_nCurrentSecond = static_cast<int32_t>(microseconds / 1000000);
  m_startTime.subSecond = m_nCurrentSecond;
  m_nCurrentMilliseconds = microseconds / 1000;
}

// Returns 0 at the end or on a read error, otherwise 1. A return of 1 may come with length 0, for
// an auxiliary frame that is not wanted or one that does not fit, so callers must look at the
// length as well.
int RecordFileReader::ReadRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength) {
  base::ScopedLock lock(base::AsfLibraryLock());
  if (!m_pLibraryReader || m_bAtEnd) {
    ReachEnd(outLength, m_nDuration);
    return 0;
  }
  LibraryFrame frame;
  const uint32_t rc = ASF_ReadFrame(m_pLibraryReader, frame.Block());
  // A frame that has a length but no payload ends the reading just as a library error does.
  if (rc != ASF_OK || !frame.IsSound()) {
    if (rc != ASF_END_OF_FILE) platform::Trace("ASF_ReadFrame failed ,ErrCode = %x \n", rc);
    ReachEnd(outLength, m_nDuration);
    m_bAtEnd = 1;
    return 0;
  }
  const AsfFrame& f = frame.Get();
  if (!m_bDeliverAuxiliary && m_fileInfo.auxiliaryStream && f.stream == m_fileInfo.auxiliaryStream) {
    if (outLength) *outLength = 0;
    return 1;
  }
  const uint32_t tag = TagOf(f);
  m_nLastLibraryTimestamp = f.timestamp;
  const int64_t t = ToMicroseconds(f.timestamp);
  // Only video frames move the current second; audio and other frames update just the
  // milliseconds.
  NoteFrameTime(t, tag == base::kTagKeyVideo || tag == base::kTagDeltaVideo);
  // The frame has already been taken from the library, so a retry with a larger buffer gets the
  // frame after it.
  if (!out || RecordSize(f) > capacity) {
    platform::Trace("Frame of %u bytes does not fit\n", f.length);
    if (outLength) *outLength = 0;
    return 1;
  }
  WriteRecord(out, tag, f, t);
  if (outLength) *outLength = static_cast<uint32_t>(RecordSize(f));
  return 1;
}

int RecordFileReader::ReadVideoRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength, int32_t n) {
  return StepVideo(out, capacity, outLength, n, &ASF_ReadFrame, m_nDuration);
}

int RecordFileReader::ReadPreviousKeyRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength, int32_t n) {
  // Reading backwards ends at the start of the file: second 0.
  return StepVideo(out, capacity, outLength, n, &ASF_ForwardIFrame, 0);
}

// Reads on until the n-th video frame and delivers only that one: with n = 3 two video frames are
// dropped and the third is written. The step function sets the direction, and endSecond is the
// second to report when it runs out.
int RecordFileReader::StepVideo(uint8_t* out, uint32_t capacity, uint32_t* outLength, int32_t n,
                                uint32_t(ASF_CALL* step)(AsfReader, AsfFrame*), int32_t endSecond) {
  base::ScopedLock lock(base::AsfLibraryLock());
  if (!m_pLibraryReader || m_bAtEnd) {
    ReachEnd(outLength, endSecond);
    return 0;
  }
  // Nothing is read in this case and outLength is not written.
  if (n <= 0) return 1;
  int32_t count = 0;
  while (count < n) {
    LibraryFrame frame;
    const uint32_t rc = step(m_pLibraryReader, frame.Block());
    if (rc != ASF_OK || !frame.IsSound()) {
      ReachEnd(outLength, endSecond);
      m_bAtEnd = 1;
      return 0;
    }
    const AsfFrame& f = frame.Get();
    // Frames of other streams and skipped frames do not count towards n.
    if (!m_fileInfo.videoStream || f.stream != m_fileInfo.videoStream || f.kind == ASF_FRAME_SKIPPED) continue;
    if (++count < n) continue;
    const int64_t t = ToMicroseconds(f.timestamp);
    // The position moves even when the frame then proves too large for the buffer.
    NoteFrameTime(t, true);
    if (!out || RecordSize(f) > capacity) {
      if (outLength) *outLength = 0;
      return 1;
    }
    WriteRecord(out, f.kind == ASF_FRAME_KEY ? base::kTagKeyVideo : base::kTagDeltaVideo, f, t);
    if (outLength) *outLength = static_cast<uint32_t>(RecordSize(f));
  }
  return 1;
}

// Without a jump one audio record is delivered; with one, the reader seeks first and then packs up
// to 50 records back to back into the buffer. Frames of other streams met on the way are read and
// dropped.
int RecordFileReader::ReadAudioRecords(uint8_t* out, uint32_t capacity, uint32_t* outLength, int32_t jump) {
  base::ScopedLock lock(base::AsfLibraryLock());
  if (!m_pLibraryReader || m_bAtEnd) {
    ReachEnd(outLength, m_nDuration);
    return 0;
  }
  if (outLength) *outLength = 0;
  int32_t limit = 1;
  if (jump != 0) {
    limit = kAudioJumpLimit;
    // The jump counts from the last noted time: at 10000 ms a jump of -2 seeks to 6000 ms. A
    // target before 0 is refused by SeekMilliseconds and handled as an end at second 0.
    if (!SeekMilliseconds(m_nCurrentMilliseconds + static_cast<int64_t>(jump) * kAudioJumpMs)) {
      ReachEnd(outLength, 0);
      m_bAtEnd = 1;
      return 0;
    }
  }
  uint64_t filled = 0;
  int32_t delivered = 0;
  while (delivered < limit) {
    LibraryFrame frame;
    const uint32_t rc = ASF_ReadFrame(m_pLibraryReader, frame.Block());
    if (rc != ASF_OK || !frame.IsSound()) {
      ReachEnd(outLength, m_nDuration);
      m_bAtEnd = 1;
      return 0;
    }
    const AsfFrame& f = frame.Get();
    if (!m_fileInfo.audioStream || f.stream != m_fileInfo.audioStream) continue;
    const int64_t t = ToMicroseconds(f.timestamp);
    NoteFrameTime(t, true);
    // A record that no longer fits ends the batch with success. outLength keeps the total of the
    // records before it, or 0 when it was the first.
    if (!out || filled + RecordSize(f) > capacity) break;
    WriteRecord(out + filled, base::kTagAudio, f, t);
    filled += RecordSize(f);
    if (outLength) *outLength = static_cast<uint32_t>(filled);
    ++delivered;
  }
  return 1;
}

// The library takes the target as two 32-bit halves: 5000000000 ms is passed as low 705032704 and
// high 1. Returns 0 for a negative time, without a reader, or when the library refuses.
int RecordFileReader::SeekMilliseconds(int64_t ms) {
  if (ms < 0) return 0;
  base::ScopedLock lock(base::AsfLibraryLock());
  if (!m_pLibraryReader) return 0;
  const uint64_t target = static_cast<uint64_t>(ms);
  return ASF_SeekFrame(m_pLibraryReader, 0, static_cast<uint32_t>(target), static_cast<uint32_t>(target >> 32), 0) ==
                 ASF_OK
             ? 1
             : 0;
}

// The duration itself is a valid target. Widening before the multiplication matters, as 3000000
// seconds in milliseconds exceeds 32 bits.
int RecordFileReader::SeekSecond(int32_t s) {
  if (s < 0 || s > m_nDuration) return 0;
  return SeekMilliseconds(static_cast<int64_t>(s) * 1000);
}

// Works only for file type 6 and turns a calendar time into an offset from the start: with a start
// of 10:00:00, 10:01:30 seeks to 90000 ms. Times that convert to a negative value or lie outside
// start and end are refused.
int RecordFileReader::SeekTime(const base::TimeRecord& time) {
  if (m_nFileType != 6) return 0;
  const int64_t target = base::ToTimeT(time);
  const int64_t start = base::ToTimeT(m_startTime);
  const int64_t end = base::ToTimeT(m_endTime);
  if (target < 0 || start < 0 || end < 0 || target < start || target > end) return 0;
  const int64_t s = target - start;
  if (s > m_nDuration) return 0;
  return SeekMilliseconds(s * 1000);
}

int RecordFileReader::SeekEnd() {
  if (m_nDuration < 1) return 0;
  // Noted before the seek so that a later audio jump counts from the end: with 60 seconds, a jump
  // of -1 goes to 58000 ms.
  m_nCurrentMilliseconds = static_cast<int64_t>(m_nDuration) * 1000;
  return SeekMilliseconds(m_nCurrentMilliseconds);
}

int RecordFileReader::GetTimeRange(base::TimeRecord* start, base::TimeRecord* end, int32_t* fps) const {
  if (!m_bRawOpen) return 0;
  if (start) *start = m_startTime;
  if (end) *end = m_endTime;
  // A zero interval leaves fps as the caller set it and avoids dividing by zero. The division
  // drops the remainder: 40 gives 25, 33 gives 30.
  if (fps && m_nFrameInterval != 0) *fps = 1000 / m_nFrameInterval;
  return 1;
}

void RecordFileReader::SetStartTime(const base::TimeRecord& start) {
  // The current second lives in the start time's subSecond, so it is carried over the assignment;
  // the end is then derived anew from the given start and the duration.
  const int64_t current = m_startTime.subSecond;
  m_startTime = start;
  m_startTime.subSecond = current;
  base::FromTimeT(&m_endTime, base::ToTimeT(start) + m_nDuration);
}

// Builds the descriptor from the channel's entry in the first 128 bytes of the file. Channel 2
// uses the entry at offset 64, gets a tag of "2" and "9dc", and the channel bit 4.
int RecordFileReader::GetStreamInfo(int32_t channel, StreamDescriptor* descriptor) {
  if (channel < 0 || channel > 3 || !descriptor) return 0;
  *descriptor = StreamDescriptor{};
  if (!m_bRawOpen) return 0;
  uint8_t entries[kStreamInfoBytes];
  if (ReadRawAt(0, entries, kStreamInfoBytes) != kStreamInfoBytes) return 0;
  const uint8_t* entry = entries + kStreamEntryBytes * channel;
  // Without the marker the channel has no entry: the result is 0 and the descriptor stays cleared.
  if (entry[16] != kStreamEntryMarker) return 0;
  uint8_t* d = descriptor->bytes;
  base::WriteTag(d, base::MakeTag(static_cast<char>('0' + channel), '9', 'd', 'c'));
  base::StoreLe32(d + 4, 16);
  base::StoreLe32(d + 8, 1u << channel);
  // Entry bytes 18 and 19 change order on the way: 19 goes to 15 and 18 to 16.
  d[12] = entry[17];
  d[15] = entry[19];
  d[16] = entry[18];
  d[19] = entry[20];
  return 1;
}

// Copies the header held in memory without touching the file position; out must have room for
// kHeaderSize bytes.
int RecordFileReader::GetHeadInfo(uint8_t* out) const {
  if (!m_pRawFile || !out) return 0;
  std::memcpy(out, m_headerA, kHeaderSize);
  return 1;
}

int64_t RecordFileReader::RawPosition() const { return m_pRawFile ? platform::TellFile(m_pRawFile.get()) : -1; }

int RecordFileReader::SetRawPosition(int64_t offset) {
  // An offset equal to the size measured at opening is allowed and stands at the end.
  if (!m_pRawFile || offset < 0 || offset > m_nFileSize) return 0;
  return platform::SeekFile(m_pRawFile.get(), offset, SEEK_SET) ? 1 : 0;
}

// Reads at an offset and puts the stream back, so chunk searches and callers of RawPosition are
// not disturbed. A short read returns the smaller count, which callers must compare with what they
// asked for.
int32_t RecordFileReader::ReadRawAt(int64_t offset, uint8_t* out, int32_t size) {
  if (!m_pRawFile || offset < 0 || size <= 0) return 0;
  std::FILE* file = m_pRawFile.get();
  const int64_t here = platform::TellFile(file);
  if (here < 0 || !platform::SeekFile(file, offset, SEEK_SET)) return 0;
  const size_t got = std::fread(out, 1, static_cast<size_t>(size), file);
  platform::SeekFile(file, here, SEEK_SET);
  return static_cast<int32_t>(got);
}

// Looks for the first video chunk, with keyOnly only "0dc". On success position is just past the
// tag, where the chunk's length begins; otherwise it is the block length.
int RecordFileReader::ScanChunkTags(const uint8_t* block, int32_t length, uint32_t* tag, int32_t* position,
                                    int keyOnly) {
  int32_t i = 0;
  while (block && i >= 0 && i + 4 <= length) {
    const uint8_t* p = block + i;
    if (!IsChunkTag(p)) {
      ++i;
      continue;
    }
    if (IsVideoTag(p, '0') || (!keyOnly && IsVideoTag(p, '1'))) {
      if (tag) *tag = base::ReadTag(p);
      if (position) *position = i + 4;
      return 1;
    }
    if (i + 8 <= length) {
      // A chunk that is not wanted is jumped over whole, so that its payload bytes are not
      // mistaken for tags. A tag at 10 with length 100 continues at 118, and the result is capped
      // at the end of the block.
      const int64_t next = static_cast<int64_t>(i) + 8 + base::LoadLe24(p + 4);
      i = static_cast<int32_t>(std::min<int64_t>(next, length));
    } else {
      ++i;
    }
  }
  if (position) *position = length;
  return 0;
}

// On success the stream stands on the tag of the key chunk found; otherwise it returns to where it
// was. A forward search begins at the current position, so a key chunk starting right there is
// found again unless the caller moves on first.
int RecordFileReader::FindKeyChunk(int32_t* length, int backward) {
  if (!m_pRawFile) return 0;
  std::FILE* file = m_pRawFile.get();
  const int64_t remembered = platform::TellFile(file);
  if (remembered < 0) return 0;
  // Each block repeats the last three bytes of the one read before it (the
  // first three, going backward), so a tag across two blocks lies whole in
  // one of them; a tag wholly inside the overlap was seen in the block before.
  constexpr int64_t kOverlap = 3;
  std::array<uint8_t, kChunkBlockSize> block;
  int64_t blockStart = remembered;
  int64_t blockEnd = remembered;
  bool first = true;
  for (;;) {
    int64_t wanted = kChunkBlockSize;
    if (backward) {
      // The block just searched reached the start of the file, or the search began there, so
      // nothing lies before it.
      if (blockStart <= 0) break;
      blockEnd = first ? remembered : blockStart + kOverlap;
      blockStart = std::max<int64_t>(0, blockEnd - kChunkBlockSize);
      wanted = blockEnd - blockStart;
    }
    first = false;
    if (!platform::SeekFile(file, blockStart, SEEK_SET)) break;
    const size_t got = std::fread(block.data(), 1, static_cast<size_t>(wanted), file);
    // Going backward the whole range lies before a known position, so a short read is a failure.
    // Going forward it is simply the last block.
    if (backward && static_cast<int64_t>(got) != wanted) break;
    const int32_t size = static_cast<int32_t>(got);
    int32_t after = 0;
    if (ScanChunkTags(block.data(), size, nullptr, &after, 1)) {
      // Going backward, the nearest key chunk is the last one of the block.
      for (int32_t later = 0; backward && after + 4 <= size;) {
        // after points at the length field, so the next chunk starts 4 plus the length further on:
        // for a tag at 100 and length 200, 104 + 4 + 200 = 308.
        const int64_t next = static_cast<int64_t>(after) + 4 + base::LoadLe24(block.data() + after);
        if (next >= size) break;
        const int32_t from = static_cast<int32_t>(next);
        if (!ScanChunkTags(block.data() + from, size - from, nullptr, &later, 1)) break;
        // later counts from the start of the part scanned, so from is added to make it an offset
        // in the block.
        after = from + later;
      }
      const int64_t tagAt = blockStart + after - 4;
      uint8_t word[4];
      int32_t chunkLength = 0;
      if (after + 4 <= size) {
        chunkLength = static_cast<int32_t>(base::LoadLe24(block.data() + after));
      } else if (ReadRawAt(tagAt + 4, word, 4) == 4) {
        chunkLength = static_cast<int32_t>(base::LoadLe24(word));
      }
      if (!platform::SeekFile(file, tagAt, SEEK_SET)) break;
      if (length) *length = chunkLength;
      return 1;
    }
    if (!backward) {
      if (got < static_cast<size_t>(kChunkBlockSize)) break;
      blockStart += kChunkBlockSize - kOverlap;
    }
  }
  // Reading up to the end of the file sets the stream's end flag, which must not linger for later
  // readers.
  std::clearerr(file);
  platform::SeekFile(file, remembered, SEEK_SET);
  return 0;
}

// Goes to the first key chunk of the file and then n steps further; n = 0 stops at the first. On
// success the stream stays on the tag, on failure it goes back to where it was.
int RecordFileReader::SkipKeyChunks(int32_t n) {
  if (!m_pRawFile || n < 0) return 0;
  std::FILE* file = m_pRawFile.get();
  const int64_t remembered = platform::TellFile(file);
  if (remembered < 0) return 0;
  int32_t length = 0;
  bool found = platform::SeekFile(file, 0, SEEK_SET) && FindKeyChunk(&length, 0);
  for (int32_t step = 0; found && step < n; ++step) {
    const int64_t here = RawPosition();
    // Each step first moves a whole block past the tag, as the search would otherwise find the
    // same chunk again. Key chunks that begin within that distance are passed over, and a step
    // that would leave the file fails.
    found = here >= 0 && here <= m_nFileSize - kChunkBlockSize &&
            platform::SeekFile(file, here + kChunkBlockSize, SEEK_SET) && FindKeyChunk(&length, 0);
  }
  if (found) return 1;
  platform::SeekFile(file, remembered, SEEK_SET);
  return 0;
}

}  // namespace tolbex::record
