/*
 * Runs conversions through the exported functions and takes their results apart for comparison.
 * The sample files and encoded pictures are made on first use and then shared by the whole
 * process, so callers must treat them as read-only. Convert opens a JobWindow, starts the job and
 * collects its progress messages until one carries 100. The readers then split the AVI output into
 * chunks or have ffmpeg decode it. Failures come back as empty results, false or a nonzero exit
 * code, so a test has to check for them itself.
 */
#include "avi_support.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "asf.h"
#include "scratch_folder.h"
#include "tolbex_host.h"

namespace avitest {

const std::string& ScratchFolder() {
  static const tolbex::testsupport::ScratchFolder folder("tolbex_avi");
  return folder.Path();
}

// Clearing first means a reused name starts empty, but it also deletes what an earlier caller put
// there. The name "recorders" belongs to RecorderFiles.
std::string NewFolder(const std::string& name) {
  const std::string path = ScratchFolder() + "/" + name;
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

const std::vector<std::string>& RecorderFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> paths;
    const std::string folder = NewFolder("recorders");
    // A failed write leaves an empty list that stays cached for the process, so RecorderFile then
    // returns an empty string for every ending.
    if (!samplecard::WriteRecorderFiles(folder, samplecard::Clock{}, 5, &paths)) paths.clear();
    return paths;
  }();
  return files;
}

// The ending includes its dot, as in ".stm", because Extension returns four characters.
std::string RecorderFile(const std::string& ending) {
  for (const std::string& f : RecorderFiles()) {
    if (Extension(f) == ending) return f;
  }
  return std::string();
}

samplecard::VideoCodec RecorderCodec(const std::string& extension) {
  const samplecard::RecorderLayout* layout = samplecard::RecorderLayoutFor(extension);
  return layout ? layout->codec : samplecard::VideoCodec::kH264;
}

const std::vector<std::vector<samplecard::EncodedFrame>>& RecorderPictures(samplecard::VideoCodec codec) {
  auto encode = [](samplecard::VideoCodec kind) {
    std::vector<std::vector<samplecard::EncodedFrame>> p;
    if (!samplecard::EncodeRecorderPictures(samplecard::Clock{}, 5, 2, &p, kind)) p.clear();
    return p;
  };
  // Both sets are encoded on the first call, whichever codec was asked for. The clock and length
  // match those of RecorderFiles, so the pictures can be compared with the files.
  static const std::vector<std::vector<samplecard::EncodedFrame>> h264 = encode(samplecard::VideoCodec::kH264);
  static const std::vector<std::vector<samplecard::EncodedFrame>> mpeg4 = encode(samplecard::VideoCodec::kMpeg4);
  return codec == samplecard::VideoCodec::kMpeg4 ? mpeg4 : h264;
}

// Assumes a dot and three letters. A path of four characters or fewer comes back whole.
std::string Extension(const std::string& path) { return path.size() > 4 ? path.substr(path.size() - 4) : path; }
// Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole path is
// returned.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
std::string WithoutExtension(const std::string& name) { return name.substr(0, name.size() - 4); }

// A file that cannot be opened gives the same empty result as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    std::array<uint8_t, 65536> block;
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) bytes.insert(bytes.end(), block.data(), block.data() + n);
    std::fclose(file);
  }
  return bytes;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing comes first in the condition so the file is closed even after a short write; it also
  // reports data that failed to flush.
  return std::fclose(file) == 0 && ok;
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 65536> buf;
  size_t n;
  // The pipe is drained even when output is null, so the command can run to its end instead of
  // blocking on a full pipe.
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    if (output) output->append(buf.data(), n);
  }
  const int status = pclose(pipe);
#if defined(_WIN32)
  return status;
#else
  // The wait status packs the exit code with other bits. A command ended by a signal has no exit
  // code and gives -1, like one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// The order is whatever the file system gives, and an unreadable folder yields no names instead of
// an exception.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  return names;
}

JobWindow::JobWindow() : m_window(TolbexHost_CreateWindow(0, 0, 64, 64)) {}
JobWindow::~JobWindow() { TolbexHost_DestroyWindow(m_window); }

bool JobWindow::Next(Report* report, uint32_t timeoutMs) {
  TOLBEX_HOST_MESSAGE m{};
  // The timeout applies to each wait, so an unrelated message starts it afresh.
  while (TolbexHost_WaitMessage(m_window, &m, timeoutMs) == 1) {
    if (m.message != kProgressMessage) continue;
    *report = {static_cast<intptr_t>(m.wParam), m.lParam};
    return true;
  }
  return false;
}

bool JobWindow::WaitForEnd(std::vector<Report>* reports, uint32_t timeoutMs) {
  Report r;
  while (Next(&r, timeoutMs)) {
    reports->push_back(r);
    if (r.second == 100) return true;
  }
  return false;
}

Job Convert(TOLBEX_HANDLE handle, const std::string& source, const std::string& destination, int32_t mode) {
  JobWindow window;
  Job job;
  job.started = Tolbex_StartChangeAvi(handle, source.c_str(), &job.channels, destination.c_str(), window.Get(),
                                      kProgressMessage, mode);
  // A refused start leaves reports empty, so check started before using reports.back(). A timeout
  // shows only as a last report other than 100.
  if (job.started) window.WaitForEnd(&job.reports);
  return job;
}

std::string OutputName(const std::string& destination, const std::string& source, int32_t channels, int32_t channel,
                       const char* extension) {
  std::string name = destination + "/" + WithoutExtension(BaseName(source));
  // Channels are numbered from 1 in names: channel 1 of 2 from a.stm becomes a_2.avi, while a
  // single channel gives a.avi.
  if (channels > 1) name += "_" + std::to_string(channel + 1);
  return name + extension;
}

// Repeated values pass, and so do lists with fewer than two reports.
bool Monotone(const std::vector<Report>& reports) {
  for (size_t i = 1; i < reports.size(); ++i) {
    if (reports[i].second < reports[i - 1].second) return false;
  }
  return true;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::vector<Chunk> ChunksOf(const std::vector<uint8_t>& bytes, size_t from, size_t end) {
  std::vector<Chunk> chunks;
  for (size_t at = from; at + 8 <= end;) {
    const size_t size = Le32(&bytes[at + 4]);
    // A chunk reaching past the end stops the walk, and the chunks before it are kept.
    if (at + 8 + size > end) break;
    chunks.push_back({std::string(reinterpret_cast<const char*>(&bytes[at]), 4),
                      std::vector<uint8_t>(bytes.begin() + static_cast<long>(at + 8),
                                           bytes.begin() + static_cast<long>(at + 8 + size))});
    at += 8 + size;
  }
  return chunks;
}

std::vector<Chunk> AviChunks(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  if (bytes.size() < 2060) return {};
  // The list header at 2048 holds a 4-byte id, the size at 2052 and a 4-byte type at 2056. The
  // size counts from the type on, so chunks start at 2060 and end at 2056 plus the size, clipped
  // to the file.
  return ChunksOf(bytes, 2060, std::min<size_t>(bytes.size(), 2056 + Le32(&bytes[2052])));
}

std::vector<std::string> VideoHashes(const std::string& path, int* rc) {
  std::string out;
  *rc = RunCommand("ffmpeg -nostdin -v error -xerror -i '" + path + "' -map 0:v -f framemd5 - 2>/dev/null", &out);
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The framemd5 output starts with '#' header lines; after them each row ends with the frame's
    // hash.
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.find_last_of(' ') + 1));
  }
  return hashes;
}

std::vector<int16_t> DecodedAudio(const std::string& path, int* rc) {
  std::string out;
  *rc = RunCommand("ffmpeg -nostdin -v error -xerror -i '" + path + "' -map 0:a -f s16le -acodec pcm_s16le - 2>/dev/null",
                   &out);
  // Rounds down, so 5 bytes would give 2 samples.
  std::vector<int16_t> samples(out.size() / 2);
  std::memcpy(samples.data(), out.data(), samples.size() * 2);
  return samples;
}

std::vector<std::vector<uint8_t>> SourceAudio(const std::string& path, int channel) {
  std::vector<std::vector<uint8_t>> blocks;
  AsfReader reader = nullptr;
  if (ASF_CreateReader(&reader, path.c_str()) != ASF_OK) return blocks;
  AsfFileInfo info{};
  if (ASF_ReadFileInfo(reader, &info) == ASF_OK && info.audioStream) {
    // With audio stream 2, channel 0 reads stream 2 and channel 1 reads 2 + 16 * 2 = 34.
    const uint32_t stream = channel == 0 ? info.audioStream : info.audioStream + 16u * static_cast<uint32_t>(channel + 1);
    AsfFrame frame{};
    while (ASF_ReadFrame(reader, &frame) == ASF_OK) {
      // The payload is copied here because the frame is freed before the next read.
      if (frame.stream == stream) blocks.emplace_back(frame.payload, frame.payload + frame.length);
      ASF_FreeFrame(&frame);
    }
    ASF_FreeFrame(&frame);
  }
  ASF_DestroyReader(reader);
  return blocks;
}

}  // namespace avitest
