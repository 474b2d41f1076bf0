// The stream parsers: cut tagged frames out of a decoder's parse buffer and
// deliver them (frame queues, audio pipelines, regions, alarms), and route
// single whole frames given by the host. They run under the decoder lock, on
// the thread that pushed the data or on the decoder's drain thread.
//
// Every read is bounded by the bytes present: a frame is taken only once its
// header and payload are all in the buffer; a frame that could never fit the
// parse buffer is passed over, so one bad length word cannot stall a stream.
#pragma once

#include <cstdint>

namespace tolbex::stream {

class StreamDecoder;
class StreamChannel;

class StreamParser {
 public:
  // Parses the decoder's parse buffer by its stream type; leaves an
  // incomplete frame (or up to three bytes that may begin a tag) at the start
  // of the buffer.
  static void Parse(StreamDecoder& decoder);
  // 1 when the frame was handled or dropped for a missing channel, 0 for a
  // kind the router does not take.
  static int RouteFrame(StreamDecoder& decoder, uint32_t tag, const uint8_t* data, int32_t length);

  // Searches a tag from start; on success tagStart is the offset of its first
  // byte. Types 5 and 6 (exact) know only the four exact tags.
  static bool FindTag(const uint8_t* buffer, int32_t start, int32_t fill, bool exact, int32_t* tagStart);

 private:
  static void ParseTagged(StreamDecoder& decoder);
  static void ParseTimestamped(StreamDecoder& decoder);
  // Moves the bytes from start to the end of the fill to the front.
  static void KeepFrom(StreamDecoder& decoder, int32_t start);
  // No tag left: keeps the last bytes that may begin one.
  static void KeepTail(StreamDecoder& decoder, int32_t start, bool aligned);
  static void SetRegion(StreamChannel* channel, const uint8_t* record, int32_t length, int32_t bit, bool typeOne);
  static void DeliverAudio(StreamDecoder& decoder, StreamChannel* channel, const uint8_t* data, int32_t length);
  // Type 2: true when the frame's channel differs from the latched one; the
  // views are then stopped and the parse buffer dropped.
  static bool SwitchType2Channel(StreamDecoder& decoder, int32_t channelNumber);
  static void NotifyQueued(StreamDecoder& decoder, StreamChannel* channel);
};

}  // namespace tolbex::stream
