// RecordFileReader: one recorded file, opened twice — through the ASF reader
// library, which yields the frames, and as a raw byte stream, which gives the
// header, the key-frame chunks and the times stored inside them.
//
// Every read turns a library frame into a frame record:
//   offset 0  tag (4 characters: "00dc" key video, "01dc" other video,
//             "01wb" audio, "99dc" auxiliary data, four zero bytes otherwise)
//   offset 4  uint32 payload length + 8
//   offset 8  int64 timestamp in microseconds, little-endian
//   offset 16 the payload
//
// Threads: a reader serves one owner at a time and has no lock of its own.
// Every call into the ASF library is made under base::AsfLibraryLock(), which
// serialises the library across all readers and threads.
//
// Buffers: each reading function is given the capacity of its output buffer.
// A record that does not fit is never written: the frame is consumed (the
// current position follows it) and dropped, and the call succeeds with out
// length 0. ReadAudioRecords keeps the records it gathered and returns before
// the one that would not fit.
//
// Raw positions and the file size are 64-bit: recordings of 2 GiB and more
// open like any other.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "asf.h"
#include "base/time_record.h"
#include "platform/window.h"

namespace tolbex::record {

// The 24-byte block that announces a channel's private-data stream to a
// stream decoder.
struct StreamDescriptor {
  uint8_t bytes[24] = {};
};
static_assert(sizeof(StreamDescriptor) == 24);

class RecordFileReader {
 public:
  static constexpr int kPathSize = 512;
  static constexpr int kHeaderSize = 512;
  // Tag, length and timestamp in front of every payload.
  static constexpr uint32_t kRecordHeaderSize = 16;
  static constexpr int kChunkBlockSize = 4096;

  RecordFileReader();
  RecordFileReader(const RecordFileReader&) = delete;
  RecordFileReader& operator=(const RecordFileReader&) = delete;
  virtual ~RecordFileReader();

  // Opening identifies the file by its name and its header; false when the
  // library, the raw file or the header refuse it. A failed open leaves the
  // reader closed.
  bool OpenWithHeader(const char* path, int32_t channelIndex);
  // Opening with times made from the library's duration (start 2000-01-01
  // 00:00:00). channelCount (in/out) and relative may be null.
  bool OpenWithDuration(const char* path, int32_t* channelCount, int32_t* relative);
  // 1 when the raw file was open.
  int Close();
  void SetNotifyWindow(platform::WindowHandle window, uint32_t message);
  int IsOpen() const { return m_pLibraryReader ? 1 : 0; }

  // The next frame in file order. Returns 1 with out length 0 when the frame
  // was dropped (auxiliary delivery off, or no room); 0 at the end.
  int ReadRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength);
  // The n-th counted video frame from here (kind-0 video and other streams
  // are passed over). n <= 0 returns 1 and leaves out length alone.
  int ReadVideoRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength, int32_t n);
  // The n-th key frame towards the start of the file.
  int ReadPreviousKeyRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength, int32_t n);
  // Audio records appended one after the other: one for jump 0, otherwise
  // up to 50 after a move of jump x 2000 ms from the current position.
  int ReadAudioRecords(uint8_t* out, uint32_t capacity, uint32_t* outLength, int32_t jump);
  int IsAtEnd() const { return m_bAtEnd; }
  void SetAtEnd(int value) { m_bAtEnd = value; }
  void SetAuxiliaryDelivery(int flag) { m_bDeliverAuxiliary = flag; }

  // Seeks of the library reader; none of them touches the at-end flag.
  int SeekMilliseconds(int64_t ms);
  int SeekSecond(int32_t s);
  int SeekTime(const base::TimeRecord& time);
  int SeekEnd();

  int32_t FileType() const { return m_nFileType; }
  int32_t DeviceKind() const { return m_nDeviceKind; }
  int32_t FrameInterval() const { return m_nFrameInterval; }
  int32_t Duration() const { return m_nDuration; }
  int IsZeroDuration() const { return m_bZeroDuration; }
  int64_t FileSize() const { return m_nFileSize; }
  // The size as progress messages carry it: 32-bit, so a file of 2 GiB or
  // more is reported as 2147483647.
  int32_t ReportedFileSize() const { return static_cast<int32_t>(std::min<int64_t>(m_nFileSize, INT32_MAX)); }
  int32_t CurrentSecond() const { return m_nCurrentSecond; }
  int64_t CurrentMilliseconds() const { return m_nCurrentMilliseconds; }
  int64_t LastLibraryTimestamp() const { return m_nLastLibraryTimestamp; }
  int TimesValid() const { return m_bTimesValid; }
  const char* Path() const { return m_szPath; }
  // start receives the start time with the current second in its sub-second
  // part; fps (may be null) 1000 / frame interval.
  int GetTimeRange(base::TimeRecord* start, base::TimeRecord* end, int32_t* fps) const;
  // Moves times made from the duration to a wall-clock start (a recording
  // whose start is known from its name): end = start + duration.
  void SetStartTime(const base::TimeRecord& start);
  int GetStreamInfo(int32_t channel, StreamDescriptor* descriptor);
  // Copies the 512 header bytes read at open.
  int GetHeadInfo(uint8_t* out) const;

  // Raw file. Positions are byte offsets; -1 when the raw file is closed.
  int64_t RawPosition() const;
  int SetRawPosition(int64_t offset);
  // Moves the raw file to the next (or previous) key-video chunk and gives
  // its payload length; the position is kept on a miss. The file is read in
  // 4096-byte blocks that overlap by three bytes, so a tag across the edge
  // of two blocks is found.
  int FindKeyChunk(int32_t* length, int backward);
  // Moves to the key chunk n chunks after the first one of the file.
  int SkipKeyChunks(int32_t n);
  // Finds the first key-video chunk tag (or, without keyOnly, key or delta
  // video) in block, skipping over other recognised chunks. tag receives the
  // four bytes as a little-endian word, position the offset after the tag
  // (length when nothing was found).
  static int ScanChunkTags(const uint8_t* block, int32_t length, uint32_t* tag, int32_t* position, int keyOnly);

  // Identification from the path and the header (recording_identification.cpp).
  // By name: file type, device kind, times and frame interval; 0 when the
  // raw file is not open or the name cannot be used.
  int IdentifyByName();
  // The name rules alone, on a path of the caller's, without an open file.
  int AnalyseName(const char* path, base::TimeRecord* start, base::TimeRecord* end, int32_t* interval);
  // By the recorder model of the 512-byte header.
  int IdentifyByHeader();

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };

  enum class Direction { Forward, Backward };

  // Name dispatch shared by IdentifyByName and AnalyseName.
  int IdentifyName(base::TimeRecord& start, base::TimeRecord& end, int32_t& interval, bool analyseOnly);
  int ParseCarName(base::TimeRecord& start, base::TimeRecord& end, int32_t& interval);
  int ParseM65Name(base::TimeRecord& start, base::TimeRecord& end, int32_t& interval);
  // Times of the first and last key chunk holding a valid date (".car", ".m65").
  int SearchKeyFrameTimes(base::TimeRecord& start, base::TimeRecord& end);
  int ReadKeyTime(base::TimeRecord& time, bool headerLayout);
  // Reads up to size bytes at offset, keeping the raw position; the count read.
  int32_t ReadRawAt(int64_t offset, uint8_t* out, int32_t size);
  bool CopyPath(const char* path);

  bool OpenLibraryReader(const char* path);
  bool OpenRawFile(const char* path);
  // Undoes a partial open: library reader and raw file.
  void AbandonOpen();
  void PostOpenNotification();
  // Duration (whole seconds) and zero-duration flag from the file information.
  void TakeLibraryDuration();
  void DestroyLibraryReader();

  void ReachEnd(uint32_t* outLength, int32_t second);
  // Counts n video frames with the library step given (forward reads or key
  // frames towards the start) and writes the last one as a record.
  int StepVideo(uint8_t* out, uint32_t capacity, uint32_t* outLength, int32_t n,
                uint32_t(ASF_CALL* step)(AsfReader, AsfFrame*), int32_t endSecond);
  // Stores a video or audio frame's time as the current position.
  void NoteFrameTime(int64_t microseconds, bool video);
  uint32_t TagOf(const AsfFrame& frame) const;

  int m_bAtEnd = 0;
  int m_bRawOpen = 0;
  std::unique_ptr<std::FILE, FileCloser> m_pRawFile;
  int64_t m_nFileSize = 0;
  int32_t m_nFrameInterval = 40;
  char m_szPath[kPathSize] = {};
  int32_t m_nFileType = 6;
  int32_t m_nDeviceKind = 10;
  int32_t m_nChannelIndex = 0;
  platform::WindowHandle m_hNotifyWindow = nullptr;
  uint32_t m_nNotifyMessage = 0;
  uint8_t m_headerA[kHeaderSize] = {};
  uint8_t m_headerB[kHeaderSize] = {};
  int m_bTimesValid = 0;
  base::TimeRecord m_startTime;
  base::TimeRecord m_endTime;
  int32_t m_nDuration = 0;
  int32_t m_nCurrentSecond = 0;
  AsfReader m_pLibraryReader = nullptr;
  AsfFileInfo m_fileInfo = {};
  int32_t m_nRelativeTimes = -1;
  int m_bZeroDuration = 0;
  int64_t m_nCurrentMilliseconds = 0;
  int m_bDeliverAuxiliary = 1;
  int64_t m_nLastLibraryTimestamp = 0;
};

}  // namespace tolbex::record
