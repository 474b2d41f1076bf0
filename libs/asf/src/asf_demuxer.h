// Reads an ASF container: header objects, fixed-size data packets whose
// payloads it reassembles into whole media objects, and the simple index.
#pragma once

#include "asf_packet.h"
#include "frame_source.h"
#include "input_file.h"

#include <array>
#include <deque>
#include <vector>

namespace tolbex::asf {

class AsfDemuxer : public FrameSource {
 public:
  explicit AsfDemuxer(InputFile& file);
  ~AsfDemuxer() override;

  // True when the file begins with an ASF header object.
  static bool LooksLikeAsf(InputFile& file);
  uint32_t Open();

  const MediaInfo& Info() const override { return m_info; }
  uint32_t Next(Frame& out) override;
  uint32_t MoveTo(const Position& p) override;
  uint32_t KeyFrames(std::vector<KeyEntry>& out) override;
  bool QuickKeyFrame(int64_t target, KeyEntry& out) override;

 private:
  enum class StreamKind : uint8_t { None, Video, Audio, Auxiliary, Other };

  // The media object of one stream being put together from its payloads.
  struct PartialObject {
    bool bActive = false;
    bool bKey = false;
    uint32_t nObjectNumber = 0;
    uint32_t nSize = 0;
    uint32_t nFilled = 0;
    uint32_t nPresentationTime = 0;
    Position start;
    PayloadPtr pData;
  };

  uint32_t ParseHeader(const uint8_t* p, size_t n);
  void ReadSimpleIndex(uint64_t offset);
  uint64_t PacketOffset(uint64_t packet) const { return m_nDataStart + packet * m_nPacketSize; }
  // The packet's bytes, or null at the end (or on a read failure, see m_file).
  const uint8_t* PacketBytes(uint64_t packet);
  uint32_t TakePacket(uint64_t packet, uint32_t firstPayload, uint32_t firstSub);
  uint32_t TakePayload(const Payload& p, const Position& where, uint32_t firstSub);
  void Emit(PayloadPtr data, uint32_t length, uint32_t presentationTime, uint8_t stream, bool key,
            const Position& where);
  void ResetObjects();
  // Keeps the H.264 parameter sets a video stream's header carries.
  void KeepVideoCodecData(const uint8_t* obj, size_t size);
  static bool StartsWithParameterSets(const uint8_t* p, uint32_t n);
  static constexpr size_t kMaxCodecData = 4096;

  InputFile& m_file;
  MediaInfo m_info;
  std::array<StreamKind, 128> m_streamKinds{};
  uint64_t m_nPrerollMs = 0;
  uint64_t m_nDataStart = 0;
  uint64_t m_nPacketSize = 0;
  uint64_t m_nPacketCount = 0;
  uint64_t m_nIndexInterval = 0;  // 100-ns units
  std::vector<uint32_t> m_indexPackets;
  std::vector<uint8_t> m_videoCodecData;

  uint64_t m_nNextPacket = 0;
  uint32_t m_nFirstPayload = 0;
  uint32_t m_nFirstSub = 0;
  Packet m_packet;
  std::array<PartialObject, 128> m_objects;
  std::deque<Frame> m_ready;
};

}  // namespace tolbex::asf
