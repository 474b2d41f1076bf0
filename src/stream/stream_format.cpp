/*
 * Describes each stream type as one constant row, which says how its frames are cut, which channel
 * they go to and how their sound and video are handled, and finds the row or header rule for a
 * given stream or tag. A stream's type and subtype select a row through StreamFormatOf; while
 * parsing, RuleOfTag sorts a tag with KindOfTag and takes the rule for that kind from the row. The
 * tables are constants, so lookups need no lock and the returned references and pointers into them
 * stay valid.
 */
#include "stream/stream_format.h"

#include "base/record_tag.h"

namespace tolbex::stream {

namespace {

// Alarm tags: channel character 0x30-0x3F, then "8dc".
constexpr uint32_t kAlarmMask = 0xFFFFFFF0u;
// Both sides drop the low four bits, where the channel character varies: '5' is 0x35 and becomes
// 0x30, just as '0' does.
constexpr uint32_t kAlarmPattern = base::MakeTag('0', '8', 'd', 'c') & kAlarmMask;

// Builds a bit set with one bit per subtype: 5, 6 and 7 give 0xE0. Subtypes must lie in 0 to 31; a
// larger one in these constants fails to compile.
constexpr uint32_t Subtypes(std::initializer_list<int> subtypes) {
  uint32_t mask = 0;
  for (int subtype : subtypes) mask |= 1u << subtype;
  return mask;
}

// The values go by position: known, exact tag, header size, place of the block count with -1 for
// none, and fixed payload length with 0 for none.
constexpr HeaderRule Fixed(int32_t size) { return {true, false, size, -1, 0}; }
// Exact rules hold for channel character '0' alone; RuleOfTag turns down other channels.
constexpr HeaderRule Exact(int32_t size) { return {true, true, size, -1, 0}; }
// A header whose byte at countAt adds blocks of 8 bytes to it.
constexpr HeaderRule Counted(int32_t size, int32_t countAt) { return {true, false, size, countAt, 0}; }
// Raw audio: a short header and a payload of a fixed length.
constexpr HeaderRule RawAudio(bool exact) { return {true, exact, 4, -1, 508}; }
constexpr HeaderRule kKept{};

// Header rules in FrameKind order: key, delta, audio, region, alarm.
constexpr std::array<HeaderRule, kFrameKindCount> kType1Headers{Exact(16), Exact(8), RawAudio(true), Fixed(8), kKept};
// Of these tables, this is the one that gives alarm frames a header size.
constexpr std::array<HeaderRule, kFrameKindCount> kType2Headers{Fixed(16), Fixed(8), Fixed(8), kKept, Fixed(8)};
constexpr std::array<HeaderRule, kFrameKindCount> kType3Headers{Fixed(16), Fixed(8), Fixed(8), Fixed(8), kKept};
// The key header holds the recording time and a count of extra blocks at byte
// 39; the delta header the time of day and its count at byte 15.
constexpr std::array<HeaderRule, kFrameKindCount> kType4Headers{Counted(48, 39), Counted(16, 15), Fixed(8), kKept,
                                                                kKept};

// Type 4, subtype 9: ADPCM audio.
constexpr StreamFormat kType4Adpcm{.type = 4,
                                   .subtype = 9,
                                   .framing = Framing::Aligned,
                                   .headers = kType4Headers,
                                   .parsedChannel = FrameChannel::FromTag,
                                   .routedChannel = FrameChannel::FromTag,
                                   .audio = AudioRoute::AdpcmFrame,
                                   .soundMode = 2,
                                   .keySeen = true,
                                   .recordingTimeHeader = true,
                                   .decodesRecognisedVideo = true,
                                   .frameCallback = true};

// Type 4's other subtypes: the same, but raw audio bytes.
constexpr StreamFormat RawAudioType4(StreamFormat format) {
  // A negative subtype matches whatever subtype is asked for, so this row must stand after the one
  // for subtype 9 in kFormats.
  format.subtype = -1;
  // The kind serves as the index, so the header tables must keep the order of FrameKind.
  format.headers[static_cast<size_t>(FrameKind::Audio)] = RawAudio(false);
  format.audio = AudioRoute::Raw;
  format.soundMode = 0;
  return format;
}

// One row per stream type (two for type 4).
constexpr std::array<StreamFormat, 7> kFormats{{
    {.type = 1,
     .acceptedSubtypes = Subtypes({1, 2}),
     .framing = Framing::Aligned,
     .headers = kType1Headers,
     .hostChannel = HostChannel::Unchanged,
     .regionX2At = 5,
     .regionY2At = 10,
     .decodesRecognisedVideo = true},
    {.type = 2,
     .acceptedSubtypes = Subtypes({5, 6, 7}),
     .framing = Framing::Aligned,
     .headers = kType2Headers,
     .clearsLengthTopByte = true,
     .parsedChannel = FrameChannel::First,
     .routedChannel = FrameChannel::First,
     .audio = AudioRoute::MpegFrame,
     .soundMode = 1,
     .mosaic = true},
    {.type = 3,
     .acceptedSubtypes = Subtypes({3, 4}),
     .framing = Framing::Aligned,
     .headers = kType3Headers,
     .clearsLengthTopByte = true,
     .parsedChannel = FrameChannel::FromTag,
     .routedChannel = FrameChannel::FromTag,
     .audio = AudioRoute::AdpcmFrame,
     .soundMode = 2,
     .keySeen = true,
     .decodesRecognisedVideo = true},
    kType4Adpcm,
    RawAudioType4(kType4Adpcm),
    {.type = 5,
     .acceptedSubtypes = Subtypes({10, 12}),
     .framing = Framing::Timestamped,
     .hostChannel = HostChannel::First,
     .routedChannel = FrameChannel::First,
     .audio = AudioRoute::VoiceFrames,
     .soundMode = 3,
     .decodesVideo = true,
     .reportsPictureSize = true},
    {.type = 6,
     .framing = Framing::Timestamped,
     .routedChannel = FrameChannel::First,
     .audio = AudioRoute::VoiceFrames,
     .soundMode = 3,
     .decodesVideo = true,
     .playerDriven = true,
     .frameCallback = true,
     .privateData = true,
     .soundOnChannel = true},
}};
// Returned for an unknown type, so callers get a valid reference and need no null check.
constexpr StreamFormat kNoFormat{};

}  // namespace

// The alarm pattern is tried after the other kinds and covers sixteen channel characters; a tag
// that fits nothing is Other.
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

// Null means that the format has no rule for the tag. A key frame tag of channel '1' gives null
// for type 1, whose key rule is exact, but the 16-byte rule for type 3.
const HeaderRule* RuleOfTag(const StreamFormat& format, uint32_t tag) {
  const FrameKind kind = KindOfTag(tag);
  if (kind == FrameKind::Other) return nullptr;
  const HeaderRule& rule = format.Header(kind);
  if (!rule.known || (rule.exactTag && base::TagChannelChar(tag) != '0')) return nullptr;
  return &rule;
}

// The first matching row wins: type 4 with subtype 9 gets the ADPCM row, type 4 with subtype 3 the
// raw audio row after it. Accepted subtypes are not checked here.
const StreamFormat& StreamFormatOf(int32_t type, int32_t subtype) {
  for (const StreamFormat& format : kFormats) {
    if (format.type == type && (format.subtype < 0 || format.subtype == subtype)) return format;
  }
  return kNoFormat;
}

bool IsAcceptedStreamType(int32_t type, int32_t subtype) {
  const StreamFormat& format = StreamFormatOf(type, subtype);
  if (format.framing == Framing::None) return false;
  // An empty set puts no limit on the subtype.
  if (format.acceptedSubtypes == 0) return true;
  // The range is checked first, since shifting a 32-bit value by a negative count or by 32 and
  // more is undefined. For type 2, subtype 6 finds its bit set in 0xE0 and subtype 8 does not.
  return subtype >= 0 && subtype < 32 && ((format.acceptedSubtypes >> subtype) & 1) != 0;
}

}  // namespace tolbex::stream
