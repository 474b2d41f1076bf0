/*
 * Converts a recorded source file into one AVI file or plain chunk stream per channel on a worker
 * thread. OpenSource must succeed before StartJob, because the output and temporary names come
 * from the source name. The worker splits the source: ParseWorkBuffer finds tagged chunks in a
 * sliding buffer and WriteChunk appends them to a file per channel, counting as it goes. In AVI
 * mode each channel then gets a header, an index and an output, which Assemble joins, patching in
 * those counts; in stream mode the split file is itself the output. EndJob closes the files,
 * removes temporaries and reports the result.
 */
#include "avi/avi_converter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "avi/avi_header.h"
#include "base/little_endian.h"
#include "base/record_tag.h"
#include "platform/diagnostics.h"
#include "platform/file_position.h"
#include "platform/sync.h"

namespace tolbex::avi {

namespace {

namespace fs = std::filesystem;

// The tags written to the output. BuildIndex tells them apart by their last letter: those ending
// in 'b' are entered as key entries, so a change here must be matched there.
constexpr uint32_t kIdKey = base::MakeTag('0', '0', 'd', 'b');
constexpr uint32_t kIdDelta = base::MakeTag('0', '0', 'd', 'c');
constexpr uint32_t kIdAudio = base::MakeTag('0', '1', 'w', 'b');
constexpr size_t kCopyBlock = 1u << 20;
// The FOURCC of MPEG-4 visual pictures in AVI files, one that asks players
// for no encoder-specific workarounds.
constexpr const char* kMpeg4Fourcc = "MP4V";

void Put32(uint8_t* p, uint32_t v) { header::Put32(p, 0, v); }
void Put16(uint8_t* p, uint16_t v) { header::Put16(p, 0, v); }
void PutText(uint8_t* p, const char* text) { std::memcpy(p, text, 4); }

enum class Kind { None, Key, Delta, Audio };

// In the source the second character separates key from delta pictures: "00dc" is a key picture,
// "01dc" a delta picture and "01wb" audio. The first character is not checked, since
// ParseWorkBuffer reads it as the channel digit. At least four bytes must be readable.
Kind KindAt(const uint8_t* tag) {
  if (tag[2] == 'd' && tag[3] == 'c' && (tag[1] == '0' || tag[1] == '1')) return tag[1] == '0' ? Kind::Key : Kind::Delta;
  return tag[1] == '1' && tag[2] == 'w' && tag[3] == 'b' ? Kind::Audio : Kind::None;
}

// The 344 bytes of the header template (offsets 0 to 343).
void BuildTemplate(uint8_t* h) {
  // The sizes and offsets depend on each other. The header list starts counting at 20, and 20 +
  // 294 = 314, where the JUNK chunk begins; its data starts at 322, and 322 + 1726 = 2048, where
  // WriteHeader puts the "movi" list. Only nonzero fields are written, so the block must be zeroed
  // beforehand.
  PutText(h + 0, "RIFF");
  PutText(h + 8, "AVI ");
  PutText(h + 12, "LIST");
  Put32(h + 16, 294);
  PutText(h + 20, "hdrl");
  PutText(h + 24, "avih");
  Put32(h + 28, 56);
  Put32(h + 32, 20149);
  Put32(h + 44, 0x110);
  Put32(h + 56, 1);
  Put32(h + 60, 655360);
  Put32(h + 64, 704);
  Put32(h + 68, 480);
  PutText(h + 88, "LIST");
  Put32(h + 92, 116);
  PutText(h + 96, "strl");
  PutText(h + 100, "strh");
  Put32(h + 104, 56);
  PutText(h + 108, "vids");
  PutText(h + 112, "H264");
  // Scale and rate of the video stream: the rate is a million, so the scale is the frame time in
  // microseconds. WriteHeader later copies the main header's frame time over this value.
  Put32(h + 128, 20149);
  Put32(h + 132, 1000000);
  Put32(h + 144, 32000);
  Put32(h + 148, 0xFFFFFFFFu);
  Put16(h + 160, 704);
  Put16(h + 162, 480);
  PutText(h + 164, "strf");
  Put32(h + 168, 40);
  Put32(h + 172, 40);
  Put32(h + 176, 704);
  Put32(h + 180, 480);
  Put16(h + 184, 1);
  Put16(h + 186, 16);
  PutText(h + 188, "H264");
  Put32(h + 192, 1013760);
  PutText(h + 212, "LIST");
  Put32(h + 216, 94);
  PutText(h + 220, "strl");
  PutText(h + 224, "strh");
  Put32(h + 228, 56);
  PutText(h + 232, "auds");
  Put32(h + 248, 1);
  Put32(h + 252, 2);
  Put32(h + 256, 2000);
  Put32(h + 268, 10000);
  Put32(h + 272, 0xFFFFFFFFu);
  Put32(h + 276, 1);
  PutText(h + 288, "strf");
  Put32(h + 292, 18);
  Put16(h + 296, 0x0045);
  Put16(h + 298, 1);
  // 8000 mono samples a second of 2 bits each make the 2000 bytes a second stored next.
  Put32(h + 300, 8000);
  Put32(h + 304, 2000);
  Put16(h + 308, 1);
  Put16(h + 310, 2);
  PutText(h + 314, "JUNK");
  Put32(h + 318, 1726);
}

// The picture size stands in three places that have to agree: the main header, the video stream's
// rectangle in 16-bit fields, and the bitmap header.
void SetSizes(uint8_t* h, uint32_t mainW, uint32_t mainH, uint16_t rectW, uint16_t rectH, uint32_t bitmapW,
              uint32_t bitmapH) {
  Put32(h + 64, mainW);
  Put32(h + 68, mainH);
  Put16(h + 160, rectW);
  Put16(h + 162, rectH);
  Put32(h + 176, bitmapW);
  Put32(h + 180, bitmapH);
}

// Microseconds per frame by rate code; standard '0' rate '0' is the 25 frames
// per second of that standard.
constexpr uint32_t kRateNtsc[6] = {33333, 66667, 133333, 266667, 533333, 1065131};
constexpr uint32_t kRatePal[6] = {40000, 80000, 160000, 320000, 640000, 1280000};

// The standard, resolution and rate codes applied to the template.
void ApplyCodes(uint8_t* h, const std::array<int32_t, 3>& codes) {
  const int32_t standard = codes[0], resolution = codes[1], rate = codes[2];
  // An unknown standard or resolution leaves the whole template as it was, including the frame
  // time, even when the rate code is valid.
  if ((standard != '0' && standard != '1') || resolution < '0' || resolution > '2') return;
  if (standard == '1') {
    Put32(h + 192, 1036800);
    if (resolution == '0') SetSizes(h, 720, 480, 720, 480, 720, 480);
    if (resolution == '1') SetSizes(h, 720, 240, 720, 240, 720, 240);
    if (resolution == '2') SetSizes(h, 320, 240, 320, 240, 320, 240);
  } else {
    if (resolution == '0') {
      Put32(h + 176, 720);
      Put32(h + 180, 576);
    }
    if (resolution == '1') SetSizes(h, 704, 288, 704, 288, 704, 288);
    if (resolution == '2') SetSizes(h, 352, 288, 352, 288, 352, 288);
  }
  // The codes are digit characters, so subtracting '0' gives the table index. A rate outside '0'
  // to '5' keeps the frame time of the template.
  if (rate >= '0' && rate <= '5') Put32(h + 32, (standard == '1' ? kRateNtsc : kRatePal)[rate - '0']);
}

bool WriteAll(std::FILE* file, const void* data, size_t size) {
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// Copies the rest of `from` to the end of `to`.
bool CopyRest(std::FILE* from, std::FILE* to, uint8_t* block, size_t blockSize) {
  for (;;) {
    const size_t n = std::fread(block, 1, blockSize, from);
    // A read of zero bytes means either the end of the file or an error, and only ferror tells
    // them apart.
    if (n == 0) return !std::ferror(from);
    if (!WriteAll(to, block, n)) return false;
  }
}

// Empty names and files that no longer exist are ignored, so cleanup can run more than once and
// before any name was chosen.
void RemoveFile(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Leaves the file positioned at its start, which SplitSource relies on when it begins reading
// straight after this. Returns -1 on failure.
int64_t FileSizeOf(std::FILE* file) {
  if (!platform::SeekFile(file, 0, SEEK_END)) return -1;
  const int64_t size = platform::TellFile(file);
  if (!platform::SeekFile(file, 0, SEEK_SET)) return -1;
  return size;
}

// True when a file can be created in the folder.
bool FolderWritable(const std::string& folder, const std::string& probeName) {
  // Opening with "wb" would empty an existing file, so StartJob passes a probe name that contains
  // the job's token.
  const std::string probe = folder + probeName;
  std::FILE* file = std::fopen(probe.c_str(), "wb");
  if (!file) return false;
  std::fclose(file);
  RemoveFile(probe);
  return true;
}

// An empty folder stays empty instead of becoming "/", so a name appended to it is relative to the
// current directory.
std::string WithSeparator(const std::string& folder) {
  if (folder.empty()) return folder;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder : folder + "/";
}

// Eight hex digits of random value followed by four of a counter shared by the whole process. The
// counter keeps converters running side by side apart even if the random part repeats.
std::string NewToken() {
  static std::atomic<uint32_t> counter{0};
  std::random_device random;
  char text[32];
  std::snprintf(text, sizeof text, "%08x%04x", static_cast<unsigned>(random()),
                static_cast<unsigned>(counter.fetch_add(1) & 0xFFFF));
  return text;
}

}  // namespace

// The result of fclose is lost here. Code that must know its data was written releases the handle
// and calls fclose itself.
void AviConverter::FileCloser::operator()(std::FILE* file) const { std::fclose(file); }

AviConverter::AviConverter(int32_t channelCount, bool multiChannel)
    : m_nChannelCount(channelCount),
      m_pWork(std::make_unique<uint8_t[]>(kWorkBufferSize)),
      m_pDecoded(std::make_unique<uint8_t[]>(kDecodedAudioCapacity)),
      m_bMultiChannel(multiChannel) {
  // Channels for which SetCodes is not called are written with standard '0', resolution '0' and
  // rate '0', which ApplyCodes turns into 40000 microseconds a frame.
  for (auto& codes : m_videoCodes) codes = {'0', '0', '0'};
}

// Stop joins the worker first, so files are not closed or deleted while it still uses them.
AviConverter::~AviConverter() {
  Stop();
  CloseFiles();
  RemoveTemporaries();
}

int AviConverter::OpenSource(const char* sourceName, int32_t* channelCount) {
  if (!sourceName) return 0;
  m_sourceName = sourceName;
  if (!ParseSourceName()) return 0;
  if (channelCount) *channelCount = m_nChannelCount;
  const size_t slash = m_sourceName.find_last_of("/\\");
  // A name without a folder part, or whose only separator is its first character, is refused.
  if (slash == std::string::npos || slash < 1) return 0;
  const std::string file = m_sourceName.substr(slash + 1);
  if (file.size() < 4) return 0;
  // Drops the last four characters as the extension, so "/rec/cam01.dat" gives "cam01". The output
  // and temporary names are built from this.
  m_baseName = file.substr(0, file.size() - 4);
  return 1;
}

// Positions outside the name give 0 instead of failing, so fixed positions can be tested without
// checking the length first.
char AviConverter::NameChar(int64_t at) const {
  return at >= 0 && at < static_cast<int64_t>(m_sourceName.size()) ? m_sourceName[static_cast<size_t>(at)] : 0;
}

// The codes are read when WriteHeader builds the channel's header, so they have to be set before
// that. The channel counts from zero and must lie within the code array.
void AviConverter::SetCodes(int32_t channel, int32_t standard, int32_t resolution, int32_t rate) {
  m_videoCodes[static_cast<size_t>(channel)] = {standard, resolution, rate};
}

void AviConverter::AdjustHeader(uint8_t*, int32_t, int32_t) {}
// The defaults of the hooks for a source format: a key picture loses its first 8 payload bytes,
// while delta pictures and audio are taken whole.
int32_t AviConverter::KeyFrameHeaderSize(const uint8_t*, int32_t) { return 8; }
int32_t AviConverter::FrameHeaderSize(const uint8_t*, int32_t) { return 0; }
int32_t AviConverter::AudioHeaderSize(const uint8_t*, int32_t) { return 0; }

// Reports success with no output. ParseWorkBuffer writes only decoded lengths above zero, so
// without an override audio that is not raw is left out.
bool AviConverter::DecodeAudio(const uint8_t*, int32_t, uint8_t*, int32_t* outLength) {
  if (outLength) *outLength = 0;
  return true;
}

// Appends behind the bytes still waiting in the buffer. False means that the buffer is full or the
// source gave nothing more, so callers make room first.
bool AviConverter::ReadMore() {
  if (!m_source || m_nFill >= kWorkBufferSize) return false;
  const size_t n = std::fread(m_pWork.get() + m_nFill, 1, kWorkBufferSize - m_nFill, m_source.get());
  m_nFill += static_cast<uint32_t>(n);
  return n > 0;
}

double AviConverter::SourceFraction() const {
  if (!m_source || m_nSourceSize <= 0) return 1.0;
  const int64_t at = platform::TellFile(m_source.get());
  // Capped at 1, since the source may have grown after its size was taken.
  return at < 0 ? 0.0 : std::min(1.0, static_cast<double>(at) / static_cast<double>(m_nSourceSize));
}

void AviConverter::Report(intptr_t wParam, intptr_t percent) {
  if (!m_pNotifyWindow) return;
  platform::Windows().PostMessage(m_pNotifyWindow, m_nNotifyMessage, static_cast<uintptr_t>(wParam), percent);
}

// Posts the percentage when its whole part moved on, so that block-by-block
// progress does not flood the host's queue.
void AviConverter::ReportProgress(double percent) {
  // Only whole percentages above the last one go out: after 42.1, a call with 42.9 posts nothing.
  // A value of 100 is recorded without being posted, and EndJob looks for that record.
  const auto whole = std::min<intptr_t>(static_cast<intptr_t>(percent), 100);
  if (whole <= m_nLastReported) return;
  m_nLastReported = whole;
  // 100 is the job's last word: it goes out when the job is no longer running.
  if (whole < 100) Report(0, whole);
}

// The order matters: files are closed before they are deleted, and the running flag is cleared
// before the message is posted, so a host that answers the message with StartJob is not refused.
void AviConverter::EndJob(bool failed, bool stopped, bool reportStop) {
  CloseFiles();
  RemoveTemporaries();
  m_bRunning = 0;
  // A failure that coincides with a stop is treated as the stop, so -1 is posted only for jobs
  // nobody interrupted.
  if (failed && !stopped) {
    Report(-1, 100);
  } else if (stopped) {
    if (reportStop) Report(0, 100);
  } else if (m_nLastReported == 100) {
    Report(0, 100);
  }
}

// Names are made for every possible channel, not just those in use, because RemoveTemporaries
// walks the same full range. The token keeps jobs on the same recording from sharing files.
void AviConverter::NameTemporaries(const std::string& folder) {
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    const std::string stem = folder + m_baseName + "_" + m_token;
    const std::string number = std::to_string(c + 1);
    m_headerTemps[static_cast<size_t>(c)] = stem + "a_1_" + number + ".tmp";
    m_streamTemps[static_cast<size_t>(c)] = stem + "a_2_" + number + ".tmp";
    m_indexTemps[static_cast<size_t>(c)] = stem + "a_3_" + number + ".tmp";
    m_demuxTemps[static_cast<size_t>(c)] = stem + "_tmp" + number + ".tmp";
  }
}

void AviConverter::RemoveTemporaries() {
  // Handles are released before the names are removed, because some platforms refuse to delete an
  // open file. Part files are included, so an unfinished output does not stay behind.
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    m_demuxFiles[static_cast<size_t>(c)].reset();
    m_outputs[static_cast<size_t>(c)].reset();
    for (auto* names : {&m_headerTemps, &m_streamTemps, &m_indexTemps, &m_demuxTemps, &m_partNames}) {
      RemoveFile((*names)[static_cast<size_t>(c)]);
    }
  }
}

void AviConverter::CloseFiles() {
  m_source.reset();
  for (auto& f : m_outputs) f.reset();
  for (auto& f : m_demuxFiles) f.reset();
}

bool AviConverter::OpenDemuxFiles() {
  m_source.reset(std::fopen(m_sourceName.c_str(), "rb"));
  if (!m_source) return false;
  // An empty source counts as a failure. A size above zero also lets SourceFraction divide by it.
  m_nSourceSize = FileSizeOf(m_source.get());
  if (m_nSourceSize <= 0) return false;
  // An AVI stream file starts with room for the header block.
  m_nDataStart = m_nOutputMode == kChunkStream ? 0 : kHeaderBlockSize;
  std::memset(m_pWork.get(), 0, m_nDataStart);
  for (int32_t c = 0; c < m_nChannelCount; ++c) {
    auto& file = m_demuxFiles[static_cast<size_t>(c)];
    file.reset(std::fopen(m_demuxTemps[static_cast<size_t>(c)].c_str(), "w+b"));
    // setvbuf has to come before the first read or write on the file, hence its place ahead of the
    // header room.
    if (!file || std::setvbuf(file.get(), nullptr, _IOFBF, kCopyBlock) != 0) return false;
    if (!WriteAll(file.get(), m_pWork.get(), m_nDataStart)) return false;
    m_nChunkCounts[static_cast<size_t>(c)] = 0;
    m_nPictureCounts[static_cast<size_t>(c)] = 0;
    m_videoKinds[static_cast<size_t>(c)] = base::VideoCodecKind::kUnknown;
    m_nAudioBytes[static_cast<size_t>(c)] = 0;
    m_nStreamBytes[static_cast<size_t>(c)] = 0;
  }
  // The work buffer was just used as a source of zeros, so its fill and read position start afresh
  // before the first read.
  m_nReadPos = 0;
  m_nFill = 0;
  return true;
}

bool AviConverter::WriteChunk(int32_t channel, uint32_t id, const uint8_t* data, uint32_t size, bool audio,
                              uint32_t audioBytes) {
  const auto c = static_cast<size_t>(channel);
  std::FILE* file = m_demuxFiles[c].get();
  // A chunk for a channel without a file is dropped and does not fail the job.
  if (!file) return true;
  // The finished file: header block, stream data, "idx1" and one entry a chunk.
  const int64_t streamBytes = m_nStreamBytes[c] + 8 + size;
  // Counts the index entry this chunk will need as well. A first chunk of 100 bytes adds 108 bytes
  // of stream, 8 of index header and 16 of entry, 132 beyond the header block. Testing before
  // writing keeps the limit from being passed.
  const int64_t total = kHeaderBlockSize + streamBytes + 8 + 16 * (static_cast<int64_t>(m_nChunkCounts[c]) + 1);
  if (total > m_nOutputLimit) {
    platform::Trace("Output of channel %d would exceed %lld bytes\n", channel + 1,
                    static_cast<long long>(m_nOutputLimit));
    return false;
  }
  uint8_t header[8];
  Put32(header, id);
  Put32(header + 4, size);
  // The layout is tag, size, data, with nothing between chunks. BuildIndex steps through the file
  // by the same rule, so the two must change together. The counters below move only after both
  // writes succeed.
  if (!WriteAll(file, header, 8) || !WriteAll(file, data, size)) return false;
  m_nStreamBytes[c] = streamBytes;
  ++m_nChunkCounts[c];
  if (audio) {
    m_nAudioBytes[c] += audioBytes;
  } else {
    ++m_nPictureCounts[c];
    // Detection is repeated on each picture until one is recognised, and that result then holds
    // for the channel.
    if (m_videoKinds[c] == base::VideoCodecKind::kUnknown) m_videoKinds[c] = base::DetectVideoCodec(data, size);
  }
  return true;
}

// Parses chunks from the read position until the buffer is used up; false on a
// write failure.
bool AviConverter::ParseWorkBuffer(double from, double span) {
  uint8_t* buffer = m_pWork.get();
  for (;;) {
    // Rounds up to a multiple of 8 from the start of the buffer. A chunk at 0 with 13 bytes of
    // payload ends at 21, so the search resumes at 24.
    m_nReadPos = (m_nReadPos + 7u) & ~7u;
    if (m_nReadPos >= m_nFill) {
      m_nReadPos = m_nFill = 0;
      return true;
    }
    uint32_t at = m_nReadPos;
    while (at + 4 <= m_nFill && KindAt(buffer + at) == Kind::None) ++at;
    if (at + 4 > m_nFill) {
      // Keep the last bytes: they may start a tag that the next read completes.
      const uint32_t keep = std::min<uint32_t>(3, m_nFill - m_nReadPos);
      std::memmove(buffer, buffer + m_nFill - keep, keep);
      m_nFill = keep;
      m_nReadPos = 0;
      return true;
    }
    const Kind kind = KindAt(buffer + at);
    const bool raw = kind == Kind::Audio && m_bRawAudio;
    // Raw audio has a fixed size and no length field. For other kinds 8 is a provisional need,
    // enough to fetch the header; the real length is read once those bytes are in the buffer.
    uint32_t need = raw ? 4 + kRawAudioBytes : 8;
    if (!raw && at + 8 <= m_nFill) {
      // Only three bytes of the length field are used, so the fourth does not affect the chunk
      // size.
      need = 8 + base::LoadLe24(buffer + at + 4);
    }
    if (need > kWorkBufferSize) {
      // A length no chunk can have: skip the tag and search on.
      m_nReadPos = at + 4;
      continue;
    }
    if (at + need > m_nFill || (!raw && at + 8 > m_nFill)) {
      // Moves the incomplete chunk to the front and reads on; the next pass finds the same tag at
      // 0. Since the chunk fits the buffer, there is room left, and a false from ReadMore means
      // the source has no more to give.
      std::memmove(buffer, buffer + at, m_nFill - at);
      m_nFill -= at;
      m_nReadPos = 0;
      if (!ReadMore()) {
        // The source ends inside this chunk: it is dropped.
        m_nReadPos = m_nFill = 0;
        return true;
      }
      ReportProgress(from + span * SourceFraction());
      continue;
    }
    // The first tag character picks the channel modulo 4, and anything beyond the last channel
    // goes to the last one: with two channels, '3' lands in the second. Single-channel jobs ignore
    // the digit.
    const uint32_t channel = m_bMultiChannel ? static_cast<uint8_t>(buffer[at] - '0') % 4u : 0u;
    const auto ch = static_cast<int32_t>(std::min<uint32_t>(channel, static_cast<uint32_t>(m_nChannelCount - 1)));
    const uint8_t* data = buffer + at + 8;
    const auto length = static_cast<int32_t>(need - 8);
    bool written = true;
    if (kind == Kind::Key || kind == Kind::Delta) {
      // The hook's answer is clamped so that the remaining length cannot go negative. A 5-byte key
      // picture with the default skip of 8 becomes an empty chunk, which is still written and
      // counted.
      const int32_t skip = std::clamp(
          kind == Kind::Key ? KeyFrameHeaderSize(data, length) : FrameHeaderSize(data, length), 0, length);
      written = WriteChunk(ch, kind == Kind::Key ? kIdKey : kIdDelta, data + skip,
                           static_cast<uint32_t>(length - skip), false, 0);
    } else if (raw) {
      // The payload follows the tag directly, so the data pointer and length computed above, which
      // assume an 8-byte header, are not used.
      written = WriteChunk(ch, kIdAudio, buffer + at + 4, kRawAudioBytes, true, kRawAudioBytes);
    } else {
      const int32_t skip = std::clamp(AudioHeaderSize(data, length), 0, length);
      // Passes the buffer's capacity in and receives the decoded size. A chunk that fails to
      // decode is left out without ending the job.
      int32_t decoded = kDecodedAudioCapacity;
      if (DecodeAudio(data + skip, length - skip, m_pDecoded.get(), &decoded) && decoded > 0) {
        written = WriteChunk(ch, kIdAudio, m_pDecoded.get(), static_cast<uint32_t>(decoded), true,
                             static_cast<uint32_t>(decoded));
      }
    }
    if (!written) return false;
    m_nReadPos = at + need;
  }
}

// Progress runs from `from` over `span`: with 5 and 30, half the source read gives 20. A stop also
// returns 1, so callers have to check StopRequested themselves.
int AviConverter::SplitSource(double from, double span) {
  if (!OpenDemuxFiles()) return 0;
  while (!StopRequested() && ReadMore()) {
    ReportProgress(from + span * SourceFraction());
    if (!ParseWorkBuffer(from, span)) return 0;
  }
  m_source.reset();
  for (int32_t c = 0; c < m_nChannelCount; ++c) {
    std::FILE* file = m_demuxFiles[static_cast<size_t>(c)].get();
    // Forces buffered data out, so that a full disk shows up here as a failure and not later as a
    // short file.
    if (std::fflush(file) != 0 || std::ferror(file)) return 0;
  }
  return 1;
}

int AviConverter::Demux() {
  if (!SplitSource(5, 30)) return 0;
  ReportProgress(35);
  for (int32_t c = 0; c < m_nChannelCount && !StopRequested(); ++c) {
    // The demultiplex file holds the channel's stream data as it stands.
    m_demuxFiles[static_cast<size_t>(c)].reset();
    std::error_code error;
    // Both names lie in the same folder, so this needs no copying. The handle is closed first
    // because some platforms refuse to rename an open file.
    fs::rename(m_demuxTemps[static_cast<size_t>(c)], m_streamTemps[static_cast<size_t>(c)], error);
    if (error) return 0;
    ReportProgress(35 + 25.0 * (c + 1) / m_nChannelCount);
  }
  return 1;
}

int AviConverter::WriteHeader(int32_t channel) {
  auto block = std::make_unique<uint8_t[]>(kHeaderBlockSize);
  uint8_t* h = block.get();
  std::memset(h, 0, kHeaderBlockSize);
  BuildTemplate(h);
  if (m_videoKinds[static_cast<size_t>(channel)] == base::VideoCodecKind::kMpeg4) {
    // The pictures name their codec; the header says H.264 unless they are
    // MPEG-4 visual.
    PutText(h + 112, kMpeg4Fourcc);
    PutText(h + 188, kMpeg4Fourcc);
  }
  const auto& codes = m_videoCodes[static_cast<size_t>(channel)];
  // Runs ahead of the frame-time copy below, so the video stream's scale follows the channel's
  // rate code.
  ApplyCodes(h, codes);
  // The video stream's rate follows the main header's frame time.
  Put32(h + 128, base::ReadTag(h + 32));
  // An override sees the header with codec and codes already applied and can change them. Whatever
  // it puts at 4, 48, 140, 264 or 2052 is lost, because Assemble patches those offsets.
  AdjustHeader(h, 345, channel);
  PutText(h + 2048, "LIST");
  PutText(h + 2056, "movi");
  File file(std::fopen(m_headerTemps[static_cast<size_t>(channel)].c_str(), "wb"));
  if (!file) return 0;
  const bool ok = WriteAll(file.get(), h, kHeaderBlockSize);
  // Buffered bytes may fail to be written only at the close, so its result counts too. It is
  // called even after a failed write, since release has given up ownership.
  return (std::fclose(file.release()) == 0 && ok) ? 1 : 0;
}

int AviConverter::BuildIndex(int32_t channel) {
  const auto c = static_cast<size_t>(channel);
  File stream(std::fopen(m_streamTemps[c].c_str(), "rb"));
  if (!stream) return 0;
  const int64_t size = FileSizeOf(stream.get());
  File index(std::fopen(m_indexTemps[c].c_str(), "wb"));
  if (size < 0 || !index) return 0;
  uint8_t entry[16];
  PutText(entry, "idx1");
  // A placeholder for the index size, filled in once the entries have been counted.
  Put32(entry + 4, 0);
  bool ok = WriteAll(index.get(), entry, 8);
  uint32_t entries = 0;
  uint32_t lastId = 0;
  for (int64_t at = m_nDataStart; ok && at + 8 <= size;) {
    uint8_t header[8];
    if (!platform::SeekFile(stream.get(), at, SEEK_SET) ||
        std::fread(header, 1, 8, stream.get()) != 8) {
      return 0;
    }
    uint32_t id = base::ReadTag(header);
    const uint32_t chunkSize = base::ReadTag(header + 4);
    // Tags ending in 'b', key pictures and audio, get the key-frame flag 0x10. This has to be read
    // before the key tag is rewritten to the delta tag below, as the flag is then all that marks a
    // key picture in the index.
    const bool flagged = (id >> 24) == 'b';
    lastId = id;
    if (id == kIdKey) id = kIdDelta;
    Put32(entry, id);
    Put32(entry + 4, flagged ? 0x10 : 0);
    // Offsets count from the "movi" tag, which takes 4 bytes, so the first chunk has offset 4.
    Put32(entry + 8, static_cast<uint32_t>(at - m_nDataStart + 4));
    Put32(entry + 12, chunkSize);
    ok = WriteAll(index.get(), entry, 16);
    ++entries;
    at += 8 + static_cast<int64_t>(chunkSize);
  }
  // The end fix names the last entry a picture; an audio entry keeps its id,
  // or players would take its sound for a picture.
  if (ok && m_bIndexEndFix && entries > 0 && (lastId >> 16) != ('w' | 'b' << 8)) {
    // The last entry starts after the 8-byte index header and all earlier entries: with three
    // entries, 8 + 2 * 16 = 40, which equals 16 * 3 - 8.
    ok = platform::SeekFile(index.get(), 16 * static_cast<int64_t>(entries) - 8, SEEK_SET) &&
         WriteAll(index.get(), "00dc", 4);
  }
  uint8_t indexSize[4];
  Put32(indexSize, 16 * entries);
  ok = ok && platform::SeekFile(index.get(), 4, SEEK_SET) && WriteAll(index.get(), indexSize, 4);
  return (std::fclose(index.release()) == 0 && ok) ? 1 : 0;
}

int AviConverter::CreateOutput(int32_t channel) {
  const auto c = static_cast<size_t>(channel);
  const char* extension = m_nOutputMode == kChunkStream ? ".mpeg" : ".avi";
  std::string name = WithSeparator(m_destination) + m_baseName;
  // Channels are numbered from 1 in file names, so channel 0 of "cam01" becomes "cam01_1".
  if (m_bMultiChannel) name += "_" + std::to_string(channel + 1);
  m_outputNames[c] = name + extension;
  // Written under a name of its own and renamed when complete: a file under
  // the output's name is always a finished one.
  m_partNames[c] = m_outputNames[c] + "." + m_token + ".part";
  m_outputs[c].reset(std::fopen(m_partNames[c].c_str(), "wb"));
  return m_outputs[c] ? 1 : 0;
}

int AviConverter::Assemble(int32_t channel) {
  const auto c = static_cast<size_t>(channel);
  // CreateOutput must have run for this channel: it sets the part name used below.
  if (!m_outputs[c]) return 0;
  // The stream file kept room for the header block in front of its chunks:
  // the output is made in it and renamed, so the stream data is not copied.
  File stream(std::fopen(m_streamTemps[c].c_str(), "r+b"));
  File header(std::fopen(m_headerTemps[c].c_str(), "rb"));
  File index(std::fopen(m_indexTemps[c].c_str(), "rb"));
  if (!stream || !header || !index) return 0;
  auto block = std::make_unique<uint8_t[]>(kCopyBlock);
  std::FILE* out = stream.get();
  // The room for the header block is not stream data. The result goes into the size of the "movi"
  // list.
  const int64_t streamSize = FileSizeOf(out) - m_nDataStart;
  // The header overwrites the room reserved at the front and the index goes behind the last chunk,
  // so the stream data stays where it is.
  bool ok = streamSize >= 0 && std::fread(block.get(), 1, kHeaderBlockSize, header.get()) == kHeaderBlockSize &&
            platform::SeekFile(out, 0, SEEK_SET) && WriteAll(out, block.get(), kHeaderBlockSize) &&
            platform::SeekFile(out, 0, SEEK_END) && CopyRest(index.get(), out, block.get(), kCopyBlock);
  const int64_t total = ok ? platform::TellFile(out) : -1;
  ok = ok && total > 0;
  uint8_t word[4];
  auto patch = [&](int64_t offset, uint32_t value) {
    Put32(word, value);
    // Once a step has failed the remaining patches do nothing, so the total of -1 is not written
    // into the file.
    ok = ok && platform::SeekFile(out, offset, SEEK_SET) && WriteAll(out, word, 4);
  };
  // The RIFF size leaves out its own tag and size field, 8 bytes. The list size below adds 4 for
  // the "movi" tag.
  patch(4, static_cast<uint32_t>(total - 8));
  patch(2052, static_cast<uint32_t>(streamSize + 4));
  patch(48, static_cast<uint32_t>(m_nChunkCounts[c]));
  // The video stream's length in pictures, so that players know the duration.
  patch(140, static_cast<uint32_t>(m_nPictureCounts[c]));
  // The template's audio stream has scale 2 and rate 2000, so 1000 units a second of 2 bytes each:
  // 2000 bytes of audio give a length of 1000, one second.
  patch(264, static_cast<uint32_t>(m_nAudioBytes[c] >> 1));
  ok = (std::fclose(stream.release()) == 0) && ok;
  // Closes the still empty part file, so the rename below can put the finished stream file in its
  // place.
  m_outputs[c].reset();
  if (ok) {
    std::error_code error;
    fs::rename(m_streamTemps[c], m_partNames[c], error);
    if (error) {
      // Another file system: copy.
      File in(std::fopen(m_streamTemps[c].c_str(), "rb"));
      File part(std::fopen(m_partNames[c].c_str(), "wb"));
      ok = in && part && CopyRest(in.get(), part.get(), block.get(), kCopyBlock);
      if (part) ok = (std::fclose(part.release()) == 0) && ok;
    }
  }
  if (ok) ok = Publish(channel);
  // Cleans up after success and failure alike, so that one channel's files do not take up space
  // while the next is built. RemoveTemporaries tries the same names again at the end of the job.
  for (auto* names : {&m_demuxTemps, &m_indexTemps, &m_streamTemps, &m_headerTemps, &m_partNames}) {
    RemoveFile((*names)[c]);
  }
  return ok ? 1 : 0;
}

void AviConverter::Run() {
  if (m_nOutputMode == kChunkStream) {
    RunStreamJob();
  } else {
    RunAviJob();
  }
}

void AviConverter::RunAviJob() {
  m_bRunning = 1;
  ReportProgress(5);
  const int demuxed = Demux();
  if (StopRequested()) {
    // A stop while splitting ends without a message; a stop during the later steps is reported.
    EndJob(false, true, false);
    return;
  }
  bool failed = !demuxed;
  if (demuxed) {
    ReportProgress(60);
    double progress = 60;
    // The stop request is checked between channels only, so a channel once begun is completed.
    // Outputs already published stay in place after a stop or failure.
    for (int32_t c = 0; c < m_nChannelCount && !StopRequested() && !failed; ++c) {
      // Assemble comes last because it needs the files of the three steps before it.
      int (AviConverter::*steps[])(int32_t) = {&AviConverter::WriteHeader, &AviConverter::BuildIndex,
                                               &AviConverter::CreateOutput, &AviConverter::Assemble};
      for (auto step : steps) {
        if (!(this->*step)(c)) {
          failed = true;
          break;
        }
        // The steps share the range from 60 to 100: with two channels there are eight steps of 5
        // percent.
        progress += 10.0 / m_nChannelCount;
        ReportProgress(progress);
      }
    }
  }
  EndJob(failed, StopRequested(), true);
}

bool AviConverter::Publish(int32_t channel) {
  const auto c = static_cast<size_t>(channel);
  std::error_code error;
  // Both names are in the same folder, so the file appears under its final name in one step,
  // replacing an earlier output of that name.
  fs::rename(m_partNames[c], m_outputNames[c], error);
  return !error;
}

bool AviConverter::FinishStreamOutput(int32_t channel) {
  const auto c = static_cast<size_t>(channel);
  m_demuxFiles[c].reset();
  if (!CreateOutput(channel)) return false;
  // The demultiplex file is the output as it stands; copied when it lies on
  // another file system.
  std::error_code error;
  fs::rename(m_demuxTemps[c], m_partNames[c], error);
  bool ok = !error;
  if (!ok) {
    File in(std::fopen(m_demuxTemps[c].c_str(), "rb"));
    auto block = std::make_unique<uint8_t[]>(kCopyBlock);
    // Writes through the handle that CreateOutput opened, which is why it stays open across the
    // rename attempt and is closed only afterwards.
    ok = in && CopyRest(in.get(), m_outputs[c].get(), block.get(), kCopyBlock);
  }
  ok = (std::fclose(m_outputs[c].release()) == 0) && ok;
  ok = ok && Publish(channel);
  RemoveFile(m_demuxTemps[c]);
  RemoveFile(m_partNames[c]);
  return ok;
}

void AviConverter::RunStreamJob() {
  m_bRunning = 1;
  ReportProgress(5);
  bool failed = !SplitSource(5, 50);
  if (!failed && !StopRequested()) ReportProgress(55);
  for (int32_t c = 0; c < m_nChannelCount && !failed && !StopRequested(); ++c) {
    if (!FinishStreamOutput(c)) {
      failed = true;
      break;
    }
    ReportProgress(55 + (45.0 / m_nChannelCount) * (c + 1));
  }
  const bool stopped = StopRequested();
  // EndJob reports success only when 100 was recorded, so it is recorded here without depending on
  // the rounding of the per-channel steps.
  if (!failed && !stopped) ReportProgress(100);
  EndJob(failed, stopped, false);
}

bool AviConverter::StartJob(const std::string& destination, platform::WindowHandle window, uint32_t message) {
  if (m_bRunning.load()) return false;
  // The previous worker may have finished without being joined. Joining it comes before any field
  // it used is changed.
  m_thread.Join(platform::kInfinite);
  m_pNotifyWindow = window;
  m_nNotifyMessage = message;
  m_destination = destination;
  m_nLastReported = -1;
  m_token = NewToken();
  const std::string folder = WithSeparator(destination);
  std::error_code error;
  const std::string fallback = WithSeparator(fs::temp_directory_path(error).string());
  // An empty or unwritable destination moves only the temporaries to the system's temporary
  // folder. The outputs still go to the destination, and the copies in Assemble and
  // FinishStreamOutput cover a different file system.
  NameTemporaries(!folder.empty() && FolderWritable(folder, m_baseName + "_" + m_token + ".probe") ? folder : fallback);
  m_bStopRequested = false;
  // Running from here on, so that a second start cannot slip in before the
  // thread has begun.
  m_bRunning = 1;
  if (!m_thread.Start([this] { Run(); })) {
    m_bRunning = 0;
    return false;
  }
  return true;
}

// Returns true when a job was still marked as running, even if it then completes by itself. In
// both cases the worker has ended on return, so this must not be called from the worker.
bool AviConverter::Stop() {
  if (!m_bRunning.load()) {
    m_thread.Join(platform::kInfinite);
    return false;
  }
  m_bStopRequested = true;
  m_thread.Join(platform::kInfinite);
  return true;
}

}  // namespace tolbex::avi
