/*
 * Turns a recorder's chunk stream into numbered, timed frames. Chunks are given no time of their
 * own here: a video frame's time is the count of earlier video frames on its channel multiplied by
 * the interval from the header. Open must run first; it scans the whole file to settle the
 * interval, the primary channel, the duration and the key frames, each stored with the counts
 * before it. Next then walks on from m_nNext and advances m_counts, while MoveTo sets both back to
 * a stored key frame so that times stay the same after a seek.
 */
#include "chunk_stream_source.h"

#include "asf.h"
#include "byte_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tolbex::asf {

namespace {

constexpr uint64_t kProbeDistance = 64u << 10;
constexpr size_t kScanBlock = 64u << 10;

enum class ChunkKind { None, KeyVideo, DeltaVideo, Audio, Auxiliary, Alarm };

// The second character selects the kind and the low four bits of the first give the channel, so
// "10dc" is key video on channel 1 and "01wb" is audio on channel 0. None makes the scan move on
// by one byte.
ChunkKind KindOf(const uint8_t* t) {
  if (t[2] == 'd' && t[3] == 'c') {
    switch (t[1]) {
      case '0':
        return ChunkKind::KeyVideo;
      case '1':
        return ChunkKind::DeltaVideo;
      case '9':
        return ChunkKind::Auxiliary;
      case '8':
        // Only this kind also restricts the first byte, to the sixteen values whose low four bits
        // run from 0 to 15.
        return t[0] >= 0x30 && t[0] <= 0x3F ? ChunkKind::Alarm : ChunkKind::None;
      default:
        return ChunkKind::None;
    }
  }
  return t[1] == '1' && t[2] == 'w' && t[3] == 'b' ? ChunkKind::Audio : ChunkKind::None;
}

struct ModelRow {
  uint16_t nCode;
  char name[13];
};

// Recorder models whose header carries the rate level and video standard.
constexpr ModelRow kModels[] = {
    {0x0200, "KTA4100_1_N"}, {0x0300, "KTA4200_1_N"}, {0x0500, "KTA4300_1_N"}, {0x0600, "KTA4400_1_N"},
    {0x0601, "KTA4500_2_N"}, {0x0602, "KTA4600_1_N"}, {0x0603, "KTA4600_2_N"}, {0x4400, "KTBQX7700_1_"},
};

// Milliseconds between frames by rate level, for standard '0' and for the other standard.
constexpr uint32_t kIntervals[6][2] = {{40, 33}, {80, 67}, {160, 133}, {320, 267}, {640, 533}, {1280, 1067}};

}  // namespace

ChunkStreamSource::ChunkStreamSource(InputFile& file) : m_file(file) {}

ChunkStreamSource::~ChunkStreamSource() = default;

bool ChunkStreamSource::HasChunkExtension(const char* path) {
  const std::string_view p(path);
  if (p.size() < 4) {
    return false;
  }
  char ext[5] = {};
  for (size_t i = 0; i < 4; ++i) {
    const char ch = p[p.size() - 4 + i];
    // Folds ASCII letters only, so the result does not depend on the locale.
    ext[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  const std::string_view e(ext, 4);
  return e == ".mad" || e == ".stm" || e == ".atm" || e == ".car" || e == ".m65";
}

// Needs the full header block, as it reads at fixed offsets up to byte 155. Both model code and
// name must match a row, otherwise the interval is 40 ms. With a matching model, level 2 gives 160
// ms if byte 136 is '0' and 133 ms if not.
uint32_t ChunkStreamSource::IntervalFromHeader(const uint8_t* h) {
  const uint16_t code = LoadLe16(h + 140);
  const char* name = reinterpret_cast<const char*>(h + 144);
  for (const ModelRow& row : kModels) {
    // Names of eleven characters are compared with their terminator and must match exactly; the
    // twelve-character one matches whatever follows it.
    if (row.nCode == code && std::strncmp(row.name, name, 12) == 0) {
      // Read as signed, so a byte such as 0xFF becomes -1 and falls back to 40 ms.
      const int level = static_cast<int8_t>(h[132]);
      if (level < 0 || level > 5) {
        break;
      }
      return kIntervals[level][h[136] == '0' ? 0 : 1];
    }
  }
  return 40;
}

bool ChunkStreamSource::FindChunk(uint64_t from, uint64_t limit, Chunk& out) {
  const uint64_t size = m_file.Size();
  uint64_t pos = from;
  // The size >= 8 test must come before size - 8, which would wrap around for a smaller file.
  while (pos < limit && size >= 8 && pos <= size - 8) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kScanBlock, size - pos));
    const uint8_t* b = m_file.View(pos, n);
    if (!b) {
      return false;
    }
    for (size_t i = 0; i + 8 <= n && pos + i < limit; ++i) {
      if (KindOf(b + i) == ChunkKind::None) {
        continue;
      }
      const uint64_t at = pos + i;
      const uint32_t length = LoadLe24(b + i + 4);
      // Cannot wrap, since the loop bounds leave at least eight bytes from at. A length that runs
      // past the file marks a chance match in other data, and the search goes on at the next byte.
      if (length > size - at - 8) {
        continue;
      }
      out.nOffset = at;
      std::memcpy(out.tag, b + i, 4);
      out.nLength = length;
      return true;
    }
    // Blocks overlap by seven bytes so that a chunk header across the boundary is still seen
    // whole. A 65536-byte block tests starts 0 to 65528 and the next begins at 65529. As n is at
    // least 8 here, pos always advances.
    pos += n - 7;
  }
  return false;
}

void ChunkStreamSource::Classify(const Chunk& c, Counts& counts, uint32_t& stream, uint32_t& kind,
                                 int64_t& timestamp) const {
  const ChunkKind k = KindOf(c.tag);
  const uint32_t channel = c.tag[0] & 0x0F;
  uint32_t base = 0;
  switch (k) {
    case ChunkKind::KeyVideo:
    case ChunkKind::DeltaVideo:
      base = 1;
      break;
    case ChunkKind::Audio:
      base = 2;
      break;
    case ChunkKind::Auxiliary:
      base = 3;
      break;
    default:
      base = 4;
      break;
  }
  // The primary channel gets streams 1 to 4. Others are shifted by 16 * (channel + 1), so video on
  // channel 2 is stream 49; the + 1 keeps channel 0 clear of the primary numbers when it is not
  // the primary.
  stream = channel == m_nPrimary ? base : base + 16 * (channel + 1);
  kind = k == ChunkKind::KeyVideo ? ASF_FRAME_KEY : ASF_FRAME_DELTA;
  if (base == 1) {
    timestamp = static_cast<int64_t>(counts[channel]) * m_nInterval;
    ++counts[channel];
  } else {
    // Other chunks take the time of the video frame they follow.
    timestamp = counts[channel] ? static_cast<int64_t>(counts[channel] - 1) * m_nInterval : 0;
  }
}

uint32_t ChunkStreamSource::Open(bool bByExtension) {
  uint8_t header[kHeaderSize];
  if (!m_file.ReadAt(0, header, sizeof header)) {
    return m_file.Failed() ? ASF_ERR_IO : ASF_ERR_FORMAT;
  }
  Chunk c;
  // A known extension allows a search of the whole file and even a file with no chunks. Without
  // it, a chunk must start within 64 KiB after the header.
  const bool found = FindChunk(kHeaderSize, bByExtension ? UINT64_MAX : kHeaderSize + kProbeDistance, c);
  if (m_file.Failed()) {
    return ASF_ERR_IO;
  }
  if (!found && !bByExtension) {
    return ASF_ERR_FORMAT;
  }
  m_nInterval = IntervalFromHeader(header);

  // One pass over the chunk headers: the main channel, its key frames with
  // the frame counts that time the frames after them, and the duration.
  bool primaryKnown = false;
  bool haveAudio = false;
  bool haveAuxiliary = false;
  Counts counts{};
  for (bool more = found; more; more = FindChunk(c.nOffset + 8 + c.nLength, UINT64_MAX, c)) {
    const ChunkKind k = KindOf(c.tag);
    const uint32_t channel = c.tag[0] & 0x0F;
    if (!primaryKnown && (k == ChunkKind::KeyVideo || k == ChunkKind::DeltaVideo)) {
      m_nPrimary = channel;
      primaryKnown = true;
    }
    // Until the first video chunk settles the primary channel, audio and auxiliary chunks of any
    // channel count.
    if (channel == m_nPrimary || !primaryKnown) {
      haveAudio |= k == ChunkKind::Audio;
      haveAuxiliary |= k == ChunkKind::Auxiliary;
    }
    if (k == ChunkKind::KeyVideo && channel == m_nPrimary && primaryKnown) {
      // The counts are copied before this frame is added, so Classify gives it the same timestamp
      // again after MoveTo.
      m_keys.push_back(
          KeyPoint{KeyEntry{Position{c.nOffset, 0}, static_cast<int64_t>(counts[channel]) * m_nInterval}, counts});
    }
    if (k == ChunkKind::KeyVideo || k == ChunkKind::DeltaVideo) {
      ++counts[channel];
    }
  }
  // FindChunk also returns false on a read error, so without this check a partial scan would pass
  // for a complete one.
  if (m_file.Failed()) {
    return ASF_ERR_IO;
  }
  m_info.nDurationMs = static_cast<uint64_t>(counts[m_nPrimary]) * m_nInterval;
  m_info.nVideoStream = 1;
  m_info.nAudioStream = haveAudio ? 2 : 0;
  m_info.nAuxiliaryStream = haveAuxiliary ? 3 : 0;
  m_nNext = kHeaderSize;
  return ASF_OK;
}

uint32_t ChunkStreamSource::Next(Frame& out) {
  Chunk c;
  if (!FindChunk(m_nNext, UINT64_MAX, c)) {
    m_nNext = m_file.Size();
    return m_file.Failed() ? ASF_ERR_IO : ASF_END_OF_FILE;
  }
  // The length has 24 bits, at most 16777215, so it stays below kMaxFrameSize without a check.
  PayloadPtr data = AllocatePayload(c.nLength);
  if (!data) {
    return ASF_ERR_MEMORY;
  }
  if (!m_file.ReadAt(c.nOffset + 8, data.get(), c.nLength)) {
    return m_file.Failed() ? ASF_ERR_IO : ASF_END_OF_FILE;
  }
  out.pData = std::move(data);
  out.nLength = c.nLength;
  out.position = Position{c.nOffset, 0};
  // Counts and m_nNext change only once the payload has been read. After a failed allocation or
  // read, the next call starts from the same chunk with the same timing.
  Classify(c, m_counts, out.nStream, out.nKind, out.nTimestamp);
  m_nNext = c.nOffset + 8 + c.nLength;
  return ASF_OK;
}

uint32_t ChunkStreamSource::MoveTo(const Position& p) {
  // The scan only moves forward, so m_keys is sorted by position and can be searched by halves.
  // Only an exact match is accepted; otherwise the reading place is left unchanged.
  const auto it = std::lower_bound(m_keys.begin(), m_keys.end(), p,
                                   [](const KeyPoint& k, const Position& q) { return k.entry.position < q; });
  if (it == m_keys.end() || it->entry.position != p) {
    return ASF_ERR_SEEK;
  }
  // With a 40 ms interval, a key frame that is the fifth video frame of its channel restores a
  // count of 4 and is timed at 160 ms again.
  m_counts = it->counts;
  m_nNext = p.nOffset;
  return ASF_OK;
}

uint32_t ChunkStreamSource::KeyFrames(std::vector<KeyEntry>& out) {
  out.clear();
  out.reserve(m_keys.size());
  for (const KeyPoint& k : m_keys) {
    out.push_back(k.entry);
  }
  return ASF_OK;
}

}  // namespace tolbex::asf
