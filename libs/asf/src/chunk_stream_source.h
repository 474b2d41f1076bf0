// Reads the recorders' tagged chunk-stream files: a 512-byte header, then
// chunks of a 4-byte tag, a 32-bit word whose low 24 bits are the payload
// length, and the payload. Chunks need not follow each other exactly (some
// recorders pad them): the reader finds the next recognised tag.
#pragma once

#include "frame_source.h"
#include "input_file.h"

#include <array>
#include <vector>

namespace tolbex::asf {

class ChunkStreamSource : public FrameSource {
 public:
  static constexpr uint64_t kHeaderSize = 512;

  explicit ChunkStreamSource(InputFile& file);
  ~ChunkStreamSource() override;

  // ".mad", ".stm", ".atm", ".car" or ".m65" at the end of the path, in any case.
  static bool HasChunkExtension(const char* path);
  // Without the extension the file must show a chunk soon after its header.
  uint32_t Open(bool bByExtension);

  const MediaInfo& Info() const override { return m_info; }
  uint32_t Next(Frame& out) override;
  uint32_t MoveTo(const Position& p) override;
  uint32_t KeyFrames(std::vector<KeyEntry>& out) override;

 private:
  struct Chunk {
    uint64_t nOffset = 0;
    uint8_t tag[4] = {};
    uint32_t nLength = 0;
  };
  using Counts = std::array<uint32_t, 16>;
  struct KeyPoint {
    KeyEntry entry;
    Counts counts;
  };

  // The first recognised chunk at or after offset whose payload fits in the file.
  bool FindChunk(uint64_t from, uint64_t limit, Chunk& out);
  // Stream number, kind and timestamp of a chunk; advances the video counts.
  void Classify(const Chunk& c, Counts& counts, uint32_t& stream, uint32_t& kind, int64_t& timestamp) const;
  static uint32_t IntervalFromHeader(const uint8_t* header);

  InputFile& m_file;
  MediaInfo m_info;
  uint32_t m_nInterval = 40;
  uint32_t m_nPrimary = 0;
  std::vector<KeyPoint> m_keys;
  Counts m_counts{};
  uint64_t m_nNext = kHeaderSize;
};

}  // namespace tolbex::asf
