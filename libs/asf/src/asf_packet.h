// One ASF data packet taken apart: error-correction data, payload parsing
// information and the payload headers, every field checked against the packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolbex::asf {

struct Payload {
  uint8_t nStream = 0;
  bool bKey = false;
  // Replicated data of length 1: the payload holds whole media objects, each
  // behind a length byte, and the offset field is their presentation time.
  bool bCompressed = false;
  uint8_t nTimeDelta = 0;
  uint32_t nObjectNumber = 0;
  uint32_t nOffset = 0;
  uint32_t nObjectSize = 0;
  uint32_t nPresentationTime = 0;
  const uint8_t* pData = nullptr;
  uint32_t nLength = 0;
};

struct Packet {
  uint32_t nSendTime = 0;
  uint32_t nPayloads = 0;
  std::array<Payload, 64> payloads;
};

// false when the packet is malformed; then nothing of it is to be used.
bool ParsePacket(const uint8_t* pData, size_t nSize, Packet& out);

}  // namespace tolbex::asf
