// Object and type identifiers of the ASF container, as stored in files
// (first three groups little-endian).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace tolbex::asf {

using Guid = std::array<uint8_t, 16>;

// Stores a, b and c low byte first but d and e high byte first, the mixed order ASF files use.
// Only the low 48 bits of e are kept. For kHeaderObject, 0x75B22630 becomes 30 26 B2 75, 0x668E
// becomes 8E 66, and the last eight bytes read A6 D9 00 AA 00 62 CE 6C as written.
constexpr Guid MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint64_t e) {
  return Guid{static_cast<uint8_t>(a),       static_cast<uint8_t>(a >> 8),  static_cast<uint8_t>(a >> 16),
              static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b),       static_cast<uint8_t>(b >> 8),
              static_cast<uint8_t>(c),       static_cast<uint8_t>(c >> 8),  static_cast<uint8_t>(d >> 8),
              static_cast<uint8_t>(d),       static_cast<uint8_t>(e >> 40), static_cast<uint8_t>(e >> 32),
              static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8),
              static_cast<uint8_t>(e)};
}

// Compares the stored bytes directly, so p needs no alignment. No length is passed: the caller
// must already know that 16 bytes are readable at p.
inline bool IsGuid(const uint8_t* p, const Guid& g) { return std::memcmp(p, g.data(), 16) == 0; }

constexpr Guid kHeaderObject = MakeGuid(0x75B22630, 0x668E, 0x11CF, 0xA6D9, 0x00AA0062CE6C);
// Differs from kHeaderObject only in the first stored byte, 36 against 30, so comparing just the
// tail of an identifier cannot tell the two apart.
constexpr Guid kDataObject = MakeGuid(0x75B22636, 0x668E, 0x11CF, 0xA6D9, 0x00AA0062CE6C);
constexpr Guid kSimpleIndexObject = MakeGuid(0x33000890, 0xE5B1, 0x11CF, 0x89F4, 0x00A0C90349CB);
constexpr Guid kFilePropertiesObject = MakeGuid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE4, 0x00C00C205365);
constexpr Guid kStreamPropertiesObject = MakeGuid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE6, 0x00C00C205365);
constexpr Guid kHeaderExtensionObject = MakeGuid(0x5FBF03B5, 0xA92E, 0x11CF, 0x8EE3, 0x00C00C205365);
constexpr Guid kHeaderExtensionReserved = MakeGuid(0xABD3D211, 0xA9BA, 0x11CF, 0x8EE6, 0x00C00C205365);

constexpr Guid kAudioMedia = MakeGuid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD, 0x00805F5C442B);
// Shares its last twelve bytes with kAudioMedia and differs only in the first group.
constexpr Guid kVideoMedia = MakeGuid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD, 0x00805F5C442B);
constexpr Guid kCommandMedia = MakeGuid(0x59DACFC0, 0x59E6, 0x11D0, 0xA3AC, 0x00A0C90348F6);
constexpr Guid kBinaryMedia = MakeGuid(0x3AFB65E2, 0x47EF, 0x40F2, 0xAC2C, 0x70A90D71D343);
constexpr Guid kNoErrorCorrection = MakeGuid(0x20FB5700, 0x5B55, 0x11CF, 0xA8FD, 0x00805F5C442B);
// Major type of our vehicle-data streams, in the four-character-code family of
// media type identifiers ('vhcl').
constexpr Guid kVehicleDataMajorType = MakeGuid(0x6C636876, 0x0000, 0x0010, 0x8000, 0x00AA00389B71);
constexpr Guid kFormatNone = MakeGuid(0x0F6417D6, 0xC318, 0x11D0, 0xA43F, 0x00A0C9223196);

}  // namespace tolbex::asf
