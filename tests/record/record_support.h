// Fixtures of the record tests: scratch files, recorder chunk-stream files
// built byte by byte, ASF files from our writer and from the ffmpeg tool, and
// recording names with fields at given distances from their end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/time_record.h"

namespace tolbex::recordtest {

// A fresh path under the test data folder (any old file removed).
std::string ScratchPath(const std::string& name);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

uint8_t Bcd(int value);

// A recorder chunk-stream file: a 512-byte header, then tagged chunks.
class ChunkRecording {
 public:
  ChunkRecording();
  virtual ~ChunkRecording() = default;

  // First header layout: model code and name at 140/144, level at 132,
  // standard at 136. The name is copied over at most 12 bytes.
  ChunkRecording& FirstLayout(uint16_t code, const std::string& name, int8_t level, char standard);
  // Second layout: model at 76/80, start and end times as plain bytes at 37 and 43.
  ChunkRecording& SecondLayout(uint16_t code, const std::string& name, const base::TimeRecord& start,
                               const base::TimeRecord& end);
  // A 32-byte channel entry of the first 128 bytes (bytes 16-20 of the entry).
  ChunkRecording& StreamEntry(int channel, const std::vector<uint8_t>& bytes16to20);
  ChunkRecording& Chunk(const std::string& tag, const std::vector<uint8_t>& payload);
  // Offset of the next chunk.
  int32_t Size() const { return static_cast<int32_t>(m_bytes.size()); }
  std::vector<uint8_t>& Bytes() { return m_bytes; }
  void Save(const std::string& path) const;

  // A key payload of size bytes with the time for header-identified files
  // (BCD second, minute, hour at payload 4-6) and for ".car" files (BCD
  // month, year, second, minute, hour, day at payload 16-21).
  static std::vector<uint8_t> KeyPayload(const base::TimeRecord& t, size_t size = 64);
  static std::vector<uint8_t> Filler(uint8_t value, size_t size);

 private:
  std::vector<uint8_t> m_bytes;
};

// One frame for WriteAsf.
struct PlannedFrame {
  enum Stream { kVideo, kAudio, kAuxiliary } stream;
  int64_t nTimestamp;
  bool bKey;
  std::vector<uint8_t> payload;
};

// An ASF file from our writer with a video, an audio and an auxiliary
// stream; false when the writer refuses.
bool WriteAsf(const std::string& path, const std::vector<PlannedFrame>& frames);
// Video every 40 ms (a key frame every second), audio every 20 ms, for the
// given seconds; payloads tell their stream and index.
std::vector<PlannedFrame> PacedFrames(int seconds);

// An ASF file from the ffmpeg tool (libx264 video, mu-law audio in 20 ms
// frames); empty when the tool fails.
std::string FfmpegAsf(const std::string& name, int seconds);

// name: a file name of the given length ending in ext, filler 'x', with
// each text placed at its distance k from the end (position length - k);
// texts farther from the end than the length are left out.
std::string RecordingName(size_t length, const std::vector<std::pair<size_t, std::string>>& fromEnd,
                          const std::string& ext);
// Places text at position at of s.
void Put(std::string& s, size_t at, const std::string& text);

}  // namespace tolbex::recordtest
