// Writes an ASF file: the header (file and stream properties, an empty header
// extension), fixed-size data packets with several payloads each, and the
// simple index of the video key frames. Sizes, counts and the duration are
// patched into the header when the file is closed.
#ifndef TOLBEX_ASF_WRITER_H
#define TOLBEX_ASF_WRITER_H

#include "AsfGuids.h"
#include "asf_writer.h"

#include <cstdio>
#include <vector>

namespace tolbex::asf {

class AsfWriter {
public:
  explicit AsfWriter(const AsfWriterOptions& options);
  virtual ~AsfWriter();
  AsfWriter(const AsfWriter&) = delete;
  AsfWriter& operator=(const AsfWriter&) = delete;

  uint32_t open(const char* path);
  uint32_t addVideoStream(uint32_t fourcc, uint32_t width, uint32_t height, const uint8_t* codecData,
                          uint32_t codecDataLength, uint32_t& number);
  uint32_t addAudioStream(const AsfAudioFormat& format, uint32_t& number);
  uint32_t addBinaryStream(uint32_t& number);
  uint32_t writeFrame(uint32_t stream, int64_t timestamp, uint32_t duration, const uint8_t* data, uint32_t length,
                      bool key);
  uint32_t close();

private:
  struct StreamEntry {
    Guid type;
    std::vector<uint8_t> typeSpecific;
    uint8_t nNextObject = 0;
  };
  struct KeyMark {
    uint64_t nPresentationTime = 0;
    uint32_t nPacket = 0;
    uint32_t nSpan = 0;
  };

  uint32_t addStream(const Guid& type, std::vector<uint8_t> typeSpecific, uint32_t& number);
  uint32_t beginData();
  uint32_t flushPacket();
  uint32_t writeIndex();
  bool writeAt(uint64_t offset, const std::vector<uint8_t>& bytes);
  bool put(const void* p, size_t n);

  AsfWriterOptions m_options;
  std::FILE* m_pFile = nullptr;
  bool m_bFailed = false;
  bool m_bStarted = false;
  std::vector<StreamEntry> m_streams;
  uint32_t m_nVideoStream = 0;
  uint64_t m_nHeaderSize = 0;
  std::vector<uint8_t> m_packet;
  size_t m_nUsed = 0;
  uint32_t m_nPayloads = 0;
  uint32_t m_nSendTime = 0;
  uint32_t m_nLastSendTime = 0;
  uint64_t m_nPackets = 0;
  uint64_t m_nEndMs = 0;
  uint64_t m_nMediaBytes = 0;
  std::vector<KeyMark> m_keys;
};

} // namespace tolbex::asf

#endif
