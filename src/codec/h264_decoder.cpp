#include "codec/h264_decoder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "codec/uyvy_packing.h"

namespace tolbex::codec {

namespace {

// The most the log of access units since an IDR keeps.
constexpr size_t kLogLimit = 32u << 20;

}  // namespace

H264Decoder::H264Decoder(std::string libraryBaseName)
    : m_decoder(std::move(libraryBaseName)) {}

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
  const size_t bytes = std::max(static_cast<size_t>(kInitialPackedBytes),
                                static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
  if (bytes > m_packedPicture.size()) m_packedPicture.assign(bytes, 0);
}

void H264Decoder::EnsurePacked() {
  if (m_bPacked) return;
  ReservePacked(m_nWidth, m_nHeight);
  PackYuv420ToUyvy(m_planes.y, m_planes.yStride, m_planes.u, m_planes.v, m_planes.chromaStride, m_nWidth, m_nHeight,
                   m_packedPicture.data(), m_nWidth * 2);
  m_bPacked = true;
}

const uint8_t* H264Decoder::PackedPicture() {
  EnsurePacked();
  ReservePacked(m_nWidth, m_nHeight);
  return m_packedPicture.data();
}

int H264Decoder::Open(int32_t width, int32_t height, base::VideoCodecKind kind) {
  if (!SizeAllowed(width, height)) return 0;
  // Reopening frees the library's planes: the last picture is kept packed.
  EnsurePacked();
  m_planes = Planes{};
  m_bAdopted = false;
  if (m_pAhead) m_pAhead->ReleaseHeld();
  ReservePacked(width, height);
  m_nWidth = width;
  m_nHeight = height;
  // Decoding ahead knows H.264 alone.
  m_bH264 = kind != base::VideoCodecKind::kMpeg4;
  if (!m_bH264) SetDecodeAhead(nullptr);
  if (!m_decoder.Bind()) return 0;
  if (kind == base::VideoCodecKind::kMpeg4) return m_decoder.OpenDecoder(width, height, QV_CODEC_ID_MPEG4, "mp4v") ? 1 : 0;
  return m_decoder.OpenDecoder(width, height, kCodecId, "h264") ? 1 : 0;
}

void H264Decoder::SetDecodeAhead(base::FrameQueue* queue) {
  if (!queue) {
    if (m_pAhead) m_pAhead->SetEnabled(false);
    m_bAheadOn = false;
    return;
  }
  if (!m_bH264) return;
  if (!m_pAhead) {
    if (m_bAheadRefused) return;
    // Once: without threads or a decoder to spare the library decodes alone.
    const int32_t threads = DecodeAhead::DefaultThreads();
    auto ahead = threads >= 2 ? std::make_unique<DecodeAhead>(*queue) : nullptr;
    if (!ahead || !ahead->Start(threads)) {
      m_bAheadRefused = true;
      return;
    }
    m_pAhead = std::move(ahead);
  }
  m_pAhead->SetEnabled(true);
  m_bAheadOn = true;
}

int32_t H264Decoder::FramesWanted() const { return m_bAheadOn ? m_pAhead->FramesWanted() : 0; }

void H264Decoder::Log(const uint8_t* data, int32_t size, bool idr) {
  if (idr) {
    m_log.clear();
    m_logSizes.clear();
    m_nLibraryDone = 0;
    m_bLogValid = true;
  }
  if (!m_bLogValid) return;
  if (m_log.size() + static_cast<size_t>(size) > kLogLimit) {
    // A group of pictures too long to keep: the library catches up now and
    // decodes the rest of it alone.
    CatchUp(m_logSizes.size());
    m_log.clear();
    m_logSizes.clear();
    m_nLibraryDone = 0;
    m_bLogValid = false;
    return;
  }
  m_log.insert(m_log.end(), data, data + size);
  m_logSizes.push_back(static_cast<uint32_t>(size));
}

void H264Decoder::CatchUp(size_t end) {
  size_t offset = 0;
  for (size_t k = 0; k < m_nLibraryDone; ++k) offset += m_logSizes[k];
  for (; m_nLibraryDone < end; ++m_nLibraryDone) {
    Decode(m_log.data() + offset, static_cast<int32_t>(m_logSizes[m_nLibraryDone]));
    offset += m_logSizes[m_nLibraryDone];
  }
}

void H264Decoder::Adopt(const DecodeAhead::Picture& picture) {
  m_nWidth = picture.width;
  m_nHeight = picture.height;
  m_planes = Planes{picture.y, picture.u, picture.v, picture.yStride, picture.chromaStride};
  m_bPacked = false;
  m_bAdopted = true;
}

int H264Decoder::DecodeTaken(uint64_t serial, const uint8_t* data, int32_t size) {
  if (!m_pAhead || !data || size <= 0) return Decode(data, size);
  const uint64_t previous = m_nLastSerial;
  m_nLastSerial = serial;
  Log(data, size, DecodeAhead::IsIdr(data, static_cast<uint32_t>(size)));
  DecodeAhead::Picture picture;
  // The ahead decoder's picture only while the log lets the library catch
  // up on it later.
  if (m_bAheadOn && m_bLogValid && m_pAhead->Take(serial, previous, &picture)) {
    Adopt(picture);
    return 1;
  }
  int got;
  if (m_bLogValid) {
    // The library first decodes what it missed since the IDR; the access
    // unit itself is the log's last.
    CatchUp(m_logSizes.size() - 1);
    got = Decode(data, size);
    m_nLibraryDone = m_logSizes.size();
  } else {
    got = Decode(data, size);
  }
  if (!m_bAdopted) m_pAhead->ReleaseHeld();
  return got;
}

int H264Decoder::DecodeAlone(const uint8_t* data, int32_t size) {
  m_log.clear();
  m_logSizes.clear();
  m_nLibraryDone = 0;
  m_bLogValid = false;
  const int got = Decode(data, size);
  // The ahead decoder's picture is let go once the library's replaced it.
  if (m_pAhead && !m_bAdopted) m_pAhead->ReleaseHeld();
  return got;
}

int H264Decoder::DecodeToPacked(const uint8_t* data, int32_t size) {
  if (!Decode(data, size)) return 0;
  EnsurePacked();
  return 1;
}

int H264Decoder::Decode(const uint8_t* data, int32_t size) {
  // The library keeps the last picture's planes until it delivers another.
  if (m_decoder.DecodeFrame(data, size, nullptr) == 0) return 0;
  m_bAdopted = false;
  const int32_t width = m_decoder.Width();
  const int32_t height = m_decoder.Height();
  const QvFrame* frame = m_decoder.Frame();
  if (width <= 0 || height <= 0 || !SizeAllowed(width, height) || frame->linesize[0] < width ||
      frame->linesize[1] < width / 2 || frame->linesize[2] < width / 2 || frame->linesize[1] != frame->linesize[2]) {
    // The refused picture took the place of the last one's planes: what is
    // left of it is its packed form, when it was packed.
    m_planes = Planes{};
    m_bPacked = true;
    return 0;
  }
  m_nWidth = width;
  m_nHeight = height;
  m_planes = Planes{frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1]};
  m_bPacked = false;
  return 1;
}

int H264Decoder::UsePicture(const uint8_t* yv12, int32_t width, int32_t height) {
  if (!yv12 || width <= 0 || height <= 0 || !SizeAllowed(width, height)) return 0;
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  m_still.assign(yv12, yv12 + luma * 3 / 2);
  m_nWidth = width;
  m_nHeight = height;
  const uint8_t* v = m_still.data() + luma;
  m_planes = Planes{m_still.data(), v + luma / 4, v, width, width / 2};
  m_bPacked = false;
  // The ahead decoder's picture, when it was the last one, is let go.
  m_bAdopted = false;
  if (m_pAhead) m_pAhead->ReleaseHeld();
  return 1;
}

void H264Decoder::CopyPlanar(uint8_t* destination) const {
  if (!destination || m_nWidth <= 0 || m_nHeight <= 0) return;
  if (m_planes.y) {
    CopyYuv420ToYv12(m_planes.y, m_planes.yStride, m_planes.u, m_planes.v, m_planes.chromaStride, m_nWidth, m_nHeight,
                     destination);
    return;
  }
  if (m_packedPicture.empty()) return;
  UnpackUyvyToYv12(m_packedPicture.data(), m_nWidth * 2, m_nWidth, m_nHeight, destination);
}

int H264Decoder::SetDecoderType(int32_t /*type*/) { return 1; }

int H264Decoder::GetDecoderType() const { return 0; }

}  // namespace tolbex::codec
