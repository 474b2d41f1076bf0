/*
 * Writes an ASF file from front to back and returns at the end to fill in the sizes. Open comes
 * first, then the streams are added, and the first WriteFrame writes the header, after which no
 * stream can be added. Frames are cut into payloads that collect in one packet buffer, which
 * FlushPacket writes out when it has no more room. Close flushes the last packet, appends the
 * index built from the noted key frames and patches the header. A failed write sets m_bFailed,
 * which stops all later output.
 */
#include "asf_file_writer.h"

#include "frame_source.h"
#include "input_file.h"

#include <algorithm>
#include <cstring>

namespace tolbex::asf {

namespace {

constexpr size_t kPacketHeader = 14;   // error correction 3, parsing information 10, payload flags 1
constexpr size_t kPayloadHeader = 17;  // stream, object, offset 4, replicated length, replicated 8, length 2
// The count shares its byte with the payload length type, which leaves six bits for it.
constexpr uint32_t kMaxPayloads = 63;
constexpr uint64_t kDefaultCreationTime = 129383136000000000ull;  // 2011-01-01 00:00:00 UTC
constexpr Guid kDefaultFileId = MakeGuid(0x7D3C5A10, 0x2B4E, 0x4F61, 0x9A2C, 0x3E5F7A1B0C4D);

// Grows a block of little-endian fields: U32(0x11223344) appends 44 33 22 11.
class Bytes {
 public:
  virtual ~Bytes() = default;
  void U8(uint8_t v) { m_data.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Raw(const uint8_t* p, size_t n) { m_data.insert(m_data.end(), p, p + n); }
  void GuidField(const Guid& g) { Raw(g.data(), g.size()); }
  size_t Size() const { return m_data.size(); }
  std::vector<uint8_t>& Data() { return m_data; }
  // Overwrites eight bytes that must already be there; it neither grows the data nor checks the
  // range.
  void Patch64(size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      m_data[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }

 private:
  std::vector<uint8_t> m_data;
};

// Store16 and Store32 write in place, for the packet buffer and for fields filled in late.
void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Store32(uint8_t* p, uint32_t v) {
  Store16(p, static_cast<uint16_t>(v));
  Store16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

// Options left at zero take their defaults here, before Open checks the packet size.
AsfWriter::AsfWriter(const AsfWriterOptions& options) : m_options(options) {
  if (m_options.packetSize == 0) {
    m_options.packetSize = 3200;
  }
  if (m_options.indexIntervalMs == 0) {
    m_options.indexIntervalMs = 1000;
  }
  if (m_options.creationTime == 0) {
    m_options.creationTime = kDefaultCreationTime;
  }
  static constexpr uint8_t kZero[16] = {};
  if (std::memcmp(m_options.fileId, kZero, 16) == 0) {
    std::memcpy(m_options.fileId, kDefaultFileId.data(), 16);
  }
}

AsfWriter::~AsfWriter() {
  if (m_pFile) {
    std::fclose(m_pFile);
  }
}

uint32_t AsfWriter::Open(const char* path) {
  // An empty packet of 256 bytes still has 256 - 14 - 17 = 225 bytes for data, so WriteFrame
  // always gets on after a flush. The upper bound keeps padding and payload lengths within 16
  // bits. Checked before fopen, which would empty an existing file.
  if (m_options.packetSize < 256 || m_options.packetSize > 65535) {
    return ASF_ERR_ARGUMENT;
  }
  m_pFile = std::fopen(path, "wb");
  if (!m_pFile) {
    return ASF_ERR_OPEN;
  }
  m_packet.assign(m_options.packetSize, 0);
  m_nUsed = kPacketHeader;
  return ASF_OK;
}

// After one failure nothing more is written, so callers may chain writes and look at the result
// once.
bool AsfWriter::Put(const void* p, size_t n) {
  if (!m_bFailed && std::fwrite(p, 1, n, m_pFile) != n) {
    m_bFailed = true;
  }
  return !m_bFailed;
}

// Leaves the file position behind the patched bytes, so it is only fit for use once all sequential
// output is done.
bool AsfWriter::WriteAt(uint64_t offset, const std::vector<uint8_t>& bytes) {
  if (SeekTo(m_pFile, offset) != 0) {
    m_bFailed = true;
  }
  return Put(bytes.data(), bytes.size());
}

// Numbers run from 1 in the order of adding and stop at 127, the most that seven bits hold. The
// header is already written once m_bStarted is set, hence the refusal.
uint32_t AsfWriter::AddStream(const Guid& type, std::vector<uint8_t> typeSpecific, uint32_t& number) {
  if (m_bStarted || m_streams.size() >= 127) {
    return ASF_ERR_ARGUMENT;
  }
  m_streams.push_back(StreamEntry{type, std::move(typeSpecific), 0});
  number = static_cast<uint32_t>(m_streams.size());
  return ASF_OK;
}

uint32_t AsfWriter::AddVideoStream(uint32_t fourcc, uint32_t width, uint32_t height, const uint8_t* codecData,
                                   uint32_t codecDataLength, uint32_t& number) {
  // The format size is a 16-bit field that includes the 40-byte bitmap header, which limits the
  // codec data to 65495 bytes.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || codecDataLength > 0xFFFF - 40 ||
      (codecDataLength && !codecData)) {
    return ASF_ERR_ARGUMENT;
  }
  Bytes b;
  b.U32(width);
  b.U32(height);
  b.U8(2);
  b.U16(static_cast<uint16_t>(40 + codecDataLength));
  // Bitmap information header.
  b.U32(40 + codecDataLength);
  b.U32(width);
  b.U32(height);
  b.U16(1);
  b.U16(24);
  b.U32(fourcc);
  b.U32(width * height * 3);
  b.U32(0);
  b.U32(0);
  b.U32(0);
  b.U32(0);
  if (codecDataLength) {
    b.Raw(codecData, codecDataLength);
  }
  const uint32_t rc = AddStream(kVideoMedia, std::move(b.Data()), number);
  // Only the first video stream gets its key frames noted for the index.
  if (rc == ASF_OK && m_nVideoStream == 0) {
    m_nVideoStream = number;
  }
  return rc;
}

// Writes an 18-byte wave format header, whose last field is the length of the extra bytes behind
// it.
uint32_t AsfWriter::AddAudioStream(const AsfAudioFormat& f, uint32_t& number) {
  if (f.channels == 0 || f.samplesPerSecond == 0 || (f.extraLength && !f.extra)) {
    return ASF_ERR_ARGUMENT;
  }
  // Wave format header.
  Bytes b;
  b.U16(f.formatTag);
  b.U16(f.channels);
  b.U32(f.samplesPerSecond);
  b.U32(f.averageBytesPerSecond);
  b.U16(f.blockAlign);
  b.U16(f.bitsPerSample);
  b.U16(f.extraLength);
  if (f.extraLength) {
    b.Raw(f.extra, f.extraLength);
  }
  return AddStream(kAudioMedia, std::move(b.Data()), number);
}

uint32_t AsfWriter::AddBinaryStream(uint32_t& number) {
  Bytes b;
  b.GuidField(kVehicleDataMajorType);
  b.GuidField(Guid{});  // no subtype
  b.U32(0);             // samples of varying size
  b.U32(0);             // no temporal compression
  b.U32(0);
  b.GuidField(kFormatNone);
  b.U32(0);
  return AddStream(kBinaryMedia, std::move(b.Data()), number);
}

// Builds the header and the data object head in memory and writes them in one go. Fields not known
// yet are written as zero so that their places are reserved.
uint32_t AsfWriter::BeginData() {
  if (m_streams.empty()) {
    return ASF_ERR_ARGUMENT;
  }
  Bytes h;
  h.GuidField(kHeaderObject);
  h.U64(0);
  // Counts the streams plus the file properties and the header extension.
  h.U32(static_cast<uint32_t>(m_streams.size() + 2));
  h.U8(1);
  h.U8(2);
  // File properties; sizes, counts and durations are patched at close.
  h.GuidField(kFilePropertiesObject);
  h.U64(104);
  h.Raw(m_options.fileId, 16);
  h.U64(0);
  h.U64(m_options.creationTime);
  h.U64(0);
  h.U64(0);
  h.U64(0);
  h.U64(m_options.prerollMs);
  h.U32(2);  // seekable, not a broadcast
  // Smallest and largest packet size are the same, which lets a reader find a packet by
  // multiplication.
  h.U32(m_options.packetSize);
  h.U32(m_options.packetSize);
  h.U32(0);
  for (size_t i = 0; i < m_streams.size(); ++i) {
    const StreamEntry& s = m_streams[i];
    h.GuidField(kStreamPropertiesObject);
    h.U64(78 + s.typeSpecific.size());
    h.GuidField(s.type);
    h.GuidField(kNoErrorCorrection);
    h.U64(0);
    h.U32(static_cast<uint32_t>(s.typeSpecific.size()));
    h.U32(0);
    // The same number that AddStream handed out for this entry.
    h.U16(static_cast<uint16_t>(i + 1));
    h.U32(0);
    h.Raw(s.typeSpecific.data(), s.typeSpecific.size());
  }
  h.GuidField(kHeaderExtensionObject);
  h.U64(46);
  h.GuidField(kHeaderExtensionReserved);
  h.U16(6);
  h.U32(0);
  // Taken before the data object head is appended, so it is both the size of the header and the
  // offset of the data object.
  m_nHeaderSize = h.Size();
  h.Patch64(16, m_nHeaderSize);
  // Data object head; its size and packet count are patched at close.
  h.GuidField(kDataObject);
  h.U64(0);
  h.Raw(m_options.fileId, 16);
  h.U64(0);
  h.U16(0x0101);
  m_bStarted = true;
  return Put(h.Data().data(), h.Size()) ? ASF_OK : ASF_ERR_IO;
}

// Completes the packet in the buffer, writes it at its full fixed size and starts an empty one. A
// packet without payloads is not written.
uint32_t AsfWriter::FlushPacket() {
  if (m_nPayloads == 0) {
    return ASF_OK;
  }
  uint8_t* p = m_packet.data();
  p[0] = 0x82;  // two bytes of error-correction data follow
  p[1] = 0;
  p[2] = 0;
  p[3] = 0x11;  // several payloads, padding length as a word
  p[4] = 0x5D;  // replicated length byte, offset dword, object number byte, stream byte
  // What is left is padding: 3000 used bytes of 3200 give 200, cleared below so that no bytes of
  // the previous packet remain.
  Store16(p + 5, static_cast<uint16_t>(m_options.packetSize - m_nUsed));
  Store32(p + 7, m_nSendTime);
  Store16(p + 11, 0);
  p[13] = static_cast<uint8_t>(0x80 | m_nPayloads);  // payload lengths as words
  std::memset(p + m_nUsed, 0, m_options.packetSize - m_nUsed);
  m_nLastSendTime = m_nSendTime;
  m_nUsed = kPacketHeader;
  m_nPayloads = 0;
  // Between flushes m_nPackets is also the number of the packet being filled, which WriteFrame
  // relies on.
  ++m_nPackets;
  return Put(p, m_options.packetSize) ? ASF_OK : ASF_ERR_IO;
}

uint32_t AsfWriter::WriteFrame(uint32_t stream, int64_t timestamp, uint32_t duration, const uint8_t* data,
                               uint32_t length, bool key) {
  // The negative test comes before the cast. Time plus preroll must fit the 32-bit presentation
  // field.
  if (stream == 0 || stream > m_streams.size() || timestamp < 0 || !data || length == 0 || length > kMaxFrameSize ||
      static_cast<uint64_t>(timestamp) + m_options.prerollMs > 0xFFFFFFFFu) {
    return ASF_ERR_ARGUMENT;
  }
  if (m_bFailed) {
    return ASF_ERR_IO;
  }
  if (!m_bStarted) {
    if (const uint32_t rc = BeginData(); rc != ASF_OK) {
      return rc;
    }
  }
  StreamEntry& s = m_streams[stream - 1];
  // Only the low eight bits are stored, so object numbers wrap from 255 to 0. All pieces of this
  // frame share one number.
  const uint8_t object = s.nNextObject++;
  const uint32_t presentation = static_cast<uint32_t>(timestamp + m_options.prerollMs);
  uint32_t offset = 0;
  uint64_t firstPacket = 0;
  while (offset < length) {
    const uint32_t remaining = length - offset;
    // Written as a test first, since the subtraction would wrap when the packet is nearly full.
    const size_t room =
        m_nUsed + kPayloadHeader < m_options.packetSize ? m_options.packetSize - m_nUsed - kPayloadHeader : 0;
    // A piece under 64 bytes is placed only when it finishes the frame. With 3200-byte packets, a
    // 5000-byte frame starting in an empty one becomes 3169 and 1831 bytes.
    if (m_nPayloads == kMaxPayloads || room < std::min<size_t>(remaining, 64)) {
      if (const uint32_t rc = FlushPacket(); rc != ASF_OK) {
        return rc;
      }
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(remaining, room));
    // Noted when the first piece is placed, as a flush just before may have moved the frame to the
    // next packet.
    if (offset == 0) {
      firstPacket = m_nPackets;
    }
    if (m_nPayloads == 0) {
      // Keeps send times from running backwards when frames arrive out of presentation order.
      m_nSendTime = std::max(presentation, m_nLastSendTime);
    }
    uint8_t* p = m_packet.data() + m_nUsed;
    // The high bit marks a key frame; the stream number needs only the other seven.
    p[0] = static_cast<uint8_t>(stream | (key ? 0x80 : 0));
    p[1] = object;
    Store32(p + 2, offset);
    // Eight replicated bytes follow: the size of the whole frame and its presentation time.
    p[6] = 8;
    Store32(p + 7, length);
    Store32(p + 11, presentation);
    Store16(p + 15, static_cast<uint16_t>(n));
    std::memcpy(p + kPayloadHeader, data + offset, n);
    m_nUsed += kPayloadHeader + n;
    ++m_nPayloads;
    offset += n;
  }
  // The span counts both ends: a frame from packet 4 to packet 6 spans 3.
  if (key && stream == m_nVideoStream) {
    m_keys.push_back(
        KeyMark{presentation, static_cast<uint32_t>(firstPacket), static_cast<uint32_t>(m_nPackets - firstPacket + 1)});
  }
  m_nEndMs = std::max<uint64_t>(m_nEndMs, static_cast<uint64_t>(timestamp) + duration);
  m_nMediaBytes += length;
  return ASF_OK;
}

uint32_t AsfWriter::WriteIndex() {
  if (m_options.noIndex || m_nVideoStream == 0 || m_keys.empty()) {
    return ASF_OK;
  }
  // Entry i names the packet where the last key frame presented at or before
  // i intervals (preroll included) begins.
  // Very long files get a coarser index rather than millions of entries.
  constexpr uint64_t kMaxEntries = 1u << 20;
  const uint64_t span = m_nEndMs + m_options.prerollMs;
  // The second value exceeds span / kMaxEntries, which holds the count to kMaxEntries at most.
  const uint64_t interval = std::max<uint64_t>(m_options.indexIntervalMs, span / kMaxEntries + 1);
  // One more than the whole intervals, for the entry at time 0: a span of 5000 ms at 1000 ms gives
  // 6 entries in a 92-byte object.
  const uint64_t count = span / interval + 1;
  Bytes b;
  b.GuidField(kSimpleIndexObject);
  b.U64(56 + 6 * count);
  b.Raw(m_options.fileId, 16);
  b.U64(interval * 10000);
  const size_t maxCountAt = b.Size();
  b.U32(0);
  b.U32(static_cast<uint32_t>(count));
  uint32_t maxSpan = 0;
  size_t k = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // k only moves forward, which relies on key frames having been noted in rising time. Entries
    // before the first key frame name that first one.
    while (k + 1 < m_keys.size() && m_keys[k + 1].nPresentationTime <= i * interval) {
      ++k;
    }
    const uint32_t span = std::min<uint32_t>(m_keys[k].nSpan, 0xFFFF);
    b.U32(m_keys[k].nPacket);
    b.U16(static_cast<uint16_t>(span));
    maxSpan = std::max(maxSpan, span);
  }
  // The largest span is known only after the loop, so its reserved field is filled in here.
  Store32(b.Data().data() + maxCountAt, maxSpan);
  return Put(b.Data().data(), b.Size()) ? ASF_OK : ASF_ERR_IO;
}

uint32_t AsfWriter::Close() {
  if (!m_pFile) {
    return ASF_ERR_ARGUMENT;
  }
  // A file with streams but no frames still gets its header; without streams BeginData refuses.
  uint32_t rc = m_bStarted ? static_cast<uint32_t>(ASF_OK) : BeginData();
  if (rc == ASF_OK) {
    rc = FlushPacket();
  }
  // Must follow the flush, which may add the last packet. The 50 bytes are the data object head.
  const uint64_t dataEnd = m_nHeaderSize + 50 + m_nPackets * m_options.packetSize;
  if (rc == ASF_OK) {
    rc = WriteIndex();
  }
  if (rc != ASF_OK) {
    return rc;
  }
  // The total is read off the file position, so it has to be taken before the patches below move
  // it.
  std::fflush(m_pFile);
#if defined(_WIN32)
  const uint64_t total = static_cast<uint64_t>(_ftelli64(m_pFile));
#else
  const uint64_t total = static_cast<uint64_t>(ftello(m_pFile));
#endif
  // Play duration includes the preroll, which AsfDemuxer::ParseHeader takes off again; the send
  // duration written below does not.
  const uint64_t playDuration = (m_nEndMs + m_options.prerollMs) * 10000;
  // 500000 bytes over 4000 ms are 1000000 bits per second. An end time of 0 gives 0 instead of a
  // division by zero.
  const uint64_t bitrate = m_nEndMs ? m_nMediaBytes * 8 * 1000 / m_nEndMs : 0;
  Bytes props;
  props.U64(total);
  props.U64(m_options.creationTime);
  props.U64(m_nPackets);
  props.U64(playDuration);
  props.U64(m_nEndMs * 10000);
  // Five fields in a row from offset 40 of the file properties, so the creation time between them
  // is written again unchanged.
  WriteAt(30 + 40, props.Data());
  Bytes maxBitrate;
  maxBitrate.U32(static_cast<uint32_t>(std::min<uint64_t>(bitrate, 0xFFFFFFFFu)));
  WriteAt(30 + 100, maxBitrate.Data());
  Bytes dataSize;
  // Covers the head and the packets but not the index, so a reader that steps over the data object
  // lands on the index.
  dataSize.U64(dataEnd - m_nHeaderSize);
  WriteAt(m_nHeaderSize + 16, dataSize.Data());
  Bytes packets;
  packets.U64(m_nPackets);
  WriteAt(m_nHeaderSize + 40, packets.Data());
  const bool ok = !m_bFailed && std::fclose(m_pFile) == 0;
  // Keeps the destructor from closing the file again and makes a second Close return
  // ASF_ERR_ARGUMENT.
  m_pFile = nullptr;
  return ok ? ASF_OK : ASF_ERR_IO;
}

}  // namespace tolbex::asf
