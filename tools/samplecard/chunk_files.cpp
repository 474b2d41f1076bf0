// The recorders' chunk-stream files: a 512-byte header, then tagged chunks
// (tag, 32-bit length word, payload) at the recorder's frame interval. Key
// chunks carry their recording time in BCD.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

  void Chunk(const char* tag, const std::vector<uint8_t>& payload) {
    bytes.insert(bytes.end(), tag, tag + 4);
    uint32_t length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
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

// Video chunks at 40 ms (a key chunk every second) and, when asked, audio
// chunks made by makeAudio every other picture. Key chunks of the full-date
// layout carry the time of day at the header layout's place as well, because
// a header that names a recorder model has it read from there.
void AddFrames(ChunkFile* file, const Clock& start, int seconds, KeyTime keyTime,
               std::vector<uint8_t> (*makeAudio)(int index)) {
  for (int i = 0; i < seconds * 25; ++i) {
    std::vector<uint8_t> payload(160, static_cast<uint8_t>(i));
    if (i % 25 == 0) {
      Clock now = Plus(start, i / 25);
      payload[4] = Bcd(now.second);
      payload[5] = Bcd(now.minute);
      payload[6] = Bcd(now.hour);
      if (keyTime == KeyTime::FullDate) {
        payload[16] = Bcd(now.month);
        payload[17] = Bcd(now.year % 100);
        payload[18] = Bcd(now.second);
        payload[19] = Bcd(now.minute);
        payload[20] = Bcd(now.hour);
        payload[21] = Bcd(now.day);
      }
      file->Chunk("00dc", payload);
    } else {
      file->Chunk("01dc", payload);
    }
    if (makeAudio && i % 2 == 1) file->Chunk("01wb", makeAudio(i / 2));
  }
}

// 508 bytes of mu-law of a 500 Hz tone.
std::vector<uint8_t> MuLawAudio(int index) {
  std::vector<uint8_t> payload(508);
  int16_t samples[508];
  for (int k = 0; k < 508; ++k) {
    samples[k] = static_cast<int16_t>(6000 * std::sin(2 * kPi * 500.0 * (index * 508 + k) / 8000.0));
  }
  uint8_t state[128] = {};
  uint8_t frame[4 + 508];
  HI_VOICE_EncReset(state, 2);
  for (int part = 0; part < 2; ++part) {
    HI_VOICE_EncodeFrame(state, samples + part * 254, frame, 254);
    std::memcpy(&payload[static_cast<size_t>(part) * 254], frame + 4, 254);
  }
  return payload;
}

// One IMA ADPCM block (predictor, step index, codes low nibble first) of 321
// samples of a 500 Hz tone.
std::vector<uint8_t> AdpcmAudio(int index) {
  int16_t samples[321];
  for (int k = 0; k < 321; ++k) {
    samples[k] = static_cast<int16_t>(6000 * std::sin(2 * kPi * 500.0 * (index * 321 + k) / 8000.0));
  }
  uint8_t state[128] = {};
  uint8_t frame[4 + 2 * 321];
  HI_VOICE_EncReset(state, 35);
  if (HI_VOICE_EncodeFrame(state, samples, frame, 321) != 0) return {};
  size_t length = 2 * static_cast<size_t>(frame[2] | frame[3] << 8);
  return std::vector<uint8_t>(frame + 4, frame + 4 + length);
}

}  // namespace

bool WriteRecorderFiles(const std::string& folder, const Clock& start, int seconds, std::vector<std::string>* paths) {
  const Clock end = Plus(start, seconds);
  const std::string yy = Two(start.year), mm = Two(start.month), dd = Two(start.day);
  struct Made {
    std::string name;
    ChunkFile file;
  };
  std::vector<Made> made;

  // ".stm": first header layout, recorder model of row 1, 40 ms.
  {
    Made m;
    m.name = Place(40, {{35, yy}, {33, mm}, {31, dd}, {23, Hms(start)}, {16, Hms(end)}, {9, "0"}, {7, "0"}, {4, ".stm"}});
    m.file.FirstLayoutModel(0x0200, "KTA4100_1_N");
    AddFrames(&m.file, start, seconds, KeyTime::HourMinuteSecond, &MuLawAudio);
    made.push_back(std::move(m));
  }
  // ".atm": the model of row 3.
  {
    Made m;
    m.name = Place(56, {{52, yy}, {50, mm}, {48, dd}, {36, Hms(start)}, {29, Hms(end)}, {22, "00000"}, {4, ".atm"}});
    m.file.FirstLayoutModel(0x0500, "KTA4300_1_N");
    AddFrames(&m.file, start, seconds, KeyTime::HourMinuteSecond, nullptr);
    made.push_back(std::move(m));
  }
  // ".mad": the model of row 4, IMA ADPCM audio.
  {
    Made m;
    m.name = Place(44, {{39, yy}, {37, mm}, {35, dd}, {28, "0000"}, {23, Hms(start)}, {16, Hms(end)}, {9, "0"}, {4, ".mad"}});
    m.file.FirstLayoutModel(0x0600, "KTA4400_1_N");
    AddFrames(&m.file, start, seconds, KeyTime::HourMinuteSecond, &AdpcmAudio);
    made.push_back(std::move(m));
  }
  // ".car": a vehicle recorder's file, identified by its first bytes, with
  // the recorder's model (row 5) in its header; key chunks carry the whole
  // date.
  {
    Made m;
    m.name = "ch1_" + yy + mm + dd + "_" + Hms(start) + "_0_0_recording.car";
    std::memcpy(m.file.bytes.data(), "v6carfile", 9);
    m.file.FirstLayoutModel(0x0601, "KTA4500_2_N");
    AddFrames(&m.file, start, seconds, KeyTime::FullDate, nullptr);
    made.push_back(std::move(m));
  }
  // ".m65": standard and rate level at 16 and 14 characters from the end;
  // the recorder's model (row 2) in the header.
  {
    Made m;
    m.name = Place(36, {{30, yy + mm + dd}, {16, "0"}, {14, "0"}, {4, ".m65"}});
    m.file.FirstLayoutModel(0x0300, "KTA4200_1_N");
    AddFrames(&m.file, start, seconds, KeyTime::FullDate, nullptr);
    made.push_back(std::move(m));
  }
  // The second header layout (file type 5): model of row 8 and binary times.
  {
    Made m;
    m.name = "recorder_" + yy + mm + dd + "_" + Hms(start) + ".sgf";
    m.file.Model(76, 0x4400, "KTBQX7700_1_");
    const int times[12] = {start.year % 100, start.month, start.day, start.hour, start.minute, start.second,
                           end.year % 100,   end.month,   end.day,   end.hour,   end.minute,   end.second};
    for (int i = 0; i < 12; ++i) m.file.bytes[37 + static_cast<size_t>(i)] = static_cast<uint8_t>(times[i]);
    AddFrames(&m.file, start, seconds, KeyTime::HourMinuteSecond, nullptr);
    made.push_back(std::move(m));
  }

  for (const Made& m : made) {
    const std::string path = folder + "/" + m.name;
    if (!m.file.Save(path)) return false;
    if (paths) paths->push_back(path);
  }
  return true;
}

}  // namespace samplecard
