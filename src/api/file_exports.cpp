// The exports of single recorded files: handles from Tolbex_OpenFileDecoder
// and Tolbex_OpenFileDecoderEx, served by the handle's FilePlayer.
#include <cstring>

#include "api/player_handle.h"
#include "api/public_time.h"
#include "base/time_record.h"
#include "playback/file_player.h"
#include "tolbex.h"

using tolbex::api::Dispatch;
using tolbex::api::PlayerHandle;
using tolbex::api::ToPublic;
using tolbex::api::ToRecord;
using tolbex::playback::FilePlayer;
using tolbex::playback::MultiFilePlayer;

namespace {

// The call frame for exports that only a file player serves.
template <class Fn>
int32_t WithFilePlayer(const void* handle, Fn&& fn) noexcept {
  // A handle that has no file player, such as one with a multi-file player, gives 0 without fn
  // being run. The cast lets fn return a bool or any integer type. Since the frame is noexcept, an
  // exception that got out of Dispatch would end the process instead of crossing the C boundary.
  return Dispatch(handle, [&](PlayerHandle& player) -> int32_t {
    FilePlayer* file = player.FilePlayer();
    return file ? static_cast<int32_t>(fn(*file)) : 0;
  });
}

// Builds the handle privately and publishes it only once the file is open, so the host never
// receives a handle whose open failed. Each early return destroys the unpublished handle together
// with its player.
TOLBEX_HANDLE OpenFile(const char* path, bool extended, int32_t channelIndex) noexcept {
  try {
    if (!path) return nullptr;
    auto handle = std::make_unique<PlayerHandle>();
    if (!handle->CreateFilePlayer()) return nullptr;
    FilePlayer* file = handle->FilePlayer();
    // OpenEx needs somewhere to write these two values. They are not read afterwards, so the host
    // does not learn them from this call.
    int32_t channels = 1, relative = 0;
    // channelIndex counts only on the plain path; the extended open ignores it.
    int opened = extended ? file->OpenEx(path, &channels, &relative) : file->Open(path, channelIndex);
    if (!opened) return nullptr;
    return PlayerHandle::Publish(std::move(handle));
  } catch (...) {
    // Covers a failed allocation as well as a throwing open, so the host sees a null handle in
    // either case.
    return nullptr;
  }
}

// The call frame for exports that a file player serves, else a multi-file
// player.
template <class F, class M>
int32_t WithFileOrMulti(const void* handle, F&& onFile, M&& onMulti) noexcept {
  // The file player is asked first and the multi-file player only when there is none, so exactly
  // one of the two functions runs, or neither and the result is 0. Each result is cast separately,
  // so the two may return different types.
  return Dispatch(handle, [&](PlayerHandle& player) -> int32_t {
    if (FilePlayer* file = player.FilePlayer()) return static_cast<int32_t>(onFile(*file));
    if (MultiFilePlayer* multi = player.MultiFilePlayer()) return static_cast<int32_t>(onMulti(*multi));
    return 0;
  });
}

// A slot's file player for the per-channel exports of a multi-file handle.
template <class F>
int32_t WithSlot(MultiFilePlayer& multi, int32_t slot, F&& fn) {
  // The shared pointer keeps the slot's player alive until fn returns, even if the slot lets go of
  // it meanwhile. A slot without a player gives 0.
  std::shared_ptr<FilePlayer> player = multi.SlotPlayer(slot);
  return player ? static_cast<int32_t>(fn(*player)) : 0;
}

}  // namespace

extern "C" {

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenFileDecoder(const char* path, int32_t channelIndex) {
  // Valid indexes are 0 to 3. With -1 or 4 the call returns null before a handle is built or the
  // file is touched.
  if (channelIndex < 0 || channelIndex > 3) return nullptr;
  return OpenFile(path, false, channelIndex);
}

// The 0 is only a filler, as OpenFile does not use the index when extended is true.
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenFileDecoderEx(const char* path) { return OpenFile(path, true, 0); }

TOLBEX_API int32_t TOLBEX_CALL Tolbex_FileStartPlay(TOLBEX_HANDLE handle, TOLBEX_HWND window) {
  return WithFilePlayer(handle, [&](FilePlayer& f) { return f.Start(window); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_FileStartPlayEx(TOLBEX_HANDLE handle, TOLBEX_HWND window) {
  return WithFilePlayer(handle, [&](FilePlayer& f) { return f.StartEx(window, nullptr, nullptr, nullptr); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_FileStopPlay(TOLBEX_HANDLE handle) {
  return WithFilePlayer(handle, [](FilePlayer& f) { return f.Stop(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_FileStopPlayEx(TOLBEX_HANDLE handle) {
  return WithFilePlayer(handle, [](FilePlayer& f) { return f.StopEx(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_PausePlay(TOLBEX_HANDLE handle, int32_t flag) {
  return WithFileOrMulti(
      handle,
      [&](FilePlayer& f) {
        // The file player's own result, if it has one, is not passed on: a file handle reports 1
        // once the call is made, while a multi-file handle reports what its player returns.
        f.Pause(flag);
        return 1;
      },
      [&](MultiFilePlayer& m) { return m.Pause(flag); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetPlayFrameInterval(TOLBEX_HANDLE handle, int32_t interval, int32_t flag) {
  // Both ends are included: 2 and 20000 pass, 1 and 20001 are refused before the handle is looked
  // up. The flag goes through as given.
  if (interval < 2 || interval > 20000) return 0;
  return WithFilePlayer(handle, [&](FilePlayer& f) { return f.SetFrameInterval(interval, flag); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetPlayRate(TOLBEX_HANDLE handle, int32_t level) {
  // Nine levels are accepted, -4 to 4. A level of 5 gives the same 0 as a handle without a player,
  // so the host cannot tell the two apart.
  if (level < -4 || level > 4) return 0;
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return f.SetSpeed(level); }, [&](MultiFilePlayer& m) { return m.SetSpeed(level); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetPlayRate(TOLBEX_HANDLE handle, int32_t* period, int32_t* flag) {
  return WithFileOrMulti(
      handle,
      [&](FilePlayer& f) {
        f.GetRate(period, flag);
        return 1;
      },
      [&](MultiFilePlayer& m) { return m.GetRate(period, flag); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetFileTimeRange(TOLBEX_HANDLE handle, TOLBEX_TIME* start, TOLBEX_TIME* end,
                                                      int32_t* fps) {
  tolbex::base::TimeRecord s, e;
  // Runs after the player has filled s and e, because the player's call is its argument. On
  // failure it leaves the host's start and end as they were, and either pointer may be null if
  // that time is not wanted.
  auto give = [&](int result) {
    if (!result) return 0;
    if (start) *start = ToPublic(s);
    if (end) *end = ToPublic(e);
    return 1;
  };
  // Only the file player receives fps. For a multi-file handle the variable keeps whatever the
  // host had put in it.
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return give(f.GetTimeRange(&s, &e, fps)); },
      [&](MultiFilePlayer& m) { return give(m.GetTimeRange(&s, &e)); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFilePlayTimePos(TOLBEX_HANDLE handle, const TOLBEX_TIME* time) {
  // Must come first, since both functions below dereference time.
  if (!time) return 0;
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return f.SeekTime(ToRecord(*time)); },
      [&](MultiFilePlayer& m) { return m.SeekTime(ToRecord(*time)); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFilePlayPos(TOLBEX_HANDLE handle, int32_t position) {
  // The two kinds of player take the number through different calls. On a multi-file handle this
  // is the same SeekOffset that Tolbex_SetFileTime uses, so a value of 90 does the same through
  // either export; on a file handle the two go to SeekRawPosition and SeekSeconds.
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return f.SeekRawPosition(position); },
      [&](MultiFilePlayer& m) { return m.SeekOffset(position); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFileFramePos(TOLBEX_HANDLE handle, int32_t n) {
  return WithFilePlayer(handle, [&](FilePlayer& f) { return f.SeekKeyChunks(n); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFileTime(TOLBEX_HANDLE handle, int32_t seconds) {
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return f.SeekSeconds(seconds); },
      [&](MultiFilePlayer& m) { return m.SeekOffset(seconds); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_FilePlayOneByOne(TOLBEX_HANDLE handle) {
  return WithFileOrMulti(
      handle,
      [](FilePlayer& f) {
        // The pause comes before the step and is not lifted here afterwards, even when the step
        // returns 0. The multi-file player gets only the step, with no separate pause from this
        // side.
        f.Pause(1);
        return f.Step(0);
      },
      [](MultiFilePlayer& m) { return m.Step(0); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_FilePlayOneByOneBack(TOLBEX_HANDLE handle) {
  return WithFileOrMulti(
      handle,
      [](FilePlayer& f) {
        f.Pause(1);
        // The argument is all that sets this apart from the forward export: 1 steps back, 0 steps
        // forward.
        return f.Step(1);
      },
      [](MultiFilePlayer& m) { return m.Step(1); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFrameExactMode(TOLBEX_HANDLE handle, int32_t flag) {
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return f.SetFrameExactMode(flag); },
      [&](MultiFilePlayer& m) { return m.SetFrameExactMode(flag); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_RegistFilePlayInfoCallBack(TOLBEX_HANDLE handle, TOLBEX_USER user,
                                                                TOLBEX_PLAY_INFO_CALLBACK callback) {
  return WithFilePlayer(handle, [&](FilePlayer& f) {
    f.SetInfoCallback(user, callback);
    return 1;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_RegistFilePlayInfoMsg(TOLBEX_HANDLE handle, TOLBEX_HWND window, uint32_t message,
                                                           uint32_t stopMessage) {
  // The result reflects the kind of player: 1 for a file player, 0 for a multi-file player, whose
  // registration has been made all the same. Only the multi-file player receives stopMessage.
  return WithFileOrMulti(
      handle,
      [&](FilePlayer& f) {
        f.SetNotify(window, message);
        return 1;
      },
      [&](MultiFilePlayer& m) {
        m.RegisterPlayInfo(window, message, stopMessage);
        return 0;
      });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_RegistFolderPlayInfoMsg(TOLBEX_HANDLE handle, TOLBEX_HWND window,
                                                             uint32_t message, TOLBEX_USER user) {
  // For a file handle this ends in the same SetNotify call as Tolbex_RegistFilePlayInfoMsg, and
  // user is dropped. Only the multi-file player is given user, and it again answers 0 after
  // registering.
  return WithFileOrMulti(
      handle,
      [&](FilePlayer& f) {
        f.SetNotify(window, message);
        return 1;
      },
      [&](MultiFilePlayer& m) {
        m.RegisterFolderInfo(window, message, user);
        return 0;
      });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_OpenFileSound(TOLBEX_HANDLE handle) {
  return WithFilePlayer(handle, [](FilePlayer& f) { return f.OpenSound(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseFileSound(TOLBEX_HANDLE handle) {
  return WithFilePlayer(handle, [](FilePlayer& f) { return f.CloseSound(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFileVolume(TOLBEX_HANDLE handle, int32_t volume) {
  return WithFilePlayer(handle, [&](FilePlayer& f) { return f.SetVolume(volume); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_OpenFileSoundEx(TOLBEX_HANDLE handle, int32_t channel) {
  // The channel means different things by handle. With channel 2, a file player opens the sound of
  // its own channel 2, while a multi-file player goes to slot 2 and opens channel 0 of the file
  // there.
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return f.OpenSoundEx(channel); },
      [&](MultiFilePlayer& m) { return WithSlot(m, channel, [](FilePlayer& f) { return f.OpenSoundEx(0); }); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseFileSoundEx(TOLBEX_HANDLE handle, int32_t channel) {
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return f.CloseSoundEx(channel); },
      [&](MultiFilePlayer& m) { return WithSlot(m, channel, [](FilePlayer& f) { return f.CloseSoundEx(0); }); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFileVolumeEx(TOLBEX_HANDLE handle, int32_t channel, int32_t volume) {
  // Accepts the full unsigned 16-bit range, so 65535 passes and 65536 is refused before any player
  // is reached.
  if (volume < 0 || volume > 65535) return 0;
  return WithFileOrMulti(
      handle, [&](FilePlayer& f) { return f.SetVolumeEx(channel, volume); },
      [&](MultiFilePlayer& m) {
        // The channel has already been used up in choosing the slot, hence the fixed 0: channel 1
        // with volume 30000 becomes SetVolumeEx(0, 30000) on slot 1.
        return WithSlot(m, channel, [&](FilePlayer& f) { return f.SetVolumeEx(0, volume); });
      });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_PauseLocalSound(TOLBEX_HANDLE handle, int32_t flag) {
  return WithFileOrMulti(
      handle,
      [&](FilePlayer& f) {
        f.PauseLocalSound(flag);
        return 1;
      },
      [&](MultiFilePlayer& m) {
        // Goes through every slot and ignores the results, so empty slots are passed over and the
        // export returns 1 even if no slot has a player. PauseLocalSound must keep returning a
        // value, because WithSlot casts it.
        for (int32_t slot = 0; slot < MultiFilePlayer::kSlots; ++slot) {
          WithSlot(m, slot, [&](FilePlayer& f) { return f.PauseLocalSound(flag); });
        }
        return 1;
      });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetFileType(TOLBEX_HANDLE handle, int32_t* fileType, int32_t* deviceKind) {
  return WithFilePlayer(handle, [&](FilePlayer& f) {
    // Either pointer may be null. With both null the call still returns 1 for a file handle and 0
    // for a multi-file one.
    if (fileType) *fileType = f.FileType();
    if (deviceKind) *deviceKind = f.DeviceKind();
    return 1;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetFileHeadInfo(TOLBEX_HANDLE handle, uint8_t* info) {
  return WithFilePlayer(handle, [&](FilePlayer& f) { return f.GetHeadInfo(info); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_AnalyFileRate(const char* path, TOLBEX_TIME* start, TOLBEX_TIME* end,
                                                   int32_t* interval) {
  // Works from a path without a handle, so it does not pass through Dispatch and needs its own
  // catch to keep exceptions away from the host.
  try {
    if (!path) return 0;
    tolbex::base::TimeRecord s, e;
    int32_t ms = 0;
    int result = FilePlayer::Analyse(path, &s, &e, &ms);
    // Unlike Tolbex_GetFileTimeRange, the outputs are written whatever the result is. If Analyse
    // returns 0 without filling them in, the host gets the converted default times and an interval
    // of 0. A null path, or an exception from Analyse, leaves them untouched.
    if (start) *start = ToPublic(s);
    if (end) *end = ToPublic(e);
    if (interval) *interval = ms;
    return result;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
