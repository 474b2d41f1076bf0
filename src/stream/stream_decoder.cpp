/*
 * Feeds incoming stream bytes to a parser and passes the parsed video, audio and events on to
 * per-slot channels, each with its own frame queue, sound and pacing thread. Data enters through
 * the input calls and is parsed at once, or, in stream mode 1, waits in a source buffer that a
 * drain thread empties. The parser calls back into the On... methods, which fill channel queues or
 * collect events, and those events are carried out after m_decoderLock is released. That lock
 * guards the channels, parser and settings. Type and stream mode belong before Start, which reads
 * both to build a channel.
 */
#include "stream/stream_decoder.h"

#include <algorithm>
#include <cstring>

#include "base/scoped_lock.h"

namespace tolbex::stream {

namespace {
// Highest channel number accepted from the host. It is larger than a slot number because some
// formats fold it: 16 passes this limit and becomes slot 0 under Modulo4, while 17 is refused.
constexpr int32_t kMaxHostChannel = 16;
constexpr uint32_t kDrainIdleWaitMs = 10;
}  // namespace

StreamDecoder::StreamDecoder(platform::Clock& clock) : m_clock(clock), m_pDrainWake(platform::Event::Create(false, false)) {}

StreamDecoder::~StreamDecoder() {
  // The timer and the drain thread are stopped before the lock is taken. The drain thread needs
  // this same lock for each step, so joining it while holding the lock would deadlock.
  m_playRateTimer.Stop();
  StopDrainThread();
  base::ScopedLock lock(m_decoderLock);
  for (int32_t slot = 0; slot < kChannelSlots; ++slot) DestroyChannel(slot);
}

void StreamDecoder::SetType(int32_t type, int32_t subtype) {
  base::ScopedLock lock(m_decoderLock);
  m_nStreamType = type;
  m_nStreamSubtype = subtype;
  // The format record drives the later choices here: channel mapping, mosaic handling, audio route
  // and which callbacks apply. The parser gets the same record so that both sides agree on the
  // stream.
  m_pFormat = &StreamFormatOf(type, subtype);
  m_parser.SetFormat(*m_pFormat);
}

// Maps a host channel number to a slot, or to -1 when there is none. First sends any number to
// slot 0, even a negative one. Under Modulo4, 6 becomes 2, while -1 stays -1 because the C++
// remainder keeps the sign, and the final range test rejects it.
int32_t StreamDecoder::ChannelIndex(int32_t index) const {
  switch (m_pFormat->hostChannel) {
    case HostChannel::First:
      return 0;
    case HostChannel::Modulo4:
      index %= 4;
      break;
    case HostChannel::Unchanged:
      break;
  }
  return (index >= 0 && index < kServedChannels) ? index : -1;
}

// Returns a borrowed pointer that is good only while the caller holds the decoder lock.
// Out-of-range slots give null, so the -1 from ChannelIndex can be passed straight in.
StreamChannel* StreamDecoder::ChannelAt(int32_t slot) const {
  if (slot < 0 || slot >= kServedChannels) return nullptr;
  return m_channels[static_cast<size_t>(slot)].get();
}

int StreamDecoder::SetStreamLatency(int32_t milliseconds) {
  if (milliseconds < 0 || milliseconds > kMaxLatencyMs) return 0;
  base::ScopedLock lock(m_decoderLock);
  // Kept as well as applied, because Start gives the stored value to channels created later
  // outside mosaic mode.
  m_nLatencyMs = milliseconds;
  for (const auto& channel : m_channels) {
    if (channel) channel->SetLatency(milliseconds);
  }
  return 1;
}

// Hands out shared ownership, so the caller's channel object outlives a Stop or restart that
// empties the slot.
std::shared_ptr<StreamChannel> StreamDecoder::Channel(int32_t slot) {
  base::ScopedLock lock(m_decoderLock);
  if (slot < 0 || slot >= kServedChannels) return nullptr;
  return m_channels[static_cast<size_t>(slot)];
}

// Expects the decoder lock to be held. The pointer is moved out first, so the slot already reads
// as empty while the thread is being stopped. An empty slot is a harmless no-op.
void StreamDecoder::DestroyChannel(int32_t slot) {
  std::shared_ptr<StreamChannel> channel = std::move(m_channels[static_cast<size_t>(slot)]);
  if (!channel) return;
  channel->StopThread();
  // A channel whose thread was abandoned lives on until that thread ends.
  channel.reset();
  // The published ids must follow the slots, or the play-rate timer would go on posting to the
  // thread of a channel that is gone.
  RefreshThreadIdsLocked();
}

// Republishes the pacing thread ids for PlayRateTick, which reads them without the lock. Call it
// with the lock held after any change to a channel or its thread; 0 marks a slot with nothing to
// wake.
void StreamDecoder::RefreshThreadIdsLocked() {
  for (int k = 0; k < kServedChannels; ++k) {
    StreamChannel* channel = m_channels[static_cast<size_t>(k)].get();
    m_channelThreadIds[static_cast<size_t>(k)] = channel ? channel->PacingThreadId() : 0;
  }
}

int StreamDecoder::Start(int32_t channel, platform::WindowHandle window, int threaded, int steadyPace) {
  if (m_pFormat->framing == Framing::None) return 0;
  base::ScopedLock lock(m_decoderLock);
  if (m_pFormat->mosaic) {
    // In a mosaic the number names a view inside one shared channel, not a slot. An out-of-range
    // number falls back to view 0 instead of failing.
    int32_t view = (channel >= 0 && channel < kServedChannels) ? channel : 0;
    // Only the first view creates the channel; later views join the one already in slot 0.
    if (!m_channels[0]) {
      std::shared_ptr<StreamChannel> created = StreamChannel::Create(m_clock);
      if (!created) return 0;
      created->SetStreamType(m_nStreamType, m_nStreamSubtype);
      created->SetDeviceName(m_szDeviceName.data());
      m_channels[0] = created;
    }
    m_nCurrentChannel = view;
    int result = m_channels[0]->AddView(view, window);
    RefreshThreadIdsLocked();
    return result;
  }

  if (channel > kMaxHostChannel) return 0;
  int32_t slot = ChannelIndex(channel);
  if (slot < 0) return 0;
  // A second Start on the same slot replaces the running channel. If creating the new one then
  // fails, the slot stays empty.
  DestroyChannel(slot);
  std::shared_ptr<StreamChannel> created = StreamChannel::Create(m_clock);
  if (!created) return 0;
  m_channels[static_cast<size_t>(slot)] = created;

  // Bytes left from before this start would otherwise be parsed in front of the new stream's data.
  m_parser.Clear();
  created->SetPictureTurn(m_bPictureTurn);
  created->SetStreamType(m_nStreamType, m_nStreamSubtype);
  created->SetDeviceName(m_szDeviceName.data());
  created->SetSteadyPace(steadyPace);
  created->SetLatency(m_nLatencyMs);
  // The callbacks go in before the thread starts, so no frame misses them.
  if (m_pFormat->frameCallback && m_pFrameCallback) {
    created->SetFrameCallback(m_pFrameCallback, m_nFrameCallbackUser);
  }
  if (m_pFormat->privateData && m_pPrivateDataCallback) {
    created->SetPrivateDataCallback(m_pPrivateDataCallback, m_nPrivateDataUser);
  }
  if (m_nStreamMode == 1) {
    m_sourceBuffer.Allocate(m_nSourceBufferSize);
    // The drain thread may begin at once, but its first step blocks on the decoder lock held here,
    // so it cannot parse before the channel is running.
    StartDrainThread();
  }
  int result = created->Run(window, threaded);
  created->SetStretch(m_nDrawMode);
  m_nCurrentChannel = slot;
  RefreshThreadIdsLocked();
  return result;
}

int StreamDecoder::Stop(int32_t channel) {
  if (channel > kMaxHostChannel) return 0;
  base::ScopedLock lock(m_decoderLock);
  if (m_nStreamMode == 1) return 0;
  if (m_pFormat->mosaic) {
    int32_t view = (channel >= 0 && channel < kServedChannels) ? channel : 0;
    if (!m_channels[0]) return 0;
    int result = m_channels[0]->RemoveView(view);
    // The shared channel outlives the removal of single views and is destroyed only when the last
    // one has gone.
    if (m_channels[0]->ViewCount() == 0) DestroyChannel(0);
    RefreshThreadIdsLocked();
    return result;
  }
  int32_t slot = ChannelIndex(channel);
  if (slot < 0) return 0;
  if (m_bSoundOpen) {
    StreamChannel* current = ChannelAt(m_nCurrentChannel);
    if (current && current->PacingThreadId() != 0) {
      platform::PostThreadMessage(current->PacingThreadId(), kRequestCloseSound, 0, 0);
    }
    m_bSoundOpen = 0;
  }
  if (m_bPlayRateTimerOn) {
    m_playRateTimer.Stop();
    m_bPlayRateTimerOn = 0;
  }
  DestroyChannel(slot);
  return 1;
}

// In mode 1 the data is only stored and the drain thread woken, so success means accepted, not
// parsed. Otherwise parsing happens on the caller's thread, and alarm callbacks run before this
// returns.
int StreamDecoder::InputData(const uint8_t* data, int32_t length) {
  if (m_nStreamMode == 1) {
    int result = m_sourceBuffer.Write(data, length);
    if (result) m_pDrainWake->Set();
    return result;
  }
  ParseEvents events;
  {
    base::ScopedLock lock(m_decoderLock);
    if (!m_parser.Append(data, length)) return 0;
    events = ParseLocked();
  }
  CarryOut(events);
  return 1;
}

// Appends a chunk that arrives as an 8-byte head and a separate body, as if it were one piece.
int StreamDecoder::InputChunk(const uint8_t (&head)[8], const uint8_t* rest, int32_t length) {
  ParseEvents events;
  {
    base::ScopedLock lock(m_decoderLock);
    // The whole size is tested before anything is appended: a body of 100 bytes needs room for
    // 108. Without this, a head could be left in the parser with no body behind it, and later data
    // would be read out of step.
    if (length < 0 || !m_parser.Fits(static_cast<int32_t>(sizeof head) + length) ||
        !m_parser.Append(head, sizeof head) || !m_parser.Append(rest, length)) {
      return 0;
    }
    events = ParseLocked();
  }
  CarryOut(events);
  return 1;
}

int StreamDecoder::InputFrame(uint32_t tag, const uint8_t* data, int32_t length) {
  base::ScopedLock lock(m_decoderLock);
  return m_parser.RouteFrame(*this, tag, data, length);
}

void StreamDecoder::ClearParseBuffer() {
  base::ScopedLock lock(m_decoderLock);
  m_parser.Clear();
}

// Runs the parser with the lock held. The On... methods gather events in m_events during the call,
// and the caller receives them to carry out once it has let go of the lock.
StreamDecoder::ParseEvents StreamDecoder::ParseLocked() {
  m_parser.Parse(*this);
  ParseEvents events = std::move(m_events);
  // Moving leaves plain members such as mosaicSwitch unchanged, so without this reset one switch
  // would be reported again after every later parse.
  m_events = ParseEvents{};
  return events;
}

// Delivers what a parse collected: alarms in arrival order, then the stop requests for the views,
// then the analysis callback. Call it without the decoder lock, so that host code never runs under
// it from here.
void StreamDecoder::CarryOut(ParseEvents& events) {
  if (!events.alarms.empty()) {
    AlarmCallback alarm = GetAlarmCallback();
    if (alarm.callback) {
      for (AlarmRecord& record : events.alarms) alarm.callback(alarm.user, record.data());
    }
  }
  if (!events.mosaicSwitch) return;
  for (int32_t view = 0; view < kServedChannels; ++view) Stop(view);
  // The callback is null unless OnMosaicSwitch captured one for this batch.
  if (events.analysis.callback) {
    events.analysis.callback(events.analysis.user, events.deviceValueA, events.deviceValueB);
  }
}

int32_t StreamDecoder::CurrentSlot() const { return ChannelIndex(m_nCurrentChannel); }

bool StreamDecoder::ChannelRuns(int32_t slot) const {
  StreamChannel* channel = ChannelAt(slot);
  return channel && channel->ThreadRunning();
}

void StreamDecoder::OnVideo(int32_t slot, const uint8_t* data, uint32_t length, uint32_t tag, int64_t timestamp,
                            bool wake) {
  StreamChannel* channel = ChannelAt(slot);
  if (!channel) return;
  channel->Queue().Push(data, length, tag, FrameTime(timestamp));
  // The frame is already queued at this point; only the wake-up is skipped. While the play-rate
  // timer is on, its ticks wake the channels, and a message per frame would defeat that pace.
  if (!wake || m_bPlayRateTimerOn) return;
  platform::ThreadId thread = channel->PacingThreadId();
  if (thread != 0 && channel->ThreadRunning()) platform::PostThreadMessage(thread, kRequestFrameReady, 0, 0);
}

void StreamDecoder::OnAudio(int32_t slot, const uint8_t* data, int32_t length) {
  StreamChannel* channel = ChannelAt(slot);
  // Empty or negative lengths stop here, which also keeps the cast to size_t below from turning a
  // negative length into a huge one.
  if (!channel || !data || length <= 0) return;
  audio::AudioPipeline& pipeline = channel->Audio();
  switch (m_pFormat->audio) {
    case AudioRoute::Raw:
      pipeline.Write(data, length);
      break;
    case AudioRoute::MpegFrame: {
      // The MPEG decoder always consumes a whole frame.
      std::array<uint8_t, audio::AudioPipeline::kMpegFrameBytes> frame{};
      // A short input is padded with the zeros the array starts with, so the decoder does not read
      // past the caller's data. A longer one is cut to one frame.
      std::memcpy(frame.data(), data, std::min<size_t>(static_cast<size_t>(length), frame.size()));
      pipeline.DecodeMpegFrame(frame.data(), static_cast<int32_t>(frame.size()));
      break;
    }
    case AudioRoute::AdpcmFrame:
      pipeline.DecodeAdpcmFrame(data, length);
      break;
    case AudioRoute::VoiceFrames:
      pipeline.DecodeVoiceFrames(data, length, nullptr, nullptr);
      break;
  }
}

void StreamDecoder::OnRegion(int32_t slot, const Region& region) {
  if (StreamChannel* channel = ChannelAt(slot)) channel->SetRegion(region.x1, region.x2, region.y1, region.y2);
}

// Marks a slot as having carried stream data of its own. SetShownTime, ReadShownTime and
// SeenChannelCount take only marked slots into account.
void StreamDecoder::OnKeySeen(int32_t slot) {
  if (slot >= 0 && slot < kChannelSlots) m_channelSeen[static_cast<size_t>(slot)] = 1;
}

// Builds a self-contained record, the payload followed by the device name, because the parser's
// data and the name may both change before CarryOut delivers it. The payload must hold at least
// kAlarmPayloadSize bytes.
void StreamDecoder::OnAlarm(const uint8_t* payload) {
  AlarmRecord& record = m_events.alarms.emplace_back();
  std::memcpy(record.data(), payload, kAlarmPayloadSize);
  std::memcpy(record.data() + kAlarmPayloadSize, m_szDeviceName.data(), kDeviceNameSize);
}

void StreamDecoder::OnMosaicChannel(int32_t channelNumber) {
  if (StreamChannel* channel = ChannelAt(0)) channel->SetCurrentView(channelNumber);
}

// Runs inside a parse, under the lock, so it only notes the switch. Stopping the views here would
// destroy channels while the parser is still delivering to them.
void StreamDecoder::OnMosaicSwitch() {
  m_events.mosaicSwitch = true;
  AvAnalysisCallback analysis = GetAvAnalysisCallback();
  if (analysis.callback && !m_bAvAnalysisFired) {
    // The flag limits the analysis callback to one delivery even if the stream reports further
    // switches. The device values are copied now so that callback and values belong together.
    m_bAvAnalysisFired = 1;
    m_events.analysis = analysis;
    m_events.deviceValueA = m_nDeviceValueA;
    m_events.deviceValueB = m_nDeviceValueB;
  }
}

// Only records the mode. The source buffer and drain thread that mode 1 relies on are set up by
// Start, so choose the mode first.
int StreamDecoder::SetStreamMode(int32_t mode) {
  base::ScopedLock lock(m_decoderLock);
  m_nStreamMode = mode;
  return 1;
}

int StreamDecoder::SetStreamBufferLen(int32_t size) {
  base::ScopedLock lock(m_decoderLock);
  if (m_nStreamMode != 1) return 0;
  // Takes effect at the next Start, which allocates the buffer. The mode must already be 1 or the
  // size is refused.
  m_nSourceBufferSize = size;
  return 1;
}

int32_t StreamDecoder::GetSourceBufferRemain() {
  base::ScopedLock lock(m_decoderLock);
  if (m_nStreamMode != 1) return 0;
  return m_sourceBuffer.FreeBytes();
}

int StreamDecoder::SetSourceBufCallBack(int32_t threshold, TOLBEX_SOURCE_BUFFER_CALLBACK callback,
                                        TOLBEX_USER user1, TOLBEX_USER user2) {
  base::ScopedLock lock(m_decoderLock);
  if (m_nStreamMode != 1) return 0;
  m_nSourceThreshold = threshold;
  m_pSourceCallback = callback;
  m_nSourceUser1 = user1;
  m_nSourceUser2 = user2;
  // Arming allows a single notification. DrainStep disarms it before calling, and the host rearms
  // it with ResetSourceBufFlag or ResetSourceBuffer.
  m_bSourceCallbackArmed = 1;
  return 1;
}

int StreamDecoder::ResetSourceBufFlag() {
  base::ScopedLock lock(m_decoderLock);
  if (m_nStreamMode != 1) return 0;
  m_bSourceCallbackArmed = 1;
  return 1;
}

int StreamDecoder::ResetSourceBuffer() {
  base::ScopedLock lock(m_decoderLock);
  if (m_nStreamMode != 1) return 0;
  m_sourceBuffer.Clear();
  if (StreamChannel* channel = ChannelAt(0)) {
    // Frames and sound already parsed are dropped along with the unread bytes, so nothing from
    // before the reset is still waiting to play in this channel.
    channel->Queue().Clear();
    channel->Audio().Flush();
    channel->Resync();
  }
  m_bSourceCallbackArmed = 1;
  return 1;
}

void StreamDecoder::StartDrainThread() {
  if (m_drainThread.Id() != 0) return;
  // Cleared before the thread starts; a leftover stop request would make the new loop end at once.
  m_bDrainStop = 0;
  m_drainThread.Start([this] { DrainLoop(); });
}

void StreamDecoder::StopDrainThread() {
  if (m_drainThread.Id() == 0) return;
  m_bDrainStop = 1;
  // Set after the stop flag, so a waiting thread wakes, sees the flag and leaves instead of
  // sitting out its idle wait.
  m_pDrainWake->Set();
  // The drain thread runs only this decoder's code and the host's callbacks,
  // which must return; it is waited for so that nothing it uses goes away.
  m_drainThread.Join(platform::kInfinite);
}

// Steps without pause while data keeps moving, then sleeps until InputData signals or the idle
// time runs out. The timeout also lets a newly armed source callback be checked when no data
// arrives.
void StreamDecoder::DrainLoop() {
  while (!m_bDrainStop) {
    while (!m_bDrainStop && DrainStep()) {
    }
    m_pDrainWake->Wait(kDrainIdleWaitMs);
  }
}

// Moves one piece of at most kDrainPieceSize from the source buffer to the parser and returns
// whether anything moved. Taking the lock once per piece gives other calls a chance to run between
// pieces.
bool StreamDecoder::DrainStep() {
  TOLBEX_SOURCE_BUFFER_CALLBACK callback = nullptr;
  TOLBEX_USER user1 = 0;
  TOLBEX_USER user2 = 0;
  int32_t freeBytes = 0;
  int32_t moved = 0;
  ParseEvents events;
  {
    base::ScopedLock lock(m_decoderLock);
    moved =
        m_parser.AppendWith(kDrainPieceSize, [&](uint8_t* to, int32_t room) { return m_sourceBuffer.Read(to, room); });
    if (moved > 0) events = ParseLocked();
    freeBytes = m_sourceBuffer.FreeBytes();
    if (m_bSourceCallbackArmed && m_pSourceCallback && freeBytes <= m_nSourceThreshold) {
      // Disarmed and copied under the lock, so one arming gives one call and the callback is used
      // with its own user values even if the host replaces them meanwhile.
      m_bSourceCallbackArmed = 0;
      callback = m_pSourceCallback;
      user1 = m_nSourceUser1;
      user2 = m_nSourceUser2;
    }
  }
  // Outside the decoder lock, so the host may push more from the callback.
  CarryOut(events);
  if (callback) callback(freeBytes, user1, user2);
  return moved > 0;
}

// Reports the fullest queue, not the sum: queues of 3, 7 and 0 frames give 7. With no channels the
// result is 0.
int32_t StreamDecoder::GetBufferFrameNum() {
  base::ScopedLock lock(m_decoderLock);
  int32_t most = 0;
  for (int32_t slot = 0; slot < kServedChannels; ++slot) {
    if (StreamChannel* channel = ChannelAt(slot)) most = std::max(most, channel->Queue().Count());
  }
  return most;
}

int StreamDecoder::GetVideoSize(int32_t* width, int32_t* height, int32_t channel) {
  base::ScopedLock lock(m_decoderLock);
  if (m_pFormat->mosaic) {
    // All mosaic views share one channel, so the first one found answers for any channel number.
    for (int32_t slot = 0; slot < kServedChannels; ++slot) {
      if (StreamChannel* found = ChannelAt(slot)) return found->GetVideoSize(width, height);
    }
    return 0;
  }
  StreamChannel* found = ChannelAt(ChannelIndex(channel));
  return found ? found->GetVideoSize(width, height) : 0;
}

// Opens sound by one of three routes: directly on the channel when the format asks for it,
// directly in mode 1 without raising the decoder's flag, or otherwise by a message to the pacing
// thread. A raised flag refuses a second open, whichever channel is named.
int StreamDecoder::OpenStreamSound(int32_t channel) {
  base::ScopedLock lock(m_decoderLock);
  if (m_bSoundOpen) return 0;
  int32_t slot = ChannelIndex(channel);
  if (slot < 0) return 0;
  StreamChannel* found = ChannelAt(slot);
  if (found && m_pFormat->soundOnChannel) {
    found->OpenSound();
    m_bSoundOpen = 1;
    return 1;
  }
  if (m_nStreamMode == 1) {
    if (found) found->OpenSound();
    return 1;
  }
  if (found && found->PacingThreadId() != 0) {
    platform::PostThreadMessage(found->PacingThreadId(), kRequestOpenSound, 0, 0);
  }
  // Raised when the request is posted, not when the thread has acted on it. Later close and volume
  // calls therefore see the sound as open straight away.
  m_bSoundOpen = 1;
  return 1;
}

int StreamDecoder::CloseStreamSound(int32_t channel) {
  base::ScopedLock lock(m_decoderLock);
  int32_t slot = ChannelIndex(channel);
  if (slot < 0) return 0;
  StreamChannel* found = ChannelAt(slot);
  const bool onChannel = found && m_pFormat->soundOnChannel;
  if (m_nStreamMode == 1 && !onChannel) {
    // Source-buffer mode never raises the decoder's flag: the channel's own
    // sound state says whether there is anything to close.
    if (!found || !found->SoundEnabled()) return 0;
    found->CloseSound();
    return 1;
  }
  if (!m_bSoundOpen) return 0;
  if (onChannel) {
    found->CloseSound();
  } else if (found && found->PacingThreadId() != 0) {
    platform::PostThreadMessage(found->PacingThreadId(), kRequestCloseSound, 0, 0);
  }
  m_bSoundOpen = 0;
  return 1;
}

int StreamDecoder::SetStreamVolume(int32_t channel, int32_t volume) {
  if (channel < 0 || channel > kMaxHostChannel) return 0;
  base::ScopedLock lock(m_decoderLock);
  int32_t slot = ChannelIndex(channel);
  if (slot < 0) return 0;
  StreamChannel* found = ChannelAt(slot);
  // In direct mode the decoder's flag alone says whether the sound is open:
  // a channel thread may not yet have carried out a posted close.
  bool open = m_bSoundOpen || (m_nStreamMode == 1 && found && found->SoundEnabled());
  if (!open) return 0;
  // Sound counts as open but there is no channel to receive the volume, so the call succeeds
  // without storing it.
  if (!found) return 1;
  // With a pacing thread the change is posted, which keeps it in order behind an open or close
  // posted earlier.
  if (found->PacingThreadId() != 0) {
    platform::PostThreadMessage(found->PacingThreadId(), kRequestSetVolume, 0, volume);
  } else {
    found->SetVolume(volume);
  }
  return 1;
}

// Runs from the timer and takes no decoder lock, so it does not wait for a long parse or a Start.
// It relies on the atomically read ids that RefreshThreadIdsLocked publishes.
void StreamDecoder::PlayRateTick(intptr_t user) {
  auto* decoder = reinterpret_cast<StreamDecoder*>(user);
  for (auto& id : decoder->m_channelThreadIds) {
    platform::ThreadId thread = id.load();
    if (thread) platform::PostThreadMessage(thread, kRequestFrameReady, 0, 0);
  }
}

int StreamDecoder::SetVodPlayRate(int32_t period) {
  base::ScopedLock lock(m_decoderLock);
  m_playRateTimer.SetCallback(&StreamDecoder::PlayRateTick, reinterpret_cast<intptr_t>(this));
  // From here on OnVideo queues frames without waking the channel and leaves that to PlayRateTick.
  m_bPlayRateTimerOn = 1;
  if (period > 0) m_playRateTimer.Start(static_cast<uint32_t>(period));
  return 1;
}

void StreamDecoder::SetDecoderDeviceInfo(const char* name, TOLBEX_USER valueA, TOLBEX_USER valueB) {
  base::ScopedLock lock(m_decoderLock);
  m_szDeviceName.fill(0);
  // The buffer was zeroed just above and one byte is held back, so a name that is too long is cut
  // and still ends in a zero. A null name leaves it empty.
  if (name) std::strncpy(m_szDeviceName.data(), name, kDeviceNameSize - 1);
  m_nDeviceValueA = valueA;
  m_nDeviceValueB = valueB;
}

void StreamDecoder::SetFrameCallBack(TOLBEX_USER user, TOLBEX_FRAME_CALLBACK callback) {
  base::ScopedLock lock(m_decoderLock);
  m_pFrameCallback = callback;
  m_nFrameCallbackUser = user;
  // The callback is stored even if the current format does not use it. Start checks the format
  // again when it passes the callback to a new channel.
  if (!m_pFormat->frameCallback) return;
  for (int32_t slot = 0; slot < kServedChannels; ++slot) {
    if (StreamChannel* channel = ChannelAt(slot)) channel->SetFrameCallback(callback, user);
  }
}

void StreamDecoder::SetBFrameCallBack(TOLBEX_USER user, TOLBEX_PRIVATE_DATA_CALLBACK callback) {
  base::ScopedLock lock(m_decoderLock);
  m_pPrivateDataCallback = callback;
  m_nPrivateDataUser = user;
  // Same scheme as the frame callback: remembered for later channels, applied to running ones only
  // if the format carries private data.
  if (!m_pFormat->privateData) return;
  for (int32_t slot = 0; slot < kServedChannels; ++slot) {
    if (StreamChannel* channel = ChannelAt(slot)) channel->SetPrivateDataCallback(callback, user);
  }
}

int StreamDecoder::DrawBMPInfo(int32_t channel, const TOLBEX_BMP_ITEM* items, int32_t count) {
  base::ScopedLock lock(m_decoderLock);
  StreamChannel* found = ChannelAt(channel);
  return found ? found->LoadOverlays(items, count) : 0;
}

int StreamDecoder::SetOsd(int32_t channel, const char* text, int32_t corner, int32_t value, int32_t enable) {
  base::ScopedLock lock(m_decoderLock);
  if (m_pFormat->mosaic) {
    StreamChannel* mosaic = ChannelAt(0);
    // The host's number picks a view within the shared channel here, while a separate channel
    // below has just view 0.
    return mosaic ? mosaic->SetOsd(channel, text, corner, value, enable) : 0;
  }
  StreamChannel* found = ChannelAt(ChannelIndex(channel));
  return found ? found->SetOsd(0, text, corner, value, enable) : 0;
}

int StreamDecoder::SetCornerText(const char* text) {
  base::ScopedLock lock(m_decoderLock);
  StreamChannel* found = ChannelAt(0);
  return found ? found->SetCornerText(text) : 0;
}

int StreamDecoder::SetDrawCallback(int32_t channel, display::DrawCallback callback, intptr_t value) {
  base::ScopedLock lock(m_decoderLock);
  StreamChannel* found = ChannelAt(m_pFormat->mosaic ? 0 : ChannelIndex(channel));
  if (!found) return 0;
  found->SetDrawCallback(callback, value);
  return 1;
}

int StreamDecoder::CaptureImage(const char* fileName, int32_t quality, void* out) {
  std::shared_ptr<StreamChannel> current;
  {
    base::ScopedLock lock(m_decoderLock);
    // A mosaic's views all live in the channel of slot 0.
    const int32_t slot = m_pFormat->mosaic ? 0 : m_nCurrentChannel;
    // The shared pointer keeps the channel alive during the capture, even if another thread stops
    // it after the lock is released.
    if (slot >= 0 && slot < kServedChannels) current = m_channels[static_cast<size_t>(slot)];
  }
  // Compressing runs without the decoder lock, so pushed data keeps flowing.
  return current ? current->CaptureImage(fileName, quality, out) : 0;
}

int StreamDecoder::CaptureVideoImage(int32_t channel, uint8_t* buffer, int32_t* size, int32_t* width,
                                     int32_t* height) {
  std::shared_ptr<StreamChannel> found;
  {
    base::ScopedLock lock(m_decoderLock);
    const int32_t slot = m_pFormat->mosaic ? 0 : ChannelIndex(channel);
    if (slot >= 0 && slot < kServedChannels) found = m_channels[static_cast<size_t>(slot)];
  }
  if (!found) return 0;
  // A channel showing several views returns only the part asked for, and numbers above 3 select
  // part 0. A single-view channel returns its whole picture.
  if (found->MultiView()) return found->ReadPicturePart(channel > 3 ? 0 : channel, buffer, size, width, height);
  return found->ReadPicture24(buffer, size, width, height);
}

int StreamDecoder::SetH246DecoderType(int32_t channel, int32_t kind) {
  base::ScopedLock lock(m_decoderLock);
  StreamChannel* found = ChannelAt(channel);
  return found ? found->SetH264DecoderType(kind) : 0;
}

int StreamDecoder::GetExceptionCount(int32_t channel, int32_t* count) {
  base::ScopedLock lock(m_decoderLock);
  StreamChannel* found = ChannelAt(channel);
  return found ? found->GetExceptionCount(count) : 0;
}

void StreamDecoder::SetDrawWindowMode(int32_t mode) {
  base::ScopedLock lock(m_decoderLock);
  // Remembered so that Start can apply the same mode to channels created later.
  m_nDrawMode = static_cast<uint8_t>(mode);
  for (int32_t slot = 0; slot < kServedChannels; ++slot) {
    if (StreamChannel* channel = ChannelAt(slot)) channel->SetStretch(mode);
  }
}

void StreamDecoder::SetBaseTimes(const base::TimeRecord& baseTime, const base::TimeRecord& second) {
  base::ScopedLock lock(m_decoderLock);
  for (int32_t slot = 0; slot < kServedChannels; ++slot) {
    if (StreamChannel* channel = ChannelAt(slot)) {
      channel->SetBaseTime(baseTime);
      channel->SetSecondTime(second);
    }
  }
}

void StreamDecoder::SetShownTime(const base::TimeRecord& time) {
  base::ScopedLock lock(m_decoderLock);
  for (int32_t slot = 0; slot < kServedChannels; ++slot) {
    StreamChannel* channel = ChannelAt(slot);
    // Slots that have not been marked by OnKeySeen keep the time they have.
    if (channel && m_channelSeen[static_cast<size_t>(slot)]) channel->SetShownTime(time);
  }
}

// Takes the first marked channel, in slot order, whose time is a valid date. A null pointer is
// allowed and turns the call into a plain test.
bool StreamDecoder::ReadShownTime(base::TimeRecord* time) {
  base::ScopedLock lock(m_decoderLock);
  for (int32_t slot = 0; slot < kServedChannels; ++slot) {
    StreamChannel* channel = ChannelAt(slot);
    if (!channel || !m_channelSeen[static_cast<size_t>(slot)]) continue;
    base::TimeRecord shown = channel->ShownTime();
    if (base::IsValidDate(shown)) {
      if (time) *time = shown;
      return true;
    }
  }
  return false;
}

int32_t StreamDecoder::SeenChannelCount() {
  base::ScopedLock lock(m_decoderLock);
  int32_t count = 0;
  for (int32_t slot = 0; slot < kServedChannels; ++slot) count += m_channelSeen[static_cast<size_t>(slot)] ? 1 : 0;
  // Never reports less than one, so before any slot is marked the answer is 1 and not 0.
  return std::max(count, 1);
}

}  // namespace tolbex::stream
