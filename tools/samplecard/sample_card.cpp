/*
 * Builds a sample card from clock arithmetic, painted pictures and synthetic tones. WriteCard
 * makes the folders and has WriteRecording produce one ASF file per time slot and channel; the
 * index is created once those recordings exist, and the recorder files and key streams follow.
 * WriteRecording is driven by a single picture loop that writes video, vehicle records and voice
 * frames as their times come due. A failure at any step ends the work with false: an unfinished
 * recording is removed, but files completed before it stay on the card.
 */
#include "sample_card.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "asf_writer.h"
#include "h264_encoder.h"
#include "picture.h"
#include "tolbex.h"

namespace samplecard {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Stores the low byte first, whatever the byte order of the host.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A vehicle record with the state and GPS blocks, moving along a route.
std::vector<uint8_t> VehicleRecord(int second, int channel) {
  std::vector<uint8_t> r(48, 0);
  r[0] = 0x0C;
  // The record states its own size, so this must change together with the vector's length.
  Put16(&r[2], 48);
  uint8_t* state = &r[12];
  state[0] = 1;                                 // ignition on
  state[1] = static_cast<uint8_t>(second % 7 == 0);  // brake now and then
  state[2] = static_cast<uint8_t>((second / 5) % 3);
  state[5] = 1;
  state[6] = 0;
  // Rises by 25 a second and differs per channel: second 4 on channel 2 gives 4000 + 100 + 200 =
  // 4300.
  Put16(&state[10], static_cast<uint16_t>(4000 + 25 * second + 100 * channel));
  uint8_t* gps = &r[24];
  gps[0] = 'A';
  gps[4] = 45;
  gps[5] = static_cast<uint8_t>(30 + second / 60);
  gps[6] = 10;
  gps[7] = static_cast<uint8_t>(15 + second / 60);
  // Starts over each minute, just as gps[5] and gps[7] step up by one. The largest value for
  // channel 4 is 590000000 + 12000000 = 602000000, which fits 32 bits.
  Put32(&gps[8], static_cast<uint32_t>((second % 60) * 10000000u + 3000000u * channel));
  Put32(&gps[12], static_cast<uint32_t>((second % 60) * 10000000u + 1500000u * channel));
  gps[18] = 'N';
  gps[19] = 'E';
  return r;
}

// Creates one level only, so the parent must exist; WriteCard therefore makes the root before the
// folders below it.
bool MakeFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directory(path, error);  // false without an error when it exists
  return !error;
}

}  // namespace

ToneVoiceEncoder::ToneVoiceEncoder(int mode, double frequency, double amplitude)
    : m_frequency(frequency), m_amplitude(amplitude) {
  // If the codec refuses the mode, m_bOk stays false and each later Next fails without touching
  // the state.
  m_bOk = HI_VOICE_EncReset(m_state, mode) == 0;
}

bool ToneVoiceEncoder::Next(std::vector<uint8_t>* frame) {
  if (!m_bOk) return false;
  int16_t samples[160];
  for (int i = 0; i < 160; ++i) {
    // The counter runs on between calls, so consecutive 160-sample frames (20 ms at 8000
    // samples/s) join into one unbroken tone.
    double t = static_cast<double>(m_nSample + i) / 8000.0;
    samples[i] = static_cast<int16_t>(std::lround(m_amplitude * std::sin(2 * kPi * m_frequency * t)));
  }
  m_nSample += 160;
  uint8_t bytes[4 + 2 * 160];
  if (HI_VOICE_EncodeFrame(m_state, samples, bytes, 160) != 0) return false;
  // Bytes 2 and 3 hold the payload length in 16-bit words, low byte first, and the 4 header bytes
  // come on top: a length of 40 gives 4 + 80 = 84 bytes.
  frame->assign(bytes, bytes + 4 + 2 * static_cast<size_t>(bytes[2] | bytes[3] << 8));
  return true;
}

// All or nothing: if one frame fails, the result is empty rather than short. The frame count must
// not be negative.
std::vector<std::vector<uint8_t>> ToneVoiceFrames(int mode, int frames, double frequency, double amplitude) {
  ToneVoiceEncoder encoder(mode, frequency, amplitude);
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(frames));
  for (auto& frame : out) {
    if (!encoder.Next(&frame)) return {};
  }
  return out;
}

bool WriteRecording(const std::string& path, const RecordingOptions& o) {
  H264Encoder encoder(o.width, o.height, o.fps, o.keyInterval > 0 ? o.keyInterval : o.fps);
  if (!encoder.IsOpen()) return false;
  AsfWriter writer = nullptr;
  if (ASF_CreateWriter(&writer, path.c_str(), nullptr) != ASF_OK) return false;
  uint32_t video = 0, audio = 0, vehicle = 0;
  bool ok = ASF_AddVideoStream(writer, ASF_FOURCC('H', '2', '6', '4'), static_cast<uint32_t>(o.width),
                               static_cast<uint32_t>(o.height), nullptr, 0, &video) == ASF_OK;
  // Two ranges of modes lead to the same bits per sample: mode 6 gives 4 and so does mode 38. At
  // 8000 samples/s, 4 bits make the 4000 bytes a second entered in the format below.
  const int codeBits = o.voiceMode >= 36 ? o.voiceMode - 34 : o.voiceMode - 2;
  if (ok && o.audio) {
    AsfAudioFormat format{};
    format.formatTag = ASF_WAVE_FORMAT_G726;
    format.channels = 1;
    format.samplesPerSecond = 8000;
    format.averageBytesPerSecond = static_cast<uint32_t>(1000 * codeBits);
    format.blockAlign = 1;
    format.bitsPerSample = static_cast<uint16_t>(codeBits);
    ok = ASF_AddAudioStream(writer, &format, &audio) == ASF_OK;
  }
  if (ok && o.vehicle) ok = ASF_AddBinaryStream(writer, &vehicle) == ASF_OK;

  const int frameMs = 1000 / o.fps;
  const int pictures = o.seconds * o.fps;
  const double tone = 400.0 + 100.0 * o.channel;
  int64_t nextAudioMs = 0;
  int nextVehicleSecond = 0;
  ToneVoiceEncoder voice(o.voiceMode, tone, 8000.0);
  std::vector<uint8_t> voiceFrame;
  std::vector<EncodedFrame> encoded;
  auto writeVideo = [&](const EncodedFrame& f) {
    // The time comes from the index of the encoded picture, not from the loop counter, so a packet
    // the encoder delivers late still gets its proper time.
    return ASF_WriteFrame(writer, video, f.index * frameMs, static_cast<uint32_t>(frameMs), f.data.data(),
                          static_cast<uint32_t>(f.data.size()), f.key ? 1 : 0) == ASF_OK;
  };
  // The first failure stops the loop but does not return, because the writer still has to be
  // closed below.
  for (int i = 0; ok && i < pictures; ++i) {
    const int64_t ms = static_cast<int64_t>(i) * frameMs;
    Clock now = Advance(o.start, static_cast<int>(ms / 1000));
    Planes planes{encoder.Plane(0), encoder.Plane(1), encoder.Plane(2), encoder.Stride(0), encoder.Stride(1),
                  encoder.Stride(2), o.width, o.height};
    PaintPicture(planes, i, o.channel, now.hour, now.minute, now.second);
    encoded.clear();
    ok = encoder.Encode(&encoded);
    for (const EncodedFrame& f : encoded) ok = ok && writeVideo(f);
    // Writes each record that is due by this picture's time; at 25 pictures a second that happens
    // at pictures 0, 25, 50 and so on.
    while (ok && o.vehicle && nextVehicleSecond * 1000 <= ms) {
      auto record = VehicleRecord(nextVehicleSecond, o.channel);
      ok = ASF_WriteFrame(writer, vehicle, nextVehicleSecond * 1000, 0, record.data(),
                          static_cast<uint32_t>(record.size()), 0) == ASF_OK;
      ++nextVehicleSecond;
    }
    // Voice frames are shorter than pictures, so several may be due: at 25 pictures a second,
    // picture 1 at 40 ms brings the frames for 20 and 40 ms.
    while (ok && o.audio && nextAudioMs <= ms) {
      ok = voice.Next(&voiceFrame) && ASF_WriteFrame(writer, audio, nextAudioMs, 20, voiceFrame.data(),
                                                     static_cast<uint32_t>(voiceFrame.size()), 0) == ASF_OK;
      nextAudioMs += 20;
    }
  }
  encoded.clear();
  // Pictures the encoder still holds must be written before the writer closes.
  ok = ok && encoder.Finish(&encoded);
  for (const EncodedFrame& f : encoded) ok = ok && writeVideo(f);
  // The close stands on the left so that it runs even after a failure; only then is the incomplete
  // file removed.
  ok = (ASF_CloseWriter(writer) == ASF_OK) && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

std::string RecordingName(const Clock& start, int channel, char kind) {
  char name[32];
  // Channel 2 starting at 10:00:05 with kind 'N' becomes "F10000500N200.asf".
  std::snprintf(name, sizeof name, "F%02d%02d%02d00%c%d00.asf", start.hour, start.minute, start.second, kind,
                channel);
  return name;
}

Clock Advance(const Clock& c, int seconds) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  // May go past 59: the call below normalises the fields in place, so 10:00:58 plus 5 seconds
  // passes through 63 and comes out as 10:01:03. The UTC variants keep daylight saving out of the
  // result.
  tm.tm_sec = c.second + seconds;
#if defined(_WIN32)
  _mkgmtime(&tm);
#else
  timegm(&tm);
#endif
  return Clock{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string DateFolderName(const Clock& day) {
  char name[16];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d", day.year, day.month, day.day);
  return name;
}

bool WriteCard(const std::string& root, const CardOptions& o, CardContents* contents) {
  // Collected locally, so the caller's contents change only when the whole card has succeeded.
  CardContents made;
  if (!MakeFolder(root)) return false;
  // Named after the first start, and used for the recordings of all time slots.
  const std::string folder = DateFolderName(o.start);
  if (!MakeFolder(root + "/" + folder)) return false;
  for (int file = 0; file < o.filesPerChannel; ++file) {
    // Files follow each other without a gap: with 5 seconds each, file 1 starts 5 seconds after
    // file 0. Looping over channels inside lists the paths by time first, then by channel.
    Clock start = Advance(o.start, file * o.secondsPerFile);
    for (int channel = 1; channel <= o.channels; ++channel) {
      RecordingOptions r;
      r.start = start;
      r.seconds = o.secondsPerFile;
      r.width = o.width;
      r.height = o.height;
      r.channel = channel;
      const std::string name = RecordingName(start, channel, file % 2 ? 'A' : 'N');
      const std::string path = root + "/" + folder + "/" + name;
      if (!WriteRecording(path, r)) return false;
      made.recordings.push_back(path);
    }
  }
  char indexPath[TOLBEX_INDEX_PATH_SIZE];
  // Must come after the recordings, since the index is made from what lies under the root.
  if (!Tolbex_CreateIndexFileBySort(root.c_str(), indexPath)) return false;
  made.indexPath = indexPath;
  if (o.recorderFiles) {
    const std::string recorders = root + "/recorders";
    if (!MakeFolder(recorders)) return false;
    if (!WriteRecorderFiles(recorders, o.start, o.secondsPerFile, &made.recorderFiles)) return false;
    // Two consecutive streams of channel 1 for the index job.
    const std::string streams = root + "/streams";
    if (!MakeFolder(streams)) return false;
    for (int part = 0; part < 2; ++part) {
      KeyStreamOptions k;
      // The second stream begins at the moment the first one ends.
      k.start = Advance(o.start, part * o.secondsPerFile);
      k.seconds = o.secondsPerFile;
      const std::string path = streams + "/ch1-" + std::to_string(part + 1) + ".car";
      if (!WriteKeyHeaderStream(path, k, nullptr)) return false;
      made.keyStreams.push_back(path);
    }
  }
  if (contents) *contents = std::move(made);
  return true;
}

}  // namespace samplecard
