// The recorders' chunk-stream files: a 512-byte header, then tagged chunks
// (tag, 32-bit length word, payload, padding to 8 bytes) at the recorder's
// frame interval: real H.264 or MPEG-4 pictures behind the recorders' private headers
// (key chunks carry their recording time in BCD there) and real audio of each
// recorder's kind.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "h264_encoder.h"
#include "mp2_encoder.h"
#include "picture.h"
#include "sample_card.h"
#include "tolbex.h"

namespace samplecard {

namespace {

constexpr double kPi = 3.14159265358979323846;

uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

// A file name of the given length made of filler, with fields written at
// positions counted from the end of the name.
std::string Place(size_t length, const std::vector<std::pair<size_t, std::string>>& fields) {
  std::string name(length, 'x');
  for (const auto& [fromEnd, text] : fields) name.replace(length - fromEnd, text.size(), text);
  return name;
}

std::string Two(int v) {
  char s[8];
  std::snprintf(s, sizeof s, "%02d", v % 100);
  return s;
}

std::string Hms(const Clock& c) { return Two(c.hour) + Two(c.minute) + Two(c.second); }

Clock Plus(const Clock& c, int seconds) {
  Clock r = c;
  int total = c.hour * 3600 + c.minute * 60 + c.second + seconds;
  r.hour = (total / 3600) % 24;
  r.minute = (total / 60) % 60;
  r.second = total % 60;
  return r;
}

enum class KeyTime { HourMinuteSecond, FullDate };

struct ChunkFile {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);

  // A chunk: tag, length word, payload; zeros up to the next 8-byte boundary,
  // where the recorders start their chunks.
  void Chunk(const char* tag, const std::vector<uint8_t>& payload) {
    bytes.insert(bytes.end(), tag, tag + 4);
    uint32_t length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  }

  void Model(size_t codeOffset, uint16_t code, const char* name) {
    bytes[codeOffset] = static_cast<uint8_t>(code);
    bytes[codeOffset + 1] = static_cast<uint8_t>(code >> 8);
    std::memcpy(&bytes[codeOffset + 4], name, std::min<size_t>(12, std::strlen(name)));
  }

  // A first-layout header: the model, rate level 0 and standard '0' (40 ms).
  void FirstLayoutModel(uint16_t code, const char* name) {
    Model(140, code, name);
    bytes[132] = 0;
    bytes[136] = '0';
  }

  bool Save(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return (std::fclose(file) == 0) && ok;
  }
};

double ToneFrequency(int channel) { return 500.0 + 200.0 * channel; }

// Samples of a channel's tone at 8000 samples/s.
void ToneSamples(int channel, int64_t first, int count, int16_t* samples) {
  for (int k = 0; k < count; ++k) {
    samples[k] = static_cast<int16_t>(
        std::lround(6000 * std::sin(2 * kPi * ToneFrequency(channel) * static_cast<double>(first + k) / 8000.0)));
  }
}

// The audio of a recorder file, block by block: each kind knows how long its
// blocks last.
class ToneBlocks {
 public:
  ToneBlocks(RecorderSound sound, int channel)
      : m_sound(sound), m_nChannel(channel), m_voice(6, ToneFrequency(channel), 6000.0) {}

  // Microseconds of sound in the blocks made so far.
  int64_t Micros() const { return m_nMicros; }

  bool Next(std::vector<uint8_t>* payload) {
    switch (m_sound) {
      case RecorderSound::MuLaw:
        return MuLaw(payload);
      case RecorderSound::ImaAdpcm:
        return Adpcm(payload);
      case RecorderSound::Mpeg:
        return Mpeg(payload);
      case RecorderSound::Voice:
        m_nMicros += 20000;
        return m_voice.Next(payload);
      case RecorderSound::None:
        break;
    }
    return false;
  }

 private:
  // 504 mu-law bytes, which with the length word make up the 508-byte raw block.
  bool MuLaw(std::vector<uint8_t>* payload) {
    int16_t samples[kMuLawSamples];
    ToneSamples(m_nChannel, m_nSample, kMuLawSamples, samples);
    payload->resize(kMuLawSamples);
    uint8_t state[128] = {};
    uint8_t frame[4 + kMuLawSamples / 2];
    HI_VOICE_EncReset(state, 2);
    for (int part = 0; part < 2; ++part) {
      if (HI_VOICE_EncodeFrame(state, samples + part * kMuLawSamples / 2, frame, kMuLawSamples / 2) != 0) return false;
      std::memcpy(payload->data() + part * kMuLawSamples / 2, frame + 4, kMuLawSamples / 2);
    }
    Step(kMuLawSamples);
    return true;
  }

  // One IMA ADPCM block (first sample, step index, codes low nibble first).
  bool Adpcm(std::vector<uint8_t>* payload) {
    int16_t samples[kAdpcmSamples];
    ToneSamples(m_nChannel, m_nSample, kAdpcmSamples, samples);
    uint8_t state[128] = {};
    uint8_t frame[4 + 2 * kAdpcmSamples];
    HI_VOICE_EncReset(state, 35);
    if (HI_VOICE_EncodeFrame(state, samples, frame, kAdpcmSamples) != 0) return false;
    const size_t length = 2 * static_cast<size_t>(frame[2] | frame[3] << 8);
    payload->assign(frame + 4, frame + 4 + length);
    Step(kAdpcmSamples);
    return true;
  }

  bool Mpeg(std::vector<uint8_t>* payload) {
    if (!m_pMp2) m_pMp2 = std::make_unique<Mp2ToneEncoder>(ToneFrequency(m_nChannel), 1.5 * ToneFrequency(m_nChannel), 6000.0);
    while (m_mp2Frames.empty()) {
      if (!m_pMp2->Next(&m_mp2Frames)) return false;
    }
    *payload = std::move(m_mp2Frames.front());
    m_mp2Frames.erase(m_mp2Frames.begin());
    m_nMicros += 1000000LL * Mp2ToneEncoder::kFrameSamples / Mp2ToneEncoder::kSampleRate;
    return payload->size() == Mp2ToneEncoder::kFrameBytes;
  }

  void Step(int samples) {
    m_nSample += samples;
    m_nMicros = m_nSample * 125;
  }

  static constexpr int kMuLawSamples = 504;
  static constexpr int kAdpcmSamples = 321;
  RecorderSound m_sound;
  int m_nChannel;
  int64_t m_nSample = 0;
  int64_t m_nMicros = 0;
  ToneVoiceEncoder m_voice;
  std::unique_ptr<Mp2ToneEncoder> m_pMp2;
  std::vector<std::vector<uint8_t>> m_mp2Frames;
};

// The private header in front of a picture: the recording time in BCD where
// the recorders put it.
std::vector<uint8_t> PrivateHeader(size_t size, bool key, const Clock& now, KeyTime keyTime) {
  std::vector<uint8_t> header(size, 0);
  if (!key) return header;
  if (size >= 8) {
    header[4] = Bcd(now.second);
    header[5] = Bcd(now.minute);
    header[6] = Bcd(now.hour);
  }
  if (keyTime == KeyTime::FullDate && size >= 22) {
    header[16] = Bcd(now.month);
    header[17] = Bcd(now.year % 100);
    header[18] = Bcd(now.second);
    header[19] = Bcd(now.minute);
    header[20] = Bcd(now.hour);
    header[21] = Bcd(now.day);
  }
  return header;
}

// Pictures at 40 ms, each channel's behind its private header, with the
// channels' audio blocks interleaved as their time comes. Key chunks of the
// full-date layout carry the time of day at the header layout's place as
// well, because a header that names a recorder model has it read from there.
bool AddFrames(ChunkFile* file, const RecorderLayout& layout, const Clock& start,
               const std::vector<std::vector<EncodedFrame>>& pictures, KeyTime keyTime) {
  std::vector<std::unique_ptr<ToneBlocks>> sound;
  for (int c = 0; c < layout.channels; ++c) sound.push_back(std::make_unique<ToneBlocks>(layout.sound, c));
  const size_t count = pictures.empty() ? 0 : pictures[0].size();
  std::vector<uint8_t> payload;
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < layout.channels; ++c) {
      const EncodedFrame& picture = pictures[static_cast<size_t>(c)][i];
      const char tag[5] = {static_cast<char>('0' + c), picture.key ? '0' : '1', 'd', 'c', 0};
      payload = PrivateHeader(picture.key ? layout.keyHeader : layout.deltaHeader, picture.key,
                              Plus(start, static_cast<int>(i / 25)), keyTime);
      payload.insert(payload.end(), picture.data.begin(), picture.data.end());
      file->Chunk(tag, payload);
    }
    const int64_t until = static_cast<int64_t>(i + 1) * 40000;
    for (int c = 0; c < layout.channels && layout.sound != RecorderSound::None; ++c) {
      const char tag[5] = {static_cast<char>('0' + c), '1', 'w', 'b', 0};
      while (sound[static_cast<size_t>(c)]->Micros() < until) {
        if (!sound[static_cast<size_t>(c)]->Next(&payload)) return false;
        file->Chunk(tag, payload);
      }
    }
  }
  return true;
}

}  // namespace

const RecorderLayout* RecorderLayoutFor(const std::string& extension) {
  static const RecorderLayout kLayouts[] = {
      {".stm", 8, 0, RecorderSound::MuLaw, 1, VideoCodec::kMpeg4},
      {".atm", 8, 0, RecorderSound::Mpeg, 1, VideoCodec::kH264},
      {".mad", 8, 0, RecorderSound::ImaAdpcm, 2, VideoCodec::kMpeg4},
      {".car", 40, 8, RecorderSound::MuLaw, 2, VideoCodec::kMpeg4},
      {".m65", 40, 8, RecorderSound::MuLaw, 2, VideoCodec::kH264},
      {".sgf", 0, 0, RecorderSound::Voice, 1, VideoCodec::kH264},
  };
  for (const RecorderLayout& layout : kLayouts) {
    if (extension == layout.extension) return &layout;
  }
  return nullptr;
}

bool EncodeRecorderPictures(const Clock& start, int seconds, int channels,
                            std::vector<std::vector<EncodedFrame>>* pictures, VideoCodec codec) {
  pictures->assign(static_cast<size_t>(channels), {});
  for (int c = 0; c < channels; ++c) {
    auto& out = (*pictures)[static_cast<size_t>(c)];
    H264Encoder encoder(kRecorderWidth, kRecorderHeight, 25, 25, codec);
    if (!encoder.IsOpen()) return false;
    for (int i = 0; i < seconds * 25; ++i) {
      const Clock now = Plus(start, i / 25);
      Planes planes{encoder.Plane(0), encoder.Plane(1), encoder.Plane(2), encoder.Stride(0), encoder.Stride(1),
                    encoder.Stride(2), kRecorderWidth, kRecorderHeight};
      PaintPicture(planes, i, c + 1, now.hour, now.minute, now.second);
      if (!encoder.Encode(&out)) return false;
    }
    if (!encoder.Finish(&out)) return false;
    if (out.size() != static_cast<size_t>(seconds) * 25) return false;
  }
  return true;
}

bool WriteRecorderFiles(const std::string& folder, const Clock& start, int seconds, std::vector<std::string>* paths) {
  const Clock end = Plus(start, seconds);
  const std::string yy = Two(start.year), mm = Two(start.month), dd = Two(start.day);
  // Every file shows the same pictures: the channels' streams are encoded
  // once in each kind.
  std::vector<std::vector<EncodedFrame>> h264, mpeg4;
  if (!EncodeRecorderPictures(start, seconds, 2, &h264)) return false;
  if (!EncodeRecorderPictures(start, seconds, 2, &mpeg4, VideoCodec::kMpeg4)) return false;
  struct Made {
    std::string name;
    ChunkFile file;
  };
  std::vector<Made> made;
  auto add = [&](Made m, KeyTime keyTime) {
    const RecorderLayout& layout = *RecorderLayoutFor(m.name.substr(m.name.size() - 4));
    if (!AddFrames(&m.file, layout, start, layout.codec == VideoCodec::kMpeg4 ? mpeg4 : h264, keyTime)) return false;
    made.push_back(std::move(m));
    return true;
  };
  // The names carry the video codes (standard '0', resolution '2': 352 x 288;
  // rate '0') where the conversion reads them.

  // ".stm": first header layout, recorder model of row 1, 40 ms.
  {
    Made m;
    m.name = Place(40, {{35, yy}, {33, mm}, {31, dd}, {23, Hms(start)}, {16, Hms(end)}, {9, "020"}, {4, ".stm"}});
    m.file.FirstLayoutModel(0x0200, "KTA4100_1_N");
    if (!add(std::move(m), KeyTime::HourMinuteSecond)) return false;
  }
  // ".atm": the model of row 3, MPEG audio.
  {
    Made m;
    m.name = Place(56, {{52, yy}, {50, mm}, {48, dd}, {36, Hms(start)}, {29, Hms(end)}, {22, "02000"}, {4, ".atm"}});
    m.file.FirstLayoutModel(0x0500, "KTA4300_1_N");
    if (!add(std::move(m), KeyTime::HourMinuteSecond)) return false;
  }
  // ".mad": the model of row 4, two channels, IMA ADPCM audio.
  {
    Made m;
    m.name = Place(44, {{39, yy}, {37, mm}, {35, dd}, {32, "2222"}, {28, "0000"}, {23, Hms(start)}, {16, Hms(end)},
                        {9, "0"}, {4, ".mad"}});
    m.file.FirstLayoutModel(0x0600, "KTA4400_1_N");
    if (!add(std::move(m), KeyTime::HourMinuteSecond)) return false;
  }
  // ".car": a vehicle recorder's file, identified by its first bytes, with
  // the recorder's model (row 5) in its header; key chunks carry the whole
  // date.
  {
    Made m;
    m.name = "ch1_" + yy + mm + dd + "_" + Hms(start) + "_vehicle_recording_020_1.car";
    std::memcpy(m.file.bytes.data(), "v6carfile", 9);
    m.file.FirstLayoutModel(0x0601, "KTA4500_2_N");
    if (!add(std::move(m), KeyTime::FullDate)) return false;
  }
  // ".m65": standard, resolution and rate level at 16, 15 and 14 characters
  // from the end; the recorder's model (row 2) in the header.
  {
    Made m;
    m.name = Place(44, {{30, yy + mm + dd}, {16, "020"}, {4, ".m65"}});
    m.file.FirstLayoutModel(0x0300, "KTA4200_1_N");
    if (!add(std::move(m), KeyTime::FullDate)) return false;
  }
  // The second header layout (file type 5): model of row 8 and binary times;
  // bare H.264 pictures and voice frames. Standard 'P', resolution '3', 25
  // frames per second ('P') in the name.
  {
    Made m;
    m.name = "recorder_" + yy + mm + dd + "_" + Hms(start) + "_P3_0P0.sgf";
    m.file.Model(76, 0x4400, "KTBQX7700_1_");
    const int times[12] = {start.year % 100, start.month, start.day, start.hour, start.minute, start.second,
                           end.year % 100,   end.month,   end.day,   end.hour,   end.minute,   end.second};
    for (int i = 0; i < 12; ++i) m.file.bytes[37 + static_cast<size_t>(i)] = static_cast<uint8_t>(times[i]);
    if (!add(std::move(m), KeyTime::HourMinuteSecond)) return false;
  }

  for (const Made& m : made) {
    const std::string path = folder + "/" + m.name;
    if (!m.file.Save(path)) return false;
    if (paths) paths->push_back(path);
  }
  // A recording of the ASF kind, named with its codes as the conversion reads them.
  RecordingOptions recording;
  recording.start = start;
  recording.seconds = seconds;
  recording.width = kRecorderWidth;
  recording.height = kRecorderHeight;
  const std::string asf = folder + "/recorder_" + yy + mm + dd + "_" + Hms(start) + "_P3_0P0.asf";
  if (!WriteRecording(asf, recording)) return false;
  if (paths) paths->push_back(asf);
  return true;
}

}  // namespace samplecard
