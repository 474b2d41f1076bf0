// FilePlayer plays one recorded file. It never decodes or draws itself: it
// reads frame records from its RecordFileReader and pushes them into its
// StreamDecoder, whose channels queue, decode, draw and sound them. What it
// adds is the feeding policy: when and how much to read, at which speed and
// direction, how seeks and steps reset the queues, when the end is reported,
// and how playback follows an outside clock (the sync time) when a multi-file
// player drives it.
//
// Two ways of driving, chosen by the file type:
//  - timer-fed (file types 1 to 5): a periodic timer, running at the frame
//    interval, takes each channel's next frame and tops up the frame queues;
//    the channels run without pacing threads of their own;
//  - thread-paced (file type 6): a pacing thread of the file player decides
//    frame by frame when channel 0 shows its next frame.
//
// Threads: host calls, the timer callback or the pacing thread, and the
// channels' own threads. The lock serialises refills, queue flushes and every
// move of the reader (seeks, steps, close) with each other; the
// show lock serialises the pictures channel 0 is asked to show, so a host's
// step and the pacing thread never draw at once. Flags read by the pacing
// thread are atomics. A FilePlayer is always held by std::shared_ptr
// (Create): its pacing thread holds a reference for each pass, so a thread
// that does not end in time is abandoned without anything it uses being freed
// under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "base/periodic_timer.h"
#include "base/time_record.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "playback/exact_positioner.h"
#include "record/record_file_reader.h"
#include "stream/pacer.h"
#include "stream/stream_decoder.h"
#include "tolbex.h"

namespace tolbex::playback {

class FilePlayer : public std::enable_shared_from_this<FilePlayer> {
 public:
  // The player's life: a file opened, its channels started, playing
  // stopped (the channels stay until the close), closed again.
  //   Closed -> Opened             Open, OpenEx
  //   Closed, Opened -> Starting   Start, StartEx: the start's reports go out
  //                                before the channels start
  //   Starting -> Playing          the channels started
  //   Starting -> Closed, Opened   they did not: back where it was
  //   Playing -> Stopped           Stop, StopEx
  //   Playing, Stopped -> Closed   Close
  // Any other move is refused.
  enum class State { Closed, Opened, Starting, Playing, Stopped };

  static constexpr int32_t kReadBufferSize = 307200;
  static constexpr size_t kPictureBufferSize = 1244160;
  static constexpr uint32_t kPacingStopWaitMs = 3000;

  // A player paced by the clock; null when its buffers cannot be had.
  static std::shared_ptr<FilePlayer> Create(platform::Clock& clock = platform::RealClock());

  explicit FilePlayer(platform::Clock& clock);
  FilePlayer(const FilePlayer&) = delete;
  FilePlayer& operator=(const FilePlayer&) = delete;
  virtual ~FilePlayer();

  // Opening with the header identification (timer-fed files).
  int Open(const char* path, int32_t channelIndex);
  // Opening with times made from the duration; thread-paced for file type 6.
  int OpenEx(const char* path, int32_t* channelCount, int32_t* relative);
  int Start(platform::WindowHandle window);
  int StartEx(platform::WindowHandle w0, platform::WindowHandle w1, platform::WindowHandle w2,
              platform::WindowHandle w3);
  int Stop();
  int StopEx();
  int Close();
  // Ends the pacing thread and the timer, whether or not playing started.
  void Shutdown();

  int Pause(int flag);
  int Step(int backward);
  int SetSpeed(int32_t level);
  int SetFrameInterval(int32_t ms, int32_t flag);
  int GetRate(int32_t* period, int32_t* flag) const;
  int SeekTime(const base::TimeRecord& time);
  int SeekSeconds(int32_t seconds);
  int SeekRawPosition(int32_t offset);
  int SeekKeyChunks(int32_t n);
  // Exact mode (an addition of this library): steps show the picture just
  // before or after the one on the screen and seeks by time the last picture
  // at or before the time, instead of key pictures. Thread-paced files only:
  // 0 for others.
  int SetFrameExactMode(int flag);

  int OpenSound();
  int CloseSound();
  int SetVolume(int32_t volume);
  int OpenSoundEx(int32_t channel);
  int CloseSoundEx(int32_t channel);
  int SetVolumeEx(int32_t channel, int32_t volume);
  int PauseLocalSound(int flag);

  void SetNotify(platform::WindowHandle window, uint32_t message);
  void SetInfoCallback(TOLBEX_USER user, TOLBEX_PLAY_INFO_CALLBACK callback);
  int GetHeadInfo(uint8_t* out);
  int GetTimeRange(base::TimeRecord* start, base::TimeRecord* end, int32_t* fps);
  int32_t FileType() const { return m_nFileType; }
  // The stream format of the open recording's type.
  const stream::StreamFormat& Format() const { return m_decoder.Format(); }
  int32_t DeviceKind() const;
  // The name analysis alone (a transient file player serves Tolbex_AnalyFileRate).
  static int Analyse(const char* path, base::TimeRecord* start, base::TimeRecord* end, int32_t* interval);

  // For a multi-file player driving this one.
  // Times the opened file from a wall-clock start (before starting).
  void SetStartTime(const base::TimeRecord& start);
  void SetSyncEnabled(int flag);
  void SetSyncTime(const base::TimeRecord& time);
  void SetHoldAtSync(int flag) { m_bHoldAtSync = flag != 0; }
  void SetStepMode(int32_t mode);
  int32_t StepMode() const { return m_nStepMode; }
  void SetHostSoundWish(int flag) { m_bHostSoundWish = flag != 0; }
  void SetDecodeVideo(int flag) { m_bDecodeVideo = flag != 0; }
  int32_t PlayableSeconds() const;
  // The recording's length in seconds; the reader moved to its end.
  int32_t Duration() const;
  void SeekEnd();
  bool ReaderAtEnd();

  stream::StreamDecoder& Decoder() { return m_decoder; }
  State CurrentState() const { return m_state.load(); }
  // 1 while the channels are started: playing or stopped, not yet closed.
  int Started() const {
    const State state = m_state.load();
    return state == State::Playing || state == State::Stopped ? 1 : 0;
  }
  int EndReported() const { return m_bEndReported.load(); }

 private:
  // Where progress and the end are reported: a window message, a callback.
  struct NotifyTarget {
    platform::WindowHandle window = nullptr;
    uint32_t message = 0;
    TOLBEX_PLAY_INFO_CALLBACK callback = nullptr;
    TOLBEX_USER user = 0;
  };
  // The file's time window (start to the second) and the outside clock.
  struct SyncWindow {
    base::TimeRecord start;
    base::TimeRecord end;
    base::TimeRecord sync;
  };

  // Progress reports gathered while the player's locks are held and made
  // once they are released, on the same thread and in the same order: a host
  // may step or seek from its play-info callback. Repeats of one report are
  // counted, not stored; the host still gets one report per record read.
  class Reports {
   public:
    // Every Add needs room first: a feed stops reading when there is none,
    // and the next feed reads on.
    bool HasRoom() const { return m_nUsed < m_runs.size(); }
    void Add(int32_t a, int32_t b);
    // Calls report(a, b) once for each report gathered, in order.
    template <typename Report>
    void ForEach(Report report) const {
      for (size_t k = 0; k < m_nUsed; ++k) {
        for (uint32_t n = 0; n < m_runs[k].count; ++n) report(m_runs[k].a, m_runs[k].b);
      }
    }

   private:
    struct Run {
      int32_t a = 0;
      int32_t b = 0;
      uint32_t count = 0;
    };
    std::array<Run, 16> m_runs{};
    size_t m_nUsed = 0;
  };

  // Moves to `to` when the state is one of `from`; false, and no move,
  // otherwise. `was` receives the state moved from.
  bool Transit(std::initializer_list<State> from, State to, State* was = nullptr);
  NotifyTarget CopyNotifyTarget();
  SyncWindow ReadSyncWindow();
  // Takes the file's time window from the reader.
  void SetFileTimes() REQUIRES(m_lock);
  // Posts the notify message and calls the info callback; never under the
  // player's locks, since the host may call back into the player.
  void Notify(int32_t a, int32_t b) EXCLUDES(m_showLock, m_lock);
  void Report(const Reports& reports) EXCLUDES(m_showLock, m_lock);
  void ReportEnd() EXCLUDES(m_showLock, m_lock);
  // Reads records until limit bytes are gathered and hands them over, then
  // reports them.
  void Feed(int32_t limit);
  void ReadRecords(int32_t limit, Reports& reports) REQUIRES(m_lock);
  // Reads what the speed level asks for, then reports it.
  void RefillBySpeed();
  void ReadBySpeed(Reports& reports) REQUIRES(m_lock);
  // The pacing thread's refill: below 10 queued frames and, for sound alone,
  // below 10 units waiting for the sound device.
  void PacedRefill();
  // Stepping forward, the next pictures are decoded ahead.
  bool DecodesAhead() const;
  // What channel 0 wants queued to decode ahead (0: nothing more).
  int32_t DecodeAheadFrames();
  // Reads one record with the given reader operation and hands it over.
  void ReadOne(int (record::RecordFileReader::*read)(uint8_t*, uint32_t, uint32_t*, int32_t), int32_t n,
               Reports& reports) REQUIRES(m_lock);
  void Deliver(const uint8_t* data, uint32_t length);
  // Chunk streams: each record goes over as the recorder chunk it was read
  // from, which is what their parsers cut.
  void DeliverAsChunks(const uint8_t* data, uint32_t length);
  int32_t QueueLevel();
  bool AtEndOfFile() REQUIRES(m_lock);
  // Reports the end once; true while the file is at its end (nothing queued,
  // nothing left to read).
  bool EndCheck();
  void ClearQueues(bool allChannels);
  void ResetQueues();
  // Timer-fed files: each used channel without a pacing thread of its own
  // takes its next frame.
  void TakeDueFrames();
  // Asks channel 0 to show its next frame (show = 1) or redraw (show = 0).
  int ShowOnChannel0(int show);
  // The buffer channel 0 takes its frames into, made on first use; null when
  // the memory cannot be had.
  uint8_t* PictureBuffer();
  std::shared_ptr<stream::StreamChannel> Channel0();
  int StartTimer(uint32_t period);
  void StopTimer();
  void StartPacing();
  void EndPacing();
  // One pass of the pacing thread; returns after at most a few milliseconds.
  void PacingPass();
  void SyncStep(bool forward);
  void TimerTick();
  static void TimerCallback(intptr_t user);
  // True when the reader is at its end and nothing is queued. A feed reads and
  // hands over under m_lock, so both are looked at under it: a queue seen
  // empty while a feed beside it reads the last records is no end.
  bool Drained();
  void ApplySoundRule(int32_t level);
  void InvalidateDisplay(bool shrink);
  int AfterReaderSeek(const base::TimeRecord& target) REQUIRES(m_lock);
  // Exact mode's step, and the picture of a seek's target; ResumeFromExact
  // hands playing back from the picture it showed.
  int ExactStep(int backward);
  void ExactSeek(base::MediaTime target, Reports& reports) REQUIRES(m_lock);
  void ResumeFromExact();
  void PositionBeforeShownPicture() REQUIRES(m_lock);
  void PositionAfterShownPicture() REQUIRES(m_lock);

  stream::StreamDecoder m_decoder;
  record::RecordFileReader m_reader GUARDED_BY(m_lock);

  int32_t m_nFileType = 0;
  base::PeriodicTimer m_timer;
  std::unique_ptr<uint8_t[]> m_pReadBuffer;
  uint32_t m_nReadBufferCapacity = 0;
  std::atomic<State> m_state{State::Closed};
  std::atomic<int> m_bPaused{0};
  std::atomic<int> m_bWindowRefreshed{0};
  std::atomic<int32_t> m_nTimerPeriod{40};
  int32_t m_nNormalInterval = 40;
  int32_t m_nChannelIndex = 0;
  int m_bSoundOn = 0;
  std::atomic<int> m_bIntervalMode{0};
  std::atomic<int> m_bSeeking{0};
  int32_t m_nChannelCount = 1;
  int m_bMultiChannel = 0;
  std::atomic<int32_t> m_nStepMode{0};
  std::atomic<int> m_bSyncEnabled{0};
  base::TimeRecord m_currentTime;
  std::atomic<int> m_bSyncSet{0};
  std::atomic<int> m_bJustSeeked{0};
  int32_t m_nLagCount = 0;
  platform::Thread m_pacingThread;
  std::shared_ptr<platform::Event> m_pStopEvent;
  std::unique_ptr<uint8_t[]> m_pPictureBuffer;
  std::atomic<int32_t> m_nSpeed{0};
  std::atomic<int> m_bFixedSpacing{0};
  std::atomic<int> m_bSkipToVideo{0};
  // Locks, in the order they are taken: the show lock serialises what
  // channel 0 is asked to show (seeks and exact steps take the lock after
  // it). The lock serialises refills, queue flushes and every move of the
  // reader. The sync lock and the notify lock are taken last and held only
  // to copy what they guard: the time window of the file and the outside
  // clock, and where the reports go. No report is made under any of them.
  platform::CriticalSection m_showLock;
  mutable platform::CriticalSection m_lock;
  // Used under the show lock and the lock.
  ExactPositioner m_exact;
  std::atomic<int> m_bExactMode{0};
  platform::CriticalSection m_syncLock;
  base::TimeRecord m_startTime GUARDED_BY(m_syncLock);
  base::TimeRecord m_endTime GUARDED_BY(m_syncLock);
  base::TimeRecord m_syncTime GUARDED_BY(m_syncLock);
  base::TimeRecord m_previousSyncTime GUARDED_BY(m_syncLock);
  platform::CriticalSection m_notifyLock;
  NotifyTarget m_notifyTarget GUARDED_BY(m_notifyLock);
  std::atomic<int> m_bSyncAdopted{0};
  std::atomic<platform::WindowHandle> m_hDisplayWindow{nullptr};
  std::atomic<int> m_bWindowClearedAtSync{0};
  std::atomic<int> m_bHostSoundWish{0};
  std::atomic<int> m_bEndReported{0};
  std::atomic<int> m_bDecodeVideo{1};
  std::atomic<int> m_bHoldAtSync{0};
  // Used by the pacing thread only (reset before it starts).
  stream::Pacer m_pacer;
};

}  // namespace tolbex::playback
