// The stream parser: gathers pushed bytes in its parse buffer, cuts tagged
// frames out of them by the rules of its stream format and hands each frame,
// audio block, region and alarm to a FrameSink; it also routes single whole
// frames given by the host. Its owner (the decoder) runs it under the decoder
// lock, on the thread that pushed the data or on the decoder's drain thread.
//
// Every read is bounded by the bytes present: a frame is taken only once its
// header and payload are all in the buffer; a frame that could never fit the
// parse buffer is passed over, so one bad length word cannot stall a stream.
#pragma once

#include <cstdint>
#include <memory>

#include "stream/stream_format.h"

namespace tolbex::stream {

constexpr int32_t kParseBufferSize = 1048576;
// An alarm record: the payload of an alarm frame, then the device name.
constexpr int32_t kAlarmPayloadSize = 52;

struct Region {
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// Where parsed frames go. Slots are 0..3; a slot without a channel drops what
// it is given.
class FrameSink {
 public:
  // The slot of the decoder's current channel.
  virtual int32_t CurrentSlot() const = 0;
  // Whether the slot's channel has a thread that takes its frames.
  virtual bool ChannelRuns(int32_t slot) const = 0;
  // Video and other queued kinds. wake: the channel's thread is told a frame
  // is ready (timestamped streams leave that to the timestamps).
  virtual void OnVideo(int32_t slot, const uint8_t* data, uint32_t length, uint32_t tag, int64_t timestamp,
                       bool wake) = 0;
  virtual void OnAudio(int32_t slot, const uint8_t* data, int32_t length) = 0;
  virtual void OnRegion(int32_t slot, const Region& region) = 0;
  virtual void OnKeySeen(int32_t slot) = 0;
  // payload: kAlarmPayloadSize bytes.
  virtual void OnAlarm(const uint8_t* payload) = 0;
  // Mosaic streams: the stream's channel number was seen for the first time.
  virtual void OnMosaicChannel(int32_t channelNumber) = 0;
  // Mosaic streams: the stream changed to another channel number; the rest of
  // the buffered bytes are dropped.
  virtual void OnMosaicSwitch() = 0;

 protected:
  ~FrameSink() = default;
};

class StreamParser {
 public:
  StreamParser();
  StreamParser(const StreamParser&) = delete;
  StreamParser& operator=(const StreamParser&) = delete;

  // False when the parse buffer could not be had.
  bool IsValid() const { return m_pBuffer != nullptr; }
  void SetFormat(const StreamFormat& format) { m_pFormat = &format; }
  const StreamFormat& Format() const { return *m_pFormat; }

  // Appends pushed bytes; false (nothing stored) when they do not fit the
  // free space whole.
  bool Append(const uint8_t* data, int32_t length);
  // Whether length more bytes fit the free space.
  bool Fits(int32_t length) const { return m_pBuffer && length >= 0 && length <= m_nCapacity - m_nFill; }
  // Appends what read(destination, room) stores, at most maxBytes; the count.
  template <class Read>
  int32_t AppendWith(int32_t maxBytes, Read read) {
    int32_t room = m_nCapacity - m_nFill < maxBytes ? m_nCapacity - m_nFill : maxBytes;
    if (!m_pBuffer || room <= 0) return 0;
    int32_t stored = read(m_pBuffer.get() + m_nFill, room);
    if (stored > 0) m_nFill += stored;
    return stored > 0 ? stored : 0;
  }
  // Drops what is buffered (a restart or seek drops a half-read frame).
  void Clear() { m_nFill = 0; }
  int32_t Fill() const { return m_nFill; }

  // Parses the buffer; leaves an incomplete frame (or up to three bytes that
  // may begin a tag) at its start.
  void Parse(FrameSink& sink);
  // 1 when the frame was handled or dropped for a missing channel, 0 for a
  // kind the router does not take.
  int RouteFrame(FrameSink& sink, uint32_t tag, const uint8_t* data, int32_t length) const;

  // Searches a tag from start; on success tagStart is the offset of its first
  // byte. Timestamped streams (exact) know only the four exact tags.
  static bool FindTag(const uint8_t* buffer, int32_t start, int32_t fill, bool exact, int32_t* tagStart);

 private:
  // What the header of a tagged frame says.
  struct TaggedFrame {
    uint32_t tag = 0;
    FrameKind kind = FrameKind::Other;
    int32_t header = 0;
    int32_t payload = 0;
  };
  enum class Read { Frame, Incomplete };

  void ParseAligned(FrameSink& sink);
  void ParseTimestamped(FrameSink& sink);
  // Reads the header of the frame at tagStart by the format's rules; kinds
  // without a rule of their own take keptHeader.
  Read ReadTaggedHeader(int32_t tagStart, int32_t keptHeader, TaggedFrame* frame);
  // Hands a whole tagged frame to the sink; false when the rest of the
  // buffer was dropped.
  bool DeliverTagged(FrameSink& sink, const uint8_t* frame, const TaggedFrame& what, int32_t channelNumber);
  int32_t SlotOf(const FrameSink& sink, FrameChannel rule, int32_t tagChannel) const;
  // Moves the bytes from start to the end of the fill to the front.
  void KeepFrom(int32_t start);
  // No tag left: keeps the last bytes that may begin one.
  void KeepTail(int32_t start, bool aligned);

  const StreamFormat* m_pFormat;
  int32_t m_nCapacity = kParseBufferSize;
  std::unique_ptr<uint8_t[]> m_pBuffer;
  int32_t m_nFill = 0;
  // Mosaic streams: the channel number the stream was first seen with (0:
  // none yet).
  int32_t m_nMosaicLatch = 0;
};

// The region a region record sets for the channel whose bit is bit: (0, 0,
// 0, 0) when the record's mask does not name it.
Region ReadRegion(const StreamFormat& format, const uint8_t* record, int32_t length, int32_t bit);

}  // namespace tolbex::stream
