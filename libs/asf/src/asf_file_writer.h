// Writes an ASF file: the header (file and stream properties, an empty header
// extension), fixed-size data packets with several payloads each, and the
// simple index of the video key frames. Sizes, counts and the duration are
// patched into the header when the file is closed.
#pragma once

#include "asf_guids.h"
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

  uint32_t Open(const char* path);
  uint32_t AddVideoStream(uint32_t fourcc, uint32_t width, uint32_t height, const uint8_t* codecData,
                          uint32_t codecDataLength, uint32_t& number);
  uint32_t AddAudioStream(const AsfAudioFormat& format, uint32_t& number);
  uint32_t AddBinaryStream(uint32_t& number);
  uint32_t WriteFrame(uint32_t stream, int64_t timestamp, uint32_t duration, const uint8_t* data, uint32_t length,
                      bool key);
  uint32_t Close();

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

  uint32_t AddStream(const Guid& type, std::vector<uint8_t> typeSpecific, uint32_t& number);
  uint32_t BeginData();
  uint32_t FlushPacket();
  uint32_t WriteIndex();
  bool WriteAt(uint64_t offset, const std::vector<uint8_t>& bytes);
  bool Put(const void* p, size_t n);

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

}  // namespace tolbex::asf
