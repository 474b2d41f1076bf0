/*
 * Plays the recordings of several channels along one timeline, one FilePlayer per slot. One slot
 * is the master: each picture it shows moves the timeline time and, through HandleFrame, the sync
 * time the other slots follow. Files come from a fixed list (Open) or are looked up per channel in
 * an index or folder list (OpenEx), before Start. When a looked-up file runs out, HandleProgress
 * posts a request to the change thread, which opens the next file and picks the master again. The
 * change lock guards replacing files, the slots lock the slots' contents, the handler lock what
 * the reports use.
 */
#include "playback/multi_file_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/scoped_lock.h"
#include "platform/diagnostics.h"
#include "record/card_index.h"
#include "record/record_file_reader.h"

namespace tolbex::playback {

namespace fs = std::filesystem;

namespace {

// Bounds the search in ReopenSlot: after 16 recordings in a row that cannot be opened, the slot is
// marked finished.
constexpr int32_t kMaxReopenTries = 16;
// A slave on a file of another time is held this far behind the master
// while the change settles.
constexpr int64_t kSettleHoldSeconds = 10000;
// This many characters are dropped from the end of a path before two paths are compared, so files
// that differ only in that tail count as one group.
constexpr size_t kPrefixTail = 11;

int64_t Seconds(const base::TimeRecord& t) { return base::ToTimeT(t); }

base::TimeRecord FromSeconds(int64_t seconds) {
  base::TimeRecord t;
  base::FromTimeT(&t, seconds);
  return t;
}

// The length in seconds of a recording (0 when it cannot be opened).
int32_t MeasureDuration(const std::string& path) {
  // A separate reader is opened for each measurement, so the reader of a playing file is not
  // moved. A negative length counts as 0.
  record::RecordFileReader reader;
  int32_t channels = 1;
  return reader.OpenWithDuration(path.c_str(), &channels, nullptr) ? std::max(reader.Duration(), 0) : 0;
}

// Start of a recording from its date folder and name ("YYYY-MM-DD/Fhhmmss...").
bool StartFromNames(const std::string& folderAndName, int64_t* start) {
  const size_t slash = folderAndName.rfind('/');
  // The date needs ten characters before the slash and the name at least seven after it. For
  // "2024-01-02/F030405" the slash is at 10, the size is 18, and the result is 03:04:05 on that
  // date.
  if (slash == std::string::npos || slash < 10 || folderAndName.size() < slash + 8) return false;
  const std::string date = folderAndName.substr(slash - 10, 10);
  const std::string name = folderAndName.substr(slash + 1);
  auto digits = [](const std::string& s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      // One character that is no digit makes the whole field -1, which the check after the record
      // is filled turns into a refusal. Fields have at most four digits, so v cannot overflow.
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  base::TimeRecord t{digits(date, 0, 4),
                     digits(date, 5, 2),
                     digits(date, 8, 2),
                     digits(name, 1, 2),
                     digits(name, 3, 2),
                     digits(name, 5, 2),
                     0};
  if (t.year < 0 || t.month < 0 || t.day < 0 || t.hour < 0 || t.minute < 0 || t.second < 0) return false;
  *start = base::ToTimeT(t);
  // A time the conversion cannot give as zero or more is refused too, and the caller then leaves
  // the recording out of its list.
  return *start >= 0;
}

}  // namespace

// Handed to the file player's callbacks as their user value, so a report finds its owner and slot.
// The player pointer tells the handlers whether the slot still holds the player that reports;
// reports of a replaced one are dropped.
struct MultiFilePlayer::Link {
  MultiFilePlayer* owner;
  int32_t slot;
  FilePlayer* player;
  // One change request each way per file.
  mutable std::atomic<bool> bForwardAsked{false};
  // Mutable because the handlers receive the link as const. A flag once set stays set for the
  // link's life; a newly opened file gets a new link with both flags clear.
  mutable std::atomic<bool> bBackwardAsked{false};
};

MultiFilePlayer::MultiFilePlayer(platform::Clock& clock)
    : m_pStopEvent(platform::Event::Create(false, false)), m_clock(clock) {
  for (int32_t k = 0; k < kSlots; ++k) m_slots[k].nIndex = k;
}

// Close ends the change thread before the members it works on are destroyed.
MultiFilePlayer::~MultiFilePlayer() { Close(); }

// Compares two paths without their last kPrefixTail characters. Paths shorter than that have no
// prefix to compare and must be equal as a whole.
bool MultiFilePlayer::SamePrefix(const std::string& a, const std::string& b) {
  if (a.size() < kPrefixTail || b.size() < kPrefixTail) return a == b;
  return a.compare(0, a.size() - kPrefixTail, b, 0, b.size() - kPrefixTail) == 0;
}

// Opening

bool MultiFilePlayer::OpenIntoSlot(int32_t slot, const std::string& path, const base::TimeRecord* start) {
  // The new player is made ready completely before it enters the slot. When it cannot be opened,
  // or its format is not player-driven, the slot keeps the player it had. The caller holds the
  // change lock.
  std::shared_ptr<FilePlayer> player = FilePlayer::Create(m_clock);
  int32_t channels = 1, relative = 0;
  if (!player->OpenEx(path.c_str(), &channels, &relative) || !player->Format().playerDriven) {
    player->Shutdown();
    return false;
  }
  // Hold-at-sync would keep every slave still (the sync step holds a file
  // with it set whatever its time); a file that starts after the sync time
  // waits anyway, its pictures being ahead of it.
  player->SetHoldAtSync(0);
  player->SetDecodeVideo(m_bDecodeVideo);
  player->SetFrameExactMode(m_bExactMode);
  player->Decoder().SetPictureTurn(m_slots[slot].nPicUpturn);
  // Set before the time range is read, so that the slot's start and end are wall-clock times on
  // the common timeline.
  if (start) player->SetStartTime(*start);
  base::TimeRecord s, e;
  int32_t fps = 25;
  player->GetTimeRange(&s, &e, &fps);
  s.subSecond = 0;
  // The callbacks hold the raw address of this link, so it must live as long as the player can
  // report. It moves into the slot together with the player.
  auto link = std::make_unique<Link>();
  link->owner = this;
  link->slot = slot;
  link->player = player.get();
  player->SetInfoCallback(reinterpret_cast<TOLBEX_USER>(link.get()), &MultiFilePlayer::OnPlayInfo);
  player->Decoder().SetFrameCallBack(reinterpret_cast<TOLBEX_USER>(link.get()), &MultiFilePlayer::OnFrame);
  player->Decoder().SetBFrameCallBack(m_nPrivateUser, m_pPrivateCallback);

  std::shared_ptr<FilePlayer> old;
  std::unique_ptr<Link> oldLink;
  {
    // Only the exchange is done under the slots lock. Retiring the old player waits for its
    // threads and takes the handler lock, and a handler holding that lock takes the slots lock, so
    // doing it in here could deadlock.
    base::ScopedLock lock(m_slotsLock);
    Slot& sl = m_slots[slot];
    old = std::move(sl.player);
    oldLink = std::move(sl.link);
    sl.player = player;
    sl.link = std::move(link);
    sl.path = path;
    sl.start = s;
    sl.end = e;
    sl.current = s;
    sl.nFps = fps;
    sl.nChannels = channels;
    sl.nState = 1;
  }
  RetirePlayer(old);
  return true;
}

// Shuts a replaced player down once it is out of its slot. Callers keep the old link until this
// returns and must not hold the slots lock.
void MultiFilePlayer::RetirePlayer(const std::shared_ptr<FilePlayer>& old) {
  if (!old) return;
  // Its pacing thread ends first; a thread that had to be abandoned (a close
  // from its own callback) finds the callbacks gone.
  old->Shutdown();
  old->SetInfoCallback(0, nullptr);
  old->Decoder().SetFrameCallBack(0, nullptr);
  old->Close();
  // A report of the old player in flight ends before its link goes.
  { base::ScopedLock handler(m_handlerLock); }
}

void MultiFilePlayer::CloseSlot(int32_t slot) {
  std::shared_ptr<FilePlayer> old;
  std::unique_ptr<Link> oldLink;
  {
    // The slot is emptied first, so a report arriving from now on finds another player pointer
    // than its link's and returns.
    base::ScopedLock lock(m_slotsLock);
    old = std::move(m_slots[slot].player);
    oldLink = std::move(m_slots[slot].link);
    m_slots[slot].nState = 0;
  }
  RetirePlayer(old);
}

void MultiFilePlayer::CloseAllSlots() {
  for (int32_t k = 0; k < kSlots; ++k) CloseSlot(k);
}

// Takes a packed array of fixed-size path fields, one per slot; an empty field leaves its slot
// out. Returns the total number of channels, or 0. These files are not exchanged during play,
// since HandleProgress stops early for a fixed file set.
int32_t MultiFilePlayer::Open(const char* paths, int32_t count) {
  if (count < 0 || count > kSlots || (count > 0 && !paths)) return 0;
  base::ScopedLock change(m_changeLock);
  m_nTotalChannels = 0;
  m_nMaster = -1;
  m_nLatestEnd = -1;
  m_nSlotCount = count;
  m_bFixedFileSet = true;
  m_bIndexMode = false;
  for (int32_t k = 0; k < count; ++k) {
    const char* field = paths + static_cast<size_t>(k) * kPathSize;
    const size_t length = strnlen(field, kPathSize);
    // A field without a terminator inside its kPathSize bytes is refused, as reading on would run
    // into the next field. One bad field or file closes the whole set.
    if (length == static_cast<size_t>(kPathSize)) {
      CloseAllSlots();
      return 0;
    }
    if (length == 0) continue;
    if (!OpenIntoSlot(k, std::string(field, length), nullptr)) {
      CloseAllSlots();
      return 0;
    }
    m_nTotalChannels += m_slots[k].nChannels;
    const Slot& s = m_slots[k];
    if (m_nMaster < 0) {
      m_nMaster = k;
      m_nLatestEnd = k;
      m_timelineStart = s.start;
      m_timelineEnd = s.end;
      continue;
    }
    const Slot& master = m_slots[m_nMaster];
    const int cmpStart = base::CompareSeconds(s.start, m_timelineStart);
    // The master is the file that starts first, and among files starting in the same second the
    // one that ends last. The timeline start follows it.
    if (cmpStart < 0 || (cmpStart == 0 && base::CompareSeconds(s.end, master.end) > 0)) {
      m_nMaster = k;
      m_timelineStart = s.start;
    }
    const int cmpEnd = base::CompareSeconds(s.end, m_timelineEnd);
    if (cmpEnd > 0 || (cmpEnd == 0 && base::CompareSeconds(s.start, m_slots[m_nMaster].start) < 0)) {
      m_nLatestEnd = k;
      m_timelineEnd = s.end;
    }
  }
  if (m_nMaster < 0) return 0;
  const Slot& master = m_slots[m_nMaster];
  const Slot& latest = m_slots[m_nLatestEnd];
  // A last-ending file that overlaps or touches the master and outlasts it by less than 4 seconds
  // becomes the master. With a master of 10:00:00 to 10:10:00, a file of 10:05:00 to 10:10:03
  // takes over, while one ending at 10:10:04 does not. The timeline start stays that of the
  // earliest file.
  if (Seconds(latest.start) - Seconds(master.end) <= 0 && Seconds(latest.end) - Seconds(master.end) < 4) {
    m_nMaster = m_nLatestEnd;
  }
  NoteTimeline();
  return m_nTotalChannels;
}

// Keeps the timeline bounds as plain seconds for range checks and progress, and puts the timeline
// time at the start. Both bounds must have been chosen before.
void MultiFilePlayer::NoteTimeline() {
  m_nTimelineStart = Seconds(m_timelineStart);
  m_nTimelineEnd = Seconds(m_timelineEnd);
  SetTimelineTime(m_timelineStart);
}

base::TimeRecord MultiFilePlayer::TimelineTime() {
  base::ScopedLock handler(m_handlerLock);
  return m_timelineTime;
}

void MultiFilePlayer::SetTimelineTime(const base::TimeRecord& time) {
  base::ScopedLock handler(m_handlerLock);
  m_timelineTime = time;
}

int MultiFilePlayer::OpenEx(const char* root, const char* indexPath, int32_t folderList, int32_t decodeVideo) {
  if (!Init(root, indexPath, folderList, decodeVideo, 0)) return 0;
  return OpenSlots() > 0 ? 1 : 0;
}

// Prepares the list the slots are filled from, without opening a player. The folder list is used
// when asked for, otherwise the index; a root that is no existing directory is refused.
int MultiFilePlayer::Init(const char* root, const char* indexPath, int32_t folderList, int32_t decodeVideo,
                          TOLBEX_USER indexUser) {
  if (!root || !*root) return 0;
  // At most kIndexPathSize - 1 characters are copied into a zeroed buffer two longer than that,
  // which leaves room for the added slash and the terminator.
  const size_t length = strnlen(root, record::IndexFile::kIndexPathSize - 1);
  char slashed[record::IndexFile::kIndexPathSize + 1] = {};
  std::memcpy(slashed, root, length);
  base::AppendSlash(slashed);
  std::error_code error;
  if (!fs::is_directory(fs::path(slashed), error)) return 0;
  base::ScopedLock change(m_changeLock);
  m_root = slashed;
  m_bFolderList = folderList != 0;
  m_bIndexMode = !m_bFolderList;
  m_bFixedFileSet = false;
  m_bDecodeVideo = decodeVideo != 0;
  m_nIndexUser = indexUser;
  return (m_bFolderList ? BuildFolderList() : BuildIndexList(indexPath)) ? 1 : 0;
}

// Opens the given index or, without one, builds an index of the card first. The items gathered
// here serve the host's list; the files to play are looked up in m_index itself.
bool MultiFilePlayer::BuildIndexList(const char* indexPath) {
  std::string path;
  if (indexPath && *indexPath) {
    path.assign(indexPath, strnlen(indexPath, record::IndexFile::kIndexPathSize));
  } else {
    char made[record::IndexFile::kIndexPathSize];
    if (!record::BuildCardIndex(m_root.c_str(), made, sizeof made)) return false;
    path = made;
  }
  if (!m_index.Open(path.c_str()) || !m_index.SetRoot(m_root.c_str())) return false;
  m_indexItems.clear();
  for (const record::IndexFile::Record& r : m_index.Records()) {
    char local[record::IndexFile::kLocalPathSize];
    std::error_code error;
    if (!r.bInUse || !m_index.LocalPath(r.devicePath.c_str(), local, sizeof local) ||
        !fs::is_regular_file(fs::path(local), error)) {
      // Records not in use, or whose file is not present under the root, are kept out of the
      // host's list.
      continue;
    }
    IndexItem item{};
    std::memcpy(item.record, r.bytes.data(), sizeof item.record);
    item.start = static_cast<int32_t>(r.nStart);
    // No file is opened here to measure it, so the end is simply the start.
    item.end = item.start;
    item.channel = static_cast<uint8_t>(r.nChannel);
    item.kind = r.cKind == 'A' ? 2 : (r.cKind == 'N' ? 1 : 0);
    m_indexItems.push_back(item);
  }
  // Ordering by start and then channel puts items of one start next to each other, which
  // ShowIndexList relies on to report each start once.
  std::stable_sort(m_indexItems.begin(), m_indexItems.end(), [](const IndexItem& a, const IndexItem& b) {
    return a.start != b.start ? a.start < b.start : a.channel < b.channel;
  });
  return true;
}

// Builds the list from the recordings' folder and file names, opening each recording once to
// measure it. FindForSlot takes neighbours in this list as earlier and later files, so it depends
// on the recordings being listed in time order.
bool MultiFilePlayer::BuildFolderList() {
  std::vector<std::string> recordings;
  if (!record::ListCardRecordings(m_root.c_str(), &recordings)) return false;
  m_folder.clear();
  for (const std::string& r : recordings) {
    FolderEntry e;
    e.path = m_root + r;
    if (!StartFromNames(r, &e.nStart)) continue;
    const int32_t duration = MeasureDuration(e.path);
    // Ten seconds are taken off the length, down to 0: a recording of 300 seconds has 290
    // playable, one of 8 seconds has 0 and is marked empty.
    e.nPlayable = std::max(0, duration - 10);
    e.nEnd = e.nStart + duration;
    // The channel is the digit at index 10 of the name, after a ten-character date folder and the
    // slash. A name too short for it gets -1, which matches no slot, as slots look for slot + 1.
    e.nChannel = r.size() > 11 + 11 ? r[11 + 10] - '0' : -1;
    e.bEmpty = e.nPlayable <= 0;
    m_folder.push_back(std::move(e));
  }
  return true;
}

bool MultiFilePlayer::FindForSlot(int32_t slot, const base::TimeRecord* time, bool forward, int32_t kind,
                                  std::string* path, base::TimeRecord* start) {
  // The index does its own search, by time and direction, for channel slot + 1. The folder list
  // below ignores kind, and uses the time only for a slot without a path.
  if (m_bIndexMode) {
    char found[record::IndexFile::kLocalPathSize];
    base::TimeRecord s, e;
    if (!m_index.FindRecording(found, sizeof found, time, slot + 1, kind, forward, &s, &e)) return false;
    *path = found;
    *start = s;
    return true;
  }
  const std::string current = m_slots[slot].path;
  const int32_t n = static_cast<int32_t>(m_folder.size());
  int32_t pick = -1;
  if (time && current.empty()) {
    // A slot without a file takes its channel's recording at the time, else
    // the nearest one in the direction.
    const int64_t t = Seconds(*time);
    for (int32_t i = 0; i < n; ++i) {
      const FolderEntry& e = m_folder[i];
      if (e.nChannel != slot + 1) continue;
      // The end does not belong to the recording. With recordings of 100 to 200 and 300 to 400, a
      // time of 200 or 250 takes the second going forward and the first going backward.
      if (e.nStart <= t && t < e.nEnd) {
        pick = i;
        break;
      }
      if (forward && e.nStart > t && pick < 0) pick = i;
      // Going backward, each later match replaces the pick, so the last recording ended by then
      // wins; going forward, the first one found is kept.
      if (!forward && e.nEnd <= t) pick = i;
    }
  } else {
    int32_t at = -1;
    for (int32_t i = 0; i < n; ++i) {
      if (m_folder[i].path == current) at = i;
    }
    if (forward) {
      // With a known path the search goes on from its neighbour in the list. If the path is not in
      // the list, at stays -1: forward then starts at the first entry, and backward finds nothing.
      for (int32_t i = current.empty() ? 0 : at + 1; i < n && i >= 0; ++i) {
        if (m_folder[i].nChannel == slot + 1) {
          pick = i;
          break;
        }
      }
    } else {
      for (int32_t i = current.empty() ? n - 1 : at - 1; i >= 0; --i) {
        if (m_folder[i].nChannel == slot + 1) {
          pick = i;
          break;
        }
      }
    }
  }
  if (pick < 0) return false;
  *path = m_folder[pick].path;
  *start = FromSeconds(m_folder[pick].nStart);
  return true;
}

// Opens the first recording of each channel, fixes the timeline and chooses the master. A channel
// without recordings just leaves its slot empty, but a recording that cannot be opened fails the
// whole opening.
int32_t MultiFilePlayer::OpenSlots() {
  base::ScopedLock change(m_changeLock);
  m_nTotalChannels = 0;
  m_nMaster = -1;
  m_nLatestEnd = -1;
  m_nSlotCount = kSlots;
  bool failed = false;
  for (int32_t k = 0; k < kSlots && !failed; ++k) {
    // Slots count as finished until a recording is found for them, so that channels without one do
    // not hold back CheckAllFinished.
    m_bFinished[k] = true;
    // Without video decoding only slot 0 is filled.
    if (k > 0 && !m_bDecodeVideo) continue;
    std::string path;
    base::TimeRecord start;
    if (!FindForSlot(k, nullptr, true, 0, &path, &start)) {
      platform::Trace("Get %d channel name error\n", k);
      continue;
    }
    m_bFinished[k] = false;
    if (!OpenIntoSlot(k, path, &start)) {
      failed = true;
      break;
    }
    const Slot& s = m_slots[k];
    m_nTotalChannels += s.nChannels;
    if (m_nMaster < 0 || base::CompareSeconds(s.start, m_timelineStart) < 0) {
      m_nMaster = k;
      m_timelineStart = s.start;
    } else if (base::CompareSeconds(s.start, m_timelineStart) == 0 &&
               base::CompareSeconds(s.end, m_slots[m_nMaster].end) > 0) {
      m_nMaster = k;
    }
  }
  if (!failed && m_nMaster >= 0) {
    if (m_bIndexMode) {
      char last[record::IndexFile::kLocalPathSize];
      base::TimeRecord s, e;
      // Searching backward without a time, for channel 0, gives the recording that ends the
      // timeline. Its length is not in the list, so it is measured: its start plus that length is
      // the timeline's end.
      if (m_index.FindRecording(last, sizeof last, nullptr, 0, 0, false, &s, &e)) {
        m_timelineEnd = FromSeconds(Seconds(s) + MeasureDuration(last));
      } else {
        failed = true;
      }
    } else {
      int64_t end = 0;
      // The folder entries already carry their measured ends, so the latest of them closes the
      // timeline.
      for (const FolderEntry& e : m_folder) end = std::max(end, e.nEnd);
      m_timelineEnd = FromSeconds(end);
    }
  }
  if (failed || m_nMaster < 0) {
    CloseAllSlots();
    m_nMaster = -1;
    return 0;
  }
  NoteTimeline();
  m_nLatestEnd = m_nMaster;
  PostFileChange();
  if (m_bFolderList) ChooseMaster(m_timelineStart, true);
  return m_nTotalChannels;
}

// Playing

void MultiFilePlayer::StartSlot(int32_t slot, bool master, const base::TimeRecord& syncTime) {
  std::shared_ptr<FilePlayer> player = SlotPlayer(slot);
  if (!player) return;
  Slot& s = m_slots[slot];
  s.windows[0] = m_windows[slot];
  // Sync is set up before the player starts: its pacing must not run one pass on a setting left
  // from elsewhere. The master runs free and the others follow the sync time.
  if (master) {
    player->SetSyncEnabled(0);
  } else {
    player->SetSyncEnabled(1);
    player->SetSyncTime(syncTime);
  }
  player->SetHostSoundWish(1);
  player->StartEx(s.windows[0], nullptr, nullptr, nullptr);
  // A slave whose file began before the sync time starts inside it: with a file from 10:00:10 and
  // a sync time of 10:00:30 it is moved to second 20. A file that begins later starts at its first
  // picture and waits.
  if (!master && base::CompareSeconds(syncTime, s.start) > 0) {
    player->SeekSeconds(static_cast<int32_t>(Seconds(syncTime) - Seconds(s.start)));
  }
  player->OpenSoundEx(0);
  // A newly opened player runs at level 0, so the speed in force is set again after each file
  // change.
  if (m_nSpeed != 0) player->SetSpeed(m_nSpeed);
  s.nState = 1;
}

int MultiFilePlayer::Start(const platform::WindowHandle windows[kSlots]) {
  base::ScopedLock change(m_changeLock);
  const int32_t master = m_nMaster;
  if (master < 0) return 0;
  std::shared_ptr<FilePlayer> masterPlayer = SlotPlayer(master);
  // Start after stepping means going on: the step mode is cleared on every player and nothing is
  // opened or started again.
  if (masterPlayer && masterPlayer->StepMode() != 0) {
    for (int32_t k = 0; k < kSlots; ++k) {
      if (auto p = SlotPlayer(k)) p->SetStepMode(0);
    }
    return 1;
  }
  if (m_bStarted) return 0;
  for (int32_t k = 0; k < kSlots; ++k) m_windows[k] = windows ? windows[k] : nullptr;
  SetTimelineTime(m_timelineStart);
  StartSlot(master, true, m_timelineStart);
  for (int32_t k = 0; k < kSlots; ++k) {
    if (k != master) StartSlot(k, false, m_timelineStart);
  }
  // Set before the change thread runs, because ReopenSlot starts a new file only when playing has
  // started.
  m_bStarted = true;
  StartChangeThread();
  return 1;
}

int MultiFilePlayer::Stop() {
  // The change thread is ended before the change lock is taken. It takes that lock for each
  // change, so joining it with the lock held could wait for ever.
  StopChangeThread();
  base::ScopedLock change(m_changeLock);
  // Players are stopped even when playing had not started, but the stop messages go out only for a
  // real stop, so a second Stop posts nothing.
  const bool wasStarted = m_bStarted.exchange(false);
  for (int32_t k = 0; k < kSlots; ++k) {
    if (auto player = SlotPlayer(k)) {
      player->CloseSoundEx(0);
      player->StopEx();
    }
    if (wasStarted && m_nStopMessage && m_windows[k]) {
      platform::Windows().PostMessage(m_windows[k], m_nStopMessage, 0, 0);
    }
  }
  return wasStarted ? 1 : 0;
}

int MultiFilePlayer::Close() {
  Stop();
  base::ScopedLock change(m_changeLock);
  CloseAllSlots();
  m_nMaster = -1;
  return 1;
}

int MultiFilePlayer::Pause(int flag) {
  base::ScopedLock change(m_changeLock);
  for (int32_t k = 0; k < kSlots; ++k) {
    if (auto p = SlotPlayer(k)) p->Pause(flag);
  }
  return 1;
}

int MultiFilePlayer::Step(int backward) {
  // A step shows the master's picture on this thread, and the host's frame
  // callback with it: no lock of this player is held meanwhile. The players
  // taken here stay alive should a file change replace them.
  std::array<std::shared_ptr<FilePlayer>, kSlots> players;
  int32_t master = -1;
  {
    base::ScopedLock change(m_changeLock);
    master = m_nMaster;
    for (int32_t k = 0; k < kSlots; ++k) players[k] = SlotPlayer(k);
  }
  if (master < 0 || !players[master]) return 0;
  int result = 0;
  // Every player is paused and stepped, but only the master's result counts for the host.
  for (int32_t k = 0; k < kSlots; ++k) {
    if (!players[k]) continue;
    players[k]->Pause(1);
    const int stepped = players[k]->Step(backward);
    if (k == master) result = stepped;
  }
  // In exact mode a step back from the first picture of the master's file
  // goes on with the last picture of the file before it.
  if (backward && m_bExactMode && !result && m_bStarted) result = StepIntoPreviousFile(master);
  return result;
}

// Opens the file before the current one in this slot and shows its last picture. Returns 0 when
// there is none, in which case the slot is marked finished.
int MultiFilePlayer::StepIntoPreviousFile(int32_t slot) {
  std::shared_ptr<FilePlayer> player;
  {
    base::ScopedLock change(m_changeLock);
    base::TimeRecord start;
    {
      base::ScopedLock lock(m_slotsLock);
      start = m_slots[slot].start;
    }
    // One second before the file's start lies outside it, so the backward search by time cannot
    // find the same file again.
    const base::TimeRecord before = FromSeconds(Seconds(start) - 1);
    if (!ReopenSlot(before, slot, false, 0)) return 0;
    player = SlotPlayer(slot);
    if (!player) return 0;
    // ReopenSlot started the new player playing; a step has to leave it paused.
    player->Pause(1);
    ChooseMaster(before, false);
    PostFileChange();
    m_nLastChangeTick = m_clock.TickCount();
  }
  // The exact seek to the file's end shows its last picture (outside the
  // change lock, as every step shows its picture).
  return player->SeekSeconds(player->Duration());
}

int MultiFilePlayer::SetSpeed(int32_t level) {
  base::ScopedLock change(m_changeLock);
  int result = 0;
  for (int32_t k = 0; k < kSlots; ++k) {
    if (auto p = SlotPlayer(k)) result = p->SetSpeed(level);
  }
  const int32_t old = m_nSpeed.exchange(level);
  // Back at normal speed, all slots are sought to the master's last picture time, which brings
  // them together again. SeekTime takes the change lock a second time on this thread, so the lock
  // must allow nesting.
  if (level == 0 && old != 0 && result == 1 && m_bDecodeVideo && m_bStarted) SeekTime(TimelineTime());
  return result;
}

int MultiFilePlayer::GetRate(int32_t* period, int32_t* flag) {
  std::shared_ptr<FilePlayer> master = SlotPlayer(m_nMaster);
  return master ? master->GetRate(period, flag) : 0;
}

// Moves all slots to one time of the timeline; both of its ends are allowed, and times outside are
// refused. Files are looked up again only when more than one slot has a player and the set is not
// fixed.
int MultiFilePlayer::SeekTime(const base::TimeRecord& time) {
  base::ScopedLock change(m_changeLock);
  const int64_t t = Seconds(time);
  if (t < m_nTimelineStart || t > m_nTimelineEnd || m_nMaster < 0) return 0;
  int32_t withPlayers = 0;
  for (int32_t k = 0; k < kSlots; ++k) withPlayers += SlotPlayer(k) ? 1 : 0;
  if (withPlayers > 1 && !m_bFixedFileSet) {
    for (int32_t k = 0; k < kSlots; ++k) {
      if (k > 0 && !m_bDecodeVideo) break;
      // Both comparisons are strict, so a time exactly on a file's start or end counts as outside
      // and the slot is looked up anew.
      const bool inside = SlotPlayer(k) && Seconds(m_slots[k].start) < t && t < Seconds(m_slots[k].end);
      if (!inside) {
        {
          base::ScopedLock lock(m_slotsLock);
          // Without a path, the folder search goes by time instead of by neighbour, and ReopenSlot
          // does not take finding the same file again as the end of its search.
          m_slots[k].path.clear();
        }
        ReopenSlot(time, k, true, 0);
      }
    }
    ChooseMaster(time, m_nSpeed >= 0);
  }
  SetTimelineTime(time);
  // Cleared after the master is chosen, since ChooseMaster may just have set the first flag. From
  // here the end of the timeline can be reported again.
  m_bTimelineEnded = false;
  m_bAllFinishedPosted = false;
  for (int32_t k = 0; k < kSlots; ++k) {
    std::shared_ptr<FilePlayer> p = SlotPlayer(k);
    if (!p) continue;
    const int64_t start = Seconds(m_slots[k].start), end = Seconds(m_slots[k].end);
    // A time outside the slot's file is moved to its nearer end: for a file of 100 to 200, a time
    // of 250 seeks to second 100 and a time of 50 to second 0. The inner max keeps the clamp's
    // bounds in order if the end lies before the start.
    const int64_t target = std::clamp(t, start, std::max(start, end));
    p->SeekSeconds(static_cast<int32_t>(target - start));
    p->SetSyncTime(time);
  }
  m_nLastChangeTick = m_clock.TickCount();
  return 1;
}

int MultiFilePlayer::SeekOffset(int32_t seconds) {
  if (seconds < 0 || seconds > m_nTimelineEnd - m_nTimelineStart) return 0;
  return SeekTime(FromSeconds(m_nTimelineStart + seconds));
}

// Seeks by the offset within each slot's own file, not along the timeline. The master goes last: a
// picture it shows moves the sync time of the others, which by then stand at their new places.
int MultiFilePlayer::SetFolderTime(int32_t seconds) {
  base::ScopedLock change(m_changeLock);
  const int32_t master = m_nMaster;
  for (int32_t k = 0; k < kSlots; ++k) {
    if (k == master) continue;
    if (auto p = SlotPlayer(k)) p->SeekSeconds(seconds);
  }
  if (auto p = SlotPlayer(master)) p->SeekSeconds(seconds);
  return 1;
}

int MultiFilePlayer::PreviousFile(int flag) { return ChangeFile(flag, false); }

int MultiFilePlayer::NextFile(int flag) { return ChangeFile(flag, true); }

int MultiFilePlayer::ChangeFile(int flag, bool next) {
  // Without a change thread nobody would take the requests, so before Start this does nothing and
  // still returns 1.
  if (m_changeThread.Id() == 0) return 1;
  base::ScopedLock change(m_changeLock);
  const int32_t master = m_nMaster;
  if (master < 0) return 1;
  m_nNextFileFlag = flag;
  const Slot& m = m_slots[master];
  // Next: from the master's end; previous: from its start, backward.
  const int64_t target = next ? Seconds(m.end) : Seconds(m.start);
  for (int32_t k = 0; k < kSlots; ++k) {
    // Only slots whose file shares the master's path prefix change with it. Their requests are
    // posted first, so their files are in place when the master's change chooses the master again.
    if (k == master || !SlotPlayer(k) || !SamePrefix(m_slots[k].path, m.path)) continue;
    PostChange(next ? kSlaveForward : kSlaveBackward, k, target);
  }
  PostChange(next ? kMasterForward : kMasterBackward, master, target);
  return 1;
}

int32_t MultiFilePlayer::ChildCount() {
  base::ScopedLock lock(m_slotsLock);
  int32_t count = 0;
  for (const Slot& s : m_slots) count += s.player ? 1 : 0;
  return count;
}

int MultiFilePlayer::SetPicUpturn(int32_t slot, int flag) {
  if (slot < 0 || slot >= kSlots) return 0;
  base::ScopedLock change(m_changeLock);
  // Kept in the slot as well, because OpenIntoSlot applies it to each player opened there later.
  m_slots[slot].nPicUpturn = flag;
  if (auto p = SlotPlayer(slot)) {
    p->Decoder().SetPictureTurn(flag);
    if (auto channel = p->Decoder().Channel(0)) channel->SetPictureTurn(flag);
  }
  return 1;
}

int MultiFilePlayer::SetFrameExactMode(int flag) {
  base::ScopedLock change(m_changeLock);
  m_bExactMode = flag != 0;
  for (int32_t k = 0; k < kSlots; ++k) {
    if (auto p = SlotPlayer(k)) p->SetFrameExactMode(flag);
  }
  return 1;
}

int MultiFilePlayer::SetDecodeVideo(int flag) {
  m_bDecodeVideo = flag != 0;
  for (int32_t k = 0; k < kSlots; ++k) {
    if (auto p = SlotPlayer(k)) p->SetDecodeVideo(flag);
  }
  return 1;
}

int MultiFilePlayer::SetDrawWindowMode(int32_t mode) {
  int result = 0;
  for (int32_t k = 0; k < kSlots; ++k) {
    if (auto p = SlotPlayer(k)) {
      p->Decoder().SetDrawWindowMode(mode);
      result = 1;
    }
  }
  return result;
}

int MultiFilePlayer::ShowIndexList(TOLBEX_USER user1, TOLBEX_USER user2, TOLBEX_INDEX_LIST_CALLBACK callback) {
  if (!callback) return 1;
  // The host is called with a copy, outside the lock: it may call back in.
  std::vector<IndexItem> items;
  {
    base::ScopedLock change(m_changeLock);
    items = m_indexItems;
  }
  bool first = true;
  int32_t previous = 0;
  for (const IndexItem& item : items) {
    // Items of the same start are reported once, through the first of them. The flag is needed
    // because previous begins at 0, which could itself be a start.
    if (first || item.start != previous) callback(&item, user1, user2);
    first = false;
    previous = item.start;
  }
  return 1;
}

int MultiFilePlayer::SelectIndexItem(int32_t start, int32_t flag) {
  base::ScopedLock change(m_changeLock);
  for (IndexItem& item : m_indexItems) {
    if (item.start == start && item.channel >= 1 && item.channel <= 4) {
      // Every item of this start on channels 1 to 4 is marked, matching ShowIndexList, which
      // reports a start only once for all its channels.
      item.selected[0] = item.selected[1] = static_cast<uint8_t>(flag);
    }
  }
  return 1;
}

int MultiFilePlayer::GetTimeRange(base::TimeRecord* start, base::TimeRecord* end) {
  base::ScopedLock change(m_changeLock);
  if (m_nMaster < 0) return 0;
  if (start) *start = m_timelineStart;
  if (end) *end = m_timelineEnd;
  return 1;
}

void MultiFilePlayer::RegisterPlayInfo(platform::WindowHandle window, uint32_t message, uint32_t stopMessage) {
  // Both locks are needed: Stop reads the stop message under the change lock, while the progress
  // reports read the window and message under the handler lock.
  base::ScopedLock change(m_changeLock);
  base::ScopedLock handler(m_handlerLock);
  m_hPlayInfoWindow = window;
  m_nPlayInfoMessage = message;
  m_nStopMessage = stopMessage;
}

void MultiFilePlayer::RegisterFolderInfo(platform::WindowHandle window, uint32_t message, TOLBEX_USER user) {
  base::ScopedLock handler(m_handlerLock);
  m_hFolderWindow = window;
  m_nFolderMessage = message;
  m_nFolderUser = user;
}

void MultiFilePlayer::SetFrameCallback(TOLBEX_USER user, TOLBEX_FRAME_CALLBACK callback) {
  // Changed together, so HandleFrame cannot pair a new callback with an old user value. It calls
  // its copy after releasing the lock, so a call to the former callback may still be running when
  // this returns.
  base::ScopedLock handler(m_handlerLock);
  m_nFrameUser = user;
  m_pFrameCallback = callback;
}

void MultiFilePlayer::SetPrivateDataCallback(TOLBEX_USER user, TOLBEX_PRIVATE_DATA_CALLBACK callback) {
  base::ScopedLock change(m_changeLock);
  // Remembered for the players opened at later file changes and also given to those already open.
  m_nPrivateUser = user;
  m_pPrivateCallback = callback;
  for (int32_t k = 0; k < kSlots; ++k) {
    if (auto p = SlotPlayer(k)) p->Decoder().SetBFrameCallBack(user, callback);
  }
}

std::shared_ptr<FilePlayer> MultiFilePlayer::SlotPlayer(int32_t slot) {
  // An index out of range, such as the -1 of a missing master, gives null. The shared reference
  // returned keeps the player alive when a file change replaces it in the slot meanwhile.
  if (slot < 0 || slot >= kSlots) return nullptr;
  base::ScopedLock lock(m_slotsLock);
  return m_slots[slot].player;
}

// File changes

bool MultiFilePlayer::ReopenSlot(const base::TimeRecord& time, int32_t slot, bool forward, int32_t kind) {
  base::TimeRecord from = time;
  for (int32_t tries = 0; tries < kMaxReopenTries; ++tries) {
    std::string path;
    base::TimeRecord start;
    // Finding the slot's own file again means there is nothing further in this direction.
    if (!FindForSlot(slot, &from, forward, kind, &path, &start) || path == m_slots[slot].path) break;
    if (OpenIntoSlot(slot, path, &start)) {
      m_bFinished[slot] = false;
      std::shared_ptr<FilePlayer> player = SlotPlayer(slot);
      // Playing backward enters the earlier file at its end, so the reader is moved there before
      // the player starts.
      if (!forward && m_nSpeed < 0 && player) player->SeekEnd();
      if (m_bStarted) StartSlot(slot, slot == m_nMaster, TimelineTime());
      return true;
    }
    // A recording that cannot be played is passed over.
    platform::Trace("multi-file player: cannot open %s\n", path.c_str());
    {
      base::ScopedLock lock(m_slotsLock);
      // The path of the failed file is noted so that the folder search goes on from its neighbour;
      // the index search goes on from the changed time below. Without both, the next try would
      // find the same file.
      m_slots[slot].path = path;
    }
    from = FromSeconds(Seconds(start) + (forward ? 1 : -1));
  }
  m_bFinished[slot] = true;
  return false;
}

void MultiFilePlayer::MakeMaster(int32_t pick) {
  const int32_t old = m_nMaster;
  if (pick == old) {
    // The slot may hold a newly opened player, so sync is switched off even when the master slot
    // stays the same.
    if (auto p = SlotPlayer(pick)) p->SetSyncEnabled(0);
    return;
  }
  if (auto p = SlotPlayer(old)) {
    p->SetSyncEnabled(1);
    // The old master starts following from the current timeline time, as it has had no sync time
    // of its own while it ran free.
    p->SetSyncTime(TimelineTime());
  }
  if (auto p = SlotPlayer(pick)) p->SetSyncEnabled(0);
  m_nMaster = pick;
}

// Picks the slot that leads from here on, among those with a player and not finished. When none is
// left, the old master stays and the end of the timeline is reported.
void MultiFilePlayer::ChooseMaster(const base::TimeRecord& time, bool forward) {
  const int64_t t = Seconds(time);
  int32_t pick = -1;
  if (!m_bFolderList) {
    for (int32_t k = 0; k < kSlots; ++k) {
      if (m_bFinished[k] || !SlotPlayer(k)) continue;
      const int64_t s = Seconds(m_slots[k].start), e = Seconds(m_slots[k].end);
      // Among files that contain the time, the one ending last leads. For time 150 and files of
      // 100 to 200 and 120 to 300, the second is taken.
      if (s <= t && t < e && (pick < 0 || e > Seconds(m_slots[pick].end))) pick = k;
    }
    if (pick < 0) {
      for (int32_t k = 0; k < kSlots; ++k) {
        if (m_bFinished[k] || !SlotPlayer(k)) continue;
        const int64_t s = Seconds(m_slots[k].start), e = Seconds(m_slots[k].end);
        if (forward) {
          // In a gap, the file that starts next leads going forward, and the one that ended last
          // going backward.
          if (s > t && s < m_nTimelineEnd && (pick < 0 || s < Seconds(m_slots[pick].start))) pick = k;
        } else if (e <= t && (pick < 0 || e > Seconds(m_slots[pick].end))) {
          pick = k;
        }
      }
    }
  } else {
    int32_t unfinished = 0;
    for (int32_t k = 0; k < kSlots; ++k) unfinished += (!m_bFinished[k] && SlotPlayer(k)) ? 1 : 0;
    for (int32_t i = 0; i < kSlots; ++i) {
      // The round begins at the present master and a rival must be strictly better, so a tie keeps
      // the master where it is.
      const int32_t k = (std::max<int32_t>(m_nMaster, 0) + i) % kSlots;
      if (m_bFinished[k] || !SlotPlayer(k)) continue;
      if (pick < 0 || unfinished == 1) {
        pick = k;
        continue;
      }
      const std::string& a = m_slots[k].path;
      const std::string& b = m_slots[pick].path;
      const int cmp = a.substr(0, a.size() - std::min(a.size(), kPrefixTail))
                          .compare(b.substr(0, b.size() - std::min(b.size(), kPrefixTail)));
      // The folder list compares paths without their tails instead of times: the greatest prefix
      // leads going forward, the smallest going backward.
      if (forward ? cmp > 0 : cmp < 0) pick = k;
    }
  }
  if (pick < 0) {
    PostTimelineEnd();
    return;
  }
  MakeMaster(pick);
}

void MultiFilePlayer::StartChangeThread() {
  if (m_changeThread.Id() != 0) return;
  m_pStopEvent->Reset();
  auto ready = platform::Event::Create(true, false);
  m_changeThread.Start([this, ready] {
    platform::EnsureMessageQueue();
    // Set once the thread can receive messages, so no request posted after StartChangeThread is
    // lost. It must come before ChangeLoop, whose changes need the change lock that Start holds
    // while it waits.
    ready->Set();
    ChangeLoop();
  });
  ready->Wait(platform::kInfinite);
}

void MultiFilePlayer::StopChangeThread() {
  if (m_changeThread.Id() == 0) return;
  m_pStopEvent->Set();
  // Reached when Stop is called on the change thread itself, which cannot join itself. The stop
  // event is already set and ends the loop at its next wait.
  if (platform::CurrentThreadId() == m_changeThread.Id()) {
    m_changeThread.Abandon();
    return;
  }
  m_changeThread.Join(platform::kInfinite);
}

void MultiFilePlayer::ChangeLoop() {
  // The wait of 5 ms is both the stop check and the polling interval. Each pass handles at most
  // one request, so a stop takes effect between two changes.
  while (m_pStopEvent->Wait(5) != platform::WaitResult::Signaled) {
    platform::ThreadMessage message;
    if (platform::PeekThreadMessage(&message, true)) {
      Change(message.message, static_cast<int32_t>(message.wParam), static_cast<int64_t>(message.lParam));
    }
    CheckAllFinished();
  }
}

// Hands a change over instead of making it on the spot: the reports that ask for it come from the
// very player to be replaced, whose shutdown would wait for the thread reporting. Without a change
// thread the request is dropped.
void MultiFilePlayer::PostChange(uint32_t message, int32_t slot, int64_t seconds) {
  const platform::ThreadId thread = m_changeThread.Id();
  if (thread != 0)
    platform::PostThreadMessage(thread, message, static_cast<uintptr_t>(slot), static_cast<intptr_t>(seconds));
}

void MultiFilePlayer::Change(uint32_t message, int32_t slot, int64_t seconds) {
  if (slot < 0 || slot >= kSlots) return;
  base::ScopedLock change(m_changeLock);
  const base::TimeRecord time = FromSeconds(seconds);
  switch (message) {
    case kMasterForward:
      if (ReopenSlot(time, slot, true, 0)) {
        ChooseMaster(time, true);
        PostFileChange();
        // Starts the settling time during which HandleFrame holds back slaves whose files are
        // still of another group.
        m_nLastChangeTick = m_clock.TickCount();
      } else if (slot == m_nMaster) {
        ChooseMaster(time, true);
      }
      break;
    case kSlaveForward:
      ReopenSlot(time, slot, true, 0);
      break;
    case kMasterBackward:
      ReopenSlot(time, slot, false, 0);
      if (!m_bIndexMode) {
        for (int32_t k = 0; k < kSlots; ++k) {
          // With the folder list, going backward also gives slots without a player another chance,
          // as their channel may have an earlier recording.
          if (!SlotPlayer(k)) ReopenSlot(TimelineTime(), k, false, 0);
        }
      }
      ChooseMaster(time, false);
      PostFileChange();
      m_nLastChangeTick = m_clock.TickCount();
      break;
    case kSlaveBackward:
      ReopenSlot(time, slot, false, 0);
      break;
    default:
      break;
  }
}

// Reports of the slots' file players

void TOLBEX_CALL MultiFilePlayer::OnPlayInfo(TOLBEX_USER user, int32_t first, int32_t second) {
  const Link* link = reinterpret_cast<const Link*>(user);
  if (link) link->owner->HandleProgress(*link, first, second);
}

void TOLBEX_CALL MultiFilePlayer::OnFrame(TOLBEX_USER user, const void* time, const char*, int32_t channel,
                                          uint32_t kind) {
  const Link* link = reinterpret_cast<const Link*>(user);
  if (link && time) link->owner->HandleFrame(*link, *static_cast<const base::TimeRecord*>(time), channel, kind);
}

// Turns a file player's progress into a file change. The pair -1, -1 is its end report; other
// reports with a negative second are ignored.
void MultiFilePlayer::HandleProgress(const Link& link, int32_t duration, int32_t second) {
  const bool ended = duration == -1 && second == -1;
  if (!ended && second < 0) return;
  // The file player's lock comes before the handler lock: its length is read
  // first. The player is the one reporting, so it is alive for this call.
  if (ended) duration = link.player->Duration();
  base::ScopedLock handler(m_handlerLock);
  Slot& slot = m_slots[link.slot];
  base::TimeRecord slotStart;
  {
    base::ScopedLock lock(m_slotsLock);
    if (slot.player.get() != link.player) return;
    slotStart = slot.start;
  }
  // An end report carries no position, so it is put at the file's start when playing backward and
  // at its length otherwise.
  if (ended) second = m_nSpeed < 0 ? 0 : duration;
  slot.nState = second == duration ? 3 : 1;
  if (m_bFixedFileSet || (duration == 0 && !ended)) return;
  const bool backward = m_nSpeed < 0;
  const bool atEnd = !backward && second >= duration;
  const bool atStart = backward && second == 0;
  if (!atEnd && !atStart) return;
  // The last second and the end report can both arrive here; the exchange lets just the first ask
  // for a change in this direction.
  if ((atEnd ? link.bForwardAsked : link.bBackwardAsked).exchange(true)) return;
  const bool master = link.slot == m_nMaster;
  const int64_t start = Seconds(slotStart);
  const int64_t changeTime = start + second;
  // The margin grows with the speed level: at level -2 it is 7.2 seconds, so a file starting 5
  // seconds after the timeline's start is taken as the first one, while one starting 8 seconds
  // after it still asks for an earlier file.
  const double margin = 3.6 * std::abs(static_cast<double>(m_nSpeed));
  if (atEnd) {
    PostChange(master ? kMasterForward : kSlaveForward, link.slot, changeTime);
  } else if (static_cast<double>(start - m_nTimelineStart) <= margin) {
    if (master) {
      PostTimelineEnd();
    } else {
      m_bFinished[link.slot] = true;
    }
  } else {
    PostChange(master ? kMasterBackward : kSlaveBackward, link.slot, changeTime);
  }
}

// Runs for each picture shown in any slot, but only the master's go further: they set the timeline
// time, move the followers, post progress and reach the host's frame callback.
void MultiFilePlayer::HandleFrame(const Link& link, const base::TimeRecord& picture, int32_t channel, uint32_t kind) {
  if (link.slot != m_nMaster) return;
  TOLBEX_FRAME_CALLBACK callback = nullptr;
  TOLBEX_USER user = 0;
  base::TimeRecord shown;
  {
    base::ScopedLock handler(m_handlerLock);
    Slot& slot = m_slots[link.slot];
    std::array<std::shared_ptr<FilePlayer>, kSlots> players;
    std::array<std::string, kSlots> paths;
    std::array<int32_t, kSlots> fps{};
    {
      base::ScopedLock lock(m_slotsLock);
      if (slot.player.get() != link.player) return;
      for (int32_t k = 0; k < kSlots; ++k) {
        players[k] = m_slots[k].player;
        paths[k] = m_slots[k].path;
        fps[k] = m_slots[k].nFps;
      }
    }
    base::TimeRecord now;
    base::AddMicroseconds(&now, picture);
    if (!base::IsValidDate(now)) return;
    {
      base::ScopedLock lock(m_slotsLock);
      // Checked again because the slots lock was released in between and a file change may have
      // put another player here; its current time must not receive an old picture's.
      if (slot.player.get() != link.player) return;
      slot.current = now;
    }
    shown = now;
    // Compared before the timeline time is overwritten. Progress is posted once per second of the
    // recording, not for each picture.
    const bool newSecond = base::CompareSeconds(now, m_timelineTime) != 0;
    m_timelineTime = now;
    // Every shown picture of the master moves the slaves' sync time, so that
    // they follow it picture by picture rather than a second at a time.
    const bool settling = m_clock.TickCount() - m_nLastChangeTick.load() < kChangeSettleMs;
    for (int32_t k = 0; k < kSlots; ++k) {
      if (k == link.slot || !players[k]) continue;
      base::TimeRecord shownByFollower;
      if (!players[k]->Decoder().ReadShownTime(&shownByFollower)) {
        // A follower that has shown nothing has no picture time to compare
        // with the sync time: its first picture counts as due now.
        players[k]->Decoder().SetShownTime(now);
      }
      if (settling && !SamePrefix(paths[k], paths[link.slot])) {
        // A sync time 10000 seconds back makes all pictures of this slave lie ahead of it, so it
        // waits until its own file change is done or the settling time is over.
        players[k]->SetSyncTime(FromSeconds(Seconds(now) - kSettleHoldSeconds));
      } else {
        // A follower shows its next picture while its current one is at most
        // one interval past the sync time, so it would run up to two intervals
        // ahead of the master: two intervals earlier keeps it within one
        // interval behind.
        base::TimeRecord follow = now;
        // At 25 frames a second this is 80000 microseconds. The max keeps an unknown rate of 0
        // from dividing by zero.
        follow.subSecond -= 2 * 1000000 / std::max(1, fps[k]);
        players[k]->SetSyncTime(follow);
      }
    }
    // Still under the handler lock, which the posting functions take again, so that lock must
    // allow nesting.
    if (newSecond) PostProgress();
    callback = m_pFrameCallback;
    user = m_nFrameUser;
  }
  // The host's callback runs outside the locks: it may call back into the player.
  if (callback) callback(user, &shown, nullptr, channel, kind);
}

// Messages to the host

void MultiFilePlayer::PostFolderInfo(intptr_t a, intptr_t b) {
  base::ScopedLock handler(m_handlerLock);
  PostFolderInfoLocked(a, b);
}

void MultiFilePlayer::PostFolderInfoLocked(intptr_t a, intptr_t b) {
  if (m_hFolderWindow) platform::Windows().PostMessage(m_hFolderWindow, m_nFolderMessage, static_cast<uintptr_t>(a), b);
}

void MultiFilePlayer::PostPlayInfo(intptr_t a, intptr_t b) {
  base::ScopedLock handler(m_handlerLock);
  if (m_hPlayInfoWindow) {
    platform::Windows().PostMessage(m_hPlayInfoWindow, m_nPlayInfoMessage, static_cast<uintptr_t>(a), b);
  }
}

void MultiFilePlayer::PostFileChange() {
  if (m_bFixedFileSet) return;
  std::shared_ptr<FilePlayer> master;
  base::TimeRecord start;
  {
    base::ScopedLock lock(m_slotsLock);
    const int32_t k = m_nMaster;
    if (k < 0) return;
    master = m_slots[k].player;
    start = m_slots[k].start;
  }
  if (!master) return;
  const intptr_t playable = master->PlayableSeconds();
  // The pair goes out together: the progress of the pictures shown meanwhile
  // comes before or after it, never between.
  base::ScopedLock handler(m_handlerLock);
  // The second value tells the pair apart: -2 goes with the new file's playable seconds, -1 with
  // its start time in seconds.
  PostFolderInfoLocked(playable, -2);
  PostFolderInfoLocked(static_cast<intptr_t>(Seconds(start)), -1);
}

void MultiFilePlayer::PostProgress() {
  if (m_bFixedFileSet) return;
  std::shared_ptr<FilePlayer> player;
  base::TimeRecord start, current;
  {
    base::ScopedLock lock(m_slotsLock);
    const int32_t k = m_nMaster;
    if (k < 0) return;
    player = m_slots[k].player;
    start = m_slots[k].start;
    current = m_slots[k].current;
  }
  if (!player) return;
  // Whole seconds since the file's start: a picture 1.9 seconds in is reported as 1.
  const int64_t inFile = base::DiffMicroseconds(current, start) / 1000000;
  PostFolderInfo(player->PlayableSeconds(), static_cast<intptr_t>(inFile));
  const int64_t timelineStart = m_nTimelineStart;
  PostPlayInfo(static_cast<intptr_t>(m_nTimelineEnd - timelineStart),
               static_cast<intptr_t>(Seconds(TimelineTime()) - timelineStart));
}

void MultiFilePlayer::PostTimelineEnd() {
  // The end is reported once; SeekTime clears the flag so that it can be reported again after a
  // seek.
  if (m_bTimelineEnded.exchange(true)) return;
  PostFolderInfo(-2, -2);
  const intptr_t length = static_cast<intptr_t>(m_nTimelineEnd - m_nTimelineStart);
  // Position and length are equal here, so the host's progress stands at the full timeline, in
  // either direction of play.
  PostPlayInfo(length, length);
}

// Called on every pass of the change thread. It posts the pair -1, -1 once when all slots are
// finished, and a seek inside the timeline arms it again.
void MultiFilePlayer::CheckAllFinished() {
  for (int32_t k = 0; k < kSlots; ++k) {
    if (!m_bFinished[k]) return;
  }
  if (m_bAllFinishedPosted.exchange(true)) return;
  PostFolderInfo(-1, -1);
  PostPlayInfo(-1, -1);
}

}  // namespace tolbex::playback
