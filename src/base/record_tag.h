// Four-character frame tags as 32-bit little-endian words: the first
// character is the low byte, so the kind of a stream tag ("?0dc") is the word
// with its low byte cleared.
#pragma once

#include <cstdint>

namespace tolbex::base {

constexpr uint32_t MakeTag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kTagKeyVideo = MakeTag('0', '0', 'd', 'c');   // "00dc"
constexpr uint32_t kTagDeltaVideo = MakeTag('0', '1', 'd', 'c'); // "01dc"
constexpr uint32_t kTagAudio = MakeTag('0', '1', 'w', 'b');      // "01wb"
constexpr uint32_t kTagPrivate = MakeTag('9', '9', 'd', 'c');    // "99dc"

constexpr uint32_t TagKind(uint32_t tag) { return tag & 0xFFFFFF00u; }

// Stream tag kinds, whatever the channel character.
constexpr uint32_t kKindKeyVideo = TagKind(kTagKeyVideo);               // "?0dc"
constexpr uint32_t kKindDeltaVideo = TagKind(kTagDeltaVideo);           // "?1dc"
constexpr uint32_t kKindAudio = TagKind(kTagAudio);                     // "?1wb"
constexpr uint32_t kKindRegion = TagKind(MakeTag('0', '9', 'd', 'c'));  // "?9dc"
constexpr char TagChannelChar(uint32_t tag) { return static_cast<char>(tag & 0xFF); }

inline uint32_t ReadTag(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void WriteTag(uint8_t* p, uint32_t tag) {
  p[0] = static_cast<uint8_t>(tag);
  p[1] = static_cast<uint8_t>(tag >> 8);
  p[2] = static_cast<uint8_t>(tag >> 16);
  p[3] = static_cast<uint8_t>(tag >> 24);
}

}  // namespace tolbex::base
