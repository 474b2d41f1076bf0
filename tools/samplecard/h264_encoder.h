// Encoding of generated pictures through libavcodec: H.264 with its libx264
// encoder or MPEG-4 visual with libavcodec's own, one thread and fixed
// settings so that the output is deterministic.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace samplecard {

struct EncodedFrame {
  std::vector<uint8_t> data;  // one access unit (Annex B for H.264)
  bool key = false;
  int64_t index = 0;          // the picture it encodes
};

enum class VideoCodec { kH264, kMpeg4 };

class H264Encoder {
 public:
  // An MPEG-4 stream carries its configuration in every key picture.
  H264Encoder(int width, int height, int fps, int keyInterval, VideoCodec codec = VideoCodec::kH264);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  bool IsOpen() const { return m_pContext != nullptr; }
  // Planes of the next picture to encode (Y, U, V; 4:2:0) and their strides.
  uint8_t* Plane(int i);
  int Stride(int i) const;
  // Encodes the picture in the planes; appends every access unit that is ready.
  bool Encode(std::vector<EncodedFrame>* out);
  // Drains the encoder.
  bool Finish(std::vector<EncodedFrame>* out);

 private:
  bool Receive(std::vector<EncodedFrame>* out);

  AVCodecContext* m_pContext = nullptr;
  AVFrame* m_pFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
  int64_t m_nNext = 0;
};

}  // namespace samplecard
