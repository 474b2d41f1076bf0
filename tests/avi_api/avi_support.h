// Helpers of the conversion tests: the sample recorder files, running a
// conversion through the exports, reading the outputs and asking ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sample_card.h"
#include "tolbex.h"

namespace avitest {

const std::string& ScratchFolder();
// A fresh empty folder under the scratch folder.
std::string NewFolder(const std::string& name);
// The sample card's recorder files, 5 seconds each, made once.
const std::vector<std::string>& RecorderFiles();
std::string RecorderFile(const std::string& ending);
// The pictures every recorder file shows (channel 0 and 1).
// What the sample's pictures of a recorder file extension are.
samplecard::VideoCodec RecorderCodec(const std::string& extension);
const std::vector<std::vector<samplecard::EncodedFrame>>& RecorderPictures(samplecard::VideoCodec codec);
std::string Extension(const std::string& path);
std::string BaseName(const std::string& path);
std::string WithoutExtension(const std::string& name);

std::vector<uint8_t> ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs a shell command; its standard output goes to *output.
int RunCommand(const std::string& command, std::string* output);
// Names of the files in a folder.
std::vector<std::string> FilesIn(const std::string& folder);

using Report = std::pair<intptr_t, intptr_t>;  // wParam, lParam

struct Job {
  int32_t started = 0;
  int32_t channels = 0;
  std::vector<Report> reports;
};

constexpr uint32_t kProgressMessage = 0x0400 + 7;

// A window of its own for each job's messages.
class JobWindow {
 public:
  JobWindow();
  ~JobWindow();
  TOLBEX_HWND Get() const { return m_window; }
  // Reports until one with lParam 100 (or the timeout); appended to *reports.
  bool WaitForEnd(std::vector<Report>* reports, uint32_t timeoutMs = 120000);
  // The next report.
  bool Next(Report* report, uint32_t timeoutMs);

 private:
  TOLBEX_HWND m_window;
};

// Starts a conversion on the handle and waits for its last report.
Job Convert(TOLBEX_HANDLE handle, const std::string& source, const std::string& destination, int32_t mode);
// The output of a channel as the library names it.
std::string OutputName(const std::string& destination, const std::string& source, int32_t channels, int32_t channel,
                       const char* extension);
bool Monotone(const std::vector<Report>& reports);

// Chunks of a chunk stream (or of the stream data of an AVI file).
struct Chunk {
  std::string id;
  std::vector<uint8_t> data;
};
std::vector<Chunk> ChunksOf(const std::vector<uint8_t>& bytes, size_t from, size_t end);
// The "movi" chunks of an AVI file.
std::vector<Chunk> AviChunks(const std::string& path);
uint32_t Le32(const uint8_t* p);

// Frame hashes of ffmpeg's decode of the video (exit code in *rc).
std::vector<std::string> VideoHashes(const std::string& path, int* rc);
// ffmpeg's decode of the audio as 16-bit samples.
std::vector<int16_t> DecodedAudio(const std::string& path, int* rc);

// The audio payloads of a channel of a source file, read through the ASF
// reader library.
std::vector<std::vector<uint8_t>> SourceAudio(const std::string& path, int channel);

}  // namespace avitest
