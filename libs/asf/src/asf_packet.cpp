#include "asf_packet.h"

#include "input_file.h"

namespace tolbex::asf {

namespace {

// A cursor that refuses to move past its end; every field read goes through it.
class PacketCursor {
 public:
  PacketCursor(const uint8_t* p, size_t n) : m_pData(p), m_nSize(n) {}
  virtual ~PacketCursor() = default;

  bool Byte(uint8_t& v) {
    if (m_nPos >= m_nSize) {
      return false;
    }
    v = m_pData[m_nPos++];
    return true;
  }
  // A field whose width is a 2-bit length type: 0 absent, 1 byte, 2 word, 3 dword.
  bool Sized(unsigned type, uint32_t& v) {
    static constexpr size_t kWidths[4] = {0, 1, 2, 4};
    const size_t w = kWidths[type & 3];
    if (m_nSize - m_nPos < w) {
      return false;
    }
    const uint8_t* p = m_pData + m_nPos;
    v = w == 0 ? 0 : w == 1 ? p[0] : w == 2 ? Le16(p) : Le32(p);
    m_nPos += w;
    return true;
  }
  bool Skip(size_t n) {
    if (m_nSize - m_nPos < n) {
      return false;
    }
    m_nPos += n;
    return true;
  }
  size_t Pos() const { return m_nPos; }
  const uint8_t* Here() const { return m_pData + m_nPos; }
  void Limit(size_t n) { m_nSize = n; }

 private:
  const uint8_t* m_pData;
  size_t m_nSize;
  size_t m_nPos = 0;
};

}  // namespace

bool ParsePacket(const uint8_t* pData, size_t nSize, Packet& out) {
  out.nPayloads = 0;
  PacketCursor c(pData, nSize);
  uint8_t flags = 0;
  if (!c.Byte(flags)) {
    return false;
  }
  if (flags & 0x80) {
    // Error-correction data; only the byte-sized length type is defined.
    if (((flags >> 5) & 3) != 0 || !c.Skip(flags & 0x0F) || !c.Byte(flags)) {
      return false;
    }
  }
  uint8_t properties = 0;
  if (!c.Byte(properties)) {
    return false;
  }
  uint32_t packetLength = 0;
  uint32_t sequence = 0;
  uint32_t padding = 0;
  if (!c.Sized(flags >> 5, packetLength) || !c.Sized(flags >> 1, sequence) || !c.Sized(flags >> 3, padding)) {
    return false;
  }
  uint32_t sendTime = 0;
  uint32_t duration = 0;
  if (!c.Sized(3, sendTime) || !c.Sized(2, duration)) {
    return false;
  }
  // A packet length below the fixed size leaves the rest as padding.
  size_t end = nSize;
  if (packetLength != 0 && packetLength < end) {
    end = packetLength;
  }
  if (padding > end || end - padding < c.Pos()) {
    return false;
  }
  end -= padding;
  c.Limit(end);
  out.nSendTime = sendTime;

  const unsigned repType = properties & 3;
  const unsigned offsetType = (properties >> 2) & 3;
  const unsigned objectType = (properties >> 4) & 3;
  const bool multiple = flags & 1;
  uint32_t count = 1;
  unsigned lengthType = 0;
  if (multiple) {
    uint8_t payloadFlags = 0;
    if (!c.Byte(payloadFlags)) {
      return false;
    }
    count = payloadFlags & 0x3F;
    lengthType = payloadFlags >> 6;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Payload& p = out.payloads[i];
    uint8_t stream = 0;
    uint32_t repLength = 0;
    if (!c.Byte(stream) || !c.Sized(objectType, p.nObjectNumber) || !c.Sized(offsetType, p.nOffset) ||
        !c.Sized(repType, repLength)) {
      return false;
    }
    p.nStream = stream & 0x7F;
    p.bKey = stream & 0x80;
    const uint8_t* rep = c.Here();
    if (!c.Skip(repLength)) {
      return false;
    }
    p.bCompressed = repLength == 1;
    p.nTimeDelta = p.bCompressed ? rep[0] : 0;
    if (repLength >= 8) {
      p.nObjectSize = Le32(rep);
      p.nPresentationTime = Le32(rep + 4);
    } else {
      // No object size: the payload is taken as one whole object sent at the
      // packet's time (compressed payloads carry their time in the offset).
      p.nObjectSize = 0;
      p.nPresentationTime = p.bCompressed ? p.nOffset : sendTime;
    }
    uint32_t length = 0;
    if (multiple && lengthType != 0) {
      if (!c.Sized(lengthType, length)) {
        return false;
      }
    } else {
      length = static_cast<uint32_t>(end - c.Pos());
    }
    p.pData = c.Here();
    if (!c.Skip(length)) {
      return false;
    }
    p.nLength = length;
    if (!p.bCompressed && repLength < 8) {
      p.nObjectSize = length;
      p.nOffset = 0;
    }
    out.nPayloads = i + 1;
  }
  return true;
}

}  // namespace tolbex::asf
