// What a container reader hands to the Reader: whole frames in file order,
// repositioning to a frame it reported, and the list of its video key frames.
#pragma once

#include <compare>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tolbex::asf {

// Media objects larger than this are refused (skipped), whatever a file claims.
constexpr uint32_t kMaxFrameSize = 16u << 20;

// Where a frame begins: the byte offset of its packet or chunk and, inside an
// ASF packet, the payload (high 16 bits) and sub-payload (low 16 bits).
struct Position {
  uint64_t nOffset = 0;
  uint32_t nIndex = 0;
  auto operator<=>(const Position&) const = default;
};

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
// Frame payloads live in malloc'ed blocks because ASF_FreeFrame releases them
// from nothing but the frame block.
using PayloadPtr = std::unique_ptr<uint8_t, FreeDeleter>;

struct Frame {
  PayloadPtr pData;
  uint32_t nLength = 0;
  int64_t nTimestamp = 0;
  uint32_t nStream = 0;
  uint32_t nKind = 0;
  Position position;
};

struct KeyEntry {
  Position position;
  int64_t nTimestamp = 0;
};

struct MediaInfo {
  uint64_t nDurationMs = 0;
  uint32_t nVideoStream = 0;
  uint32_t nAudioStream = 0;
  uint32_t nAuxiliaryStream = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  virtual const MediaInfo& Info() const = 0;
  // The next whole frame: ASF_OK, ASF_END_OF_FILE or an error code.
  virtual uint32_t Next(Frame& out) = 0;
  // The next frame read is the one that begins at p (a key frame reported by
  // keyFrames or quickKeyFrame).
  virtual uint32_t MoveTo(const Position& p) = 0;
  // Every video key frame in file order.
  virtual uint32_t KeyFrames(std::vector<KeyEntry>& out) = 0;
  // The key frame a seek to target lands on, found without the whole list when
  // the container has an index; false when it cannot tell.
  virtual bool QuickKeyFrame(int64_t target, KeyEntry& out) {
    (void)target;
    (void)out;
    return false;
  }
};

// A payload block of n bytes (at least one, so that an empty frame still
// carries a pointer to release); null when memory cannot be had.
inline PayloadPtr AllocatePayload(uint32_t n) { return PayloadPtr(static_cast<uint8_t*>(std::malloc(n ? n : 1))); }

}  // namespace tolbex::asf
