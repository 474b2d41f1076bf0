/*
 * Supplies the ASF tests with input files and with ways to read results back. Files come from the
 * ffmpeg tool, from the ASF writer, or byte by byte from ByteWriter through buildAsf and
 * buildChunkFile. Frames read through the C interface are copied into ReadFrame values and
 * ffprobe's text becomes ProbePacket lists, so tests can compare either with what was written.
 * Temporary files share one scratch folder and differ only by the name a caller picks.
 */
#include "asf_support.h"

#include "asf_writer.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace tolbex::asftest {

namespace {

const std::filesystem::path kDataRoot = std::filesystem::path(TOLBEX_TEST_DATA_DIR) / "asf";

std::filesystem::path scratchFolder() {
  static const testsupport::ScratchFolder folder("run", kDataRoot);
  return folder.Path();
}

} // namespace

// Asking again for a name deletes the file made under it earlier, so files needed at the same time
// must have different names. runCommand takes stderr.txt for itself.
std::string scratchPath(const std::string& name) {
  const std::filesystem::path p = scratchFolder() / name;
  std::filesystem::remove(p);
  return p.string();
}

// The buffer iterators keep white space, which istream_iterator would skip. A file that cannot be
// opened gives an empty vector.
std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The pipe carries standard output only, so standard error goes through a scratch file. Returns
// the exit code, or -1 when the command could not be started or was ended by a signal.
int runCommand(const std::string& command, std::string* output, std::string* errors) {
  const std::string errPath = scratchPath("stderr.txt");
  const std::string full = command + " 2>" + errPath;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) {
    return -1;
  }
  std::array<char, 4096> buf;
  size_t n = 0;
  // Read to the end even when the caller wants no output, since closing the pipe early could kill
  // a command that is still writing.
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    if (output) {
      output->append(buf.data(), n);
    }
  }
  const int status = pclose(pipe);
  if (errors) {
    const auto e = readFileBytes(errPath);
    errors->assign(e.begin(), e.end());
  }
#if defined(_WIN32)
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Returns an empty path when ffmpeg fails. Both inputs are endless, so -t sets the length; at 25
// frames a second the default four seconds hold 100 video frames 40 ms apart.
std::string ffmpegAsf(const std::string& name, const std::string& options, int seconds) {
  // Shared by all test processes: made once, then moved into place whole.
  const std::filesystem::path cache = kDataRoot / "ffmpeg";
  std::filesystem::create_directories(cache);
  // The name covers the arguments but not the fixed part of the command below, so a file cached
  // before a change there would still be used.
  const std::filesystem::path path = cache / (name + "-" + std::to_string(seconds) + "s-" +
                                              std::to_string(std::hash<std::string>()(options)) + ".asf");
  if (std::filesystem::exists(path)) {
    return path.string();
  }
  const std::string tmp = scratchPath("ffmpeg-" + name);
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 "
                          "-f lavfi -i sine=frequency=440:sample_rate=8000 -t " + std::to_string(seconds) +
                          " -c:v libx264 -threads 1 -g 25 " + options + " -f asf '" + tmp + "'";
  if (runCommand(cmd, nullptr) != 0) {
    return std::string();
  }
  std::filesystem::rename(tmp, path);
  return path.string();
}

// Parses lines such as packet|stream_index=0|pts=40|size=900|flags=K__, where the piece without an
// equals sign names the section. Field order does not matter, because a line is collected into a
// map before it is used.
ProbeResult probePackets(const std::string& path) {
  ProbeResult r;
  std::string out;
  r.nExitCode = runCommand("ffprobe -v error -show_entries packet=stream_index,pts,dts,size,flags:stream=index,codec_type "
                           "-of compact '" + path + "'",
                           &out, &r.errors);
  std::map<int, std::string> types;
  std::vector<int> indexes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> kv;
    std::istringstream fields(line);
    std::string field;
    std::string section;
    while (std::getline(fields, field, '|')) {
      const auto eq = field.find('=');
      if (eq == std::string::npos) {
        section = field;
      } else {
        kv[field.substr(0, eq)] = field.substr(eq + 1);
      }
    }
    if (section == "stream") {
      types[std::stoi(kv["index"])] = kv["codec_type"];
    } else if (section == "packet") {
      ProbePacket p;
      indexes.push_back(std::stoi(kv["stream_index"]));
      const std::string& t = kv["pts"] != "N/A" ? kv["pts"] : kv["dts"];
      p.nTimestamp = std::stoll(t);
      p.nSize = static_cast<uint32_t>(std::stoul(kv["size"]));
      p.bKey = !kv["flags"].empty() && kv["flags"][0] == 'K';
      r.packets.push_back(p);
    }
  }
  // ffprobe lists the streams after the packets.
  for (size_t i = 0; i < r.packets.size(); ++i) {
    r.packets[i].type = types[indexes[i]];
  }
  return r;
}

std::map<std::string, std::vector<ProbePacket>> packetsByType(const std::vector<ProbePacket>& packets) {
  std::map<std::string, std::vector<ProbePacket>> out;
  for (const ProbePacket& p : packets) {
    out[p.type == "unknown" ? "data" : p.type].push_back(p);
  }
  return out;
}

// The payload has to be copied before ASF_FreeFrame releases the frame; afterwards f can serve for
// the next read.
ReadFrame takeFrame(AsfFrame& f) {
  ReadFrame r;
  r.nTimestamp = f.timestamp;
  r.nStream = f.stream;
  r.nKind = f.kind;
  r.data.assign(f.payload, f.payload + f.length);
  ASF_FreeFrame(&f);
  return r;
}

// Returns an error only when opening or reading the file information fails, and then leaves
// endCode untouched. A read error in the loop still returns ASF_OK with the earlier frames
// appended, so a caller that cares must look at endCode.
uint32_t readAllFrames(const std::string& path, std::vector<ReadFrame>& frames, AsfFileInfo* info,
                       uint32_t* endCode) {
  AsfReader reader = nullptr;
  uint32_t rc = ASF_CreateReader(&reader, path.c_str());
  if (rc != ASF_OK) {
    return rc;
  }
  AsfFileInfo local{};
  rc = ASF_ReadFileInfo(reader, info ? info : &local);
  if (rc != ASF_OK) {
    ASF_DestroyReader(reader);
    return rc;
  }
  AsfFrame f{};
  while ((rc = ASF_ReadFrame(reader, &f)) == ASF_OK) {
    frames.push_back(takeFrame(f));
  }
  ASF_FreeFrame(&f);
  if (endCode) {
    *endCode = rc;
  }
  ASF_DestroyReader(reader);
  return ASF_OK;
}

// Keeps the low eight bits only, which lets the wider writers pass shifted values without masking:
// u16(0x1234) appends 34, then 12.
ByteWriter& ByteWriter::u8(uint32_t v) {
  m_data.push_back(static_cast<uint8_t>(v));
  return *this;
}
ByteWriter& ByteWriter::u16(uint32_t v) { return u8(v).u8(v >> 8); }
ByteWriter& ByteWriter::u32(uint32_t v) { return u16(v).u16(v >> 16); }
ByteWriter& ByteWriter::u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
// The value is cut to the chosen width, so 300 as type 1 is written as 44. Type 0 writes nothing,
// which lets callers chain optional fields without a branch.
ByteWriter& ByteWriter::sized(unsigned type, uint32_t v) {
  switch (type) {
  case 1:
    return u8(v);
  case 2:
    return u16(v);
  case 3:
    return u32(v);
  default:
    return *this;
  }
}
ByteWriter& ByteWriter::bytes(const std::vector<uint8_t>& b) {
  m_data.insert(m_data.end(), b.begin(), b.end());
  return *this;
}
ByteWriter& ByteWriter::text(const char* s, size_t width) {
  const size_t n = std::strlen(s);
  for (size_t i = 0; i < width; ++i) {
    u8(i < n ? static_cast<uint8_t>(s[i]) : 0);
  }
  return *this;
}
// The first three groups are stored little-endian and the last two in the order written, so
// kHeaderGuid becomes 30 26 B2 75, 8E 66, CF 11, A6 D9, 00 AA 00 62 CE 6C.
ByteWriter& ByteWriter::guid(const char* t) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  unsigned long long e = 0;
  std::sscanf(t, "%8x-%4x-%4x-%4x-%12llx", &a, &b, &c, &d, &e);
  u32(a).u16(b).u16(c).u8(d >> 8).u8(d);
  for (int i = 5; i >= 0; --i) {
    u8(static_cast<uint32_t>(e >> (8 * i)));
  }
  return *this;
}

namespace {

constexpr const char* kHeaderGuid = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
constexpr const char* kDataGuid = "75B22636-668E-11CF-A6D9-00AA0062CE6C";
constexpr const char* kFilePropertiesGuid = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
constexpr const char* kStreamPropertiesGuid = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
constexpr const char* kVideoGuid = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
constexpr const char* kAudioGuid = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
constexpr const char* kNoEccGuid = "20FB5700-5B55-11CF-A8FD-00805F5C442B";
constexpr const char* kExtensionGuid = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
constexpr const char* kExtensionReservedGuid = "ABD3D211-A9BA-11CF-8EE6-00C00C205365";

// The object has 78 bytes of fixed fields and four zero bytes of type-specific data. The size must
// match what is written, as a reader finds the next object by it.
void streamProperties(ByteWriter& w, const char* type, uint32_t number) {
  w.guid(kStreamPropertiesGuid).u64(78 + 4).guid(type).guid(kNoEccGuid).u64(0).u32(4).u32(0).u16(number).u32(0).u32(0);
}

} // namespace

std::vector<uint8_t> buildAsf(uint32_t packetSize, uint64_t prerollMs, uint64_t playDurationMs,
                              const std::vector<std::vector<uint8_t>>& packets) {
  ByteWriter objects;
  objects.guid(kFilePropertiesGuid).u64(104);
  objects.u64(0).u64(0);  // file id
  // The duration is stored in units of 100 ns, so 5000 ms becomes 50000000, while the preroll
  // stays in milliseconds.
  objects.u64(0).u64(0).u64(packets.size()).u64(playDurationMs * 10000).u64(0).u64(prerollMs);
  objects.u32(2).u32(packetSize).u32(packetSize).u32(0);
  streamProperties(objects, kVideoGuid, 1);
  streamProperties(objects, kAudioGuid, 2);
  // A header extension with an unknown object inside, to be passed over.
  objects.guid(kExtensionGuid).u64(46 + 28).guid(kExtensionReservedGuid).u16(6).u32(28);
  objects.guid("12345678-1234-1234-1234-123456789ABC").u64(28).u32(0xDEADBEEF);
  ByteWriter file;
  // The header object's own fields take 30 bytes, and 4 counts the objects inside: file
  // properties, two streams and the extension. Both must follow any change to them.
  file.guid(kHeaderGuid).u64(30 + objects.data().size()).u32(4).u8(1).u8(2).bytes(objects.data());
  file.guid(kDataGuid).u64(50 + static_cast<uint64_t>(packets.size()) * packetSize).u64(0).u64(0);
  file.u64(packets.size()).u16(0x0101);
  for (const auto& p : packets) {
    std::vector<uint8_t> padded = p;
    // The data object's size assumes packets of exactly packetSize bytes, so a shorter one is
    // filled up and a longer one would be cut.
    padded.resize(packetSize, 0);
    file.bytes(padded);
  }
  return file.data();
}

std::vector<uint8_t> buildChunkFile(uint16_t modelCode, const char* modelName, int8_t rateLevel, char standard,
                                    const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> header(512, 0);
  header[132] = static_cast<uint8_t>(rateLevel);
  header[136] = static_cast<uint8_t>(standard);
  header[140] = static_cast<uint8_t>(modelCode);
  header[141] = static_cast<uint8_t>(modelCode >> 8);
  std::memcpy(header.data() + 144, modelName, std::min<size_t>(std::strlen(modelName), 12));
  ByteWriter w;
  w.bytes(header);
  // Payloads must stay below 16 MiB, or their size would run into the top byte of the length word.
  // The padding is not counted in that length.
  for (const Chunk& c : chunks) {
    w.text(c.tag.c_str(), 4);
    // The top byte of the length word is not part of the length.
    w.u32(static_cast<uint32_t>(c.payload.size()) | 0x5A000000u);
    w.bytes(c.payload);
    w.bytes(std::vector<uint8_t>(c.nPadding, 0));
  }
  return w.data();
}

// Equal arguments give equal bytes, so a test can rebuild its expected data. The byte comes from
// bits 16 to 23, because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}


// Video frames of an ffmpeg sample, G.726 voice frames every 40 ms and a
// vehicle record every second, written in presentation order.
namespace {

std::vector<Written> sampleFrames(uint32_t video, uint32_t audio, uint32_t binary) {
  std::vector<ReadFrame> source;
  AsfFileInfo info{};
  const std::string path = ffmpegAsf("ffmpeg_g726.asf", "-bf 0 -x264-params repeat-headers=1 -c:a adpcm_g726 -b:a 16k");
  EXPECT_EQ(readAllFrames(path, source, &info), static_cast<uint32_t>(ASF_OK));
  std::vector<Written> out;
  int64_t nextAudio = 0;
  int64_t nextRecord = 0;
  uint32_t seed = 1;
  for (const ReadFrame& f : source) {
    if (f.nStream != info.videoStream) {
      continue;
    }
    // Audio and records that are due by the time of a video frame go ahead of it, which keeps the
    // list in time order.
    while (nextAudio <= f.nTimestamp) {
      // Four header bytes and 80 of voice make the 84-byte block declared in writeOwnSample. At
      // two bits a sample, 80 bytes are 320 samples, or 40 ms at 8000 Hz.
      std::vector<uint8_t> voice = {0x00, 0x01, 0x28, 0x00};
      const auto body = pattern(80, seed++);
      voice.insert(voice.end(), body.begin(), body.end());
      out.push_back({"audio", ReadFrame{nextAudio, audio, ASF_FRAME_KEY, voice}});
      nextAudio += 40;
    }
    if (nextRecord <= f.nTimestamp) {
      out.push_back({"data", ReadFrame{nextRecord, binary, ASF_FRAME_KEY, pattern(64, seed++)}});
      nextRecord += 1000;
    }
    out.push_back({"video", ReadFrame{f.nTimestamp, video, f.nKind, f.data}});
  }
  return out;
}

} // namespace

// The streams are added before the first frame because the writer refuses new ones after it. The
// returned frames carry the stream numbers given out here, not those of the ffmpeg sample, so they
// compare directly with what is read back.
std::vector<Written> writeOwnSample(const std::string& path, const AsfWriterOptions& options) {
  AsfWriter w = nullptr;
  EXPECT_EQ(ASF_CreateWriter(&w, path.c_str(), &options), static_cast<uint32_t>(ASF_OK));
  uint32_t video = 0;
  uint32_t audio = 0;
  uint32_t binary = 0;
  EXPECT_EQ(ASF_AddVideoStream(w, ASF_FOURCC('H', '2', '6', '4'), 176, 144, nullptr, 0, &video),
            static_cast<uint32_t>(ASF_OK));
  const AsfAudioFormat g726{ASF_WAVE_FORMAT_G726, 1, 8000, 2000, 84, 2, nullptr, 0};
  EXPECT_EQ(ASF_AddAudioStream(w, &g726, &audio), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(ASF_AddBinaryStream(w, &binary), static_cast<uint32_t>(ASF_OK));
  const std::vector<Written> frames = sampleFrames(video, audio, binary);
  for (const Written& f : frames) {
    EXPECT_EQ(ASF_WriteFrame(w, f.frame.nStream, f.frame.nTimestamp, f.type == "video" ? 40 : 0, f.frame.data.data(),
                             static_cast<uint32_t>(f.frame.data.size()), f.frame.nKind == ASF_FRAME_KEY),
              static_cast<uint32_t>(ASF_OK));
  }
  EXPECT_EQ(ASF_CloseWriter(w), static_cast<uint32_t>(ASF_OK));
  return frames;
}

} // namespace tolbex::asftest
