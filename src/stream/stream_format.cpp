#include "stream/stream_format.h"

#include "base/record_tag.h"

namespace tolbex::stream {

namespace {

// Alarm tags: channel character 0x30-0x3F, then "8dc".
constexpr uint32_t kAlarmMask = 0xFFFFFFF0u;
constexpr uint32_t kAlarmPattern = base::MakeTag('0', '8', 'd', 'c') & kAlarmMask;

constexpr uint32_t Subtypes(std::initializer_list<int> subtypes) {
  uint32_t mask = 0;
  for (int subtype : subtypes) mask |= 1u << subtype;
  return mask;
}

constexpr HeaderRule Fixed(int32_t size) { return {true, false, size, -1, 0}; }
constexpr HeaderRule Exact(int32_t size) { return {true, true, size, -1, 0}; }
// A header whose byte at countAt adds blocks of 8 bytes to it.
constexpr HeaderRule Counted(int32_t size, int32_t countAt) { return {true, false, size, countAt, 0}; }
// Raw audio: a short header and a payload of a fixed length.
constexpr HeaderRule RawAudio(bool exact) { return {true, exact, 4, -1, 508}; }
constexpr HeaderRule kKept{};

// Header rules in FrameKind order: key, delta, audio, region, alarm.
constexpr std::array<HeaderRule, kFrameKindCount> kType1Headers{Exact(16), Exact(8), RawAudio(true), Fixed(8), kKept};
constexpr std::array<HeaderRule, kFrameKindCount> kType2Headers{Fixed(16), Fixed(8), Fixed(8), kKept, Fixed(8)};
constexpr std::array<HeaderRule, kFrameKindCount> kType3Headers{Fixed(16), Fixed(8), Fixed(8), Fixed(8), kKept};
// The key header holds the recording time and a count of extra blocks at byte
// 39; the delta header the time of day and its count at byte 15.
constexpr HeaderRule kType4Key = Counted(48, 39);
constexpr HeaderRule kType4Delta = Counted(16, 15);
constexpr std::array<HeaderRule, kFrameKindCount> kType4AdpcmHeaders{kType4Key, kType4Delta, Fixed(8), kKept, kKept};
constexpr std::array<HeaderRule, kFrameKindCount> kType4Headers{kType4Key, kType4Delta, RawAudio(false), kKept, kKept};

constexpr StreamFormat Type1() {
  StreamFormat f;
  f.type = 1;
  f.acceptedSubtypes = Subtypes({1, 2});
  f.framing = Framing::Aligned;
  f.headers = kType1Headers;
  f.hostChannel = HostChannel::Unchanged;
  f.regionX2At = 5;
  f.regionY2At = 10;
  return f;
}

constexpr StreamFormat Type2() {
  StreamFormat f;
  f.type = 2;
  f.acceptedSubtypes = Subtypes({5, 6, 7});
  f.framing = Framing::Aligned;
  f.headers = kType2Headers;
  f.clearsLengthTopByte = true;
  f.parsedChannel = FrameChannel::First;
  f.routedChannel = FrameChannel::First;
  f.audio = AudioRoute::MpegFrame;
  f.soundMode = 1;
  f.mosaic = true;
  return f;
}

constexpr StreamFormat Type3() {
  StreamFormat f;
  f.type = 3;
  f.acceptedSubtypes = Subtypes({3, 4});
  f.framing = Framing::Aligned;
  f.headers = kType3Headers;
  f.clearsLengthTopByte = true;
  f.parsedChannel = FrameChannel::FromTag;
  f.routedChannel = FrameChannel::FromTag;
  f.audio = AudioRoute::AdpcmFrame;
  f.soundMode = 2;
  f.keySeen = true;
  f.decodesRecognisedVideo = true;
  return f;
}

// Subtype 9 carries ADPCM audio, every other subtype raw bytes.
constexpr StreamFormat Type4(bool adpcm) {
  StreamFormat f;
  f.type = 4;
  f.subtype = adpcm ? 9 : -1;
  f.framing = Framing::Aligned;
  f.headers = adpcm ? kType4AdpcmHeaders : kType4Headers;
  f.parsedChannel = FrameChannel::FromTag;
  f.routedChannel = FrameChannel::FromTag;
  f.audio = adpcm ? AudioRoute::AdpcmFrame : AudioRoute::Raw;
  f.soundMode = adpcm ? 2 : 0;
  f.keySeen = true;
  f.recordingTimeHeader = true;
  f.frameCallback = true;
  f.decodesRecognisedVideo = true;
  return f;
}

constexpr StreamFormat Type5() {
  StreamFormat f;
  f.type = 5;
  f.acceptedSubtypes = Subtypes({10, 12});
  f.framing = Framing::Timestamped;
  f.hostChannel = HostChannel::First;
  f.routedChannel = FrameChannel::First;
  f.audio = AudioRoute::VoiceFrames;
  f.soundMode = 3;
  f.decodesVideo = true;
  f.reportsPictureSize = true;
  return f;
}

constexpr StreamFormat Type6() {
  StreamFormat f;
  f.type = 6;
  f.framing = Framing::Timestamped;
  f.routedChannel = FrameChannel::First;
  f.audio = AudioRoute::VoiceFrames;
  f.soundMode = 3;
  f.decodesVideo = true;
  f.playerDriven = true;
  f.frameCallback = true;
  f.privateData = true;
  f.soundOnChannel = true;
  return f;
}

constexpr std::array<StreamFormat, 7> kFormats{Type1(), Type2(), Type3(), Type4(true), Type4(false), Type5(), Type6()};
constexpr StreamFormat kNoFormat{};

}  // namespace

FrameKind KindOfTag(uint32_t tag) {
  switch (base::TagKind(tag)) {
    case base::kKindKeyVideo:
      return FrameKind::Key;
    case base::kKindDeltaVideo:
      return FrameKind::Delta;
    case base::kKindAudio:
      return FrameKind::Audio;
    case base::kKindRegion:
      return FrameKind::Region;
    default:
      return (tag & kAlarmMask) == kAlarmPattern ? FrameKind::Alarm : FrameKind::Other;
  }
}

const StreamFormat& StreamFormatOf(int32_t type, int32_t subtype) {
  for (const StreamFormat& format : kFormats) {
    if (format.type == type && (format.subtype < 0 || format.subtype == subtype)) return format;
  }
  return kNoFormat;
}

bool IsAcceptedStreamType(int32_t type, int32_t subtype) {
  const StreamFormat& format = StreamFormatOf(type, subtype);
  if (format.framing == Framing::None) return false;
  if (format.acceptedSubtypes == 0) return true;
  return subtype >= 0 && subtype < 32 && ((format.acceptedSubtypes >> subtype) & 1) != 0;
}

}  // namespace tolbex::stream
