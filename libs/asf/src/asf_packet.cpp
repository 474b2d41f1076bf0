#include "asf_packet.h"

#include "byte_reader.h"

namespace tolbex::asf {

namespace {

// A field whose width is a 2-bit length type: 0 absent, 1 byte, 2 word, 3
// dword.
bool ReadSized(ByteReader& reader, unsigned type, uint32_t& value) {
  switch (type & 3) {
    case 0:
      value = 0;
      return true;
    case 1: {
      uint8_t byte = 0;
      if (!reader.ReadU8(&byte)) return false;
      value = byte;
      return true;
    }
    case 2: {
      uint16_t word = 0;
      if (!reader.ReadLe16(&word)) return false;
      value = word;
      return true;
    }
    default:
      return reader.ReadLe32(&value);
  }
}

}  // namespace

bool ParsePacket(const uint8_t* pData, size_t nSize, Packet& out) {
  out.nPayloads = 0;
  ByteReader c(pData, nSize);
  uint8_t flags = 0;
  if (!c.ReadU8(&flags)) {
    return false;
  }
  if (flags & 0x80) {
    // Error-correction data; only the byte-sized length type is defined.
    if (((flags >> 5) & 3) != 0 || !c.Skip(flags & 0x0F) || !c.ReadU8(&flags)) {
      return false;
    }
  }
  uint8_t properties = 0;
  if (!c.ReadU8(&properties)) {
    return false;
  }
  uint32_t packetLength = 0;
  uint32_t sequence = 0;
  uint32_t padding = 0;
  if (!ReadSized(c, flags >> 5, packetLength) || !ReadSized(c, flags >> 1, sequence) ||
      !ReadSized(c, flags >> 3, padding)) {
    return false;
  }
  uint32_t sendTime = 0;
  uint32_t duration = 0;
  if (!ReadSized(c, 3, sendTime) || !ReadSized(c, 2, duration)) {
    return false;
  }
  // A packet length below the fixed size leaves the rest as padding.
  size_t end = nSize;
  if (packetLength != 0 && packetLength < end) {
    end = packetLength;
  }
  if (padding > end || end - padding < c.Position()) {
    return false;
  }
  end -= padding;
  // The payloads end where the padding begins.
  const size_t at = c.Position();
  c = ByteReader(pData, end);
  c.Seek(at);
  out.nSendTime = sendTime;

  const unsigned repType = properties & 3;
  const unsigned offsetType = (properties >> 2) & 3;
  const unsigned objectType = (properties >> 4) & 3;
  const bool multiple = flags & 1;
  uint32_t count = 1;
  unsigned lengthType = 0;
  if (multiple) {
    uint8_t payloadFlags = 0;
    if (!c.ReadU8(&payloadFlags)) {
      return false;
    }
    count = payloadFlags & 0x3F;
    lengthType = payloadFlags >> 6;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Payload& p = out.payloads[i];
    uint8_t stream = 0;
    uint32_t repLength = 0;
    if (!c.ReadU8(&stream) || !ReadSized(c, objectType, p.nObjectNumber) || !ReadSized(c, offsetType, p.nOffset) ||
        !ReadSized(c, repType, repLength)) {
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
      ByteReader replicated(rep, repLength);
      replicated.ReadLe32(&p.nObjectSize);
      replicated.ReadLe32(&p.nPresentationTime);
    } else {
      // No object size: the payload is taken as one whole object sent at the
      // packet's time (compressed payloads carry their time in the offset).
      p.nObjectSize = 0;
      p.nPresentationTime = p.bCompressed ? p.nOffset : sendTime;
    }
    uint32_t length = 0;
    if (multiple && lengthType != 0) {
      if (!ReadSized(c, lengthType, length)) {
        return false;
      }
    } else {
      length = static_cast<uint32_t>(end - c.Position());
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
