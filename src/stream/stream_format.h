// What a stream type means for cutting its frames out of the bytes, for which
// channel gets them, for what is decoded and how the sound plays: one row per
// stream type (type 4 has two, by its audio subtype). The parser, decoder,
// channel and file player ask the row instead of comparing type numbers, so a
// rule of a format is written once, in its row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolbex::stream {

// The kinds of tagged frames (characters 1-3 of the tag).
enum class FrameKind : uint8_t { Key, Delta, Audio, Region, Alarm, Other };
constexpr int kFrameKindCount = 5;  // Other has no rule

// The kind of a tag, whatever its channel character. Alarm tags carry any
// channel character 0x30-0x3F.
FrameKind KindOfTag(uint32_t tag);

// The length of the header of one kind (bytes from the tag to the payload).
struct HeaderRule {
  // False: the kind takes the header length of the frame parsed before it.
  bool known = false;
  // Only the tag with channel character '0' is of the kind; any other is
  // read as a frame of unknown kind.
  bool exactTag = false;
  int32_t size = 0;
  // When 0 or more: the byte of the header whose high nibble counts further
  // 8-byte blocks of header after size.
  int32_t blockCountAt = -1;
  // When above 0: the payload length, whatever the length word says.
  int32_t fixedPayload = 0;

  // The whole header length of a frame whose first size bytes are at frame.
  int32_t LengthOf(const uint8_t* frame) const {
    return blockCountAt < 0 ? size : size + 8 * (frame[blockCountAt] >> 4);
  }
};

enum class Framing : uint8_t {
  None,         // no parser: pushed bytes are dropped
  Aligned,      // tags on 8-byte boundaries, headers by the kind rules
  Timestamped,  // exact tags, 8-byte headers, a 64-bit millisecond timestamp first in the payload
};

// How a channel number given by the host is reduced to a slot.
enum class HostChannel : uint8_t { Unchanged, Modulo4, First };
// Which slot a frame goes to.
enum class FrameChannel : uint8_t { Current, FromTag, First };
// Which audio pipeline operation takes the audio frames.
enum class AudioRoute : uint8_t { Raw, MpegFrame, AdpcmFrame, VoiceFrames };

struct StreamFormat {
  int32_t type = 0;
  // -1: any subtype; else the row serves this subtype only.
  int32_t subtype = -1;
  // Subtypes a stream decoder accepts, one bit each; 0 accepts any.
  uint32_t acceptedSubtypes = 0;
  Framing framing = Framing::None;
  std::array<HeaderRule, kFrameKindCount> headers{};
  // The parser overwrites the top byte of the length word with 0.
  bool clearsLengthTopByte = false;
  HostChannel hostChannel = HostChannel::Modulo4;
  FrameChannel parsedChannel = FrameChannel::Current;
  FrameChannel routedChannel = FrameChannel::Current;
  // Bytes of the region record holding x2 and y2 (x1 and y1 are at 4 and 8).
  int32_t regionX2At = 7;
  int32_t regionY2At = 11;
  AudioRoute audio = AudioRoute::Raw;
  // Output mode of the sound device.
  int32_t soundMode = 0;
  // One channel serves four views of a 2x2 mosaic; a change of the stream's
  // channel number tears it down; alarm records go to the alarm callback.
  bool mosaic = false;
  // Key frames mark their channel seen.
  bool keySeen = false;
  // Video frames are queued whole, header included, and only while the
  // channel's thread runs; the header carries the recording time.
  bool recordingTimeHeader = false;
  // The video is H.264 that the channel decodes and shows.
  bool decodesVideo = false;
  // The pictures are decoded and shown when their start codes tell MPEG-4
  // visual or H.264; other pictures are queued and paced only.
  bool decodesRecognisedVideo = false;
  // The decoded picture's size is reported to the host.
  bool reportsPictureSize = false;
  // Recordings of this type are containers of timed records, read by time
  // (there are no raw chunks to land on), that the file player paces from a
  // thread of its own: it drives the channel frame by frame, may redraw
  // without taking a frame, and each frame taken reports its time to the
  // frame callback.
  bool playerDriven = false;
  // The frame callback is handed to the channels.
  bool frameCallback = false;
  // Private data frames ("99dc") go to the private data callback.
  bool privateData = false;
  // Opening the stream's sound opens the channel's sound at once, rather than
  // asking the channel's thread.
  bool soundOnChannel = false;

  const HeaderRule& Header(FrameKind kind) const { return headers[static_cast<size_t>(kind)]; }
};

// The header rule of a frame with the tag; null for a tag read with the
// header length of the frame before it.
const HeaderRule* RuleOfTag(const StreamFormat& format, uint32_t tag);

// The row of a stream type; unknown types get a row that parses nothing.
const StreamFormat& StreamFormatOf(int32_t type, int32_t subtype);

// Whether Tolbex_OpenDecoder accepts the stream type and subtype.
bool IsAcceptedStreamType(int32_t type, int32_t subtype);

}  // namespace tolbex::stream
