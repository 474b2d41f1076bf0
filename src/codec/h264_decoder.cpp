#include "codec/h264_decoder.h"

#include <utility>

#include "codec/uyvy_packing.h"

namespace tolbex::codec {

H264Decoder::H264Decoder(std::string libraryBaseName)
    : m_decoder(std::move(libraryBaseName)), m_packedPicture(kInitialPackedBytes) {}

H264Decoder::~H264Decoder() {
  m_decoder.CloseDecoder();
  m_nWidth = 0;
  m_nHeight = 0;
}

bool H264Decoder::SizeAllowed(int32_t width, int32_t height) {
  return width >= 0 && height >= 0 && width <= kMaxWidth && height <= kMaxHeight && width % 2 == 0 &&
         height % 2 == 0 && static_cast<int64_t>(width) * height <= kMaxPixels;
}

void H264Decoder::ReservePacked(int32_t width, int32_t height) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
  if (bytes > m_packedPicture.size()) m_packedPicture.assign(bytes, 0);
}

int H264Decoder::Open(int32_t width, int32_t height) {
  if (!SizeAllowed(width, height)) return 0;
  ReservePacked(width, height);
  m_nWidth = width;
  m_nHeight = height;
  if (!m_decoder.Bind()) return 0;
  return m_decoder.OpenDecoder(width, height, kCodecId, "h264") ? 1 : 0;
}

int H264Decoder::DecodeToPacked(const uint8_t* data, int32_t size) {
  if (m_decoder.DecodeFrame(data, size, nullptr) == 0) return 0;
  const int32_t width = m_decoder.Width();
  const int32_t height = m_decoder.Height();
  const QvFrame* frame = m_decoder.Frame();
  if (width <= 0 || height <= 0 || !SizeAllowed(width, height) || frame->linesize[0] < width ||
      frame->linesize[1] < width / 2 || frame->linesize[2] < width / 2 || frame->linesize[1] != frame->linesize[2])
    return 0;
  if (width != m_nWidth || height != m_nHeight) {
    ReservePacked(width, height);
    m_nWidth = width;
    m_nHeight = height;
  }
  PackYuv420ToUyvy(frame->data[0], frame->linesize[0], frame->data[1], frame->data[2], frame->linesize[1], width,
                   height, m_packedPicture.data(), width * 2);
  return 1;
}

void H264Decoder::CopyPlanar(uint8_t* destination) const {
  if (!destination || m_nWidth <= 0 || m_nHeight <= 0) return;
  UnpackUyvyToYv12(m_packedPicture.data(), m_nWidth * 2, m_nWidth, m_nHeight, destination);
}

int H264Decoder::SetDecoderType(int32_t /*type*/) { return 1; }

int H264Decoder::GetDecoderType() const { return 0; }

}  // namespace tolbex::codec
