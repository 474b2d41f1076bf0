#include "stream/stream_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/little_endian.h"
#include "base/record_tag.h"
#include "stream/library_callbacks.h"
#include "stream/stream_decoder.h"

namespace tolbex::stream {

namespace {

using base::MakeTag;

constexpr uint32_t kKindKey = MakeTag(0, '0', 'd', 'c');
constexpr uint32_t kKindDelta = MakeTag(0, '1', 'd', 'c');
constexpr uint32_t kKindAudio = MakeTag(0, '1', 'w', 'b');
constexpr uint32_t kKindRegion = MakeTag(0, '9', 'd', 'c');
// Alarm tags: channel character 0x30-0x3F, then "8dc".
constexpr uint32_t kAlarmMask = 0xFFFFFFF0u;
constexpr uint32_t kAlarmPattern = MakeTag('0', '8', 'd', 'c') & kAlarmMask;

constexpr int32_t kFrameHeaderSize = 8;
constexpr int32_t kMinTimestampedFrame = 50;
constexpr int32_t kTimestampSize = 8;
constexpr int32_t kRawAudioPayload = 508;
constexpr int32_t kAlarmPayload = 52;
constexpr int32_t kAlarmRecordSize = kAlarmPayload + kDeviceNameSize;
constexpr int32_t kMpegFrameSize = 576;
constexpr int32_t kRegionRecordSize = 12;
constexpr int32_t kType4KeyHeader = 48;
constexpr int32_t kType4DeltaHeader = 16;

enum class Kind { Key, Delta, Audio, Region, Alarm, Kept };

uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

bool IsAlarmTag(uint32_t tag) { return (tag & kAlarmMask) == kAlarmPattern; }

bool IsRecognised(uint32_t word, bool exact) {
  if (exact) {
    return word == base::kTagKeyVideo || word == base::kTagDeltaVideo || word == base::kTagAudio ||
           word == base::kTagPrivate;
  }
  uint32_t kind = base::TagKind(word);
  return kind == kKindKey || kind == kKindDelta || kind == kKindAudio || kind == kKindRegion || IsAlarmTag(word);
}

}  // namespace

bool StreamParser::FindTag(const uint8_t* buffer, int32_t start, int32_t fill, bool exact, int32_t* tagStart) {
  uint32_t window = 0;
  int32_t seen = 0;
  for (int32_t i = std::max(start, 0); i < fill; ++i) {
    window = (window >> 8) | static_cast<uint32_t>(buffer[i]) << 24;
    if (++seen < 4) continue;
    if (IsRecognised(window, exact)) {
      *tagStart = i - 3;
      return true;
    }
  }
  return false;
}

void StreamParser::Parse(StreamDecoder& decoder) {
  if (!decoder.m_pParseBuffer || decoder.m_nParseFill <= 0) return;
  if (decoder.m_nStreamType == 5 || decoder.m_nStreamType == 6) {
    ParseTimestamped(decoder);
  } else if (decoder.m_nStreamType >= 1 && decoder.m_nStreamType <= 4) {
    ParseTagged(decoder);
  } else {
    decoder.m_nParseFill = 0;
  }
}

void StreamParser::KeepFrom(StreamDecoder& decoder, int32_t start) {
  int32_t count = decoder.m_nParseFill - start;
  if (count > 0 && start > 0) {
    std::memmove(decoder.m_pParseBuffer.get(), decoder.m_pParseBuffer.get() + start, static_cast<size_t>(count));
  }
  decoder.m_nParseFill = std::max(count, 0);
}

void StreamParser::KeepTail(StreamDecoder& decoder, int32_t start, bool aligned) {
  int32_t from = std::max(start, decoder.m_nParseFill - 3);
  if (aligned) {
    // Tags of types 1-4 begin on 8-byte boundaries: only bytes from such a
    // boundary may begin one, and moving them keeps the alignment.
    from = (from + 7) & ~7;
  }
  KeepFrom(decoder, std::min(from, decoder.m_nParseFill));
}

void StreamParser::SetRegion(StreamChannel* channel, const uint8_t* record, int32_t length, int32_t bit,
                             bool typeOne) {
  if (!channel) return;
  std::array<uint8_t, kRegionRecordSize> bytes{};
  if (record && length > 0) std::memcpy(bytes.data(), record, static_cast<size_t>(std::min(length, kRegionRecordSize)));
  uint32_t mask = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  if (bit >= 0 && bit < 16 && (mask >> bit) & 1) {
    x1 = static_cast<int8_t>(bytes[4]);
    x2 = static_cast<int8_t>(bytes[typeOne ? 5 : 7]);
    y1 = static_cast<int8_t>(bytes[8]);
    y2 = static_cast<int8_t>(bytes[typeOne ? 10 : 11]);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
  }
  channel->SetRegion(x1, x2, y1, y2);
}

void StreamParser::DeliverAudio(StreamDecoder& decoder, StreamChannel* channel, const uint8_t* data, int32_t length) {
  if (!channel || !data || length <= 0) return;
  audio::AudioPipeline& pipeline = channel->Audio();
  switch (decoder.m_nStreamType) {
    case 1:
      pipeline.Write(data, length);
      break;
    case 2: {
      // The MPEG decoder always consumes a whole 576-byte frame.
      std::array<uint8_t, kMpegFrameSize> frame{};
      std::memcpy(frame.data(), data, static_cast<size_t>(std::min(length, kMpegFrameSize)));
      pipeline.DecodeMpegFrame(frame.data(), kMpegFrameSize);
      break;
    }
    case 3:
      pipeline.DecodeAdpcmFrame(data, length);
      break;
    case 4:
      if (decoder.m_nStreamSubtype == 9) {
        pipeline.DecodeAdpcmFrame(data, length);
      } else {
        pipeline.Write(data, length);
      }
      break;
    default:
      pipeline.DecodeVoiceFrames(data, length, nullptr, nullptr);
      break;
  }
}

void StreamParser::NotifyQueued(StreamDecoder& decoder, StreamChannel* channel) {
  if (!channel || decoder.m_bPlayRateTimerOn) return;
  platform::ThreadId thread = channel->PacingThreadId();
  if (thread != 0 && channel->ThreadRunning()) platform::PostThreadMessage(thread, kRequestFrameReady, 0, 0);
}

bool StreamParser::SwitchType2Channel(StreamDecoder& decoder, int32_t channelNumber) {
  if (decoder.m_nType2Latch == 0) {
    decoder.m_nType2Latch = channelNumber;
    if (StreamChannel* channel = decoder.ChannelAt(0)) channel->SetCurrentView(channelNumber);
    return false;
  }
  if (channelNumber == decoder.m_nType2Latch) return false;
  for (int32_t view = 0; view < kServedChannels; ++view) decoder.Stop(view);
  AvAnalysisCallback analysis = GetAvAnalysisCallback();
  if (analysis.callback && !decoder.m_bAvAnalysisFired) {
    decoder.m_bAvAnalysisFired = 1;
    analysis.callback(analysis.user, decoder.m_nDeviceValueA, decoder.m_nDeviceValueB);
  }
  decoder.m_nType2Latch = channelNumber;
  decoder.m_nParseFill = 0;
  return true;
}

void StreamParser::ParseTagged(StreamDecoder& decoder) {
  uint8_t* buffer = decoder.m_pParseBuffer.get();
  const int32_t type = decoder.m_nStreamType;
  const int32_t capacity = decoder.m_nParseCapacity;
  int32_t position = 0;
  int32_t keptHeader = 0;
  int32_t channelNumber = 0;
  while (position < decoder.m_nParseFill) {
    const int32_t fill = decoder.m_nParseFill;
    position = (position + 7) & ~7;
    if (position >= fill) break;
    int32_t tagStart = 0;
    if (!FindTag(buffer, position, fill, false, &tagStart)) {
      KeepTail(decoder, position, true);
      return;
    }
    const int32_t available = fill - tagStart;
    if (available < kFrameHeaderSize) {
      KeepFrom(decoder, tagStart);
      return;
    }
    uint8_t* frame = buffer + tagStart;
    const uint32_t tag = base::ReadTag(frame);
    const uint32_t kind = base::TagKind(tag);
    const uint8_t channelChar = static_cast<uint8_t>(base::TagChannelChar(tag));
    if (channelChar >= '0') channelNumber = channelChar - '0';
    int32_t payload = static_cast<int32_t>(base::LoadLe32(frame + 4) & 0xFFFFFF);
    if (type == 2 || type == 3) frame[7] = 0;

    Kind what = Kind::Kept;
    int32_t header = keptHeader;
    if (type == 1) {
      if (tag == base::kTagKeyVideo) {
        what = Kind::Key;
        header = 16;
      } else if (tag == base::kTagDeltaVideo) {
        what = Kind::Delta;
        header = 8;
      } else if (tag == base::kTagAudio) {
        what = Kind::Audio;
        header = 4;
        payload = kRawAudioPayload;
      } else if (kind == kKindRegion) {
        what = Kind::Region;
        header = 8;
      }
    } else if (kind == kKindKey) {
      what = Kind::Key;
      if (type == 4) {
        if (available < kType4KeyHeader) {
          KeepFrom(decoder, tagStart);
          return;
        }
        std::memcpy(decoder.m_keyHeaderCache.data(), frame, kType4KeyHeader);
        header = kType4KeyHeader + 8 * (frame[39] >> 4);
      } else {
        header = 16;
      }
    } else if (kind == kKindDelta) {
      what = Kind::Delta;
      if (type == 4) {
        if (available < kType4DeltaHeader) {
          KeepFrom(decoder, tagStart);
          return;
        }
        std::memcpy(decoder.m_deltaHeaderCache.data(), frame, kType4DeltaHeader);
        header = kType4DeltaHeader + 8 * (frame[15] >> 4);
      } else {
        header = 8;
      }
    } else if (kind == kKindAudio) {
      what = Kind::Audio;
      header = 8;
      if (type == 4 && decoder.m_nStreamSubtype != 9) {
        header = 4;
        payload = kRawAudioPayload;
      }
    } else if (kind == kKindRegion) {
      if (type == 3) {
        what = Kind::Region;
        header = 8;
      }
    } else if (IsAlarmTag(tag) && type == 2) {
      what = Kind::Alarm;
      header = 8;
    }

    if (what == Kind::Alarm) {
      if (available < kFrameHeaderSize + kAlarmPayload) {
        KeepFrom(decoder, tagStart);
        return;
      }
      std::array<uint8_t, kAlarmRecordSize> record{};
      std::memcpy(record.data(), frame + kFrameHeaderSize, kAlarmPayload);
      std::memcpy(record.data() + kAlarmPayload, decoder.m_szDeviceName.data(), kDeviceNameSize);
      AlarmCallback alarm = GetAlarmCallback();
      if (alarm.callback) alarm.callback(alarm.user, record.data());
      keptHeader = header;
      position = tagStart + kFrameHeaderSize + payload;
      continue;
    }

    const int64_t total = static_cast<int64_t>(header) + payload;
    if (total > capacity) {
      // Such a frame can never be gathered: pass over its tag.
      position = tagStart + 1;
      continue;
    }
    if (total > available) {
      KeepFrom(decoder, tagStart);
      return;
    }

    int32_t slot = 0;
    if (type == 1) {
      slot = decoder.m_nCurrentChannel;
    } else if (type == 3 || type == 4) {
      slot = channelNumber % 4;
    }
    StreamChannel* channel = decoder.ChannelAt(slot);
    if ((type == 3 || type == 4) && what == Kind::Key) decoder.m_channelSeen[static_cast<size_t>(slot)] = 1;
    const uint8_t* body = frame + header;

    if (what == Kind::Region) {
      SetRegion(channel, body, payload, type == 1 ? slot : channelNumber, type == 1);
    } else if (what == Kind::Audio) {
      DeliverAudio(decoder, channel, body, payload);
    } else {
      if (type == 2 && SwitchType2Channel(decoder, channelNumber)) return;
      if (channel) {
        if (type == 4) {
          if (channel->ThreadRunning()) channel->Queue().Push(frame, static_cast<uint32_t>(total), tag, 0);
        } else {
          channel->Queue().Push(body, static_cast<uint32_t>(payload), tag, 0);
        }
        NotifyQueued(decoder, channel);
      }
    }
    keptHeader = header;
    // A zero-length frame read with a kept header of 0 must still move on.
    position = std::max(tagStart + header + payload, tagStart + 4);
  }
  decoder.m_nParseFill = 0;
}

void StreamParser::ParseTimestamped(StreamDecoder& decoder) {
  uint8_t* buffer = decoder.m_pParseBuffer.get();
  const int32_t capacity = decoder.m_nParseCapacity;
  int32_t position = 0;
  while (position < decoder.m_nParseFill) {
    const int32_t fill = decoder.m_nParseFill;
    int32_t tagStart = 0;
    if (!FindTag(buffer, position, fill, true, &tagStart)) {
      KeepTail(decoder, position, false);
      return;
    }
    const int32_t remaining = fill - tagStart;
    if (remaining < kMinTimestampedFrame) {
      KeepFrom(decoder, tagStart);
      return;
    }
    const uint8_t* frame = buffer + tagStart;
    const int32_t length = static_cast<int32_t>(base::LoadLe32(frame + 4) & 0xFFFFFF);
    if (length + kFrameHeaderSize > capacity) {
      position = tagStart + 1;
      continue;
    }
    if (length + kFrameHeaderSize > remaining) {
      KeepFrom(decoder, tagStart);
      return;
    }
    const uint8_t* payload = frame + kFrameHeaderSize;
    if (length >= kTimestampSize) {
      const uint32_t tag = base::ReadTag(frame);
      const int64_t timestamp = static_cast<int64_t>(base::LoadLe64(payload));
      StreamChannel* channel = decoder.ChannelAt(decoder.ChannelIndex(decoder.m_nCurrentChannel));
      if (channel) {
        const uint8_t* data = payload + kTimestampSize;
        const int32_t size = length - kTimestampSize;
        if (tag == base::kTagAudio) {
          if (size > 0) channel->Audio().DecodeVoiceFrames(data, size, nullptr, nullptr);
        } else {
          channel->Queue().Push(data, static_cast<uint32_t>(size), tag, timestamp);
        }
      }
    }
    position = tagStart + kFrameHeaderSize + length;
    decoder.m_channelSeen[0] = 1;
  }
  decoder.m_nParseFill = 0;
}

int StreamParser::RouteFrame(StreamDecoder& decoder, uint32_t tag, const uint8_t* data, int32_t length) {
  if (!data || length < 0) return 0;
  const int32_t type = decoder.m_nStreamType;
  const uint32_t kind = base::TagKind(tag);
  int32_t slot = 0;
  if (type == 1) {
    slot = decoder.ChannelIndex(decoder.m_nCurrentChannel);
  } else if (type == 3 || type == 4) {
    slot = static_cast<int32_t>(tag & 3);
  }
  StreamChannel* channel = decoder.ChannelAt(slot);

  if (kind == kKindRegion) {
    SetRegion(channel, data, length, slot, type == 1);
    return 1;
  }
  if (kind == kKindAudio) {
    if (type == 5 || type == 6) {
      if (channel && length > kTimestampSize) {
        channel->Audio().DecodeVoiceFrames(data + kTimestampSize, length - kTimestampSize, nullptr, nullptr);
      }
    } else {
      DeliverAudio(decoder, channel, data, length);
    }
    return 1;
  }
  if (kind == kKindKey || kind == kKindDelta) {
    int64_t timestamp = 0;
    if (length >= 16) {
      timestamp = static_cast<int64_t>(static_cast<uint64_t>(ReadBe32(data + 8)) << 32 | ReadBe32(data + 12));
    }
    if (channel) {
      channel->Queue().Push(data, static_cast<uint32_t>(length), tag, timestamp);
      NotifyQueued(decoder, channel);
    }
    return 1;
  }
  return 0;
}

}  // namespace tolbex::stream
