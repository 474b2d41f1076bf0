/*
 * Gathers pushed bytes in one buffer and cuts frames out of them by the rules of the current
 * stream format. Append puts bytes behind the fill; Parse then walks the buffer from its start,
 * finds a tag, reads the header behind it and hands the payload to the sink. When a frame is not
 * yet whole, its bytes move to the front and the walk stops, so the next Append completes it and
 * the next Parse reads its header afresh. RouteFrame takes a single whole frame past the buffer
 * and shares only the format and the slot rules with the parsing path.
 */
#include "stream/stream_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "base/byte_reader.h"
#include "base/record_tag.h"

namespace tolbex::stream {

namespace {

constexpr int32_t kFrameHeaderSize = 8;
// A timestamped frame is not looked at before 50 bytes from its tag are buffered, even when its
// own length is smaller.
constexpr int32_t kMinTimestampedFrame = 50;
constexpr int32_t kTimestampSize = 8;
constexpr int32_t kRegionRecordSize = 12;
// Where a routed video frame carries its big-endian timestamp.
constexpr size_t kRoutedTimestampAt = 8;

bool IsExactTag(uint32_t word) {
  return word == base::kTagKeyVideo || word == base::kTagDeltaVideo || word == base::kTagAudio ||
         word == base::kTagPrivate;
}

bool IsRecognised(uint32_t word, bool exact) { return exact ? IsExactTag(word) : KindOfTag(word) != FrameKind::Other; }

}  // namespace

// The record is copied into twelve zeroed bytes first, so a short or missing record reads as zeros
// and the fixed offsets below stay inside the array. The format's two offsets must therefore be
// below 12.
Region ReadRegion(const StreamFormat& format, const uint8_t* record, int32_t length, int32_t bit) {
  std::array<uint8_t, kRegionRecordSize> bytes{};
  if (record && length > 0) std::memcpy(bytes.data(), record, static_cast<size_t>(std::min(length, kRegionRecordSize)));
  base::ByteReader reader(bytes.data(), bytes.size());
  uint16_t mask = 0;
  reader.ReadLe16(&mask);
  Region region;
  // The mask has 16 bits, one per channel: 0x0005 names bits 0 and 2, so bit 1 gets the empty
  // region. The range test comes first because a shift by a negative count is undefined.
  if (bit < 0 || bit >= 16 || !((mask >> bit) & 1)) return region;
  // Corners are signed bytes, so 0xF0 reads as -16. They may come in either order; the swaps below
  // leave x1 <= x2 and y1 <= y2.
  region.x1 = static_cast<int8_t>(bytes[4]);
  region.x2 = static_cast<int8_t>(bytes[static_cast<size_t>(format.regionX2At)]);
  region.y1 = static_cast<int8_t>(bytes[8]);
  region.y2 = static_cast<int8_t>(bytes[static_cast<size_t>(format.regionY2At)]);
  if (region.x1 > region.x2) std::swap(region.x1, region.x2);
  if (region.y1 > region.y2) std::swap(region.y1, region.y2);
  return region;
}

// A format is set from the start, so m_pFormat is never null. A failed allocation leaves m_pBuffer
// null instead of throwing; Append then refuses bytes and Parse returns at once.
StreamParser::StreamParser()
    : m_pFormat(&StreamFormatOf(0, 0)), m_pBuffer(new (std::nothrow) uint8_t[kParseBufferSize]) {}

bool StreamParser::FindTag(const uint8_t* buffer, int32_t start, int32_t fill, bool exact, int32_t* tagStart) {
  uint32_t window = 0;
  int32_t seen = 0;
  for (int32_t i = std::max(start, 0); i < fill; ++i) {
    // Each new byte enters at the top and pushes the oldest out, so after four bytes the window
    // equals the little-endian word at i - 3. The bytes "99dc" give 0x63643939.
    window = (window >> 8) | static_cast<uint32_t>(buffer[i]) << 24;
    if (++seen < 4) continue;
    if (IsRecognised(window, exact)) {
      *tagStart = i - 3;
      return true;
    }
  }
  return false;
}

bool StreamParser::Append(const uint8_t* data, int32_t length) {
  if (!Fits(length)) return false;
  if (length > 0 && !data) return false;
  if (length > 0) std::memcpy(m_pBuffer.get() + m_nFill, data, static_cast<size_t>(length));
  m_nFill += length;
  return true;
}

void StreamParser::Parse(FrameSink& sink) {
  if (!m_pBuffer || m_nFill <= 0) return;
  switch (m_pFormat->framing) {
    case Framing::Aligned:
      ParseAligned(sink);
      break;
    case Framing::Timestamped:
      ParseTimestamped(sink);
      break;
    case Framing::None:
      // Dropping the bytes here keeps the buffer from filling up with data no parser will take.
      m_nFill = 0;
      break;
  }
}

void StreamParser::KeepFrom(int32_t start) {
  int32_t count = m_nFill - start;
  if (count > 0 && start > 0) {
    // Source and destination may overlap, which memmove allows and memcpy does not.
    std::memmove(m_pBuffer.get(), m_pBuffer.get() + start, static_cast<size_t>(count));
  }
  m_nFill = std::max(count, 0);
}

void StreamParser::KeepTail(int32_t start, bool aligned) {
  // A tag has four bytes and the search found none, so at most the last three can be the start of
  // one. With a fill of 18, from is 15; aligned framing rounds it up to 16 and keeps two bytes.
  int32_t from = std::max(start, m_nFill - 3);
  if (aligned) {
    // Aligned tags begin on 8-byte boundaries: only bytes from such a
    // boundary may begin one, and moving them keeps the alignment.
    from = (from + 7) & ~7;
  }
  // Rounding up can pass the fill; the limit then makes KeepFrom keep nothing.
  KeepFrom(std::min(from, m_nFill));
}

int32_t StreamParser::SlotOf(const FrameSink& sink, FrameChannel rule, int32_t tagChannel) const {
  switch (rule) {
    case FrameChannel::Current:
      return sink.CurrentSlot();
    case FrameChannel::FromTag:
      return tagChannel % 4;
    case FrameChannel::First:
      return 0;
  }
  return 0;
}

StreamParser::Read StreamParser::ReadTaggedHeader(int32_t tagStart, int32_t keptHeader, TaggedFrame* frame) {
  uint8_t* at = m_pBuffer.get() + tagStart;
  base::ByteReader reader(at, static_cast<size_t>(m_nFill - tagStart));
  uint32_t lengthWord = 0;
  if (!reader.ReadLe32(&frame->tag) || !reader.ReadLe32(&lengthWord)) return Read::Incomplete;
  // Only the low 24 bits are the length, at most 16777215, so adding a header to it stays well
  // inside 32 bits.
  frame->payload = static_cast<int32_t>(lengthWord & 0xFFFFFF);
  // This changes the buffer itself, so a frame queued with its header carries the cleared byte.
  // Doing it again when an incomplete frame is read a second time changes nothing.
  if (m_pFormat->clearsLengthTopByte) at[7] = 0;

  frame->kind = KindOfTag(frame->tag);
  const HeaderRule* rule = RuleOfTag(*m_pFormat, frame->tag);
  if (!rule) {
    // A tag can look like a key frame and still have no rule, for one that must match exactly.
    // Resetting the kind sends it down the queued path without marking a key frame seen.
    frame->kind = FrameKind::Other;
    frame->header = keptHeader;
    return Read::Frame;
  }
  // The block count lies inside the fixed part of the header.
  if (rule->blockCountAt >= 0 && !reader.Seek(static_cast<size_t>(rule->size))) return Read::Incomplete;
  // Each block adds 8 bytes: a size of 16 with a high nibble of 3 gives a header of 40.
  frame->header = rule->LengthOf(at);
  if (rule->fixedPayload > 0) frame->payload = rule->fixedPayload;
  return Read::Frame;
}

// The pointers given to the sink lie in the parse buffer, and later parsing or appending
// overwrites them; a sink that keeps the data must copy it. Region and audio frames return before
// the mosaic test, so they never set or change the latch.
bool StreamParser::DeliverTagged(FrameSink& sink, const uint8_t* frame, const TaggedFrame& what,
                                 int32_t channelNumber) {
  const StreamFormat& format = *m_pFormat;
  const int32_t slot = SlotOf(sink, format.parsedChannel, channelNumber);
  if (format.keySeen && what.kind == FrameKind::Key) sink.OnKeySeen(slot);
  const uint8_t* body = frame + what.header;
  switch (what.kind) {
    case FrameKind::Region: {
      // The mask names the target channel when the stream gives none, else
      // the frame's own channel number.
      const int32_t bit = format.parsedChannel == FrameChannel::Current ? slot : channelNumber;
      sink.OnRegion(slot, ReadRegion(format, body, what.payload, bit));
      return true;
    }
    case FrameKind::Audio:
      sink.OnAudio(slot, body, what.payload);
      return true;
    default:
      break;
  }
  if (format.mosaic) {
    if (m_nMosaicLatch == 0) {
      m_nMosaicLatch = channelNumber;
      sink.OnMosaicChannel(channelNumber);
    } else if (channelNumber != m_nMosaicLatch) {
      m_nMosaicLatch = channelNumber;
      // The fill is now 0 and the frame that brought the new number is not delivered. The caller
      // must stop at once on false, since its position no longer refers to buffered bytes.
      m_nFill = 0;
      sink.OnMosaicSwitch();
      return false;
    }
  }
  if (format.recordingTimeHeader) {
    // Parsed frames with such headers are only worth queuing while a thread
    // takes them.
    if (sink.ChannelRuns(slot)) {
      sink.OnVideo(slot, frame, static_cast<uint32_t>(what.header + what.payload), what.tag, 0, true);
    }
  } else {
    sink.OnVideo(slot, body, static_cast<uint32_t>(what.payload), what.tag, 0, true);
  }
  return true;
}

void StreamParser::ParseAligned(FrameSink& sink) {
  int32_t position = 0;
  // A kind without a header rule takes the header length of the frame
  // before it in this parse; a tag below '0' keeps the channel number.
  int32_t keptHeader = 0;
  int32_t channelNumber = 0;
  while (position < m_nFill) {
    // The search resumes on the next 8-byte boundary: after a frame ending at 21 it starts at 24.
    position = (position + 7) & ~7;
    if (position >= m_nFill) break;
    int32_t tagStart = 0;
    if (!FindTag(m_pBuffer.get(), position, m_nFill, false, &tagStart)) {
      KeepTail(position, true);
      return;
    }
    TaggedFrame what;
    if (ReadTaggedHeader(tagStart, keptHeader, &what) == Read::Incomplete) {
      KeepFrom(tagStart);
      return;
    }
    const uint8_t channelChar = static_cast<uint8_t>(base::TagChannelChar(what.tag));
    if (channelChar >= '0') channelNumber = channelChar - '0';
    const int32_t available = m_nFill - tagStart;
    const uint8_t* frame = m_pBuffer.get() + tagStart;

    if (what.kind == FrameKind::Alarm) {
      // An alarm needs 8 + 52 = 60 bytes in the buffer, whatever its length word says, because the
      // sink is promised the full payload.
      if (available < kFrameHeaderSize + kAlarmPayloadSize) {
        KeepFrom(tagStart);
        return;
      }
      sink.OnAlarm(frame + kFrameHeaderSize);
      keptHeader = what.header;
      position = tagStart + kFrameHeaderSize + what.payload;
      continue;
    }

    // The size is compared with the capacity before the bytes at hand: waiting for a frame larger
    // than the buffer would never end. After such a tag at 16 the position becomes 17 and rounds
    // up to 24.
    const int64_t total = static_cast<int64_t>(what.header) + what.payload;
    if (total > m_nCapacity) {
      // Such a frame can never be gathered: pass over its tag.
      position = tagStart + 1;
      continue;
    }
    if (total > available) {
      KeepFrom(tagStart);
      return;
    }
    if (!DeliverTagged(sink, frame, what, channelNumber)) return;
    keptHeader = what.header;
    // A zero-length frame read with a kept header of 0 must still move on.
    position = std::max(tagStart + what.header + what.payload, tagStart + 4);
  }
  m_nFill = 0;
}

void StreamParser::ParseTimestamped(FrameSink& sink) {
  // Every frame goes to the current channel, which a parse cannot change.
  const int32_t slot = sink.CurrentSlot();
  bool seen = false;
  int32_t position = 0;
  while (position < m_nFill) {
    int32_t tagStart = 0;
    if (!FindTag(m_pBuffer.get(), position, m_nFill, true, &tagStart)) {
      KeepTail(position, false);
      return;
    }
    base::ByteReader reader(m_pBuffer.get() + tagStart, static_cast<size_t>(m_nFill - tagStart));
    if (!reader.Has(kMinTimestampedFrame)) {
      KeepFrom(tagStart);
      return;
    }
    uint32_t tag = 0;
    uint32_t lengthWord = 0;
    reader.ReadLe32(&tag);
    reader.ReadLe32(&lengthWord);
    const int32_t length = static_cast<int32_t>(lengthWord & 0xFFFFFF);
    if (length + kFrameHeaderSize > m_nCapacity) {
      position = tagStart + 1;
      continue;
    }
    if (!reader.Has(static_cast<size_t>(length))) {
      KeepFrom(tagStart);
      return;
    }
    uint64_t timestamp = 0;
    // The payload begins with a little-endian timestamp that is not passed on: a length of 108
    // gives 100 bytes of data. A payload below 8 bytes delivers nothing but is still stepped over.
    if (length >= kTimestampSize && reader.ReadLe64(&timestamp)) {
      const int32_t size = length - kTimestampSize;
      if (tag == base::kTagAudio) {
        if (size > 0) sink.OnAudio(slot, reader.Here(), size);
      } else {
        sink.OnVideo(slot, reader.Here(), static_cast<uint32_t>(size), tag, static_cast<int64_t>(timestamp), false);
      }
    }
    position = tagStart + kFrameHeaderSize + length;
    if (!seen) {
      sink.OnKeySeen(0);
      seen = true;
    }
  }
  m_nFill = 0;
}

// Works without the buffer and the mosaic latch, so it can run between parses without disturbing a
// half-gathered frame. The kind comes from the tag alone; the header rules are not consulted.
int StreamParser::RouteFrame(FrameSink& sink, uint32_t tag, const uint8_t* data, int32_t length) const {
  if (!data || length < 0) return 0;
  const StreamFormat& format = *m_pFormat;
  // The tag's channel character modulo 4 is its low two bits.
  const int32_t slot = SlotOf(sink, format.routedChannel, static_cast<int32_t>(tag & 3));
  switch (KindOfTag(tag)) {
    case FrameKind::Region:
      sink.OnRegion(slot, ReadRegion(format, data, length, slot));
      return 1;
    case FrameKind::Audio:
      // Audio of timestamped streams starts with 8 bytes of timestamp, which are cut off. A frame
      // with nothing behind them is dropped yet counts as handled.
      if (format.framing != Framing::Timestamped) {
        sink.OnAudio(slot, data, length);
      } else if (length > kTimestampSize) {
        sink.OnAudio(slot, data + kTimestampSize, length - kTimestampSize);
      }
      return 1;
    case FrameKind::Key:
    case FrameKind::Delta: {
      base::ByteReader reader(data, static_cast<size_t>(length));
      uint64_t timestamp = 0;
      // Routed video has its timestamp in bytes 8 to 15, big-endian, unlike the parsed kind. The
      // data goes on whole, with those bytes still in it.
      if (reader.Seek(kRoutedTimestampAt)) reader.ReadBe64(&timestamp);
      sink.OnVideo(slot, data, static_cast<uint32_t>(length), tag, static_cast<int64_t>(timestamp), true);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace tolbex::stream
