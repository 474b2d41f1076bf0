// The source formats of the AVI conversion, one class per recorder file
// family, chosen by the source name's extension.
#pragma once

#include <memory>

#include "audio/audio_pipeline.h"
#include "audio/mpeg_audio_decoder.h"
#include "avi/avi_converter.h"
#include "record/record_file_reader.h"

namespace tolbex::avi {

// Four channels; IMA ADPCM audio decoded to 16-bit PCM.
class MadConverter : public AviConverter {
 public:
  MadConverter();
  int ParseSourceName() override;
  void AdjustHeader(uint8_t* header, int32_t size, int32_t channel) override;
  bool DecodeAudio(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength) override;
};

// Recordings read frame by frame through the record file reader; voice
// frames decoded to 16-bit PCM; sizes and frame rate from the name's codes.
class AsfConverter : public AviConverter {
 public:
  AsfConverter();
  ~AsfConverter() override;
  int ParseSourceName() override;
  void AdjustHeader(uint8_t* header, int32_t size, int32_t channel) override;
  int32_t FrameHeaderSize(const uint8_t* data, int32_t length) override;
  int32_t AudioHeaderSize(const uint8_t* data, int32_t length) override;
  bool DecodeAudio(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength) override;
  bool ReadMore() override;

 protected:
  double SourceFraction() const override;

 private:
  std::unique_ptr<record::RecordFileReader> m_pReader;
  std::unique_ptr<audio::AudioPipeline> m_pPipeline;
  bool m_bReaderTried = false;
};

// One channel; MPEG audio decoded to 48 kHz stereo PCM.
class AtmConverter : public AviConverter {
 public:
  AtmConverter();
  int ParseSourceName() override;
  void AdjustHeader(uint8_t* header, int32_t size, int32_t channel) override;
  bool DecodeAudio(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength) override;

 private:
  audio::MpegAudioDecoder m_decoder;
  uint8_t m_frame[audio::MpegAudioDecoder::kStreamFrameBytes] = {};
};

// Four channels, private picture headers whose size the header gives.
class M65Converter : public AviConverter {
 public:
  M65Converter();
  int ParseSourceName() override;
  void AdjustHeader(uint8_t* header, int32_t size, int32_t channel) override;
  int32_t KeyFrameHeaderSize(const uint8_t* data, int32_t length) override;
  int32_t FrameHeaderSize(const uint8_t* data, int32_t length) override;
};

class StmConverter : public AviConverter {
 public:
  StmConverter();
  int ParseSourceName() override;
  void AdjustHeader(uint8_t* header, int32_t size, int32_t channel) override;
};

class CarConverter : public AviConverter {
 public:
  CarConverter();
  int ParseSourceName() override;
  void AdjustHeader(uint8_t* header, int32_t size, int32_t channel) override;
  int32_t KeyFrameHeaderSize(const uint8_t* data, int32_t length) override;
  int32_t FrameHeaderSize(const uint8_t* data, int32_t length) override;
};

// The converter for a source name's extension (compared case-sensitively),
// or null.
std::unique_ptr<AviConverter> CreateConverter(const char* sourceName);

}  // namespace tolbex::avi
