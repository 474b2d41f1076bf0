// Writes a recorder's storage card into a folder: date folders with the four
// channels' ASF recordings and the card's index file "index0.conf", and one
// file of every recorder type. Tests make their fixtures with the same code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "h264_encoder.h"

namespace samplecard {

struct Clock {
  int year = 2011, month = 3, day = 1;
  int hour = 10, minute = 0, second = 0;
};

struct RecordingOptions {
  Clock start;
  int seconds = 5;
  int width = 352;
  int height = 288;
  int fps = 25;
  int keyInterval = 0;    // pictures from one key picture to the next; 0: one a second
  int channel = 1;        // 1-4: colour and label of the picture
  bool audio = true;      // G.726 voice frames of a tone, 20 ms each
  int voiceMode = 6;      // voice codec mode of the audio frames
  bool vehicle = true;    // one vehicle record a second
};

// Writes one ASF recording; false on any failure.
bool WriteRecording(const std::string& path, const RecordingOptions& options);

struct CardOptions {
  Clock start;            // date folder and first recording
  int channels = 4;
  int filesPerChannel = 2;
  int secondsPerFile = 5;
  int width = 352;
  int height = 288;
  bool recorderFiles = true;  // one file of every recorder type under "recorders/"
};

struct CardContents {
  std::vector<std::string> recordings;  // paths of the ASF recordings, in index order
  std::string indexPath;
  std::vector<std::string> recorderFiles;
  std::vector<std::string> keyStreams;  // chunk streams for the index job under "streams/"
};

bool WriteCard(const std::string& root, const CardOptions& options, CardContents* contents);

// The 17-character recording name "F<hhmmss>00<kind><channel>00.asf".
std::string RecordingName(const Clock& start, int channel, char kind);
std::string DateFolderName(const Clock& day);
// The clock seconds later (calendar rules, no time zone).
Clock Advance(const Clock& c, int seconds);

// Recorder chunk-stream files of every type (".stm", ".atm", ".mad", ".car",
// ".m65" and the second header layout, ".sgf") and an ASF recording named
// with its video codes, a few seconds each, 352 x 288 at 25 pictures a second.
// ".stm", ".mad" and ".car" files carry MPEG-4 pictures, the others H.264.
bool WriteRecorderFiles(const std::string& folder, const Clock& start, int seconds, std::vector<std::string>* paths);

// A chunk stream of one channel whose key chunks (one a second) carry the
// recorder's 48-byte key header: BCD time, flag, and the distance back to the
// previous key chunk. damaged puts garbage between chunks, a key header with
// an impossible month and a broken key tag into the middle of the stream.
struct KeyStreamOptions {
  Clock start;
  int seconds = 10;
  int fps = 25;
  int channel = 1;        // the tag's channel character is '0' + channel
  int pictureBytes = 256; // bytes of a key picture (a quarter for the others)
  bool flagged = false;
  bool damaged = false;
};

// keyTimes (may be null) receives the times of the key chunks an index of
// the stream lists, in file order.
bool WriteKeyHeaderStream(const std::string& path, const KeyStreamOptions& options, std::vector<Clock>* keyTimes);

constexpr int kRecorderWidth = 352;
constexpr int kRecorderHeight = 288;

enum class RecorderSound {
  None,
  MuLaw,     // raw 508-byte blocks: the length word (504), then 504 mu-law bytes
  ImaAdpcm,  // IMA ADPCM blocks of 321 samples (first sample, step index, codes)
  Mpeg,      // 576-byte MPEG-1 Layer II frames, 48000 samples/s stereo
  Voice,     // G.726 voice frames with their 4-byte header, 20 ms each
};

// How the recorder files of one extension are made.
struct RecorderLayout {
  const char* extension;
  size_t keyHeader;    // private header bytes in front of a key picture
  size_t deltaHeader;  // ... and in front of any other picture
  RecorderSound sound;
  int channels;        // channels written, tags '0' + channel
  VideoCodec codec;    // what the pictures are
};

const RecorderLayout* RecorderLayoutFor(const std::string& extension);

// Voice frames (20 ms, 160 samples each) of a continuous tone, as the audio
// stream of a recording carries them.
class ToneVoiceEncoder {
 public:
  ToneVoiceEncoder(int mode, double frequency, double amplitude);
  bool Next(std::vector<uint8_t>* frame);

 private:
  uint8_t m_state[128] = {};
  double m_frequency;
  double m_amplitude;
  int64_t m_nSample = 0;
  bool m_bOk = false;
};

std::vector<std::vector<uint8_t>> ToneVoiceFrames(int mode, int frames, double frequency, double amplitude);

// The pictures of the recorder files: per channel (0, 1, ...) a stream of
// seconds * 25 access units showing the channel's pattern and clock.
bool EncodeRecorderPictures(const Clock& start, int seconds, int channels,
                            std::vector<std::vector<EncodedFrame>>* pictures, VideoCodec codec = VideoCodec::kH264);

}  // namespace samplecard
