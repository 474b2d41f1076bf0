// MultiFilePlayer plays up to four channels of recordings side by side, one
// FilePlayer per slot (slot k plays channel k + 1 of the card), and carries
// each slot from one recording to the next so that a card plays as one
// timeline. The master slot's pictures drive the timeline; the other slots
// follow it through their file players' sync time.
//
// Recordings come from an explicit list (each file plays once), from the
// card's index file, or from a scan of the card's date folders. Recordings of
// the lists are timed by their names, so every slot runs on the card's clock.
//
// Threads: the host's calls; each slot's pacing thread, which reports
// progress and shown pictures (the progress handler and the master frame
// callback); the change thread, which closes and opens the slots' files on
// thread messages 2084-2087, so a file player is never destroyed from its own
// thread. A slot's callbacks carry a link that names its player, so reports
// of a player already replaced are ignored.
//
// Locks, always taken in this order (a lock further down is never held while
// one above it is taken):
//   change lock  - file changes, seeks, pause, speed, the lists, the windows
//                  and every slot field that only changes with a file;
//   (the slots' file players' own locks)
//   handler lock - progress handling, the timeline time, the host's frame
//                  callback and the windows and messages of the reports;
//   slots lock   - the slot table (players, links, paths, times), for the
//                  short reads of the callbacks.
// A file player's reports (from its pacing thread, or from the thread that
// asked it to step or seek) take the handler lock, so neither the handler
// lock nor the slots lock is ever held while a file player is asked to
// start, stop, seek or show, and no host callback runs under any of them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/time_record.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"
#include "platform/window.h"
#include "playback/file_player.h"
#include "record/index_file.h"
#include "tolbex.h"

namespace tolbex::playback {

class MultiFilePlayer {
 public:
  static constexpr int32_t kSlots = 4;
  static constexpr int32_t kPathSize = 512;
  static constexpr uint32_t kMasterForward = 2084;
  static constexpr uint32_t kSlaveForward = 2085;
  static constexpr uint32_t kMasterBackward = 2086;
  static constexpr uint32_t kSlaveBackward = 2087;
  static constexpr uint32_t kChangeSettleMs = 1500;

  // An item of the index list (ShowIndexList hands out pointers to them).
  using IndexItem = TOLBEX_INDEX_ITEM;

  // The clock times its change settling and paces every slot's file player.
  explicit MultiFilePlayer(platform::Clock& clock = platform::RealClock());
  MultiFilePlayer(const MultiFilePlayer&) = delete;
  MultiFilePlayer& operator=(const MultiFilePlayer&) = delete;
  virtual ~MultiFilePlayer();

  // paths: count fields of kPathSize bytes, each zero-terminated inside its
  // field (an empty field leaves its slot empty). The total channel count, or
  // 0 when nothing could be opened (every slot is then closed).
  int32_t Open(const char* paths, int32_t count);
  int OpenEx(const char* root, const char* indexPath, int32_t folderList, int32_t decodeVideo);
  int Init(const char* root, const char* indexPath, int32_t folderList, int32_t decodeVideo, TOLBEX_USER indexUser);
  // The total channel count, or 0 when no slot could be opened.
  int32_t OpenSlots();

  int Start(const platform::WindowHandle windows[kSlots]);
  int Stop();
  int Close();
  int Pause(int flag);
  int SetSpeed(int32_t level);
  int GetRate(int32_t* period, int32_t* flag);
  int SeekTime(const base::TimeRecord& time);
  int SeekOffset(int32_t seconds);
  int PreviousFile(int flag);
  int NextFile(int flag);
  int SetFolderTime(int32_t seconds);
  int Step(int backward);
  int32_t ChildCount();
  int SetPicUpturn(int32_t slot, int flag);
  int SetDecodeVideo(int flag);
  // Exact mode of every slot's file player, those opened later included.
  int SetFrameExactMode(int flag);
  int SetDrawWindowMode(int32_t mode);
  int ShowIndexList(TOLBEX_USER user1, TOLBEX_USER user2, TOLBEX_INDEX_LIST_CALLBACK callback);
  int SelectIndexItem(int32_t start, int32_t flag);
  int GetTimeRange(base::TimeRecord* start, base::TimeRecord* end);

  void RegisterPlayInfo(platform::WindowHandle window, uint32_t message, uint32_t stopMessage);
  void RegisterFolderInfo(platform::WindowHandle window, uint32_t message, TOLBEX_USER user);
  void SetFrameCallback(TOLBEX_USER user, TOLBEX_FRAME_CALLBACK callback);
  void SetPrivateDataCallback(TOLBEX_USER user, TOLBEX_PRIVATE_DATA_CALLBACK callback);

  // The file player of a slot (null when it has none), for the per-channel
  // exports.
  std::shared_ptr<FilePlayer> SlotPlayer(int32_t slot);
  int32_t MasterSlot() const { return m_nMaster.load(); }

 private:
  struct Link;
  // Written under the slots lock and, all but current, the change lock too:
  // a holder of either reads them; windows and nPicUpturn: change lock.
  struct Slot {
    std::shared_ptr<FilePlayer> player;
    std::unique_ptr<Link> link;
    std::string path;
    platform::WindowHandle windows[4] = {};
    base::TimeRecord start, end, current;
    int32_t nFps = 25;
    int32_t nChannels = 1;
    std::atomic<int32_t> nState{0};
    int32_t nIndex = 0;
    int32_t nPicUpturn = 0;
  };
  struct FolderEntry {
    std::string path;
    int32_t nPlayable = 0;
    int64_t nStart = 0;
    int64_t nEnd = 0;
    int32_t nChannel = -1;
    bool bEmpty = false;
  };

  static void TOLBEX_CALL OnPlayInfo(TOLBEX_USER user, int32_t first, int32_t second);
  static void TOLBEX_CALL OnFrame(TOLBEX_USER user, const void* time, const char* device, int32_t channel,
                                  uint32_t kind);
  void HandleProgress(const Link& link, int32_t duration, int32_t second);
  void HandleFrame(const Link& link, const base::TimeRecord& picture, int32_t channel, uint32_t kind);

  // The recording for a slot from the list: covering time (index list) or
  // next/previous after the slot's path (folder list). time null: the first
  // (last) one.
  bool FindForSlot(int32_t slot, const base::TimeRecord* time, bool forward, int32_t kind, std::string* path,
                   base::TimeRecord* start) REQUIRES(m_changeLock);
  // Opens path into the slot (replacing its player). false on failure.
  bool OpenIntoSlot(int32_t slot, const std::string& path, const base::TimeRecord* start) REQUIRES(m_changeLock);
  void CloseSlot(int32_t slot);
  // Ends a player taken out of its slot and waits out its reports in flight.
  void RetirePlayer(const std::shared_ptr<FilePlayer>& old);
  void CloseAllSlots();
  // Exact mode's step back over the start of the slot's file.
  int StepIntoPreviousFile(int32_t slot);
  bool ReopenSlot(const base::TimeRecord& time, int32_t slot, bool forward, int32_t kind) REQUIRES(m_changeLock);
  // Starts the slot's player; a follower gets syncTime to follow.
  void StartSlot(int32_t slot, bool master, const base::TimeRecord& syncTime) REQUIRES(m_changeLock);
  void ChooseMaster(const base::TimeRecord& time, bool forward) REQUIRES(m_changeLock);
  void MakeMaster(int32_t slot) REQUIRES(m_changeLock);
  void NoteTimeline() REQUIRES(m_changeLock);
  base::TimeRecord TimelineTime();
  void SetTimelineTime(const base::TimeRecord& time);
  int ChangeFile(int flag, bool next);

  void StartChangeThread();
  void StopChangeThread();
  void ChangeLoop();
  void Change(uint32_t message, int32_t slot, int64_t seconds);
  void PostChange(uint32_t message, int32_t slot, int64_t seconds);

  void PostFolderInfo(intptr_t a, intptr_t b);
  void PostFolderInfoLocked(intptr_t a, intptr_t b) REQUIRES(m_handlerLock);
  void PostPlayInfo(intptr_t a, intptr_t b);
  void PostFileChange();
  void PostProgress();
  void PostTimelineEnd();
  void CheckAllFinished();

  bool BuildIndexList(const char* indexPath) REQUIRES(m_changeLock);
  bool BuildFolderList() REQUIRES(m_changeLock);
  static bool SamePrefix(const std::string& a, const std::string& b);

  std::array<Slot, kSlots> m_slots;
  int32_t m_nSlotCount GUARDED_BY(m_changeLock) = 0;
  int32_t m_nTotalChannels GUARDED_BY(m_changeLock) = 0;
  // The play-info target is written under both the change and the handler
  // lock: the reports read it under the handler lock, Stop under the change lock.
  platform::WindowHandle m_hPlayInfoWindow GUARDED_BY(m_handlerLock) = nullptr;
  uint32_t m_nPlayInfoMessage GUARDED_BY(m_handlerLock) = 0;
  uint32_t m_nStopMessage GUARDED_BY(m_changeLock) = 0;
  platform::WindowHandle m_hFolderWindow GUARDED_BY(m_handlerLock) = nullptr;
  uint32_t m_nFolderMessage GUARDED_BY(m_handlerLock) = 0;
  TOLBEX_USER m_nFolderUser GUARDED_BY(m_handlerLock) = 0;
  base::TimeRecord m_timelineStart GUARDED_BY(m_changeLock){2036, 1, 1, 0, 0, 0, 0};
  base::TimeRecord m_timelineEnd GUARDED_BY(m_changeLock);
  base::TimeRecord m_timelineTime GUARDED_BY(m_handlerLock);
  std::atomic<int64_t> m_nTimelineStart{0};
  std::atomic<int64_t> m_nTimelineEnd{0};
  std::atomic<int32_t> m_nMaster{-1};
  int32_t m_nLatestEnd GUARDED_BY(m_changeLock) = -1;
  std::string m_root GUARDED_BY(m_changeLock);
  bool m_bFolderList GUARDED_BY(m_changeLock) = false;
  bool m_bIndexMode GUARDED_BY(m_changeLock) = false;
  record::IndexFile m_index GUARDED_BY(m_changeLock);
  std::vector<IndexItem> m_indexItems GUARDED_BY(m_changeLock);
  std::vector<FolderEntry> m_folder GUARDED_BY(m_changeLock);
  TOLBEX_USER m_nIndexUser GUARDED_BY(m_changeLock) = 0;
  platform::Thread m_changeThread;
  std::shared_ptr<platform::Event> m_pStopEvent;
  platform::CriticalSection m_handlerLock;
  platform::CriticalSection m_changeLock;
  platform::CriticalSection m_slotsLock;
  std::atomic<int32_t> m_nSpeed{0};
  platform::Clock& m_clock;
  std::atomic<uint32_t> m_nLastChangeTick{0};
  std::atomic<int> m_bDecodeVideo{1};
  std::atomic<int> m_bExactMode{0};
  std::atomic<bool> m_bFinished[kSlots] = {};
  std::atomic<bool> m_bAllFinishedPosted{false};
  std::atomic<bool> m_bTimelineEnded{false};
  std::atomic<bool> m_bFixedFileSet{false};
  std::atomic<bool> m_bStarted{false};
  int m_nNextFileFlag GUARDED_BY(m_changeLock) = 0;
  TOLBEX_FRAME_CALLBACK m_pFrameCallback GUARDED_BY(m_handlerLock) = nullptr;
  TOLBEX_USER m_nFrameUser GUARDED_BY(m_handlerLock) = 0;
  TOLBEX_PRIVATE_DATA_CALLBACK m_pPrivateCallback GUARDED_BY(m_changeLock) = nullptr;
  TOLBEX_USER m_nPrivateUser GUARDED_BY(m_changeLock) = 0;
  platform::WindowHandle m_windows[kSlots] GUARDED_BY(m_changeLock) = {};
};

}  // namespace tolbex::playback
