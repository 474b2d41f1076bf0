/*
 * Runs a channel from queued frames to shown pictures and callbacks. The pacing loop serves posted
 * requests, asks the pacer whether a frame is due, and lets ProcessFrame take it, strip any
 * header, open a decoder at a key frame and pass the payload on for display. The timestamps
 * ProcessFrame stores feed the pacer's next decision. File players can instead call the frame
 * methods directly, without the thread. Callbacks and times are copied under their locks and used
 * after release, and stopping relies on the thread state, an event and a quit message together.
 */
#include "stream/stream_channel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/record_tag.h"
#include "base/scoped_lock.h"
#include "base/video_codec_kind.h"
#include "platform/diagnostics.h"

namespace tolbex::stream {

namespace {

constexpr uint32_t kTagKeyHeaderOnly = base::MakeTag('0', '0', 'd', 'h');
// Above 950 queued frames ProcessFrame discards up to the next key frame, giving up once no more
// than 5 remain.
constexpr int32_t kDropModeCount = 950;
constexpr int32_t kDropModeFloor = 5;
constexpr uint32_t kLowLatencyPollMs = 1;
constexpr int32_t kAudioLatencyUnits = 20;
constexpr size_t kRecordingTimeRecord = 64;

}  // namespace

// The channel must be owned by a shared_ptr because StartThread gets its own reference through
// weak_from_this. If either ring can't be allocated, the channel is dropped and null returned.
std::shared_ptr<StreamChannel> StreamChannel::Create(platform::Clock& clock) {
  std::shared_ptr<StreamChannel> channel;
  try {
    channel = std::make_shared<StreamChannel>(clock);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!channel->m_frameQueue.Allocate(kQueueRingSize)) return nullptr;
  if (!channel->m_audioPipeline.Allocate(kAudioUnitCount, kAudioUnitSize)) return nullptr;
  return channel;
}

// The device keeps a pointer to the pipeline. The pipeline is declared before the device, so it is
// destroyed after it.
StreamChannel::StreamChannel(platform::Clock& clock) : m_pacer(clock) { m_audioDevice.SetPipeline(&m_audioPipeline); }

// A running pacing thread holds a reference, so its loop has ended by the time this runs. Sound is
// closed before the queues are emptied.
StreamChannel::~StreamChannel() {
  StopThread();
  CloseSound();
  m_frameQueue.Clear();
  m_audioPipeline.Flush();
  ReleaseDisplay();
}

void StreamChannel::SetStreamType(int32_t type, int32_t subtype) {
  m_nStreamType = type;
  m_nStreamSubtype = subtype;
  // Only the address is stored, so StreamFormatOf must return an object that outlives the channel.
  m_pFormat = &StreamFormatOf(type, subtype);
  m_mainRenderer.SetStreamType(type);
  m_mainRenderer.SetStreamSubtype(subtype);
  // Unattached views get the type too, so AddView needs no further setup for it.
  for (auto& renderer : m_viewRenderers) {
    renderer.SetStreamType(type);
    renderer.SetStreamSubtype(subtype);
  }
}

int StreamChannel::Run(platform::WindowHandle window, int threaded) {
  m_hWindow = window;
  m_bMultiView = 0;
  m_bDisplayInitialised = 0;
  m_bThreaded = threaded != 0;
  if (threaded) return StartThread();
  return 1;
}

int StreamChannel::AddView(int view, platform::WindowHandle window) {
  if (view < 0 || view >= kViewCount) return 0;
  {
    base::ScopedLock lock(m_viewsLock);
    if (m_viewWindows[view]) return 0;
  }
  m_bMultiView = 1;
  // The thread starts with the views lock released, because StartThread can wait up to 3 seconds
  // for it.
  if (!ThreadRunning() && !StartThread()) return 0;
  base::ScopedLock lock(m_viewsLock);
  m_viewWindows[view] = window;
  // Once the picture size is known, a view is bound with the part size the
  // mosaic gives each view.
  int32_t width = m_nPartWidth;
  int32_t height = m_nPartHeight;
  // Before the size is known, or when Init fails, the view stays unbound and the call still
  // returns 1.
  if (m_nPictureWidth > 0 && width > 0 && height > 0) {
    m_viewBound[view] = m_viewRenderers[view].Init(window, width, height) ? 1 : 0;
  }
  return 1;
}

int StreamChannel::RemoveView(int view) {
  if (view < 0 || view >= kViewCount) return 0;
  bool last = false;
  {
    base::ScopedLock lock(m_viewsLock);
    if (!m_viewWindows[view]) return 0;
    if (m_viewBound[view]) m_viewRenderers[view].Release();
    m_viewBound[view] = 0;
    m_viewWindows[view] = nullptr;
    // ViewCount takes the views lock again, so this depends on the lock being re-enterable by its
    // owner.
    last = ViewCount() == 0;
  }
  if (!last) return 1;
  // The last view stops the thread only after the views lock is released; joining under it could
  // block a pacing thread that needs the lock to finish.
  return StopThread();
}

int StreamChannel::ViewCount() {
  base::ScopedLock lock(m_viewsLock);
  int count = 0;
  for (auto window : m_viewWindows) count += window ? 1 : 0;
  return count;
}

int StreamChannel::StartThread() {
  // After an abandoned stop the id is 0 but the state is still Stopping, so both are checked.
  if (m_nThreadId != 0 || m_threadState.load() != ThreadState::Idle) return 0;
  // Created before the thread starts, so the thread's signal through the same name can't come too
  // early to be seen.
  std::shared_ptr<platform::Event> ready = platform::Event::CreateNamed(kChannelReadyEventName, false, false);
  if (!ready) return 0;
  std::shared_ptr<StreamChannel> self = weak_from_this().lock();
  if (!self) return 0;
  std::shared_ptr<platform::Event> stopEvent = platform::Event::Create(false, false);
  // The atomic exchange lets just one of two simultaneous callers start a thread; a failed start
  // puts Idle back.
  if (!MoveThreadState(ThreadState::Idle, ThreadState::Running)) return 0;
  // The lambda owns the channel and the stop event, so both outlast StopThread's reset if the
  // thread is abandoned.
  if (!m_thread.Start([self, stopEvent] { PacingThread(self, stopEvent); })) {
    m_threadState = ThreadState::Idle;
    return 0;
  }
  m_pStopEvent = stopEvent;
  m_nThreadId = m_thread.Id();
  // Waits until the new thread has a message queue, so that requests posted after this call have
  // somewhere to go. A timeout doesn't fail the start.
  ready->Wait(kThreadWaitMs);
  return 1;
}

// Returns 0 when no thread id is held, and 1 otherwise, even if the thread had to be abandoned.
int StreamChannel::StopThread() {
  platform::ThreadId id = m_nThreadId;
  if (id == 0) return 0;
  // The state records the stop lastingly, the event cuts an idle wait short, and the quit message
  // ends the loop at its next peek. If the thread has already ended, the exchange fails and Idle
  // stays.
  MoveThreadState(ThreadState::Running, ThreadState::Stopping);
  if (m_pStopEvent) m_pStopEvent->Set();
  platform::PostThreadMessage(id, platform::kQuitMessage, 0, 0);
  if (platform::CurrentThreadId() == id) {
    // Called from the pacing thread itself (a callback that stops its own
    // decoder): the loop sees the request when the callback returns.
    m_thread.Abandon();
  } else if (!m_thread.Join(kThreadWaitMs)) {
    platform::Trace("StreamChannel: pacing thread %u did not stop, abandoned\n", id);
    m_thread.Abandon();
  }
  m_nThreadId = 0;
  m_pStopEvent.reset();
  return 1;
}

// Taking self by value keeps the channel alive until the loop returns. The message queue is made
// before the ready signal, since StartThread's caller may post at once.
void StreamChannel::PacingThread(std::shared_ptr<StreamChannel> self, std::shared_ptr<platform::Event> stopEvent) {
  {
    std::shared_ptr<platform::Event> ready = platform::Event::CreateNamed(kChannelReadyEventName, false, false);
    platform::EnsureMessageQueue();
    if (ready) ready->Set();
  }
  self->PacingLoop(*stopEvent);
}

// False tells the loop to end; only the quit message gives it.
bool StreamChannel::HandleRequest(const platform::ThreadMessage& message) {
  switch (message.message) {
    case platform::kQuitMessage:
      return false;
    case kRequestOpenSound:
      OpenSound();
      break;
    case kRequestCloseSound:
      CloseSound();
      break;
    case kRequestSetVolume:
      SetVolume(static_cast<int32_t>(message.lParam));
      break;
    default:
      break;  // frame-ready ticks: the loop polls the queue anyway
  }
  return true;
}

void StreamChannel::PacingLoop(platform::Event& stopEvent) {
  // If this allocation fails the loop still runs and answers requests, but ProcessFrame returns 0
  // for a null buffer and takes no frames.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFrameBufferSize]);
  m_pacer.Restart();
  for (;;) {
    // An idle wait may have taken the stop event's signal: the state stays.
    if (m_threadState.load() != ThreadState::Running || stopEvent.IsSignaled()) break;
    platform::ThreadMessage message;
    if (platform::PeekThreadMessage(&message, true)) {
      if (!HandleRequest(message)) break;
      // Going back to the top drains pending requests before any frame, with the stop state
      // checked between them.
      continue;
    }
    if (const int32_t latency = m_nLatencyMs.load(); latency > 0) {
      // Sound is flushed along with dropped pictures, otherwise it would play behind the newer
      // picture.
      if (m_frameQueue.DropToNewestKeyBeyond(base::MediaTime::FromMilliseconds(latency)) > 0) m_audioPipeline.Flush();
      if (m_audioPipeline.BufferedUnits() > kAudioLatencyUnits) m_audioPipeline.Flush();
      if (ProcessFrame(buffer.get(), 1) == 0) m_pacer.Idle(kLowLatencyPollMs, stopEvent);
      // Keeps the pacer's tick current, so switching latency mode off doesn't count the whole live
      // period as elapsed time.
      m_pacer.MarkShown();
      continue;
    }
    uint32_t sleepMs = 0;
    if (m_pacer.StreamFrameDue(m_prevTimestamp.load(), m_nextTimestamp.load(), m_frameQueue.Count(), m_bSteadyPace != 0,
                               &sleepMs)) {
      if (m_audioPipeline.BufferedUnits() > kAudioLatencyUnits) m_audioPipeline.Flush();
      if (ProcessFrame(buffer.get(), 1) == 0) m_pacer.Idle(Pacer::kPollMs, stopEvent);
    } else {
      m_pacer.Idle(sleepMs, stopEvent);
    }
  }
  buffer.reset();
  ReleaseDisplay();
  // Idle comes last, since it allows StartThread to run a new thread, which must not overlap the
  // display release.
  m_threadState = ThreadState::Idle;
}

// The frame leaves the queue before the format and tag are checked, so a refused frame is gone.
// Its times are discarded and don't move the channel's timestamps. Without a callback, private
// data still counts as handled.
int StreamChannel::DeliverGps(uint8_t* buffer) {
  if (!buffer) return 0;
  uint32_t length = 0, tag = 0;
  base::MediaTime timestamp, next;
  if (!m_frameQueue.Take(buffer, kFrameBufferSize, &length, &tag, &timestamp, &next)) return 0;
  if (!Format().privateData || tag != base::kTagPrivate) return 0;
  TOLBEX_PRIVATE_DATA_CALLBACK callback;
  TOLBEX_USER user;
  {
    base::ScopedLock lock(m_settingsLock);
    callback = m_pPrivateDataCallback;
    user = m_nPrivateDataUser;
  }
  if (!callback) return 1;
  // A record that can't be converted is delivered as empty text rather than skipped.
  if (!m_gpsConverter.ToXml(buffer, length, &m_szGpsText)) m_szGpsText.clear();
  int32_t channelNumber = static_cast<uint8_t>(base::TagChannelChar(tag)) - '0';
  if (channelNumber < 0) channelNumber = 0;
  callback(user, reinterpret_cast<const uint8_t*>(m_szGpsText.c_str()), static_cast<int32_t>(m_szGpsText.size()),
           channelNumber);
  return 1;
}

int StreamChannel::ProcessFrame(uint8_t* buffer, int show) {
  const StreamFormat& format = Format();
  const bool dropMode = m_frameQueue.Count() > kDropModeCount;
  // With show 0, a player-driven format takes nothing from the queue and needs no buffer.
  if (format.playerDriven && !show) return DecodeAndShow(nullptr, 0, 0);
  if (!buffer) return 0;

  uint32_t length = 0;
  uint32_t tag = 0;
  base::MediaTime timestamp;
  base::MediaTime next;
  // With 951 frames queued and the first key frame 300th, 299 are discarded, the key frame is
  // processed and 651 remain, so the next call takes frames normally. Discarded frames leave the
  // stored timestamps alone.
  if (dropMode) {
    bool key = false;
    do {
      if (!m_frameQueue.Take(buffer, kFrameBufferSize, &length, &tag, &timestamp, &next)) return 0;
      key = base::TagKind(tag) == base::kKindKeyVideo;
    } while (!key && m_frameQueue.Count() > kDropModeFloor);
    if (!key) return 0;
  } else if (!m_frameQueue.Take(buffer, kFrameBufferSize, &length, &tag, &timestamp, &next)) {
    return 0;
  }
  const bool key = base::TagKind(tag) == base::kKindKeyVideo;

  // Frames before the key frame are consumed without moving the timestamps. Sound is flushed when
  // the key frame arrives, so that it restarts with the picture.
  if (m_bResync) {
    if (!key) return 0;
    m_audioPipeline.Flush();
    m_bResync = 0;
  }

  // The previous spacing must be computed before the timestamps are overwritten, because it stands
  // in for a missing next time. With 1000 and 1040 ms stored, a frame at 1040 without a successor
  // gets 1080 as its next time. A zero spacing is kept here and becomes 33 ms in
  // Pacer::BoundedGap.
  base::MediaTime delta = m_nextTimestamp.load() - m_prevTimestamp.load();
  if (delta < base::MediaTime()) delta = Pacer::kSubstituteGap;
  m_prevTimestamp = timestamp;
  if (next.IsZero()) next = timestamp + delta;
  m_nextTimestamp = next;

  // The tag's channel character is a digit: '2' gives 2, and characters below '0' are clamped to
  // 0.
  int32_t channelNumber = static_cast<uint8_t>(base::TagChannelChar(tag)) - '0';
  if (channelNumber < 0) channelNumber = 0;
  const uint8_t* data = buffer;
  if (format.playerDriven && !m_bThreaded) ReportTakenFrame(timestamp, channelNumber, tag);
  if (format.privateData && tag == base::kTagPrivate) {
    TOLBEX_PRIVATE_DATA_CALLBACK callback;
    TOLBEX_USER user;
    {
      base::ScopedLock lock(m_settingsLock);
      callback = m_pPrivateDataCallback;
      user = m_nPrivateDataUser;
    }
    // The data isn't copied: the callback gets the frame buffer itself, which the next taken frame
    // overwrites.
    if (callback) callback(user, buffer, static_cast<int32_t>(length), channelNumber);
    return 0;
  }
  if (format.recordingTimeHeader) {
    channelNumber %= 4;
    // The header rule of the parser, which queued these frames whole.
    const HeaderRule& rule = format.Header(key ? FrameKind::Key : FrameKind::Delta);
    size_t header = 0;
    // The length is read from the header only when the frame is at least as long as the rule's
    // size.
    if (length >= static_cast<uint32_t>(rule.size)) header = static_cast<size_t>(rule.LengthOf(buffer));
    if (header > 0) HandleRecordingTimeHeader(buffer, length, key, channelNumber);
    // Clamping keeps the data pointer inside the frame and the unsigned length from wrapping below
    // zero.
    if (header > length) header = length;
    data += header;
    length -= static_cast<uint32_t>(header);
  }

  if (!key) {
    // This tag counts as handled without reaching the decoder or the non-key count.
    if (tag == kTagKeyHeaderOnly) return 1;
    ++m_nNonKeyCount;
  } else {
    m_nNonKeyCount = 0;
    // A decoder is opened only from a key frame, whose payload also decides the codec. Failure
    // here means memory ran out, and the next key frame tries again.
    if (!m_bHasDecoder && (format.decodesVideo || format.decodesRecognisedVideo) &&
        !OpenDecoderFor(format, data, length)) {
      return 0;
    }
  }
  if (format.decodesVideo) return DecodeAndShow(data, length, 1);
  // Recorder pictures are shown once their payload proved to be one the
  // decoder knows.
  if (m_bHasDecoder) DecodeAndShow(data, length, 1);
  // The decode result is ignored here, and the caller gets the format's type number instead.
  return format.type;
}

// Derives the shown time from the base time and the frame's timestamp, then reports the frame. The
// callback receives pointers to local copies, which are valid only during the call, and runs with
// no lock held.
void StreamChannel::ReportTakenFrame(base::MediaTime timestamp, int32_t channelNumber, uint32_t tag) {
  base::TimeRecord shown;
  {
    base::ScopedLock lock(m_timeLock);
    // The field takes the whole timestamp in microseconds, not just the part below a second.
    m_baseTime.subSecond = timestamp.Microseconds();
    base::AddMicroseconds(&shown, m_baseTime);
  }
  SetShownTime(shown);
  FrameCallbackCopy callback = CopyFrameCallback();
  if (callback.callback) {
    base::TimeRecord baseTime;
    {
      base::ScopedLock lock(m_timeLock);
      baseTime = m_baseTime;
    }
    callback.callback(callback.user, &baseTime, callback.deviceName.data(), channelNumber, base::TagKind(tag));
  }
}

int StreamChannel::DecodeHidden(const uint8_t* data, uint32_t length, bool key, std::vector<uint8_t>* picture,
                                int32_t* width, int32_t* height) {
  if (!data || !picture || !width || !height) return 0;
  base::ScopedLock lock(m_decodeLock);
  // Without a decoder only a key picture is accepted. OpenDecoderFor takes the decode lock again,
  // and it may return true without having made a decoder, hence the separate pointer check.
  if (!m_bHasDecoder && (!key || !OpenDecoderFor(Format(), data, length))) return 0;
  if (!m_pDecoder || !m_pDecoder->DecodeAlone(data, static_cast<int32_t>(length))) return 0;
  *width = m_pDecoder->Width();
  *height = m_pDecoder->Height();
  // Full-size Y plus quarter-size V and U make 3/2 bytes per pixel: 720 x 576 needs 622080 bytes.
  const size_t luma = static_cast<size_t>(*width) * static_cast<size_t>(*height);
  try {
    picture->resize(luma * 3 / 2);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  m_pDecoder->CopyPlanar(picture->data());
  return 1;
}

int StreamChannel::ShowStill(const uint8_t* picture, int32_t width, int32_t height, base::MediaTime time,
                             uint32_t tag) {
  int shown = 0;
  {
    base::ScopedLock lock(m_decodeLock);
    if (!m_pDecoder || !m_pDecoder->UsePicture(picture, width, height)) return 0;
    // The kept RGB picture belongs to the previous frame and must not be taken for this one.
    m_bRgbCurrent = false;
    m_nPictureWidth = width;
    m_nPictureHeight = height;
    if (!m_bDisplayConfigured) {
      ConfigureDisplay(width, height);
      m_bDisplayConfigured = 1;
    }
    shown = ShowPicture(nullptr, 1);
  }
  // Only the previous timestamp moves; the next one stays as the last taken frame left it.
  // Reporting waits until the decode lock is released, so the callback runs without it.
  m_prevTimestamp = time;
  int32_t channelNumber = static_cast<uint8_t>(base::TagChannelChar(tag)) - '0';
  if (channelNumber < 0) channelNumber = 0;
  if (Format().playerDriven && !m_bThreaded) ReportTakenFrame(time, channelNumber, tag);
  return shown;
}

// False means only that memory ran out. An unrecognised payload is treated as H.264 when the
// format always decodes video; otherwise the call succeeds with no decoder.
bool StreamChannel::OpenDecoderFor(const StreamFormat& format, const uint8_t* data, uint32_t length) {
  base::VideoCodecKind kind = base::DetectVideoCodec(data, length);
  if (kind == base::VideoCodecKind::kUnknown) {
    if (!format.decodesVideo) return true;
    kind = base::VideoCodecKind::kH264;
  }
  base::ScopedLock lock(m_decodeLock);
  std::unique_ptr<codec::H264Decoder> decoder;
  try {
    decoder = std::make_unique<codec::H264Decoder>();
  } catch (const std::bad_alloc&) {
    return false;  // tried again at the next key frame
  }
  // The member is replaced only after Open succeeds, so a half-opened decoder is never used. A
  // failed Open still returns true, and a later key frame tries again.
  if (decoder->Open(0, 0, kind)) {
    m_pDecoder = std::move(decoder);
    m_bHasDecoder = 1;
  }
  return true;
}

// Reads the packed decimal time (0x17 means 17) at fixed offsets, so the frame needs at least 14
// bytes when key and 11 otherwise. Key frames also renew the date that later delta frames borrow.
void StreamChannel::HandleRecordingTimeHeader(const uint8_t* frame, uint32_t length, bool key, int32_t channel) {
  base::TimeRecord time;
  if (key) {
    m_recordingDate.year = 2000 + base::BcdToInt(frame[9]);
    m_recordingDate.month = base::BcdToInt(frame[8] & 0x7F);
    m_recordingDate.day = base::BcdToInt(frame[13]);
    time = m_recordingDate;
    time.hour = base::BcdToInt(frame[12]);
    time.minute = base::BcdToInt(frame[11]);
    time.second = base::BcdToInt(frame[10]);
  } else {
    time = m_recordingDate;
    time.hour = base::BcdToInt(frame[9]);
    time.minute = base::BcdToInt(frame[8]);
    time.second = base::BcdToInt(frame[10]);
  }
  time.subSecond = 0;
  // An invalid date skips both the shown time and the callback.
  if (!base::IsValidDate(time)) return;
  SetShownTime(time);

  std::array<uint8_t, kRecordingTimeRecord> record{};
  // A 40-byte frame copies 32 bytes and leaves the other 32 zero.
  size_t copied = std::min<size_t>(record.size(), length - 8);
  std::memcpy(record.data(), frame + 8, copied);
  record[0] &= 0x7F;
  // After this a key record starts with month, year without the 2000, second, minute, hour and
  // day; a delta record starts with minute, hour and second.
  for (size_t k = 0; k < 6; ++k) record[k] = static_cast<uint8_t>(base::BcdToInt(record[k]));
  FrameCallbackCopy callback = CopyFrameCallback();
  if (callback.callback)
    callback.callback(callback.user, record.data(), callback.deviceName.data(), channel, kRecordingTimeFrameKind);
}

StreamChannel::FrameCallbackCopy StreamChannel::CopyFrameCallback() {
  base::ScopedLock lock(m_settingsLock);
  return FrameCallbackCopy{m_pFrameCallback, m_nFrameCallbackUser, m_szDeviceName};
}

int StreamChannel::OpenSound() {
  base::ScopedLock lock(m_soundLock);
  if (m_bSoundEnabled) return 1;
  // While paused, only the enabled flag is set. Otherwise old units are flushed before output
  // opens, so that stale sound isn't played.
  if (!m_bSoundPaused) {
    m_audioPipeline.Flush();
    m_audioDevice.OpenOutput(Format().soundMode);
    m_audioPipeline.SetSoundOn(1);
  }
  m_bSoundEnabled = 1;
  return 1;
}

int StreamChannel::CloseSound() {
  base::ScopedLock lock(m_soundLock);
  // The pipeline is switched off before it is flushed and the device closed. Calling this with
  // sound already off is harmless, which the destructor relies on.
  if (m_bSoundEnabled) {
    m_audioPipeline.SetSoundOn(0);
    m_audioPipeline.Flush();
    m_audioDevice.CloseOutput();
  }
  m_bSoundEnabled = 0;
  return 1;
}

int StreamChannel::SetVolume(int32_t volume) {
  base::ScopedLock lock(m_soundLock);
  return m_audioDevice.SetVolume(static_cast<uint32_t>(volume)) ? 1 : 0;
}

void StreamChannel::SetShownTime(const base::TimeRecord& time) {
  base::ScopedLock lock(m_timeLock);
  // Compares raw bytes, so differing padding costs at most an unneeded copy.
  if (std::memcmp(&m_shownTime, &time, sizeof time) != 0) m_shownTime = time;
}

base::TimeRecord StreamChannel::ShownTime() {
  base::ScopedLock lock(m_timeLock);
  return m_shownTime;
}

void StreamChannel::SetBaseTime(const base::TimeRecord& time) {
  base::ScopedLock lock(m_timeLock);
  m_baseTime = time;
}

void StreamChannel::SetSecondTime(const base::TimeRecord& time) {
  base::ScopedLock lock(m_timeLock);
  m_secondTime = time;
}

base::TimeRecord StreamChannel::SecondTime() {
  base::ScopedLock lock(m_timeLock);
  return m_secondTime;
}

// Callback and user change together under the lock. A frame being reported may already hold the
// old pair and still call it after this returns.
void StreamChannel::SetFrameCallback(TOLBEX_FRAME_CALLBACK callback, TOLBEX_USER user) {
  base::ScopedLock lock(m_settingsLock);
  m_pFrameCallback = callback;
  m_nFrameCallbackUser = user;
}

void StreamChannel::SetPrivateDataCallback(TOLBEX_PRIVATE_DATA_CALLBACK callback, TOLBEX_USER user) {
  base::ScopedLock lock(m_settingsLock);
  m_pPrivateDataCallback = callback;
  m_nPrivateDataUser = user;
}

void StreamChannel::SetDeviceName(const char* name) {
  base::ScopedLock lock(m_settingsLock);
  // Zeroing first guarantees a terminator: at most 15 characters are copied into 16 bytes. A null
  // name clears it.
  m_szDeviceName.fill(0);
  if (name) std::strncpy(m_szDeviceName.data(), name, kDeviceNameSize - 1);
}

}  // namespace tolbex::stream
