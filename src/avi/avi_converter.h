// AviConverter: one recorder file into one AVI file (or one chunk-stream file)
// per camera channel.
//
// The source is a sequence of tagged chunks ("?0dc" key picture, "?1dc" other
// picture, "?1wb" audio; the first character names the channel in
// multi-channel formats). Demux splits it into per-channel chunk streams in
// temporary files, WriteHeader builds the 2060-byte header block, BuildIndex
// the "idx1" index, and Assemble joins header, stream data and index into the
// output. The format classes (source_formats.h) supply name parsing, private
// header sizes, audio decoding and header adjustments.
//
// Threads: StartJob runs Run on the converter's own job thread; the host's
// thread only asks IsRunning and calls Stop, which sets the stop request and
// waits for the thread. Everything else belongs to the job thread while a job
// runs.
//
// Files: the temporary files lie in the destination folder, or in the
// system's temporary folder when the destination cannot be written; their
// names carry a token unique to this converter, so that several converters
// may work on the same source at once. Every temporary file is removed when
// the job ends, whatever the outcome.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/video_codec_kind.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace tolbex::avi {

class AviConverter {
 public:
  static constexpr int kMaxChannels = 4;
  static constexpr uint32_t kHeaderBlockSize = 2060;
  static constexpr uint32_t kRawAudioBytes = 508;
  static constexpr int32_t kDecodedAudioCapacity = 204800;
  // Holds the largest chunk that is taken whole; longer chunks are damaged.
  static constexpr uint32_t kWorkBufferSize = 1u << 20;
  // AVI 1.0 offsets and sizes are 32-bit: outputs stay below 2 GiB.
  static constexpr int64_t kDefaultOutputLimit = 0x7FFFFFFF;

  enum OutputMode : int32_t { kAvi = 0, kChunkStream = 1 };

  AviConverter(int32_t channelCount, bool multiChannel);
  AviConverter(const AviConverter&) = delete;
  AviConverter& operator=(const AviConverter&) = delete;
  virtual ~AviConverter();

  // Stores the name and reads the codes from it; 0 when the format refuses it.
  int OpenSource(const char* sourceName, int32_t* channelCount);
  int WriteHeader(int32_t channel);
  int CreateOutput(int32_t channel);

  virtual int ParseSourceName() = 0;
  virtual void AdjustHeader(uint8_t* header, int32_t size, int32_t channel);
  virtual int BuildIndex(int32_t channel);
  virtual int Demux();
  virtual int Assemble(int32_t channel);
  virtual void RunAviJob();
  virtual void RunStreamJob();
  virtual void Run();
  virtual int32_t KeyFrameHeaderSize(const uint8_t* data, int32_t length);
  virtual int32_t FrameHeaderSize(const uint8_t* data, int32_t length);
  virtual int32_t AudioHeaderSize(const uint8_t* data, int32_t length);
  // in: capacity of out; out: bytes of PCM written.
  virtual bool DecodeAudio(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength);
  virtual bool ReadMore();

  // Refused while a job runs or when the thread cannot be had.
  bool StartJob(const std::string& destination, platform::WindowHandle window, uint32_t message);
  // True when a running job was stopped (waits for its thread).
  bool Stop();
  bool IsRunning() const { return m_bRunning.load() != 0; }
  void SetOutputMode(int32_t mode) { m_nOutputMode = mode; }
  int32_t ChannelCount() const { return m_nChannelCount; }
  const std::string& OutputName(int32_t channel) const { return m_outputNames[static_cast<size_t>(channel)]; }
  // For tests of the size limit.
  void SetOutputLimit(int64_t bytes) { m_nOutputLimit = bytes; }

 protected:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  // The character at position `at` of the source name, 0 outside it.
  char NameChar(int64_t at) const;
  const std::string& SourceName() const { return m_sourceName; }
  void SetCodes(int32_t channel, int32_t standard, int32_t resolution, int32_t rate);
  const std::array<int32_t, 3>& Codes(int32_t channel) const { return m_videoCodes[static_cast<size_t>(channel)]; }
  void SetRawAudio(bool raw) { m_bRawAudio = raw; }
  void SetIndexEndFix(bool fix) { m_bIndexEndFix = fix; }
  // How far the source has been read, 0 to 1.
  virtual double SourceFraction() const;
  uint8_t* WorkBuffer() { return m_pWork.get(); }
  uint32_t& Fill() { return m_nFill; }

 private:
  struct Channel;

  bool StopRequested() const { return m_bStopRequested.load(std::memory_order_relaxed); }
  void Report(intptr_t wParam, intptr_t percent);
  void ReportProgress(double percent);
  // Closes and removes what the job left, clears the running flag, then
  // posts the job's last report.
  void EndJob(bool failed, bool stopped, bool reportStop);
  bool OpenDemuxFiles();
  // Splits the source into the demultiplex files; progress from `from`, over `span`.
  int SplitSource(double from, double span);
  bool ParseWorkBuffer(double from, double span);
  bool WriteChunk(int32_t channel, uint32_t id, const uint8_t* data, uint32_t size, bool audio, uint32_t audioBytes);
  void NameTemporaries(const std::string& folder);
  void RemoveTemporaries();
  void CloseFiles();
  bool FinishStreamOutput(int32_t channel);
  // Gives the finished output its name.
  bool Publish(int32_t channel);

  // What the first picture of each channel carries.
  std::array<base::VideoCodecKind, kMaxChannels> m_videoKinds{};
  std::array<int32_t, kMaxChannels> m_nChunkCounts{};
  std::array<int64_t, kMaxChannels> m_nAudioBytes{};
  std::array<int32_t, kMaxChannels> m_nPictureCounts{};
  std::array<std::string, kMaxChannels> m_outputNames;
  std::string m_sourceName;
  std::string m_destination;
  int32_t m_nChannelCount;
  std::array<File, kMaxChannels> m_outputs;
  File m_source;
  int64_t m_nSourceSize = 0;
  std::array<std::array<int32_t, 3>, kMaxChannels> m_videoCodes;
  std::array<std::string, kMaxChannels> m_headerTemps;
  std::array<std::string, kMaxChannels> m_streamTemps;
  std::array<std::string, kMaxChannels> m_indexTemps;
  std::array<std::string, kMaxChannels> m_demuxTemps;
  std::array<std::string, kMaxChannels> m_partNames;
  std::array<File, kMaxChannels> m_demuxFiles;
  std::array<int64_t, kMaxChannels> m_nStreamBytes{};
  std::string m_baseName;
  std::string m_token;
  std::unique_ptr<uint8_t[]> m_pWork;
  std::unique_ptr<uint8_t[]> m_pDecoded;
  uint32_t m_nDataStart = 0;
  uint32_t m_nReadPos = 0;
  uint32_t m_nFill = 0;
  bool m_bRawAudio = true;
  bool m_bIndexEndFix = false;
  bool m_bMultiChannel;
  int32_t m_nOutputMode = kAvi;
  int64_t m_nOutputLimit = kDefaultOutputLimit;
  uint32_t m_nNotifyMessage = 0;
  platform::WindowHandle m_pNotifyWindow = nullptr;
  intptr_t m_nLastReported = -1;
  // The stop request: a flag the job reads between chunks without a wait.
  std::atomic<bool> m_bStopRequested{false};
  platform::Thread m_thread;
  std::atomic<int32_t> m_bRunning{0};
};

}  // namespace tolbex::avi
