/*
 * Decodes a stream of MPEG audio frames into one reused output block. Start picks the layer
 * decoder from the first header and must succeed before Decode yields anything. Decode then checks
 * each header against the stored one and hands matching frames to that layer decoder.
 */
#include "audio/mpeg_audio_decoder.h"

#include <cstring>
#include <new>

#include "audio/mpeg_audio_layer12.h"
#include "audio/mpeg_audio_layer3.h"
#include "audio/mpeg_audio_synthesis.h"

namespace tolbex::audio {

MpegAudioDecoder::MpegAudioDecoder() : m_bStarted(false), m_stream(), m_nOutputBytes(0) {}

// Defined here because the header only forward-declares MpegLayerDecoder, and unique_ptr needs the
// full type to delete it.
MpegAudioDecoder::~MpegAudioDecoder() = default;

int32_t MpegAudioDecoder::Start(const uint8_t* frame, size_t length) {
  if (m_bStarted) return kStartOk;
  mpeg::MpegAudioHeader header;
  if (!mpeg::ParseMpegAudioHeader(frame, length, &header)) return kStartBadHeader;
  try {
    mpeg::InitSynthesisTables();
    std::unique_ptr<mpeg::MpegLayerDecoder> pLayer;
    if (header.nLayer == 3) {
      mpeg::InitLayer3Tables();
      pLayer = std::make_unique<mpeg::MpegLayer3Decoder>();
    } else {
      pLayer = std::make_unique<mpeg::MpegLayer12Decoder>();
    }
    auto pOutput = std::make_unique<uint8_t[]>(kOutputBlockBytes);
    std::memset(pOutput.get(), 0, kOutputBlockBytes);
    // Members are set only after every allocation has succeeded, so a bad_alloc leaves the object
    // unstarted and Start can be called again.
    m_pLayer = std::move(pLayer);
    m_pOutput = std::move(pOutput);
  } catch (const std::bad_alloc&) {
    return kStartNoMemory;
  }
  m_stream = header;
  m_nOutputBytes = header.OutputBytes();
  m_bStarted = true;
  return kStartOk;
}

const uint8_t* MpegAudioDecoder::Decode(const uint8_t* frame, size_t length) {
  if (!m_bStarted) return nullptr;
  mpeg::MpegAudioHeader header;
  if (!mpeg::ParseMpegAudioHeader(frame, length, &header)) return m_pOutput.get();
  // The layer decoder and the output size are those of the first frame.
  if (header.nVersion != m_stream.nVersion || header.nLayer != m_stream.nLayer ||
      header.nSampleRateIndex != m_stream.nSampleRateIndex || header.nChannels != m_stream.nChannels) {
    return m_pOutput.get();
  }
  // Must come before DecodeFrame, which is not given the length.
  if (static_cast<size_t>(header.nFrameBytes) > length) return m_pOutput.get();
  m_pLayer->DecodeFrame(header, frame, m_pOutput.get());
  return m_pOutput.get();
}

}  // namespace tolbex::audio
