/*
 * Turns an ASF file into a queue of whole frames. Open must succeed first: it finds the packet
 * size and the start of the data, from which PacketOffset works out where a packet lies. Next then
 * takes packets in order. Small objects packed into a compressed payload go straight to Emit,
 * while other payloads are gathered in their stream's PartialObject until it is full. Each queued
 * frame carries the position of its first piece, which MoveTo accepts to resume reading there.
 * KeyFrames and QuickKeyFrame walk the packets with a Packet of their own, so they leave the queue
 * and the half-built objects alone.
 */
#include "asf_demuxer.h"

#include "asf.h"
#include "asf_guids.h"
#include "byte_reader.h"

#include <algorithm>
#include <cstring>

namespace tolbex::asf {

namespace {

// Sizes read from the file are held against these limits before memory is set aside for them.
constexpr uint64_t kMaxHeaderSize = 16u << 20;
constexpr uint64_t kMaxPacketSize = 1u << 20;
constexpr uint64_t kMinPacketSize = 16;
constexpr uint64_t kMaxIndexSize = 64u << 20;
// Bytes of media objects being put together at once, over all streams.
constexpr uint64_t kMaxPartialBytes = 64u << 20;
// A 16-byte GUID and an 8-byte size, which counts these 24 bytes too.
constexpr size_t kObjectHeader = 24;
// The object header, a 16-byte file id, an 8-byte packet count and two reserved bytes; the first
// packet follows directly.
constexpr size_t kDataObjectHeader = 50;

}  // namespace

AsfDemuxer::AsfDemuxer(InputFile& file) : m_file(file) {}

AsfDemuxer::~AsfDemuxer() = default;

bool AsfDemuxer::LooksLikeAsf(InputFile& file) {
  uint8_t guid[16];
  return file.ReadAt(0, guid, sizeof guid) && IsGuid(guid, kHeaderObject);
}

// Calls depend on each other here: ParseHeader sets m_nPacketSize, which divides the data area
// below and again in MoveTo, so neither may run before it has succeeded.
uint32_t AsfDemuxer::Open() {
  uint8_t top[30];
  if (!m_file.ReadAt(0, top, sizeof top) || !IsGuid(top, kHeaderObject)) {
    return m_file.Failed() ? ASF_ERR_IO : ASF_ERR_FORMAT;
  }
  const uint64_t headerSize = LoadLe64(top + 16);
  if (headerSize > kMaxHeaderSize) {
    return ASF_ERR_MEMORY;
  }
  // The smallest header accepted is 30 + 24 = 54 bytes, which also keeps the subtraction in
  // ParseHeader's loop from wrapping.
  if (headerSize < sizeof top + kObjectHeader || headerSize > m_file.Size()) {
    return ASF_ERR_FORMAT;
  }
  std::vector<uint8_t> header(static_cast<size_t>(headerSize));
  if (!m_file.ReadAt(0, header.data(), header.size())) {
    return m_file.Failed() ? ASF_ERR_IO : ASF_ERR_FORMAT;
  }
  if (const uint32_t rc = ParseHeader(header.data(), header.size()); rc != ASF_OK) {
    return rc;
  }

  uint8_t data[kDataObjectHeader];
  if (!m_file.ReadAt(headerSize, data, sizeof data) || !IsGuid(data, kDataObject)) {
    return m_file.Failed() ? ASF_ERR_IO : ASF_ERR_FORMAT;
  }
  const uint64_t dataSize = LoadLe64(data + 16);
  const uint64_t declaredPackets = LoadLe64(data + 40);
  m_nDataStart = headerSize + kDataObjectHeader;
  // Live captures leave the size 0 and cut files claim more than there is:
  // then the packets run to the end of the file.
  uint64_t dataEnd = m_file.Size();
  // The header size was checked against the file size above, so this subtraction cannot wrap.
  const bool sizeKnown = dataSize >= kDataObjectHeader && dataSize <= m_file.Size() - headerSize;
  if (sizeKnown) {
    dataEnd = headerSize + dataSize;
  }
  // Division drops a cut-off last packet: 10000 bytes of data with 3200-byte packets give 3
  // packets, and the last 400 bytes are ignored.
  m_nPacketCount = (dataEnd - m_nDataStart) / m_nPacketSize;
  // The declared count can only lower the number that fits, never raise it.
  if (declaredPackets != 0 && declaredPackets < m_nPacketCount) {
    m_nPacketCount = declaredPackets;
  }
  // The index lies behind the data object, so it can only be looked for when the end of that
  // object is known.
  if (sizeKnown) {
    ReadSimpleIndex(dataEnd);
  }
  return ASF_OK;
}

// Walks the objects inside the header by their sizes and skips the kinds it does not use. File
// properties and at least one numbered stream are required.
uint32_t AsfDemuxer::ParseHeader(const uint8_t* p, size_t n) {
  bool haveProperties = false;
  uint64_t playDuration = 0;
  uint32_t maxPacket = 0;
  bool haveStream = false;
  size_t pos = 30;
  while (n - pos >= kObjectHeader) {
    const uint8_t* obj = p + pos;
    const uint64_t size = LoadLe64(obj + 16);
    // A size that is too small or runs past the header ends the walk without an error; what was
    // found up to here still counts. It also keeps pos from passing n.
    if (size < kObjectHeader || size > n - pos) {
      break;
    }
    if (IsGuid(obj, kFilePropertiesObject) && size >= 104) {
      haveProperties = true;
      playDuration = LoadLe64(obj + 64);
      // Capped to 32 bits, so that subtracting it from a 32-bit presentation time fits easily in a
      // signed 64-bit value.
      m_nPrerollMs = std::min<uint64_t>(LoadLe64(obj + 80), 0xFFFFFFFFu);
      maxPacket = LoadLe32(obj + 96);
    } else if (IsGuid(obj, kStreamPropertiesObject) && size >= 78) {
      // The low seven bits are the stream number, so it is at most 127 and fits the 128-entry
      // tables.
      const uint32_t number = LoadLe16(obj + 72) & 0x7F;
      const uint8_t* type = obj + 24;
      StreamKind kind = StreamKind::Other;
      // Stays null for a kind that has no field in m_info.
      uint32_t* slot = nullptr;
      if (IsGuid(type, kVideoMedia)) {
        kind = StreamKind::Video;
        slot = &m_info.nVideoStream;
        // Done only until a video stream has been chosen, so a later one does not replace the data
        // kept here.
        if (m_info.nVideoStream == 0) KeepVideoCodecData(obj, static_cast<size_t>(size));
      } else if (IsGuid(type, kAudioMedia)) {
        kind = StreamKind::Audio;
        slot = &m_info.nAudioStream;
      } else if (IsGuid(type, kCommandMedia) || IsGuid(type, kBinaryMedia)) {
        kind = StreamKind::Auxiliary;
        slot = &m_info.nAuxiliaryStream;
      }
      // Number 0 is ignored, and the first definition of a number wins. A second video stream gets
      // its kind, but m_info keeps naming the first.
      if (number != 0 && m_streamKinds[number] == StreamKind::None) {
        m_streamKinds[number] = kind;
        haveStream = true;
        if (slot && *slot == 0) {
          *slot = number;
        }
      }
    }
    pos += static_cast<size_t>(size);
  }
  if (!haveProperties || !haveStream) {
    return ASF_ERR_FORMAT;
  }
  if (maxPacket > kMaxPacketSize) {
    return ASF_ERR_MEMORY;
  }
  if (maxPacket < kMinPacketSize) {
    return ASF_ERR_FORMAT;
  }
  m_nPacketSize = maxPacket;
  // The file gives the duration in 100-ns units with the preroll included: 130000000 is 13000 ms,
  // and a preroll of 3000 ms leaves 10000 ms.
  const uint64_t playMs = playDuration / 10000;
  m_info.nDurationMs = playMs > m_nPrerollMs ? playMs - m_nPrerollMs : 0;
  return ASF_OK;
}

// The index is optional. On every early return m_indexPackets stays empty, and QuickKeyFrame then
// answers false.
void AsfDemuxer::ReadSimpleIndex(uint64_t offset) {
  // The index objects follow the data object; a few unrelated objects may sit between.
  for (int i = 0; i < 8; ++i) {
    uint8_t head[56];
    if (!m_file.ReadAt(offset, head, kObjectHeader)) {
      return;
    }
    const uint64_t size = LoadLe64(head + 16);
    // A size of at least 24 also makes sure that the walk moves forward.
    if (size < kObjectHeader || size > m_file.Size() - offset) {
      return;
    }
    if (IsGuid(head, kSimpleIndexObject)) {
      if (size < sizeof head || size > kMaxIndexSize || !m_file.ReadAt(offset, head, sizeof head)) {
        return;
      }
      const uint64_t interval = LoadLe64(head + 40);
      // Takes the smaller of the declared count and what the object has room for: 116 bytes leave
      // 60 after the head, so 10 entries even if 12 are declared.
      const uint64_t count = std::min<uint64_t>(LoadLe32(head + 52), (size - sizeof head) / 6);
      if (interval == 0 || count == 0) {
        return;
      }
      std::vector<uint8_t> entries(static_cast<size_t>(count * 6));
      if (!m_file.ReadAt(offset + sizeof head, entries.data(), entries.size())) {
        return;
      }
      m_indexPackets.resize(static_cast<size_t>(count));
      for (size_t k = 0; k < m_indexPackets.size(); ++k) {
        // An entry is six bytes: a 32-bit packet number, kept here, and a 16-bit packet count,
        // which is not used.
        m_indexPackets[k] = LoadLe32(entries.data() + k * 6);
      }
      // Set only together with a filled table, so the interval is nonzero whenever QuickKeyFrame
      // divides by it.
      m_nIndexInterval = interval;
      return;
    }
    offset += size;
  }
}

const uint8_t* AsfDemuxer::PacketBytes(uint64_t packet) {
  return m_file.View(PacketOffset(packet), static_cast<size_t>(m_nPacketSize));
}

// Drops half-built objects and queued frames, so that nothing from the old position comes out
// after a move.
void AsfDemuxer::ResetObjects() {
  for (PartialObject& o : m_objects) {
    o.bActive = false;
    o.pData.reset();
  }
  m_ready.clear();
}

// Takes packets until a frame is queued, as one packet may complete several frames or none.
uint32_t AsfDemuxer::Next(Frame& out) {
  while (m_ready.empty()) {
    if (m_nNextPacket >= m_nPacketCount) {
      return ASF_END_OF_FILE;
    }
    const uint32_t rc = TakePacket(m_nNextPacket, m_nFirstPayload, m_nFirstSub);
    // The starting payload set by MoveTo applies to one packet only; the following packets are
    // read from their first payload.
    m_nFirstPayload = 0;
    m_nFirstSub = 0;
    if (rc != ASF_OK) {
      return rc;
    }
    ++m_nNextPacket;
  }
  out = std::move(m_ready.front());
  m_ready.pop_front();
  return ASF_OK;
}

uint32_t AsfDemuxer::TakePacket(uint64_t packet, uint32_t firstPayload, uint32_t firstSub) {
  const uint8_t* bytes = PacketBytes(packet);
  if (!bytes) {
    return m_file.Failed() ? ASF_ERR_IO : ASF_END_OF_FILE;
  }
  // A damaged packet is passed over; objects it interrupts are dropped when
  // their next piece does not follow on.
  if (!ParsePacket(bytes, static_cast<size_t>(m_nPacketSize), m_packet)) {
    return ASF_OK;
  }
  const uint64_t offset = PacketOffset(packet);
  // A starting payload beyond the last one leaves the loop unentered, and reading goes on with the
  // next packet.
  for (uint32_t i = firstPayload; i < m_packet.nPayloads; ++i) {
    // A position index holds the payload number in the high 16 bits and the sub-payload in the low
    // 16: payload 2, sub-payload 3 is 0x20003.
    const uint32_t rc = TakePayload(m_packet.payloads[i], Position{offset, i << 16}, i == firstPayload ? firstSub : 0);
    if (rc != ASF_OK) {
      return rc;
    }
  }
  return ASF_OK;
}

uint32_t AsfDemuxer::TakePayload(const Payload& p, const Position& where, uint32_t firstSub) {
  // Streams that the header did not define are skipped.
  if (m_streamKinds[p.nStream] == StreamKind::None) {
    return ASF_OK;
  }
  if (p.bCompressed) {
    uint32_t pos = 0;
    // Each sub-payload is a length byte and its data. Numbering stops at 0xFFFF because a position
    // has 16 bits for it.
    for (uint32_t sub = 0; pos < p.nLength && sub <= 0xFFFF; ++sub) {
      const uint32_t length = p.pData[pos++];
      // A length that overruns the payload ends it; the sub-payloads before it have already been
      // queued.
      if (length > p.nLength - pos) {
        break;
      }
      // Skipped and empty sub-payloads still advance the number, which also sets the time: with a
      // base of 1000 and a delta of 40, number 2 is presented at 1080.
      if (sub >= firstSub && length > 0) {
        PayloadPtr data = AllocatePayload(length);
        if (!data) {
          return ASF_ERR_MEMORY;
        }
        std::memcpy(data.get(), p.pData + pos, length);
        Emit(std::move(data), length, p.nPresentationTime + sub * p.nTimeDelta, p.nStream, p.bKey,
             Position{where.nOffset, where.nIndex | sub});
      }
      pos += length;
    }
    return ASF_OK;
  }

  PartialObject& o = m_objects[p.nStream];
  // Offset 0 starts a new object and gives up whatever the stream had left unfinished.
  if (p.nOffset == 0) {
    o.bActive = false;
    o.pData.reset();
    if (p.nObjectSize == 0 || p.nObjectSize > kMaxFrameSize || p.nLength > p.nObjectSize) {
      return ASF_OK;
    }
    uint64_t partial = 0;
    for (const PartialObject& other : m_objects) {
      // This stream's own object was made inactive above, so only the other streams count towards
      // the total.
      partial += other.bActive ? other.nSize : 0;
    }
    // Over the limit the object is passed over without an error. Its later pieces are dropped as
    // well, because bActive stays false.
    if (partial + p.nObjectSize > kMaxPartialBytes) {
      return ASF_OK;
    }
    o.pData = AllocatePayload(p.nObjectSize);
    if (!o.pData) {
      return ASF_ERR_MEMORY;
    }
    o.bActive = true;
    o.bKey = p.bKey;
    o.nObjectNumber = p.nObjectNumber;
    o.nSize = p.nObjectSize;
    o.nFilled = 0;
    o.nPresentationTime = p.nPresentationTime;
    o.start = where;
  } else if (!o.bActive || o.nObjectNumber != p.nObjectNumber || o.nFilled != p.nOffset ||
             p.nLength > o.nSize - o.nFilled) {
    // A piece that does not continue the object: something was lost.
    o.bActive = false;
    o.pData.reset();
    return ASF_OK;
  }
  // Both branches above have made sure that p.nLength fits in what is left of the object.
  std::memcpy(o.pData.get() + o.nFilled, p.pData, p.nLength);
  o.nFilled += p.nLength;
  if (o.nFilled == o.nSize) {
    o.bActive = false;
    Emit(std::move(o.pData), o.nSize, o.nPresentationTime, p.nStream, o.bKey, o.start);
  }
  return ASF_OK;
}

// Remembers parameter sets for Emit. Data that is not in Annex B form, or does not fit the sizes
// around it, is left out without failing the file.
void AsfDemuxer::KeepVideoCodecData(const uint8_t* obj, size_t size) {
  // Type-specific data at 78: width, height, a flag byte, the format data
  // size, then the format data: a 40-byte bitmap header and the codec's own
  // data after it.
  constexpr size_t kTypeSpecific = 78, kFormatData = kTypeSpecific + 11, kBitmapHeader = 40;
  // 89 bytes are the least that holds the format size, read from offsets 87 and 88.
  if (size < kFormatData || LoadLe32(obj + 64) < 11) return;
  const size_t formatSize = LoadLe16(obj + kTypeSpecific + 9);
  // A format size of 70 means 30 bytes of codec data after the bitmap header; 40 or less means
  // none.
  if (formatSize <= kBitmapHeader || formatSize > size - kFormatData || formatSize > kMaxCodecData) return;
  const uint8_t* data = obj + kFormatData + kBitmapHeader;
  const size_t length = formatSize - kBitmapHeader;
  // H.264 parameter sets in Annex B form, as written by muxers that keep
  // them out of the stream.
  const bool annexB = length >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
  if (annexB) m_videoCodecData.assign(data, data + length);
}

bool AsfDemuxer::StartsWithParameterSets(const uint8_t* p, uint32_t n) {
  // Looks at the NAL units before the first picture slice.
  for (uint32_t i = 0; i + 3 < n; ++i) {
    // A four-byte start code is found too, one byte later, at its second zero.
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const uint8_t type = p[i + 3] & 0x1F;
    // NAL type 7 is a sequence parameter set, types 1 and 5 are picture slices; a header byte of
    // 0x67 gives 7.
    if (type == 7) return true;
    if (type == 1 || type == 5) return false;
    // With the loop's own step this lands on the NAL header byte just examined.
    i += 2;
  }
  return false;
}

// Queues one finished frame and takes over its data. The length passed on grows when parameter
// sets are put in front.
void AsfDemuxer::Emit(PayloadPtr data, uint32_t length, uint32_t presentationTime, uint8_t stream, bool key,
                      const Position& where) {
  if (key && stream == m_info.nVideoStream && !m_videoCodecData.empty() &&
      !StartsWithParameterSets(data.get(), length)) {
    // A decoder that starts at this key frame needs the parameter sets that
    // the file keeps in its stream header.
    const uint32_t extra = static_cast<uint32_t>(m_videoCodecData.size());
    PayloadPtr joined = AllocatePayload(extra + length);
    // Without memory for the joined copy the frame goes out as it was stored.
    if (joined) {
      std::memcpy(joined.get(), m_videoCodecData.data(), extra);
      std::memcpy(joined.get() + extra, data.get(), length);
      data = std::move(joined);
      length += extra;
    }
  }
  Frame f;
  f.pData = std::move(data);
  f.nLength = length;
  // Signed, because a frame may lie inside the preroll: time 1000 with a preroll of 3000 becomes
  // -2000.
  f.nTimestamp = static_cast<int64_t>(presentationTime) - static_cast<int64_t>(m_nPrerollMs);
  f.nStream = stream;
  f.nKind = key ? ASF_FRAME_KEY : ASF_FRAME_DELTA;
  f.position = where;
  m_ready.push_back(std::move(f));
}

// The old reading state is dropped even when the position is refused. A packet past the end is not
// refused here; Next then reports the end of the file.
uint32_t AsfDemuxer::MoveTo(const Position& p) {
  ResetObjects();
  // The offset must be the exact start of a packet: with data at 500 and 3200-byte packets, 6900
  // is packet 2.
  if (p.nOffset < m_nDataStart || (p.nOffset - m_nDataStart) % m_nPacketSize != 0) {
    return ASF_ERR_SEEK;
  }
  m_nNextPacket = (p.nOffset - m_nDataStart) / m_nPacketSize;
  m_nFirstPayload = p.nIndex >> 16;
  m_nFirstSub = p.nIndex & 0xFFFF;
  return ASF_OK;
}

// Reads every packet to list the places where a video key frame begins, using the same size tests
// as TakePayload.
uint32_t AsfDemuxer::KeyFrames(std::vector<KeyEntry>& out) {
  out.clear();
  if (m_info.nVideoStream == 0) {
    return ASF_OK;
  }
  Packet packet;
  for (uint64_t i = 0; i < m_nPacketCount; ++i) {
    const uint8_t* bytes = PacketBytes(i);
    if (!bytes) {
      return m_file.Failed() ? ASF_ERR_IO : ASF_OK;
    }
    if (!ParsePacket(bytes, static_cast<size_t>(m_nPacketSize), packet)) {
      continue;
    }
    for (uint32_t k = 0; k < packet.nPayloads; ++k) {
      const Payload& p = packet.payloads[k];
      if (p.nStream != m_info.nVideoStream || !p.bKey) {
        continue;
      }
      const Position where{PacketOffset(i), k << 16};
      if (p.bCompressed) {
        uint32_t pos = 0;
        for (uint32_t sub = 0; pos < p.nLength && sub <= 0xFFFF; ++sub) {
          const uint32_t length = p.pData[pos++];
          if (length > p.nLength - pos) {
            break;
          }
          if (length > 0) {
            out.push_back(KeyEntry{
                Position{where.nOffset, where.nIndex | sub},
                static_cast<int64_t>(p.nPresentationTime + sub * p.nTimeDelta) - static_cast<int64_t>(m_nPrerollMs)});
          }
          pos += length;
        }
      } else if (p.nOffset == 0 && p.nObjectSize != 0 && p.nObjectSize <= kMaxFrameSize && p.nLength <= p.nObjectSize) {
        out.push_back(KeyEntry{where, static_cast<int64_t>(p.nPresentationTime) - static_cast<int64_t>(m_nPrerollMs)});
      }
    }
  }
  return ASF_OK;
}

// Jumps to the packet the index names for the target, then scans on and keeps the last key frame
// not later than the target.
bool AsfDemuxer::QuickKeyFrame(int64_t target, KeyEntry& out) {
  if (m_indexPackets.empty() || m_info.nVideoStream == 0) {
    return false;
  }
  // Entry times are taken as play times without the preroll: should the index
  // count the preroll in, the entry is earlier than needed and the scan below
  // simply walks further.
  const uint64_t ms = static_cast<uint64_t>(target);
  // Milliseconds become 100-ns units, held at the maximum instead of overflowing: 2500 ms with an
  // interval of 10000000 gives slot 2.
  const uint64_t slot = ms > UINT64_MAX / 10000 ? UINT64_MAX : ms * 10000 / m_nIndexInterval;
  // A target behind the table uses its last entry. An entry beyond the last packet leaves the scan
  // unentered, and the result is false.
  uint64_t packet = m_indexPackets[static_cast<size_t>(std::min<uint64_t>(slot, m_indexPackets.size() - 1))];
  bool found = false;
  Packet parsed;
  for (; packet < m_nPacketCount; ++packet) {
    const uint8_t* bytes = PacketBytes(packet);
    if (!bytes) {
      break;
    }
    if (!ParsePacket(bytes, static_cast<size_t>(m_nPacketSize), parsed)) {
      continue;
    }
    for (uint32_t k = 0; k < parsed.nPayloads; ++k) {
      const Payload& p = parsed.payloads[k];
      if (p.nStream != m_info.nVideoStream || !p.bKey || p.bCompressed || p.nOffset != 0 || p.nObjectSize == 0 ||
          p.nObjectSize > kMaxFrameSize || p.nLength > p.nObjectSize) {
        continue;
      }
      const int64_t ts = static_cast<int64_t>(p.nPresentationTime) - static_cast<int64_t>(m_nPrerollMs);
      // The first key frame after the target ends the scan; if none came before it, the answer is
      // false.
      if (ts > target) {
        return found;
      }
      out = KeyEntry{Position{PacketOffset(packet), k << 16}, ts};
      found = true;
    }
  }
  return found;
}

}  // namespace tolbex::asf
