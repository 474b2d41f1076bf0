/*
 * Adapts the shared conversion to six source formats, chosen by file extension in CreateConverter.
 * ParseSourceName takes the video codes from fixed places counted from the end of the name, and
 * AdjustHeader later patches the header block from those codes, so the name must be parsed first.
 * Formats that switch raw audio off decode their blocks to 16-bit PCM and declare PCM in the
 * header; the others declare mu-law. The asf format also replaces the reading of the source with a
 * record reader.
 */
#include "avi/source_formats.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "audio/ima_adpcm.h"
#include "avi/avi_header.h"
#include "base/little_endian.h"
#include "base/record_tag.h"

namespace tolbex::avi {

namespace {

using header::Put16;
using header::Put32;

constexpr int32_t kWideWidth = 720;

// Standard '0' widths of the recorders whose pictures are 720 wide.
void WidenPal(uint8_t* h, const std::array<int32_t, 3>& codes) {
  // Codes are characters, not numbers. Resolution '0' changes the bitmap width alone, '1' the main
  // header's width too; other values keep the header as built.
  if (codes[0] != '0') return;
  if (codes[1] == '0') Put32(h, header::kBitmapWidth, kWideWidth);
  if (codes[1] == '1') {
    Put32(h, header::kMainWidth, kWideWidth);
    Put32(h, header::kBitmapWidth, kWideWidth);
  }
}

// The audio scale is left as it stands, so a format that needs another one must write it itself,
// as the asf format does.
void PcmAudio(uint8_t* h, uint32_t rate, const header::WaveFormat& format) {
  Put32(h, header::kAudioRate, rate);
  header::PutWaveFormat(h, format);
}

// The raw 508-byte blocks are the recorders' mu-law bytes (the stream path
// plays them as such): the audio stream says so, so that players decode them.
void MuLawAudio(uint8_t* h) {
  Put32(h, header::kAudioScale, 1);
  Put32(h, header::kAudioRate, 8000);
  header::PutWaveFormat(h, {7, 1, 8000, 8000, 1, 8, 0});
}

// Private header of a key picture: 40 bytes and 8 more per unit of the high
// nibble of its byte 31.
int32_t ComputedKeyHeader(const uint8_t* data, int32_t length) {
  // A byte 31 of 0x25 has the high nibble 2 and gives 40 + 16 = 56 bytes. Data too short to hold
  // that byte yields 32, which is more than its length, so the caller can tell that the header
  // does not fit.
  return length < 32 ? 32 : 40 + 8 * (data[31] >> 4);
}

int32_t ComputedFrameHeader(const uint8_t* data, int32_t length) {
  // Same scheme with byte 7: 0x30 gives 8 + 24 = 32 bytes, and the largest result is 128. Short
  // data again yields more than its length.
  return length < 8 ? 8 : 8 + 8 * (data[7] >> 4);
}

}  // namespace

MadConverter::MadConverter() : AviConverter(4, true) { SetRawAudio(false); }

int MadConverter::ParseSourceName() {
  const auto len = static_cast<int64_t>(SourceName().size());
  if (len < 40) return 0;
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    // The standard is shared, while resolution and rate have one character per channel in two
    // neighbouring groups of four. In a 40-character name, channel 2 takes them from positions 31,
    // 10 and 14; the length check above keeps all positions inside the name.
    SetCodes(c, NameChar(len - 9), NameChar(len - 32 + c), NameChar(len - 28 + c));
  }
  return 1;
}

void MadConverter::AdjustHeader(uint8_t* h, int32_t, int32_t channel) {
  WidenPal(h, Codes(channel));
  PcmAudio(h, 8000, {1, 1, 8000, 16000, 2, 16, 0});
}

bool MadConverter::DecodeAudio(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength) {
  // The length argument carries the capacity in, so it is saved before being cleared; a refused
  // block then reports 0 bytes.
  const int32_t capacity = *outLength;
  *outLength = 0;
  // After the 4-byte block header each byte holds two samples, 4 bytes of PCM, and the header's
  // own sample adds 2: a 256-byte block needs 252 * 4 + 2 = 1010 bytes. The 64-bit product cannot
  // overflow.
  if (length < 4 || static_cast<int64_t>(length - 4) * 4 + 2 > capacity) return false;
  const auto first = static_cast<int16_t>(base::LoadLe16(data));
  // Each block brings its own first sample and step index, so a new coder per block needs nothing
  // from the block before.
  audio::ImaAdpcmCoder coder(first, data[2]);
  uint8_t* at = out;
  auto put = [&at](int16_t sample) {
    *at++ = static_cast<uint8_t>(sample & 0xFF);
    *at++ = static_cast<uint8_t>((sample >> 8) & 0xFF);
  };
  put(first);
  for (int32_t i = 4; i < length; ++i) {
    // The low nibble is the earlier sample. The coder predicts each sample from the last, so
    // swapping the two calls would spoil the rest of the block.
    put(coder.Decode(data[i] & 0x0F));
    put(coder.Decode(data[i] >> 4));
  }
  *outLength = static_cast<int32_t>(at - out);
  return true;
}

AsfConverter::AsfConverter() : AviConverter(1, false) { SetRawAudio(false); }

AsfConverter::~AsfConverter() = default;

int AsfConverter::ParseSourceName() {
  const auto len = static_cast<int64_t>(SourceName().size());
  if (len < 17) return 0;
  const char standard = NameChar(len - 10), resolution = NameChar(len - 9), rate = NameChar(len - 6);
  // AdjustHeader uses the resolution as a table index without a check of its own, so anything
  // outside '1' to '4' must be refused here.
  if ((standard != 'N' && standard != 'P') || resolution < '1' || resolution > '4') return 0;
  int32_t fps = 0;
  if (rate >= '1' && rate <= '9') fps = rate - '0';
  // Letters continue the digits: '7' is 7, 'A' is 10, 'C' is 12 and 'U' is 30. The third code is
  // thus a number in this format, and zero is refused because AdjustHeader divides by it.
  if (rate >= 'A' && rate <= 'U') fps = 10 + (rate - 'A');
  if (fps == 0) return 0;
  SetCodes(0, standard, resolution, fps);
  return 1;
}

void AsfConverter::AdjustHeader(uint8_t* h, int32_t, int32_t channel) {
  static constexpr uint16_t kSizes[2][4][2] = {{{704, 480}, {704, 240}, {352, 240}, {176, 120}},
                                               {{704, 576}, {704, 288}, {352, 288}, {176, 144}}};
  const auto& codes = Codes(channel);
  const auto& size = kSizes[codes[0] == 'P' ? 1 : 0][codes[1] - '1'];
  Put32(h, header::kMainWidth, size[0]);
  Put32(h, header::kMainHeight, size[1]);
  Put16(h, header::kRectRight, size[0]);
  Put16(h, header::kRectBottom, size[1]);
  Put32(h, header::kBitmapWidth, size[0]);
  Put32(h, header::kBitmapHeight, size[1]);
  // Three bytes per pixel: 704 by 480 gives 1013760.
  Put32(h, header::kImageSize, static_cast<uint32_t>(size[0]) * size[1] * 3);
  // Whole microseconds per picture, rounded down: 25 pictures a second give 40000, 30 give 33333.
  // The same value serves as the video scale against a rate of 1000000, so both header fields
  // describe the same speed.
  const auto micros = static_cast<uint32_t>(1000000 / codes[2]);
  Put32(h, header::kMicrosPerFrame, micros);
  Put32(h, header::kVideoScale, micros);
  Put32(h, header::kVideoRate, 1000000);
  Put32(h, header::kStreams, 2);
  // Rate 16000 over scale 2 gives 8000 samples a second, matching the wave format; the sample size
  // of 2 equals its block alignment.
  Put32(h, header::kAudioScale, 2);
  Put32(h, header::kAudioSampleSize, 2);
  PcmAudio(h, 16000, {1, 1, 8000, 16000, 2, 16, 18});
}

// Every record starts with its 8-byte timestamp.
int32_t AsfConverter::FrameHeaderSize(const uint8_t*, int32_t) { return 8; }
int32_t AsfConverter::AudioHeaderSize(const uint8_t*, int32_t) { return 8; }

bool AsfConverter::DecodeAudio(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength) {
  // Made at the first audio block, so a source without sound allocates no pipeline.
  if (!m_pPipeline) {
    m_pPipeline = std::make_unique<audio::AudioPipeline>();
    if (!m_pPipeline->Allocate(2048, 1024)) return false;
  }
  m_pPipeline->DecodeVoiceFrames(data, length, out, outLength);
  return *outLength > 0;
}

// Appends one record to the work buffer. True means that a record was read, not that the buffer
// grew: a record of another kind leaves the fill unchanged and the next one overwrites it, so
// callers must be ready to ask again.
bool AsfConverter::ReadMore() {
  if (!m_pReader) {
    if (m_bReaderTried) return false;
    m_bReaderTried = true;
    m_pReader = std::make_unique<record::RecordFileReader>();
    int32_t channels = 1;
    if (!m_pReader->OpenWithDuration(SourceName().c_str(), &channels, nullptr)) return false;
    m_pReader->SetAuxiliaryDelivery(0);
  }
  uint8_t* at = WorkBuffer() + Fill();
  uint32_t length = 0;
  if (!m_pReader->ReadRecord(at, kWorkBufferSize - Fill(), &length)) return false;
  const uint32_t tag = length >= record::RecordFileReader::kRecordHeaderSize ? base::ReadTag(at) : 0;
  // Only pictures and sound are kept; other records would be searched for tags.
  if (tag == base::kTagKeyVideo || tag == base::kTagDeltaVideo || tag == base::kTagAudio) Fill() += length;
  return true;
}

double AsfConverter::SourceFraction() const {
  if (!m_pReader || m_pReader->Duration() <= 0) return 0;
  // The duration is in seconds and the position in milliseconds: 45000 of 90 seconds gives 0.5.
  // The clamp holds the fraction in range when the position runs past the stated duration.
  return std::clamp(static_cast<double>(m_pReader->CurrentMilliseconds()) / (m_pReader->Duration() * 1000.0), 0.0,
                    1.0);
}

AtmConverter::AtmConverter() : AviConverter(1, false) {
  SetRawAudio(false);
  SetIndexEndFix(true);
}

int AtmConverter::ParseSourceName() {
  const auto len = static_cast<int64_t>(SourceName().size());
  if (len < 40) return 0;
  SetCodes(0, NameChar(len - 22), NameChar(len - 21), NameChar(len - 20));
  return 1;
}

void AtmConverter::AdjustHeader(uint8_t* h, int32_t, int32_t channel) {
  WidenPal(h, Codes(channel));
  PcmAudio(h, 48000, {1, 2, 48000, 192000, 4, 16, 22});
}

bool AtmConverter::DecodeAudio(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength) {
  const int32_t capacity = *outLength;
  *outLength = 0;
  // A successful decode copies one full output block whatever the input length, so the capacity
  // must hold it.
  if (length <= 0 || capacity < static_cast<int32_t>(audio::MpegAudioDecoder::kOutputBlockBytes)) return false;
  // A short block is taken as far as it goes; the decoder leaves a frame it
  // cannot complete undecoded.
  const auto taken = std::min<size_t>(static_cast<size_t>(length), sizeof m_frame);
  // Clears what the previous block left, so that the tail after a short block is zeros rather than
  // old data.
  std::memset(m_frame, 0, sizeof m_frame);
  std::memcpy(m_frame, data, taken);
  // The decoder is started from real data and then kept, carrying its state from block to block.
  if (!m_decoder.IsStarted() && m_decoder.Start(m_frame, taken) != audio::MpegAudioDecoder::kStartOk) return false;
  const uint8_t* pcm = m_decoder.Decode(m_frame, taken);
  if (!pcm) return false;
  std::memcpy(out, pcm, audio::MpegAudioDecoder::kOutputBlockBytes);
  *outLength = static_cast<int32_t>(audio::MpegAudioDecoder::kOutputBlockBytes);
  return true;
}

M65Converter::M65Converter() : AviConverter(4, true) {}

int M65Converter::ParseSourceName() {
  const auto len = static_cast<int64_t>(SourceName().size());
  if (len < 40) return 0;
  // All channels share one set of characters here, unlike the mad format.
  for (int32_t c = 0; c < kMaxChannels; ++c) SetCodes(c, NameChar(len - 16), NameChar(len - 15), NameChar(len - 14));
  return 1;
}

void M65Converter::AdjustHeader(uint8_t* h, int32_t, int32_t channel) {
  WidenPal(h, Codes(channel));
  MuLawAudio(h);
}

int32_t M65Converter::KeyFrameHeaderSize(const uint8_t* data, int32_t length) { return ComputedKeyHeader(data, length); }
int32_t M65Converter::FrameHeaderSize(const uint8_t* data, int32_t length) { return ComputedFrameHeader(data, length); }

StmConverter::StmConverter() : AviConverter(1, false) {}

int StmConverter::ParseSourceName() {
  const auto len = static_cast<int64_t>(SourceName().size());
  if (len < 40) return 0;
  SetCodes(0, NameChar(len - 9), NameChar(len - 8), NameChar(len - 7));
  return 1;
}

// The codes do not touch the picture fields here; sizes stay as the header was built.
void StmConverter::AdjustHeader(uint8_t* h, int32_t, int32_t) { MuLawAudio(h); }

CarConverter::CarConverter() : AviConverter(4, true) {}

int CarConverter::ParseSourceName() {
  const auto len = static_cast<int64_t>(SourceName().size());
  if (len < 40) return 0;
  for (int32_t c = 0; c < kMaxChannels; ++c) SetCodes(c, NameChar(len - 9), NameChar(len - 8), NameChar(len - 7));
  return 1;
}

void CarConverter::AdjustHeader(uint8_t* h, int32_t, int32_t channel) {
  const auto& codes = Codes(channel);
  // Unlike WidenPal, both resolutions set the main and the bitmap width together, and '0' means
  // 704 rather than 720.
  if (codes[0] == '0' && (codes[1] == '0' || codes[1] == '1')) {
    const uint32_t width = codes[1] == '0' ? 704 : kWideWidth;
    Put32(h, header::kMainWidth, width);
    Put32(h, header::kBitmapWidth, width);
  }
  MuLawAudio(h);
}

int32_t CarConverter::KeyFrameHeaderSize(const uint8_t* data, int32_t length) { return ComputedKeyHeader(data, length); }
int32_t CarConverter::FrameHeaderSize(const uint8_t* data, int32_t length) { return ComputedFrameHeader(data, length); }

// The caller owns the result, which has not read the name yet; OpenSource does that. The match is
// case-sensitive, so ".MAD" gives null, as does a name that is nothing but an extension.
std::unique_ptr<AviConverter> CreateConverter(const char* sourceName) {
  if (!sourceName) return nullptr;
  const std::string_view name(sourceName);
  if (name.size() <= 4) return nullptr;
  const std::string_view extension = name.substr(name.size() - 4);
  if (extension == ".stm") return std::make_unique<StmConverter>();
  if (extension == ".atm") return std::make_unique<AtmConverter>();
  if (extension == ".mad") return std::make_unique<MadConverter>();
  if (extension == ".car") return std::make_unique<CarConverter>();
  if (extension == ".m65") return std::make_unique<M65Converter>();
  if (extension == ".asf" || extension == ".sgf") return std::make_unique<AsfConverter>();
  return nullptr;
}

}  // namespace tolbex::avi
