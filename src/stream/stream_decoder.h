// The engine behind a stream handle: the host pushes a recorder's audio/video
// stream into it, piece by piece, and it shows the pictures in the host's
// window and plays the sound. It gathers pushed bytes in a parse buffer, cuts
// them into frames with the parser of its stream type (StreamParser) and hands
// them to up to four StreamChannels. In source-buffer mode the pushed bytes go
// into a RingBuffer instead, which a drain thread of the decoder moves on to
// the parser in pieces of at most kDrainPieceSize bytes.
//
// Threads: host threads call every operation; the parser runs on the calling
// thread (or the drain thread) under the decoder lock, as do Start and Stop.
// What parsing asks of the host (alarm records, the AV analysis callback, a
// mosaic stream's views stopped at a change of channel) is collected under
// the lock and carried out after it, on the same thread, so a callback may
// call this decoder again. The channels' pacing threads never take the
// decoder lock. The play-rate timer's callback reads the channels' thread ids
// only, never the channels.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/periodic_timer.h"
#include "base/ring_buffer.h"
#include "base/media_time.h"
#include "base/time_record.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "stream/library_callbacks.h"
#include "stream/stream_channel.h"
#include "stream/stream_format.h"
#include "stream/stream_parser.h"
#include "tolbex.h"

namespace tolbex::stream {

constexpr int32_t kDefaultSourceBufferSize = 1048576;
constexpr int32_t kDrainPieceSize = 51200;
constexpr int32_t kMinSourceBufferSize = 51200;
constexpr int32_t kMaxSourceBufferSize = 102400000;
constexpr int32_t kMaxLatencyMs = 10000;
constexpr int kChannelSlots = 8;
constexpr int kServedChannels = 4;

class StreamDecoder : private FrameSink {
 public:
  // Its channels pace by the clock.
  explicit StreamDecoder(platform::Clock& clock = platform::RealClock());
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  virtual ~StreamDecoder();

  // False when the parse buffer could not be had.
  bool IsValid() const { return m_parser.IsValid(); }
  void SetType(int32_t type, int32_t subtype);
  int32_t StreamType() const { return m_nStreamType; }
  int32_t StreamSubtype() const { return m_nStreamSubtype; }
  const StreamFormat& Format() const { return *m_pFormat; }

  int Start(int32_t channel, platform::WindowHandle window, int threaded, int steadyPace);
  int Stop(int32_t channel);
  int InputData(const uint8_t* data, int32_t length);
  // A tagged frame given as its tag and length word and the bytes after
  // them, parsed as if pushed in one piece; 0 (nothing stored) when the two
  // do not fit the parse buffer together. The source buffer is not used.
  int InputChunk(const uint8_t (&head)[8], const uint8_t* rest, int32_t length);
  // One whole frame through the frame router; 1 when handled or dropped for a
  // missing channel, 0 for a kind the router does not take.
  int InputFrame(uint32_t tag, const uint8_t* data, int32_t length);

  int SetStreamMode(int32_t mode);
  int SetStreamBufferLen(int32_t size);
  int32_t GetSourceBufferRemain();
  int SetSourceBufCallBack(int32_t threshold, TOLBEX_SOURCE_BUFFER_CALLBACK callback, TOLBEX_USER user1,
                           TOLBEX_USER user2);
  int ResetSourceBufFlag();
  int ResetSourceBuffer();

  int32_t GetBufferFrameNum();
  int GetVideoSize(int32_t* width, int32_t* height, int32_t channel);
  int OpenStreamSound(int32_t channel);
  int CloseStreamSound(int32_t channel);
  int SetStreamVolume(int32_t channel, int32_t volume);
  int SetVodPlayRate(int32_t period);
  // Low-latency live view for every channel, now and later (see
  // StreamChannel::SetLatency); 0 for a value outside 0..kMaxLatencyMs.
  int SetStreamLatency(int32_t milliseconds);
  void SetDecoderDeviceInfo(const char* name, TOLBEX_USER valueA, TOLBEX_USER valueB);
  void SetFrameCallBack(TOLBEX_USER user, TOLBEX_FRAME_CALLBACK callback);
  void SetBFrameCallBack(TOLBEX_USER user, TOLBEX_PRIVATE_DATA_CALLBACK callback);

  int DrawBMPInfo(int32_t channel, const TOLBEX_BMP_ITEM* items, int32_t count);
  // On-screen glyphs of a channel (type 2: of view `channel` of the mosaic).
  int SetOsd(int32_t channel, const char* text, int32_t corner, int32_t value, int32_t enable);
  // Corner text of channel 0.
  int SetCornerText(const char* text);
  // The host's draw callback of a channel's renderer.
  int SetDrawCallback(int32_t channel, display::DrawCallback callback, intptr_t value);
  // JPEG snapshot of the current channel's picture.
  int CaptureImage(const char* fileName, int32_t quality, void* out);
  // The picture of a channel as 24-bit B, G, R rows, top-down; of a split
  // picture the part of that index (above 3: 0).
  int CaptureVideoImage(int32_t channel, uint8_t* buffer, int32_t* size, int32_t* width, int32_t* height);
  int SetH246DecoderType(int32_t channel, int32_t kind);
  int GetExceptionCount(int32_t channel, int32_t* count);
  void SetDrawWindowMode(int32_t mode);

  // File player use.
  // Pushed streams time their frames in milliseconds; a file player's
  // records carry microseconds.
  void SetRecordTimes(bool microseconds) { m_bRecordTimes = microseconds; }
  // A frame time as the stream or record wrote it, in the frame queue's unit.
  base::MediaTime FrameTime(int64_t written) const {
    return m_bRecordTimes ? base::MediaTime::FromMicroseconds(written) : base::MediaTime::FromMilliseconds(written);
  }
  void SetBaseTimes(const base::TimeRecord& base, const base::TimeRecord& second);
  void SetShownTime(const base::TimeRecord& time);
  // The shown time of the first seen channel that holds a valid date.
  bool ReadShownTime(base::TimeRecord* time);
  int32_t SeenChannelCount();
  void SetPictureTurn(int turn) { m_bPictureTurn = turn != 0; }
  int32_t CurrentChannel() const { return m_nCurrentChannel; }
  // A channel the file player drives itself (null when the slot is empty).
  std::shared_ptr<StreamChannel> Channel(int32_t slot);
  // Empties the parse buffer (a seek or restart drops a half-read frame).
  void ClearParseBuffer();

 private:
  using AlarmRecord = std::array<uint8_t, kAlarmPayloadSize + kDeviceNameSize>;
  // What a parse asks to be done once the decoder lock is released.
  struct ParseEvents {
    std::vector<AlarmRecord> alarms;
    bool mosaicSwitch = false;
    AvAnalysisCallback analysis{};
    // The device values as they were under the lock, for the analysis call.
    TOLBEX_USER deviceValueA = 0;
    TOLBEX_USER deviceValueB = 0;
  };

  // FrameSink: called by the parser under the decoder lock.
  int32_t CurrentSlot() const override;
  bool ChannelRuns(int32_t slot) const override;
  void OnVideo(int32_t slot, const uint8_t* data, uint32_t length, uint32_t tag, int64_t timestamp, bool wake) override;
  void OnAudio(int32_t slot, const uint8_t* data, int32_t length) override;
  void OnRegion(int32_t slot, const Region& region) override;
  void OnKeySeen(int32_t slot) override;
  void OnAlarm(const uint8_t* payload) override;
  void OnMosaicChannel(int32_t channelNumber) override;
  void OnMosaicSwitch() override;

  // Under the decoder lock: parses what is buffered and takes out what the
  // parse asked for.
  ParseEvents ParseLocked();
  // Without the decoder lock: fires the alarms, stops the views of a mosaic
  // stream that changed channel, then fires the AV analysis callback.
  void CarryOut(ParseEvents& events);

  // The slot a host or tag channel index maps to; -1 when none is served.
  int32_t ChannelIndex(int32_t index) const;
  StreamChannel* ChannelAt(int32_t slot) const;
  void DestroyChannel(int32_t slot);
  void RefreshThreadIdsLocked();
  void StartDrainThread();
  void StopDrainThread();
  void DrainLoop();
  // One drain step: moves up to kDrainPieceSize stored bytes to the parser and
  // fires the armed source callback when the free space is at or below the
  // threshold. True when bytes moved.
  bool DrainStep();
  static void PlayRateTick(intptr_t user);

  platform::Clock& m_clock;
  std::atomic<bool> m_bRecordTimes{false};
  std::array<std::shared_ptr<StreamChannel>, kChannelSlots> m_channels;
  std::array<std::atomic<platform::ThreadId>, kServedChannels> m_channelThreadIds{};
  base::PeriodicTimer m_playRateTimer;
  StreamParser m_parser;
  ParseEvents m_events;
  int32_t m_nStreamType = 0;
  int32_t m_nStreamSubtype = 0;
  const StreamFormat* m_pFormat = &StreamFormatOf(0, 0);
  platform::CriticalSection m_decoderLock;
  int32_t m_nCurrentChannel = 0;
  int m_bSoundOpen = 0;
  int m_bPlayRateTimerOn = 0;
  TOLBEX_FRAME_CALLBACK m_pFrameCallback = nullptr;
  TOLBEX_USER m_nFrameCallbackUser = 0;
  int m_bAvAnalysisFired = 0;
  std::array<char, kDeviceNameSize> m_szDeviceName{};
  TOLBEX_USER m_nDeviceValueA = 0;
  TOLBEX_USER m_nDeviceValueB = 0;
  std::array<int32_t, kChannelSlots> m_channelSeen{};
  uint8_t m_nDrawMode = 1;
  std::atomic<int32_t> m_nStreamMode{0};
  int32_t m_nSourceBufferSize = kDefaultSourceBufferSize;
  int m_bSourceCallbackArmed = 1;
  TOLBEX_SOURCE_BUFFER_CALLBACK m_pSourceCallback = nullptr;
  TOLBEX_USER m_nSourceUser1 = 0;
  TOLBEX_USER m_nSourceUser2 = 0;
  base::RingBuffer m_sourceBuffer;
  int32_t m_nSourceThreshold = 0;
  TOLBEX_PRIVATE_DATA_CALLBACK m_pPrivateDataCallback = nullptr;
  TOLBEX_USER m_nPrivateDataUser = 0;
  int m_bPictureTurn = 0;
  int32_t m_nLatencyMs = 0;

  platform::Thread m_drainThread;
  // Set by every store into the source buffer.
  const std::shared_ptr<platform::Event> m_pDrainWake;
  std::atomic<int> m_bDrainStop{0};
};

}  // namespace tolbex::stream
