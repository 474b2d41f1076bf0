// Helpers shared by the ASF library tests: scratch files, running the FFmpeg
// tools, reading every frame through the C interface, and builders for
// hand-made ASF packets and recorder chunk-stream files.
#ifndef TOLBEX_TESTS_ASF_SUPPORT_H
#define TOLBEX_TESTS_ASF_SUPPORT_H

#include "asf.h"
#include "asf_writer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolbex::asftest {

struct ReadFrame {
  int64_t nTimestamp = 0;
  uint32_t nStream = 0;
  uint32_t nKind = 0;
  std::vector<uint8_t> data;
  bool operator==(const ReadFrame&) const = default;
};

struct ProbePacket {
  std::string type;  // "video", "audio", "data", "unknown"
  int64_t nTimestamp = 0;
  uint32_t nSize = 0;
  bool bKey = false;
};

struct ProbeResult {
  int nExitCode = -1;
  std::string errors;
  std::vector<ProbePacket> packets;
};

// A fresh path under the test's data folder.
std::string scratchPath(const std::string& name);
std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs a shell command; its standard error goes to *errors when given.
int runCommand(const std::string& command, std::string* output, std::string* errors = nullptr);
// An ASF file written by the ffmpeg tool: 176x144 H.264 (libx264) test
// pattern and a sine tone, with extra encoder or muxer options; made once per run.
std::string ffmpegAsf(const std::string& name, const std::string& options, int seconds = 4);
// Every packet ffprobe reports (-show_packets), with its stream's type.
ProbeResult probePackets(const std::string& path);
// The packets of each stream type in order ("unknown" counts as "data"):
// ffmpeg's parsers may hold a video packet back behind later audio ones, so
// only the order within a stream is comparable.
std::map<std::string, std::vector<ProbePacket>> packetsByType(const std::vector<ProbePacket>& packets);

// Opens, reads the file information and every frame; endCode receives the
// result of the read that stopped the loop.
uint32_t readAllFrames(const std::string& path, std::vector<ReadFrame>& frames, AsfFileInfo* info = nullptr,
                       uint32_t* endCode = nullptr);
ReadFrame takeFrame(AsfFrame& f);

// Little-endian byte assembly.
class ByteWriter {
public:
  virtual ~ByteWriter() = default;
  ByteWriter& u8(uint32_t v);
  ByteWriter& u16(uint32_t v);
  ByteWriter& u32(uint32_t v);
  ByteWriter& u64(uint64_t v);
  ByteWriter& sized(unsigned type, uint32_t v);  // 0 absent, 1 byte, 2 word, 3 dword
  ByteWriter& bytes(const std::vector<uint8_t>& b);
  ByteWriter& text(const char* s, size_t width);
  ByteWriter& guid(const char* text);  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
  std::vector<uint8_t>& data() { return m_data; }

private:
  std::vector<uint8_t> m_data;
};

// A minimal ASF file around hand-made data packets: a video stream 1 and an
// audio stream 2; every packet is padded to packetSize.
std::vector<uint8_t> buildAsf(uint32_t packetSize, uint64_t prerollMs, uint64_t playDurationMs,
                              const std::vector<std::vector<uint8_t>>& packets);

// A recorder chunk-stream file: a 512-byte header of the first layout and the chunks.
struct Chunk {
  std::string tag;
  std::vector<uint8_t> payload;
  uint32_t nPadding = 0;  // zero bytes after the payload
};
std::vector<uint8_t> buildChunkFile(uint16_t modelCode, const char* modelName, int8_t rateLevel, char standard,
                                    const std::vector<Chunk>& chunks);
std::vector<uint8_t> pattern(size_t n, uint32_t seed);

struct Written {
  std::string type;  // "video", "audio", "data"
  ReadFrame frame;
};
// Writes with our writer the video frames of an ffmpeg sample (H.264 with
// in-band parameter sets), G.726 voice frames every 40 ms and a vehicle record
// every second; returns the frames in the order written.
std::vector<Written> writeOwnSample(const std::string& path, const AsfWriterOptions& options);

} // namespace tolbex::asftest

#endif
