// One picture source of a stream decoder: the frame queue the parsers fill, the
// pacing thread that takes frames out at the pace of their timestamps, the
// H.264 decoder and renderers that show them, and the audio pipeline and
// device that play the stream's sound. A type-2 channel serves four views of a
// 2x2 mosaic, each with a window and renderer of its own.
//
// Threads and ownership: a channel is always held by std::shared_ptr (Create).
// Its pacing thread holds another reference for its whole life, so a thread
// that does not stop in time is abandoned without anything it touches being
// freed under it; the last reference released ends the channel. An owner
// therefore stops the thread (StopThread, or RemoveView of the last view)
// before it lets go of the channel. The parsers
// (host thread, under the decoder lock) meet the pacing thread only in the
// frame queue and the audio pipeline, which lock themselves. Decoding and
// drawing hold the decode lock, so capture and redraw calls from host threads
// never see a half-drawn picture; views are guarded by the views lock, the
// shown, base and second times by the time lock, the overlay table by the
// overlay lock, the callbacks and device name by the settings lock, and the
// sound device's opening and closing by the sound lock.
//
// Lock order: the decode lock first; the views, read-back and overlay locks
// may be taken under it. The time, settings and sound locks are taken alone,
// held only to copy or to switch what they guard; no callback runs under any
// of them. The pacing state (the Pacer) belongs to the pacing thread; the
// thread's life is the atomic ThreadState.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_pipeline.h"
#include "base/frame_queue.h"
#include "base/media_time.h"
#include "base/record_tag.h"
#include "base/time_record.h"
#include "codec/h264_decoder.h"
#include "display/video_renderer.h"
#include "platform/clock.h"
#include "platform/kept_picture.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "stream/pacer.h"
#include "stream/stream_format.h"
#include "tolbex.h"
#include "vehicle/gps_xml_converter.h"

namespace tolbex::stream {

constexpr int32_t kQueueRingSize = 4194304;
constexpr int32_t kAudioUnitCount = 2048;
constexpr int32_t kAudioUnitSize = 1024;
// The buffer a frame is taken into; longer frames are skipped by the queue.
constexpr uint32_t kFrameBufferSize = 829440;
// What a split-picture capture takes and reports: a picture of 720 x 576 at
// 4 bytes per pixel.
constexpr int32_t kSplitCaptureSize = 1658880;
constexpr const char* kChannelReadyEventName = "Tolbex.DEVICEMANAGE.THREAD.READLY";
constexpr uint32_t kThreadWaitMs = 3000;
constexpr int kViewCount = 4;
constexpr int kOverlayCapacity = 16;
constexpr int kDeviceNameSize = 16;

// Requests posted to a channel thread.
constexpr uint32_t kRequestFrameReady = 3025;
constexpr uint32_t kRequestSetVolume = 3027;
constexpr uint32_t kRequestCloseSound = 3029;
constexpr uint32_t kRequestOpenSound = 3030;

// The frame kind handed to the frame callback with a header's recording time:
// the key kind with no channel character.
constexpr uint32_t kRecordingTimeFrameKind = base::kKindKeyVideo;

class StreamChannel : public std::enable_shared_from_this<StreamChannel> {
 public:
  // A channel with its queue ring and audio ring allocated, paced by the
  // clock; null when the memory cannot be had.
  static std::shared_ptr<StreamChannel> Create(platform::Clock& clock = platform::RealClock());

  explicit StreamChannel(platform::Clock& clock);
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;
  virtual ~StreamChannel();

  void SetStreamType(int32_t type, int32_t subtype);
  int32_t StreamType() const { return m_nStreamType.load(); }
  int32_t StreamSubtype() const { return m_nStreamSubtype.load(); }
  const StreamFormat& Format() const { return *m_pFormat.load(); }

  // Binds the main window; starts the pacing thread when threaded.
  int Run(platform::WindowHandle window, int threaded);
  int AddView(int view, platform::WindowHandle window);
  int RemoveView(int view);
  int ViewCount();
  int StartThread();
  // Never waits more than kThreadWaitMs; a thread still running then is
  // abandoned (it ends on its own and keeps the channel alive until it does).
  int StopThread();
  // The pacing thread's life; any other move is refused.
  //   Idle -> Running               StartThread
  //   Running -> Stopping           StopThread
  //   Running, Stopping -> Idle     the thread's loop ends
  // A thread abandoned by its stop stays Stopping until it ends, so no second
  // one can take frames beside it.
  enum class ThreadState { Idle, Running, Stopping };
  ThreadState CurrentThreadState() const { return m_threadState.load(); }
  // 1 while a pacing thread runs (type 2: while a view is attached).
  int ThreadRunning() const { return m_threadState.load() != ThreadState::Idle ? 1 : 0; }
  platform::ThreadId PacingThreadId() const { return m_nThreadId.load(); }
  int Threaded() const { return m_bThreaded.load(); }

  // Takes, paces and shows the next frame. buffer holds kFrameBufferSize
  // bytes; null takes nothing. Non-zero when a frame was shown or handled.
  int ProcessFrame(uint8_t* buffer, int show);
  // Takes the next frame into buffer (kFrameBufferSize bytes); a private data
  // frame of a type-6 channel goes to the private data callback as XML text
  // (empty when the record is too short). 0 when there was no frame, the
  // channel is not of type 6 or the frame was not private data (it is taken
  // all the same).
  int DeliverGps(uint8_t* buffer);

  int OpenSound();
  int CloseSound();
  int SetVolume(int32_t volume);
  void SetSoundPaused(int paused) { m_bSoundPaused = paused != 0; }
  int SoundEnabled() const { return m_bSoundEnabled.load(); }
  // Drop frames until the next key frame.
  void Resync() { m_bResync = 1; }

  void SetShownTime(const base::TimeRecord& time);
  base::TimeRecord ShownTime();
  void SetBaseTime(const base::TimeRecord& time);
  void SetSecondTime(const base::TimeRecord& time);
  base::TimeRecord SecondTime();
  // Times of the frame last taken and of the frame after it.
  base::MediaTime PreviousTimestamp() const { return m_prevTimestamp.load(); }
  base::MediaTime NextTimestamp() const { return m_nextTimestamp.load(); }

  void SetFrameCallback(TOLBEX_FRAME_CALLBACK callback, TOLBEX_USER user);
  void SetPrivateDataCallback(TOLBEX_PRIVATE_DATA_CALLBACK callback, TOLBEX_USER user);
  void SetPictureTurn(int turn) {
    m_bPictureTurn = turn != 0;
    ++m_nLookGeneration;
  }
  void SetSteadyPace(int steady) { m_bSteadyPace = steady != 0; }
  // Low-latency live view (0: the timestamps pace the pictures): each pushed
  // picture is shown as soon as it is there while the queue holds at most
  // milliseconds of video; beyond, the queue drops to its newest key
  // picture, and the sound queued with what was dropped goes too.
  void SetLatency(int32_t milliseconds) { m_nLatencyMs = milliseconds > 0 ? milliseconds : 0; }
  // Recorded files played forward: the pictures are decoded ahead on
  // threads of their own while the queue holds the frames that follow
  // (what is shown stays the same).
  void SetDecodeAhead(int on) { m_bDecodeAhead = on != 0; }
  // The frames the queue should hold while decoding ahead; 0 when not.
  int32_t DecodeAheadFrames();
  void SetDeviceName(const char* name);
  // Type 2: the stream's channel number.
  void SetCurrentView(int32_t view) { m_nCurrentView = view; }

  // What the parsers fill.
  base::FrameQueue& Queue() { return m_frameQueue; }
  audio::AudioPipeline& Audio() { return m_audioPipeline; }
  audio::AudioDevice& Device() { return m_audioDevice; }
  void SetRegion(int32_t x1, int32_t x2, int32_t y1, int32_t y2);

  // Exact positioning by a file player. DecodeHidden decodes one picture
  // (opening the decoder at a key picture) without drawing it and copies it
  // as Y, V, U planes into picture, its size into width and height; 0 when
  // it gave no picture. ShowStill draws such a picture as the frame of that
  // timestamp and tag, and reports it as a taken frame is reported.
  int DecodeHidden(const uint8_t* data, uint32_t length, bool key, std::vector<uint8_t>* picture, int32_t* width,
                   int32_t* height);
  int ShowStill(const uint8_t* picture, int32_t width, int32_t height, base::MediaTime time, uint32_t tag);

  // Frame delivery.
  int DecodeAndShow(const uint8_t* data, uint32_t length, int show);
  // Draws the last picture again when the window may have lost it or what
  // is drawn with it changed since it was drawn; 1 when it stands drawn.
  int RedrawIfStale();
  int ShowPicture(const uint8_t* picture, int newPicture);
  int ConfigureDisplay(int32_t width, int32_t height);
  // The mosaic layout ConfigureDisplay chose: parts shown and one part's size.
  int32_t LayoutCount() const { return m_nLayoutCount.load(); }
  int32_t PartWidth() const { return m_nPartWidth.load(); }
  int32_t PartHeight() const { return m_nPartHeight.load(); }
  int ReleaseDisplay();
  // The last decoded picture as 24-bit B, G, R rows, top-down (type 5 only);
  // width and height, when given, receive its size.
  int ReadPicture24(uint8_t* buffer, int32_t* size, int32_t* width = nullptr, int32_t* height = nullptr);
  // Capture of a split picture: part `index` of it as 24-bit B, G, R rows into
  // a buffer of at least kSplitCaptureSize bytes; size becomes that size.
  int ReadPicturePart(int32_t index, uint8_t* buffer, int32_t* size, int32_t* width, int32_t* height);
  // Multi-view channels show split pictures.
  int MultiView() const { return m_bMultiView.load(); }
  // JPEG snapshot of the last decoded picture, in colour, of the quality
  // (the file name 1 to 511 characters). out is kept with the request.
  int CaptureImage(const char* fileName, int32_t quality, void* out);
  int LoadOverlays(const TOLBEX_BMP_ITEM* items, int32_t count);
  int OverlayActive();
  int32_t OverlayCount();
  // Copies overlay k's packed UYVY pixels; 0 when the entry is empty.
  int ReadOverlay(int k, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height);

  // Type 5: the decoded picture's size (0 x 0 before the first decode).
  int GetVideoSize(int32_t* width, int32_t* height);
  void SetDrawCallback(display::DrawCallback callback, intptr_t value);
  // On-screen glyphs: the main renderer's, or in a mosaic view k's (0 to 3,
  // which must be attached).
  int SetOsd(int32_t view, const char* text, int32_t corner, int32_t value, int32_t enable);
  int SetCornerText(const char* text);
  int SetStretch(int stretch);
  int SetH264DecoderType(int32_t kind);
  int GetExceptionCount(int32_t* count);

 private:
  struct Overlay {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    std::array<char, 513> item{};
  };

  // The frame callback and the device name it is given, copied so the
  // callback runs without the settings lock.
  struct FrameCallbackCopy {
    TOLBEX_FRAME_CALLBACK callback = nullptr;
    TOLBEX_USER user = 0;
    std::array<char, kDeviceNameSize> deviceName{};
  };

  // What a drawn picture looks like besides the picture itself: the window's
  // paint generation and place, and the settings drawn with the picture.
  struct Look {
    uint32_t paint = 0;
    platform::Rect client;
    platform::Point origin;
    uint32_t settings = 0;
    bool operator==(const Look& o) const {
      return paint == o.paint && client.left == o.client.left && client.top == o.client.top &&
             client.right == o.client.right && client.bottom == o.client.bottom && origin.x == o.origin.x &&
             origin.y == o.origin.y && settings == o.settings;
    }
  };

  Look CurrentLook();
  FrameCallbackCopy CopyFrameCallback();
  static void PacingThread(std::shared_ptr<StreamChannel> self, std::shared_ptr<platform::Event> stopEvent);
  void PacingLoop(platform::Event& stopEvent);
  bool HandleRequest(const platform::ThreadMessage& message);
  bool MoveThreadState(ThreadState from, ThreadState to) { return m_threadState.compare_exchange_strong(from, to); }
  // The shown time and the frame callback of a frame taken or shown.
  void ReportTakenFrame(base::MediaTime timestamp, int32_t channelNumber, uint32_t tag);
  // Makes the decoder for the key picture's payload; false when the memory
  // for it cannot be had.
  bool OpenDecoderFor(const StreamFormat& format, const uint8_t* data, uint32_t length);
  void HandleRecordingTimeHeader(const uint8_t* frame, uint32_t length, bool key, int32_t channel);
  void LoadOverlay(Overlay* entry, const char* item);
  bool ReservePacked(int32_t width, int32_t height);

  base::FrameQueue m_frameQueue;
  audio::AudioPipeline m_audioPipeline;
  audio::AudioDevice m_audioDevice;

  // Used by the pacing thread only.
  Pacer m_pacer;
  platform::Thread m_thread;
  std::atomic<platform::ThreadId> m_nThreadId{0};
  std::shared_ptr<platform::Event> m_pStopEvent;
  std::atomic<ThreadState> m_threadState{ThreadState::Idle};
  std::atomic<int> m_bThreaded{0};

  std::atomic<int> m_bDisplayInitialised{0};
  platform::WindowHandle m_hWindow = nullptr;
  display::VideoRenderer m_mainRenderer;
  std::array<display::VideoRenderer, kViewCount> m_viewRenderers;
  platform::CriticalSection m_viewsLock;
  std::array<platform::WindowHandle, kViewCount> m_viewWindows GUARDED_BY(m_viewsLock){};
  std::array<int, kViewCount> m_viewBound GUARDED_BY(m_viewsLock){};
  std::atomic<int> m_bMultiView{0};
  std::atomic<int32_t> m_nPictureWidth{0};
  std::atomic<int32_t> m_nPictureHeight{0};
  std::atomic<int32_t> m_nLayoutCount{1};
  std::atomic<int32_t> m_nPartWidth{0};
  std::atomic<int32_t> m_nPartHeight{0};
  std::atomic<int> m_bResync{0};

  std::atomic<int32_t> m_nStreamType{0};
  std::atomic<int32_t> m_nStreamSubtype{0};
  std::atomic<const StreamFormat*> m_pFormat{&StreamFormatOf(0, 0)};
  platform::CriticalSection m_settingsLock;
  TOLBEX_FRAME_CALLBACK m_pFrameCallback GUARDED_BY(m_settingsLock) = nullptr;
  TOLBEX_USER m_nFrameCallbackUser GUARDED_BY(m_settingsLock) = 0;
  TOLBEX_PRIVATE_DATA_CALLBACK m_pPrivateDataCallback GUARDED_BY(m_settingsLock) = nullptr;
  TOLBEX_USER m_nPrivateDataUser GUARDED_BY(m_settingsLock) = 0;
  // The vehicle records of a file's private data frames, as XML; used by the
  // thread that delivers them only.
  vehicle::GpsXmlConverter m_gpsConverter;
  std::string m_szGpsText;
  std::array<char, kDeviceNameSize> m_szDeviceName GUARDED_BY(m_settingsLock){};

  platform::CriticalSection m_timeLock;
  base::TimeRecord m_shownTime GUARDED_BY(m_timeLock);
  base::TimeRecord m_baseTime GUARDED_BY(m_timeLock);
  base::TimeRecord m_secondTime GUARDED_BY(m_timeLock);
  // Date of the latest key header's recording time: delta headers carry only
  // the time of day.
  base::TimeRecord m_recordingDate;

  std::atomic<int32_t> m_nCurrentView{0};
  std::atomic<int> m_bSoundEnabled{0};
  std::atomic<int> m_bSoundPaused{0};
  platform::CriticalSection m_soundLock;

  std::unique_ptr<codec::H264Decoder> m_pDecoder;
  std::atomic<int> m_bHasDecoder{0};
  std::atomic<base::MediaTime> m_prevTimestamp{};
  std::atomic<base::MediaTime> m_nextTimestamp{};
  std::atomic<int> m_bDisplayConfigured{0};
  int32_t m_nNonKeyCount = 0;
  // The turned UYVY picture of the DirectDraw path: allocated when one is
  // first needed, at its size.
  std::vector<uint8_t> m_packedPicture;
  // The GDI path's RGB565 pictures (decoding thread only); the last one is
  // the last decoded picture's, turned as m_nRgbTurn says, while
  // m_bRgbCurrent.
  platform::KeptPictures m_rgbPictures;
  bool m_bRgbCurrent = false;
  int m_nRgbTurn = 0;
  std::vector<uint8_t> m_planar;
  std::atomic<int> m_bPictureTurn{0};
  std::atomic<int> m_bSteadyPace{0};
  std::atomic<int32_t> m_nLatencyMs{0};
  std::atomic<int> m_bDecodeAhead{0};
  // Bumped by every setting that changes what is drawn with the picture.
  std::atomic<uint32_t> m_nLookGeneration{0};
  // The look of the last drawing (decoding thread, under the decode lock).
  Look m_drawnLook;
  bool m_bLookKnown = false;
  platform::CriticalSection m_decodeLock;
  platform::CriticalSection m_readBackLock;

  // The latest snapshot request.
  std::array<char, 512> m_szSnapshotName{};
  int32_t m_nSnapshotQuality = 0;
  void* m_pSnapshotOut = nullptr;
  // The snapshot's RGB picture, kept for the next one.
  std::vector<uint8_t> m_snapshotPicture;

  platform::CriticalSection m_overlayLock;
  std::array<Overlay, kOverlayCapacity> m_overlays GUARDED_BY(m_overlayLock);
  int32_t m_nOverlayCount GUARDED_BY(m_overlayLock) = 0;
  int m_bOverlayActive GUARDED_BY(m_overlayLock) = 0;
};

}  // namespace tolbex::stream
