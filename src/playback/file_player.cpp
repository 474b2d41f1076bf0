#include "playback/file_player.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "base/little_endian.h"
#include "base/record_tag.h"
#include "base/scoped_lock.h"
#include "platform/diagnostics.h"

namespace tolbex::playback {

namespace {

// The largest record a read may deliver: a frame the parse buffer can hold.
constexpr uint32_t kLargestRecord = static_cast<uint32_t>(stream::kParseBufferSize);

// Frame spacing of the speed levels when frames are spaced by the speed
// instead of their times.
base::MediaTime SpeedSpacing(int32_t level) {
  switch (level) {
    case 1:
    case -1:
      return base::MediaTime::FromMicroseconds(500000);
    case 2:
    case -2:
      return base::MediaTime::FromMicroseconds(250000);
    case 3:
    case -3:
      return base::MediaTime::FromMicroseconds(125000);
    case 4:
    case -4:
      return base::MediaTime::FromMicroseconds(62500);
    case 0:
      return base::MediaTime::FromMicroseconds(33000);
    default:
      return base::MediaTime::FromMicroseconds(500000);
  }
}

base::TimeRecord Year2036() { return base::TimeRecord{2036, 1, 1, 0, 0, 0, 0}; }

}  // namespace

std::shared_ptr<FilePlayer> FilePlayer::Create(platform::Clock& clock) {
  auto player = std::shared_ptr<FilePlayer>(new (std::nothrow) FilePlayer(clock));
  if (!player || !player->m_pReadBuffer || !player->m_decoder.IsValid() || !player->m_pStopEvent) return nullptr;
  return player;
}

FilePlayer::FilePlayer(platform::Clock& clock)
    : m_decoder(clock),
      m_currentTime{2000, 1, 1, 0, 0, 0, 0},
      m_pStopEvent(platform::Event::Create(true, false)),
      m_pacer(clock) {
  m_decoder.SetRecordTimes(true);
  // Room for the limit plus one more record: a read never has to drop a frame
  // for want of space.
  m_nReadBufferCapacity = kReadBufferSize + kLargestRecord + record::RecordFileReader::kRecordHeaderSize;
  m_pReadBuffer.reset(new (std::nothrow) uint8_t[m_nReadBufferCapacity]);
  m_timer.SetCallback(&FilePlayer::TimerCallback, reinterpret_cast<intptr_t>(this));
}

FilePlayer::~FilePlayer() {
  Shutdown();
  if (Started()) Close();
}

void FilePlayer::Shutdown() {
  EndPacing();
  StopTimer();
}

bool FilePlayer::Transit(std::initializer_list<State> from, State to, State* was) {
  State state = m_state.load();
  do {
    if (std::find(from.begin(), from.end(), state) == from.end()) return false;
  } while (!m_state.compare_exchange_weak(state, to));
  if (was) *was = state;
  return true;
}

FilePlayer::NotifyTarget FilePlayer::CopyNotifyTarget() {
  base::ScopedLock lock(m_notifyLock);
  return m_notifyTarget;
}

void FilePlayer::Notify(int32_t a, int32_t b) {
  // A closed player reports nothing more, nor what a feed gathered before a
  // close from the host's callback.
  if (m_state.load() == State::Closed) return;
  const NotifyTarget target = CopyNotifyTarget();
  if (target.window) {
    platform::Windows().PostMessage(target.window, target.message, static_cast<uintptr_t>(static_cast<intptr_t>(a)), b);
  }
  if (target.callback) target.callback(target.user, a, b);
}

void FilePlayer::Reports::Add(int32_t a, int32_t b) {
  if (m_nUsed > 0 && m_runs[m_nUsed - 1].a == a && m_runs[m_nUsed - 1].b == b) {
    ++m_runs[m_nUsed - 1].count;
    return;
  }
  if (!HasRoom()) return;
  m_runs[m_nUsed++] = Run{a, b, 1};
}

void FilePlayer::Report(const Reports& reports) {
  reports.ForEach([this](int32_t a, int32_t b) { Notify(a, b); });
}

void FilePlayer::ReportEnd() {
  if (m_bEndReported.exchange(1) == 0) Notify(-1, -1);
}

std::shared_ptr<stream::StreamChannel> FilePlayer::Channel0() { return m_decoder.Channel(0); }

void FilePlayer::Deliver(const uint8_t* data, uint32_t length) {
  if (length == 0) return;
  if (Format().framing == stream::Framing::Aligned) {
    DeliverAsChunks(data, length);
    return;
  }
  if (m_decoder.InputData(data, static_cast<int32_t>(length)) == 1) return;
  // The parse buffer could not take the block whole: hand it over record by
  // record, so that what fits is not lost.
  uint32_t offset = 0;
  while (offset + record::RecordFileReader::kRecordHeaderSize <= length) {
    uint32_t recordLength = record::RecordFileReader::kRecordHeaderSize +
                            (base::LoadLe32(data + offset + 4) - 8);  // payload length + 8 is stored
    if (recordLength > length - offset) break;
    m_decoder.InputData(data + offset, static_cast<int32_t>(recordLength));
    offset += recordLength;
  }
}

void FilePlayer::DeliverAsChunks(const uint8_t* data, uint32_t length) {
  // A record is the tag, the payload length + 8, an 8-byte time and the
  // chunk's payload. The chunk's length word counts its payload less the
  // further header of its kind (private bytes before a picture), which the
  // parser adds: a record handed over as it is would have the parser take
  // the time for picture bytes, run past the record's end and, the records
  // not lying on 8-byte boundaries, miss the tags of the frames after it.
  constexpr uint32_t kRecordHeader = record::RecordFileReader::kRecordHeaderSize;
  constexpr uint32_t kChunkHeader = 8;
  uint32_t offset = 0;
  while (offset + kRecordHeader <= length) {
    const uint8_t* record = data + offset;
    const uint32_t stored = base::LoadLe32(record + 4);
    if (stored < kChunkHeader || stored - kChunkHeader > length - offset - kRecordHeader) break;
    const uint32_t payload = stored - kChunkHeader;
    const uint32_t tag = base::ReadTag(record);
    uint32_t further = 0;
    if (const stream::HeaderRule* rule = stream::RuleOfTag(Format(), tag);
        rule && rule->size > static_cast<int32_t>(kChunkHeader)) {
      // The kind's header as the parser reads it from the chunk, whose bytes
      // from 8 on are the payload's.
      const bool countInside = rule->blockCountAt < 0 || static_cast<uint32_t>(rule->blockCountAt) < stored;
      further = static_cast<uint32_t>(countInside ? rule->LengthOf(record + kChunkHeader) : rule->size) - kChunkHeader;
    }
    uint8_t head[kChunkHeader];
    base::WriteTag(head, tag);
    base::StoreLe32(head + 4, payload - std::min(further, payload));
    m_decoder.InputChunk(head, record + kRecordHeader, static_cast<int32_t>(payload));
    offset += kRecordHeader + payload;
  }
}

bool FilePlayer::AtEndOfFile() { return m_reader.IsAtEnd() && m_reader.CurrentSecond() >= m_reader.Duration(); }

void FilePlayer::Feed(int32_t limit) {
  Reports reports;
  {
    // The timer tick may feed beside the pacing thread (a type-6 file given
    // a frame interval): both read into the one read buffer, so one at a time.
    base::ScopedLock lock(m_lock);
    ReadRecords(limit, reports);
  }
  Report(reports);
}

void FilePlayer::ReadRecords(int32_t limit, Reports& reports) {
  if (m_reader.IsAtEnd()) return;
  uint8_t* buffer = m_pReadBuffer.get();
  uint32_t filled = 0;
  while (filled < static_cast<uint32_t>(limit) && reports.HasRoom()) {
    uint32_t length = 0;
    int read;
    const uint32_t room = m_nReadBufferCapacity - filled;
    if (!m_bDecodeVideo) {
      read = m_reader.ReadAudioRecords(buffer + filled, room, &length, 0);
    } else if (m_bSkipToVideo) {
      read = m_reader.ReadVideoRecord(buffer + filled, room, &length, 1);
      if (read) m_bSkipToVideo = 0;
    } else {
      read = m_reader.ReadRecord(buffer + filled, room, &length);
    }
    if (!read) break;
    filled += length;
    reports.Add(m_reader.Duration(), m_reader.CurrentSecond());
    if (AtEndOfFile()) break;
  }
  Deliver(buffer, filled);
}

void FilePlayer::ReadOne(int (record::RecordFileReader::*read)(uint8_t*, uint32_t, uint32_t*, int32_t), int32_t n,
                         Reports& reports) {
  uint32_t length = 0;
  if (!(m_reader.*read)(m_pReadBuffer.get(), m_nReadBufferCapacity, &length, n)) return;
  reports.Add(m_reader.Duration(), m_reader.CurrentSecond());
  Deliver(m_pReadBuffer.get(), length);
}

void FilePlayer::RefillBySpeed() {
  Reports reports;
  {
    base::ScopedLock lock(m_lock);
    ReadBySpeed(reports);
  }
  Report(reports);
}

void FilePlayer::ReadBySpeed(Reports& reports) {
  const int32_t speed = m_nSpeed;
  if (!m_bDecodeVideo) {
    if (speed == 0) {
      ReadRecords(520, reports);
    } else {
      ReadOne(&record::RecordFileReader::ReadAudioRecords, speed > 0 ? speed : -2 - (-speed), reports);
    }
    return;
  }
  if (speed == 0) {
    ReadRecords(kReadBufferSize / 12, reports);
  } else if (speed > 0) {
    ReadOne(&record::RecordFileReader::ReadVideoRecord, 1, reports);
  } else {
    ReadOne(&record::RecordFileReader::ReadPreviousKeyRecord, 1, reports);
  }
}

// Playing paces the pictures at their own rate, which one thread keeps up
// with; decoding ahead would need the queue, and with it the sound's lead over
// the pictures, deeper.
bool FilePlayer::DecodesAhead() const { return Format().playerDriven && m_bDecodeVideo && m_nStepMode == 1; }

int32_t FilePlayer::DecodeAheadFrames() {
  // The channel switches decoding ahead at its next picture; until then a
  // step back or playing must not read ahead for it.
  if (!DecodesAhead()) return 0;
  auto channel = Channel0();
  return channel ? channel->DecodeAheadFrames() : 0;
}

void FilePlayer::PacedRefill() {
  if (QueueLevel() >= 10) return;
  if (!m_bDecodeVideo) {
    // Sound alone has no pictures to pace it: the device's backlog does.
    auto channel = Channel0();
    if (channel && channel->Audio().BufferedUnits() >= 10) return;
  }
  RefillBySpeed();
}

int32_t FilePlayer::QueueLevel() {
  int32_t level = 0;
  for (int32_t k = 0; k < stream::kServedChannels; ++k) {
    if (!m_bMultiChannel && k != m_nChannelIndex) continue;
    if (auto channel = m_decoder.Channel(k)) level = std::max(level, channel->Queue().Count());
  }
  return level;
}

bool FilePlayer::EndCheck() {
  if (!Drained()) return false;
  if (!m_bDecodeVideo) {
    auto channel = Channel0();
    if (channel && channel->Audio().BufferedUnits() >= 1) return false;
  }
  ReportEnd();
  return true;
}

void FilePlayer::ClearQueues(bool allChannels) {
  for (int32_t k = 0; k < stream::kServedChannels; ++k) {
    if (!allChannels && k != 0) continue;
    if (auto channel = m_decoder.Channel(k)) {
      channel->Queue().Clear();
      channel->Audio().Flush();
    }
  }
}

void FilePlayer::ResetQueues() {
  base::ScopedLock lock(m_lock);
  m_decoder.ClearParseBuffer();
  ClearQueues(true);
}

uint8_t* FilePlayer::PictureBuffer() {
  if (!m_pPictureBuffer) {
    m_pPictureBuffer.reset(new (std::nothrow) uint8_t[std::max<size_t>(kPictureBufferSize, stream::kFrameBufferSize)]);
  }
  return m_pPictureBuffer.get();
}

void FilePlayer::TakeDueFrames() {
  for (int32_t k = 0; k < stream::kServedChannels; ++k) {
    if (!m_bMultiChannel && k != m_nChannelIndex) continue;
    auto channel = m_decoder.Channel(k);
    // A channel with a pacing thread of its own (type 2's views) takes its frames itself.
    if (!channel || channel->ThreadRunning()) continue;
    base::ScopedLock lock(m_showLock);
    if (uint8_t* buffer = PictureBuffer()) channel->ProcessFrame(buffer, 1);
  }
}

int FilePlayer::ShowOnChannel0(int show) {
  auto channel = Channel0();
  if (!channel) return 0;
  base::ScopedLock lock(m_showLock);
  uint8_t* buffer = PictureBuffer();
  if (!buffer) return 0;
  channel->SetDecodeAhead(DecodesAhead());
  if (show && channel->Queue().PeekTag() == base::kTagPrivate) {
    // Vehicle data goes to the host as text, not shown; the next picture follows.
    channel->DeliverGps(buffer);
  }
  return channel->ProcessFrame(buffer, show);
}

int FilePlayer::StartTimer(uint32_t period) {
  m_nTimerPeriod = static_cast<int32_t>(period);
  return m_timer.Start(period);
}

void FilePlayer::StopTimer() { m_timer.Stop(); }

void FilePlayer::TimerCallback(intptr_t user) {
  // The tick holds a share of the player: a host that closes the player from a
  // callback of this tick frees it only once the tick has returned. There is
  // none while the player is being destroyed, which waits for this tick.
  if (std::shared_ptr<FilePlayer> self = reinterpret_cast<FilePlayer*>(user)->weak_from_this().lock()) {
    self->TimerTick();
  }
}

bool FilePlayer::ReaderAtEnd() {
  base::ScopedLock lock(m_lock);
  return m_reader.IsAtEnd();
}

bool FilePlayer::Drained() {
  base::ScopedLock lock(m_lock);
  return m_reader.IsAtEnd() && QueueLevel() < 1;
}

void FilePlayer::TimerTick() {
  if (!Started() || m_bPaused || m_bSeeking) return;
  if (m_bIntervalMode) {
    Step(1);
    return;
  }
  if (m_bSyncEnabled) {
    const SyncWindow window = ReadSyncWindow();
    const base::TimeRecord& sync = window.sync;
    if (base::DiffSeconds(window.start, sync) >= 2 || base::CompareSeconds(window.end, sync) < 0) return;
    if (m_bJustSeeked.exchange(0) == 0) {
      base::TimeRecord picture;
      if (m_decoder.ReadShownTime(&picture)) {
        int64_t ahead = base::DiffSeconds(picture, sync);
        if (ahead > 1) return;
        if (ahead < -1) {
          if (++m_nLagCount >= 10) {
            m_nLagCount = 0;
            if (m_bMultiChannel) ClearQueues(true);
            if (ReaderAtEnd()) {
              ReportEnd();
              return;
            }
            Feed(kReadBufferSize);
            return;
          }
        } else {
          m_nLagCount = 0;
        }
      }
    }
  }
  // Without a pacing thread the tick is the pace: it runs at the frame
  // interval and takes each channel's next frame, so the queues drain, the
  // feeder reads on and the end is reached.
  if (m_pacingThread.Id() == 0) TakeDueFrames();
  if (Drained()) {
    ReportEnd();
    return;
  }
  if (QueueLevel() < 5) Feed(kReadBufferSize);
}

void FilePlayer::StartPacing() {
  m_pStopEvent->Reset();
  m_pacer.Restart();
  std::weak_ptr<FilePlayer> weak = weak_from_this();
  auto stop = m_pStopEvent;
  platform::Clock* clock = &m_pacer.Clock();
  m_pacingThread.Start([weak, stop, clock] {
    while (clock->Wait(*stop, 1) != platform::WaitResult::Signaled) {
      auto self = weak.lock();
      if (!self) break;
      self->PacingPass();
    }
  });
}

void FilePlayer::EndPacing() {
  if (m_pacingThread.Id() == 0) return;
  m_pStopEvent->Set();
  if (platform::CurrentThreadId() == m_pacingThread.Id() || !m_pacingThread.Join(kPacingStopWaitMs)) {
    platform::Trace("file player: pacing thread abandoned\n");
    m_pacingThread.Abandon();
  }
}

void FilePlayer::PacingPass() {
  platform::Event& stop = *m_pStopEvent;
  if (!Started() || m_bSeeking) {
    m_pacer.Idle(10, stop);
    return;
  }
  if (m_bPaused) {
    if (m_bSyncEnabled) {
      SyncStep(m_nSpeed >= 0);
    } else if (auto channel = Channel0()) {
      // A still picture is drawn again only when the window lost it or what
      // is drawn with it changed.
      base::ScopedLock lock(m_showLock);
      channel->RedrawIfStale();
    }
    m_pacer.MarkShown();
    m_pacer.Idle(10, stop);
    return;
  }
  auto channel = Channel0();
  if (!channel) {
    m_pacer.Idle(10, stop);
    return;
  }
  if (m_bSyncEnabled) {
    SyncStep(m_nSpeed >= 0);
    m_pacer.MarkShown();
    return;
  }
  if (m_nStepMode != 0) return;
  if (channel->Queue().PeekTag() == base::kTagPrivate) {
    bool delivered = false;
    {
      base::ScopedLock lock(m_showLock);
      uint8_t* buffer = PictureBuffer();
      delivered = buffer && channel->DeliverGps(buffer) != 0;
    }
    if (delivered) {
      PacedRefill();
      return;
    }
  }
  std::optional<base::MediaTime> spacing;
  if (m_bFixedSpacing) spacing = SpeedSpacing(m_nSpeed);
  if (!m_pacer.FileFrameDue(channel->PreviousTimestamp(), channel->NextTimestamp(), spacing)) {
    m_pacer.Idle(0, stop);
    return;
  }
  // At the end only while nothing is left: a seek after the end plays again.
  if (EndCheck()) return;
  PacedRefill();
  ShowOnChannel0(1);
}

void FilePlayer::SyncStep(bool forward) {
  const SyncWindow window = ReadSyncWindow();
  const base::TimeRecord& sync = window.sync;
  if (m_bHoldAtSync && base::DiffMicroseconds(window.start, sync) > 0) {
    InvalidateDisplay(true);
    return;
  }
  if (m_bPaused) {
    ShowOnChannel0(0);
    m_bWindowRefreshed = 0;
    return;
  }
  if (!m_bWindowRefreshed.exchange(1)) InvalidateDisplay(false);
  if (!m_bSyncSet) return;
  if (m_bHoldAtSync) {
    InvalidateDisplay(true);
    return;
  }
  if (m_bJustSeeked.exchange(0) == 0) {
    base::TimeRecord picture;
    if (m_decoder.ReadShownTime(&picture)) {
      const int64_t d = base::DiffMicroseconds(picture, sync);
      if (forward) {
        if (d > 40000) return;
        ShowOnChannel0(1);
      } else {
        if (d <= 0) return;
        auto channel = Channel0();
        bool queued = channel && channel->Queue().Count() > 0;
        if (ShowOnChannel0(1) && !m_bSyncAdopted && queued) {
          m_bSyncAdopted = 1;
          base::TimeRecord shown;
          if (m_decoder.ReadShownTime(&shown)) {
            base::ScopedLock lock(m_syncLock);
            m_previousSyncTime = m_syncTime;
            m_syncTime = shown;
          }
        }
      }
    }
  }
  PacedRefill();
  EndCheck();
}

void FilePlayer::InvalidateDisplay(bool shrink) {
  const platform::WindowHandle window = m_hDisplayWindow.load();
  if (!window) return;
  if (shrink) {
    if (m_bWindowClearedAtSync.exchange(1)) return;
    platform::Rect rect;
    if (!platform::Windows().GetClientRect(window, &rect)) return;
    rect.left += 2;
    rect.top += 2;
    rect.right -= 2;
    rect.bottom -= 2;
    platform::Windows().InvalidateRect(window, &rect, true);
  } else {
    platform::Windows().InvalidateRect(window, nullptr, true);
  }
}

int FilePlayer::Open(const char* path, int32_t channelIndex) {
  if (!path || channelIndex < 0 || channelIndex > 3) return 0;
  base::ScopedLock lock(m_lock);
  if (!m_reader.OpenWithHeader(path, channelIndex)) return 0;
  if (m_reader.FileType() == 0) {
    m_reader.Close();
    return 0;
  }
  m_nNormalInterval = m_reader.FrameInterval();
  m_nFileType = m_reader.FileType();
  m_decoder.SetType(m_nFileType, m_reader.DeviceKind());
  m_nChannelIndex = channelIndex;
  if (!StartTimer(static_cast<uint32_t>(std::max(1, m_nNormalInterval)))) {
    m_reader.Close();
    return 0;
  }
  Transit({State::Closed}, State::Opened);
  return 1;
}

int FilePlayer::OpenEx(const char* path, int32_t* channelCount, int32_t* relative) {
  int32_t count = channelCount ? *channelCount : 1;
  base::ScopedLock lock(m_lock);
  if (!m_reader.OpenWithDuration(path, &count, relative)) return 0;
  if (m_reader.FileType() == 0) {
    m_reader.Close();
    return 0;
  }
  if (channelCount) *channelCount = count;
  m_nNormalInterval = m_reader.FrameInterval();
  m_nFileType = m_reader.FileType();
  m_decoder.SetType(m_nFileType, m_reader.DeviceKind());
  m_nChannelCount = count;
  SetFileTimes();
  m_bMultiChannel = 1;
  if (Format().playerDriven) {
    StartPacing();
    if (m_pacingThread.Id() == 0) {
      m_reader.Close();
      return 0;
    }
  } else if (!StartTimer(static_cast<uint32_t>(std::max(1, m_nNormalInterval)))) {
    m_reader.Close();
    return 0;
  }
  Transit({State::Closed}, State::Opened);
  return 1;
}

int FilePlayer::Start(platform::WindowHandle window) {
  // The feeder timer runs from the open on: it reads only once started, and
  // not before the start has done with the reader.
  State was;
  if (!Transit({State::Closed, State::Opened}, State::Starting, &was)) return 0;
  Reports reports;
  {
    base::ScopedLock lock(m_lock);
    if (const NotifyTarget target = CopyNotifyTarget(); target.window) {
      m_reader.SetNotifyWindow(target.window, target.message);
      reports.Add(m_reader.ReportedFileSize(), 0);
    }
  }
  Report(reports);
  base::ScopedLock lock(m_lock);
  int result = m_decoder.Start(m_nChannelIndex, window, 0, 0);
  Transit({State::Starting}, result ? State::Playing : was);
  if (!Format().mosaic) {
    record::StreamDescriptor descriptor;
    if (m_reader.GetStreamInfo(m_nChannelIndex, &descriptor)) {
      m_decoder.InputData(descriptor.bytes, sizeof descriptor.bytes);
    }
  }
  return result;
}

int FilePlayer::StartEx(platform::WindowHandle w0, platform::WindowHandle w1, platform::WindowHandle w2,
                        platform::WindowHandle w3) {
  if (m_nStepMode != 0) {
    SetStepMode(0);
    return 1;
  }
  State was;
  if (!Transit({State::Closed, State::Opened}, State::Starting, &was)) return 0;
  Reports reports;
  {
    base::ScopedLock lock(m_lock);
    const NotifyTarget target = CopyNotifyTarget();
    m_reader.SetNotifyWindow(target.window, target.message);
    reports.Add(m_reader.Duration(), -2);
    reports.Add(m_reader.Duration(), 0);
  }
  Report(reports);
  base::ScopedLock lock(m_lock);
  const platform::WindowHandle windows[4] = {w0, w1, w2, w3};
  int result = 0;
  if (Format().mosaic) {
    for (int32_t k = 0; k < 4; ++k) result = m_decoder.Start(k, windows[k], 0, 0);
  } else {
    m_hDisplayWindow = w0;
    if (m_nSpeed < 0) m_currentTime = Year2036();
    int32_t channels = m_nChannelCount == 1 ? 1 : (m_nChannelCount == 2 ? 2 : (m_nChannelCount == 4 ? 4 : 0));
    for (int32_t k = 0; k < channels; ++k) {
      result = m_decoder.Start(k, windows[k], 0, 0);
      record::StreamDescriptor descriptor;
      if (m_reader.GetStreamInfo(k, &descriptor)) m_decoder.InputData(descriptor.bytes, sizeof descriptor.bytes);
    }
    const SyncWindow times = ReadSyncWindow();
    m_decoder.SetBaseTimes(times.start, times.end);
    ApplySoundRule(m_nSpeed);
    ClearQueues(false);
  }
  Transit({State::Starting}, result ? State::Playing : was);
  return result;
}

int FilePlayer::Stop() {
  // With the channel gone the feeder timer would read the rest of the file
  // and report it: a stopped player reads no further.
  Transit({State::Playing}, State::Stopped);
  StopTimer();
  return m_decoder.Stop(m_nChannelIndex);
}

int FilePlayer::StopEx() {
  if (!Started()) return 0;
  Transit({State::Playing}, State::Stopped);
  if (Format().playerDriven) {
    // A frame interval set while playing runs the feeder timer beside the
    // thread: it ends too, or it would read on after the stop.
    EndPacing();
    StopTimer();
    m_decoder.Stop(0);
  } else {
    // Once the timer is stopped no tick runs any more (a stop waits for the
    // one in progress).
    StopTimer();
    int32_t channels = Format().mosaic ? 4 : std::clamp(m_nChannelCount, 1, 4);
    for (int32_t k = 0; k < channels; ++k) m_decoder.Stop(k);
  }
  return 1;
}

int FilePlayer::Close() {
  // One close of several at once goes on; the pacing pass and the timer
  // tick idle from here on.
  if (!Transit({State::Playing, State::Stopped}, State::Closed)) return 0;
  if (m_pacingThread.Id() != 0) {
    EndPacing();
  } else {
    StopTimer();
  }
  m_decoder.Stop(m_nChannelIndex);
  base::ScopedLock lock(m_lock);
  m_reader.Close();
  return 1;
}

int FilePlayer::Pause(int flag) {
  m_bPaused = flag;
  if (!m_bDecodeVideo) {
    if (auto channel = Channel0()) channel->Device().PauseOutput(flag);
    return 1;
  }
  if (flag == 0 && m_nStepMode != 0) SetStepMode(0);
  if (flag == 0) ResumeFromExact();
  return 1;
}

void FilePlayer::SetStepMode(int32_t mode) {
  const int32_t old = m_nStepMode.exchange(mode);
  if (old == mode) return;
  {
    base::ScopedLock lock(m_lock);
    m_reader.SetAtEnd(0);
  }
  const bool backward = mode == 2, wasBackward = old == 2;
  m_nSpeed = backward ? -1 : 0;
  m_bFixedSpacing = backward ? 1 : 0;
  if (backward != wasBackward) {
    // Queued pictures run the other way: start afresh from the shown picture.
    base::ScopedLock lock(m_lock);
    if (backward) {
      PositionBeforeShownPicture();
    } else if (wasBackward) {
      PositionAfterShownPicture();
    }
    ClearQueues(false);
    if (!backward) m_bSkipToVideo = 1;
  }
}

void FilePlayer::PositionBeforeShownPicture() {
  // The reader runs ahead of the picture on the screen by the queued frames;
  // reading backwards starts from the key picture before the shown one.
  auto channel = Channel0();
  if (!channel || !Format().playerDriven) return;
  const int64_t shownMs = channel->PreviousTimestamp().Milliseconds();
  if (shownMs <= 0) return;
  if (m_reader.SeekMilliseconds(shownMs - 1)) m_reader.SetAtEnd(0);
}

void FilePlayer::PositionAfterShownPicture() {
  // Reading backwards left the reader behind the key picture on the screen by
  // the queued ones. That key picture is the decoder's reference: reading
  // goes on with the pictures after it.
  auto channel = Channel0();
  if (!channel || !Format().playerDriven) return;
  const base::MediaTime shown = channel->PreviousTimestamp();
  if (shown <= base::MediaTime() || !m_reader.SeekMilliseconds(shown.Milliseconds())) return;
  m_reader.SetAtEnd(0);
  uint32_t length = 0;
  if (!m_reader.ReadVideoRecord(m_pReadBuffer.get(), m_nReadBufferCapacity, &length, 1)) return;
  if (base::ReadTag(m_pReadBuffer.get()) == base::kTagKeyVideo &&
      length >= record::RecordFileReader::kRecordHeaderSize) {
    if (base::MediaTime::FromMicroseconds(static_cast<int64_t>(base::LoadLe64(m_pReadBuffer.get() + 8))) == shown)
      return;
  }
  // Not the shown picture (none was queued from this position): read again
  // from the key picture.
  if (m_reader.SeekMilliseconds(shown.Milliseconds())) m_reader.SetAtEnd(0);
}

int FilePlayer::Step(int backward) {
  if (m_bSyncEnabled) {
    const SyncWindow window = ReadSyncWindow();
    if (base::CompareSeconds(window.start, window.sync) > 0 || base::CompareSeconds(window.end, window.sync) < 0)
      return 0;
  }
  if (m_bExactMode) return ExactStep(backward);
  SetStepMode(backward ? 2 : 1);
  if (QueueLevel() < 1) RefillBySpeed();
  // Decoding ahead needs the frames after the one shown.
  for (const int32_t wanted = DecodeAheadFrames(); QueueLevel() < wanted && !ReaderAtEnd();) {
    const int32_t level = QueueLevel();
    RefillBySpeed();
    if (QueueLevel() == level) break;
  }
  if (Format().playerDriven) {
    ShowOnChannel0(1);
  } else {
    TakeDueFrames();
  }
  EndCheck();
  return 1;
}

int FilePlayer::SetFrameExactMode(int flag) {
  if (!Format().playerDriven) return 0;
  m_bExactMode = flag != 0;
  if (!flag) ResumeFromExact();
  return 1;
}

int FilePlayer::ExactStep(int backward) {
  SetStepMode(1);
  auto channel = Channel0();
  if (!channel || !m_bDecodeVideo) return 0;
  Reports reports;
  {
    base::ScopedLock show(m_showLock);
    base::ScopedLock lock(m_lock);
    ResetQueues();
    const base::MediaTime shown = channel->PreviousTimestamp();
    const std::optional<base::MediaTime> time =
        backward ? m_exact.ShowBefore(m_reader, *channel, shown) : m_exact.ShowAfter(m_reader, *channel, shown);
    // No picture that way: the first or last picture of the file stays.
    if (!time) return 0;
    reports.Add(m_reader.Duration(), static_cast<int32_t>(time->Seconds()));
  }
  Report(reports);
  return 1;
}

void FilePlayer::ExactSeek(base::MediaTime target, Reports& reports) {
  auto channel = Channel0();
  if (!channel || !m_bDecodeVideo) return;
  {
    base::ScopedLock show(m_showLock);
    m_exact.Drop();
    const std::optional<base::MediaTime> time = m_exact.ShowAtOrBefore(m_reader, *channel, target);
    if (!time) {
      // No picture there: playing goes on from the key picture as without exact mode.
      if (m_reader.SeekMilliseconds(std::max(target, base::MediaTime()).Milliseconds())) m_reader.SetAtEnd(0);
      return;
    }
    reports.Add(m_reader.Duration(), static_cast<int32_t>(time->Seconds()));
  }
  // A paused player keeps the picture until it plays again or steps.
  if (!m_bPaused) ResumeFromExact();
}

void FilePlayer::ResumeFromExact() {
  base::ScopedLock show(m_showLock);
  base::ScopedLock lock(m_lock);
  if (!m_exact.HasGroup()) return;
  auto channel = Channel0();
  if (!channel) {
    m_exact.Drop();
    return;
  }
  ResetQueues();
  m_exact.Resume(m_reader, *channel, [this](const uint8_t* data, uint32_t length) { Deliver(data, length); });
}

void FilePlayer::ApplySoundRule(int32_t level) {
  if (!m_bHostSoundWish) return;
  if (auto channel = Channel0()) {
    if (level != 0) {
      channel->CloseSound();
    } else {
      channel->OpenSound();
    }
  }
}

int FilePlayer::SetSpeed(int32_t level) {
  if (!Format().playerDriven || m_bPaused) return 1;
  const int32_t old = m_nSpeed;
  if (level == old) return 0;
  {
    base::ScopedLock lock(m_lock);
    if ((level < 0) != (old < 0)) {
      // The other direction: the queued pictures run the wrong way, and the
      // reader starts afresh beside the picture on the screen.
      if (level < 0) {
        PositionBeforeShownPicture();
      } else {
        PositionAfterShownPicture();
      }
      ClearQueues(false);
    } else if (auto channel = Channel0()) {
      // The same direction: the queued pictures follow the one on the screen
      // and the reader follows them, so they stay and only the spacing
      // changes; dropping them would leave the next pictures without their
      // references.
      channel->Audio().Flush();
    }
  }
  m_nSpeed = level;
  if (level == 0) {
    m_bSkipToVideo = 1;
    m_bFixedSpacing = 0;
    m_bSyncAdopted = 1;
  } else {
    m_bFixedSpacing = 1;
    m_bSyncAdopted = 0;
  }
  ApplySoundRule(level);
  return 1;
}

int FilePlayer::SetFrameInterval(int32_t ms, int32_t flag) {
  m_bIntervalMode = flag != 0;
  if (flag || ms >= m_nNormalInterval) {
    base::ScopedLock lock(m_lock);
    for (int32_t k = 0; k < stream::kServedChannels; ++k) {
      if (!m_bMultiChannel && k != m_nChannelIndex) continue;
      if (auto channel = m_decoder.Channel(k)) {
        channel->Queue().Clear();
        if (channel->SoundEnabled()) channel->Audio().Flush();
      }
    }
  }
  return StartTimer(static_cast<uint32_t>(ms));
}

int FilePlayer::GetRate(int32_t* period, int32_t* flag) const {
  if (period) *period = m_nTimerPeriod;
  if (flag) *flag = m_bIntervalMode;
  return 1;
}

int FilePlayer::AfterReaderSeek(const base::TimeRecord& target) {
  m_currentTime = target;
  m_decoder.SetShownTime(target);
  m_reader.SetAtEnd(0);
  ResetQueues();
  m_bJustSeeked = 1;
  return 1;
}

int FilePlayer::SeekTime(const base::TimeRecord& time) {
  Reports reports;
  int result = 0;
  {
    // Under the lock: a refill reads between seeks, never during one. Exact
    // mode shows the picture of the time, so what is shown is held first.
    base::ScopedLock show(m_showLock);
    base::ScopedLock lock(m_lock);
    m_bSeeking = 1;
    result = m_reader.SeekTime(time) ? AfterReaderSeek(time) : 0;
    if (result && m_bExactMode) {
      base::TimeRecord start, end;
      m_reader.GetTimeRange(&start, &end, nullptr);
      ExactSeek(base::MediaTime::FromSeconds(base::ToTimeT(time) - base::ToTimeT(start)), reports);
    }
    m_bSeeking = 0;
  }
  Report(reports);
  return result;
}

int FilePlayer::SeekSeconds(int32_t seconds) {
  Reports reports;
  int result = 0;
  {
    base::ScopedLock show(m_showLock);
    base::ScopedLock lock(m_lock);
    m_bSeeking = 1;
    if (m_reader.SeekSecond(seconds)) {
      // The target is the start of the recording plus the seconds asked for.
      base::TimeRecord start, end;
      m_reader.GetTimeRange(&start, &end, nullptr);
      base::TimeRecord target;
      base::FromTimeT(&target, base::ToTimeT(start) + seconds);
      if (m_nSpeed < 0) target.year = 2036;
      result = AfterReaderSeek(target);
      if (m_bExactMode) ExactSeek(base::MediaTime::FromSeconds(seconds), reports);
    }
    m_bSeeking = 0;
  }
  Report(reports);
  return result;
}

int FilePlayer::SeekRawPosition(int32_t offset) {
  // An ASF recording has no raw chunks to land on: a byte seek would only
  // flush the pictures on their way.
  if (Format().playerDriven) return 0;
  base::ScopedLock lock(m_lock);
  m_bSeeking = 1;
  int result = 0;
  if (m_reader.SetRawPosition(offset)) {
    int32_t length = 0;
    m_reader.FindKeyChunk(&length, 0);
    ResetQueues();
    result = 1;
  }
  m_bSeeking = 0;
  return result;
}

int FilePlayer::SeekKeyChunks(int32_t n) {
  if (Format().playerDriven) return 0;
  base::ScopedLock lock(m_lock);
  m_bSeeking = 1;
  int result = 0;
  if (m_reader.SkipKeyChunks(n)) {
    ResetQueues();
    result = 1;
  }
  m_bSeeking = 0;
  return result;
}

int FilePlayer::OpenSound() {
  if (m_bSoundOn) return 0;
  m_bSoundOn = 1;
  return 1;
}

int FilePlayer::CloseSound() {
  if (!m_bSoundOn) return 0;
  m_bSoundOn = 0;
  return 1;
}

int FilePlayer::SetVolume(int32_t volume) {
  (void)volume;  // the single-channel volume records no level of its own
  return m_bSoundOn ? 1 : 0;
}

int FilePlayer::OpenSoundEx(int32_t channel) {
  const int32_t k = Format().mosaic ? 0 : channel % 4;
  auto c = m_decoder.Channel(k < 0 ? -k : k);
  if (!c || c->SoundEnabled()) return 0;
  c->OpenSound();
  return 1;
}

int FilePlayer::CloseSoundEx(int32_t channel) {
  const int32_t k = Format().mosaic ? 0 : channel % 4;
  auto c = m_decoder.Channel(k < 0 ? -k : k);
  if (!c || !c->SoundEnabled()) return 0;
  c->CloseSound();
  return 1;
}

int FilePlayer::SetVolumeEx(int32_t channel, int32_t volume) {
  const int32_t k = channel % 4;
  auto c = m_decoder.Channel(k < 0 ? -k : k);
  if (!c) return 1;
  if (!c->SoundEnabled()) return 0;
  c->SetVolume(volume);
  return 1;
}

int FilePlayer::PauseLocalSound(int flag) {
  base::ScopedLock lock(m_lock);
  auto channel = Channel0();
  if (channel) channel->Audio().Flush();
  m_bHostSoundWish = flag != 0;
  if (channel) channel->Device().PauseOutput(flag);
  return 1;
}

void FilePlayer::SetNotify(platform::WindowHandle window, uint32_t message) {
  base::ScopedLock lock(m_notifyLock);
  m_notifyTarget.window = window;
  m_notifyTarget.message = message;
}

void FilePlayer::SetInfoCallback(TOLBEX_USER user, TOLBEX_PLAY_INFO_CALLBACK callback) {
  base::ScopedLock lock(m_notifyLock);
  m_notifyTarget.user = user;
  m_notifyTarget.callback = callback;
}

int FilePlayer::GetHeadInfo(uint8_t* out) {
  base::ScopedLock lock(m_lock);
  return out ? m_reader.GetHeadInfo(out) : 0;
}

int FilePlayer::GetTimeRange(base::TimeRecord* start, base::TimeRecord* end, int32_t* fps) {
  base::ScopedLock lock(m_lock);
  return m_reader.GetTimeRange(start, end, fps);
}

int FilePlayer::Analyse(const char* path, base::TimeRecord* start, base::TimeRecord* end, int32_t* interval) {
  record::RecordFileReader reader;
  return reader.AnalyseName(path, start, end, interval);
}

void FilePlayer::SetStartTime(const base::TimeRecord& start) {
  base::ScopedLock lock(m_lock);
  m_reader.SetStartTime(start);
  SetFileTimes();
}

void FilePlayer::SetFileTimes() {
  base::TimeRecord start, end;
  m_reader.GetTimeRange(&start, &end, nullptr);
  start.subSecond = 0;
  base::ScopedLock lock(m_syncLock);
  m_startTime = start;
  m_endTime = end;
}

FilePlayer::SyncWindow FilePlayer::ReadSyncWindow() {
  base::ScopedLock lock(m_syncLock);
  return SyncWindow{m_startTime, m_endTime, m_syncTime};
}

void FilePlayer::SetSyncEnabled(int flag) {
  m_bSyncEnabled = flag != 0;
  // The reader reads on the pacing thread under the lock.
  base::ScopedLock lock(m_lock);
  m_reader.SetAuxiliaryDelivery(flag ? 0 : 1);
}

void FilePlayer::SetSyncTime(const base::TimeRecord& time) {
  base::ScopedLock lock(m_syncLock);
  m_previousSyncTime = m_syncTime;
  m_syncTime = time;
  m_bSyncSet = 1;
}

int32_t FilePlayer::PlayableSeconds() const { return std::max(0, Duration() - 10); }

int32_t FilePlayer::Duration() const {
  base::ScopedLock lock(m_lock);
  return m_reader.Duration();
}

void FilePlayer::SeekEnd() {
  base::ScopedLock lock(m_lock);
  m_reader.SeekEnd();
}

int32_t FilePlayer::DeviceKind() const {
  base::ScopedLock lock(m_lock);
  return m_reader.DeviceKind();
}

}  // namespace tolbex::playback
