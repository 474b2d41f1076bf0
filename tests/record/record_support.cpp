/*
 * Builds the input files of the record tests and moves their bytes to and from disk.
 * ChunkRecording grows one byte vector: its header calls overwrite fixed offsets in the first 512
 * bytes, Chunk appends behind them, and Save writes the result out. WriteAsf sends planned frames,
 * such as those of PacedFrames, through the ASF writer, while FfmpegAsf runs the external tool and
 * remembers its output by name.
 */
#include "record/record_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "asf_writer.h"
#include "scratch_folder.h"

namespace tolbex::recordtest {

std::string ScratchPath(const std::string& name) {
  // ctest runs the tests of this binary in parallel processes that use the
  // same file names.
  static const testsupport::ScratchFolder folder("run", std::filesystem::path(TOLBEX_TEST_DATA_DIR) / "record");
  const std::filesystem::path p = std::filesystem::path(folder.Path()) / name;
  // A second call with the same name deletes the file written after the first.
  std::filesystem::remove(p);
  return p.string();
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Tens go in the high four bits and units in the low, so 37 becomes 0x37; this holds for 0 to 99.
uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

ChunkRecording::ChunkRecording() : m_bytes(512, 0) {}

ChunkRecording& ChunkRecording::FirstLayout(uint16_t code, const std::string& name, int8_t level, char standard) {
  m_bytes[132] = static_cast<uint8_t>(level);
  m_bytes[136] = static_cast<uint8_t>(standard);
  m_bytes[140] = static_cast<uint8_t>(code);
  m_bytes[141] = static_cast<uint8_t>(code >> 8);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 12), m_bytes.begin() + 144);
  return *this;
}

ChunkRecording& ChunkRecording::SecondLayout(uint16_t code, const std::string& name, const base::TimeRecord& s,
                                             const base::TimeRecord& e) {
  m_bytes[76] = static_cast<uint8_t>(code);
  m_bytes[77] = static_cast<uint8_t>(code >> 8);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 12), m_bytes.begin() + 80);
  const int32_t fields[12] = {s.year, s.month, s.day, s.hour, s.minute, s.second,
                              e.year, e.month, e.day, e.hour, e.minute, e.second};
  for (int i = 0; i < 12; ++i) m_bytes[37 + i] = static_cast<uint8_t>(fields[i]);
  return *this;
}

// Channel 1 starts at byte 48, the last end-time byte of SecondLayout, and channel 2 at 80, where
// that layout's name starts, so the later call wins.
ChunkRecording& ChunkRecording::StreamEntry(int channel, const std::vector<uint8_t>& bytes16to20) {
  std::copy(bytes16to20.begin(), bytes16to20.end(), m_bytes.begin() + 32 * channel + 16);
  return *this;
}

// The tag needs at least four characters. The length goes low byte first (300 gives 2C 01 00 00),
// and no padding follows the payload.
ChunkRecording& ChunkRecording::Chunk(const std::string& tag, const std::vector<uint8_t>& payload) {
  m_bytes.insert(m_bytes.end(), tag.begin(), tag.begin() + 4);
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
  m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
  return *this;
}

void ChunkRecording::Save(const std::string& path) const { WriteFileBytes(path, m_bytes); }

std::vector<uint8_t> ChunkRecording::KeyPayload(const base::TimeRecord& t, size_t size) {
  // At least 22 bytes, so that the last time field at 21 exists even for a smaller size.
  std::vector<uint8_t> p(std::max<size_t>(size, 22), 0x55);
  p[4] = Bcd(t.second);
  p[5] = Bcd(t.minute);
  p[6] = Bcd(t.hour);
  p[16] = Bcd(t.month);
  p[17] = Bcd(t.year);
  p[18] = Bcd(t.second);
  p[19] = Bcd(t.minute);
  p[20] = Bcd(t.hour);
  p[21] = Bcd(t.day);
  return p;
}

std::vector<uint8_t> ChunkRecording::Filler(uint8_t value, size_t size) { return std::vector<uint8_t>(size, value); }

bool WriteAsf(const std::string& path, const std::vector<PlannedFrame>& frames) {
  AsfWriter writer = nullptr;
  if (ASF_CreateWriter(&writer, path.c_str(), nullptr) != ASF_OK) return false;
  uint32_t numbers[3] = {};
  const AsfAudioFormat audio{ASF_WAVE_FORMAT_G726, 1, 8000, 2000, 1, 2, nullptr, 0};
  // Streams are added in the order of PlannedFrame::Stream, because that enum indexes numbers
  // below.
  bool ok = ASF_AddVideoStream(writer, ASF_FOURCC('H', '2', '6', '4'), 176, 144, nullptr, 0, &numbers[0]) == ASF_OK &&
            ASF_AddAudioStream(writer, &audio, &numbers[1]) == ASF_OK &&
            ASF_AddBinaryStream(writer, &numbers[2]) == ASF_OK;
  for (const PlannedFrame& f : frames) {
    if (!ok) break;
    const uint32_t duration = f.stream == PlannedFrame::kAudio ? 20 : 40;
    ok = ASF_WriteFrame(writer, numbers[f.stream], f.nTimestamp, duration, f.payload.data(),
                        static_cast<uint32_t>(f.payload.size()), f.bKey ? 1 : 0) == ASF_OK;
  }
  // The close comes first in the condition so that the writer is closed even after a failed frame.
  return ASF_CloseWriter(writer) == ASF_OK && ok;
}

std::vector<PlannedFrame> PacedFrames(int seconds) {
  std::vector<PlannedFrame> frames;
  for (int64_t t = 0; t < seconds * 1000; t += 20) {
    if (t % 40 == 0) {
      // The index wraps at 256: video payloads repeat after 10.24 seconds, audio ones after 5.12.
      const uint8_t index = static_cast<uint8_t>(t / 40);
      frames.push_back({PlannedFrame::kVideo, t, t % 1000 == 0, std::vector<uint8_t>(300, index)});
    }
    frames.push_back({PlannedFrame::kAudio, t, false, std::vector<uint8_t>(44, static_cast<uint8_t>(t / 20))});
  }
  return frames;
}

std::string FfmpegAsf(const std::string& name, int seconds) {
  static std::map<std::string, std::string> made;
  // This lookup must precede ScratchPath, which would delete the file already made. Only the name
  // is the key, so a later call with other seconds gets the first file; a failed run is not
  // remembered and is tried again.
  if (auto it = made.find(name); it != made.end()) return it->second;
  const std::string path = ScratchPath(name);
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=8000:samples_per_frame=160 -t " +
      std::to_string(seconds) + " -c:v libx264 -threads 1 -g 25 -c:a pcm_mulaw -f asf '" + path + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::string();
  made[name] = path;
  return path;
}

// Overwrites in place, but text running past the end lengthens s, and a position beyond the end
// throws.
void Put(std::string& s, size_t at, const std::string& text) { s.replace(at, text.size(), text); }

std::string RecordingName(size_t length, const std::vector<std::pair<size_t, std::string>>& fromEnd,
                          const std::string& ext) {
  std::string name(length, 'x');
  for (const auto& [k, text] : fromEnd) {
    if (k <= length) Put(name, length - k, text);
  }
  // Written last, so the extension wins over any field reaching into the tail; ext must not be
  // longer than length.
  Put(name, length - ext.size(), ext);
  return name;
}

}  // namespace tolbex::recordtest
