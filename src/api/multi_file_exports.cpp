// The exports of multi-file handles (Tolbex_OpenMulFileDecoder and the
// folder and index opens), served by the handle's MultiFilePlayer.
#include <memory>

#include "api/player_handle.h"
#include "audio/equalizer.h"
#include "tolbex.h"

using tolbex::api::Dispatch;
using tolbex::api::PlayerHandle;
using tolbex::playback::FilePlayer;
using tolbex::playback::MultiFilePlayer;

namespace {

// Runs fn on the handle's multi-file player and gives its result as an int32_t, so a bool becomes
// 0 or 1. A value that is not live, a handle holding another engine and an exception all give 0,
// which the host cannot tell apart from a refusal by the player itself. Dispatch holds a share of
// the handle until fn returns, so a close from another thread cannot take the player away in the
// middle.
template <class Fn>
int32_t WithMulti(const void* handle, Fn&& fn) noexcept {
  return Dispatch(handle, [&](PlayerHandle& player) -> int32_t {
    MultiFilePlayer* multi = player.MultiFilePlayer();
    return multi ? static_cast<int32_t>(fn(*multi)) : 0;
  });
}

// Shared path of the three opens. The handle stays privately owned until open reports success, and
// only then does Publish make it live. On a false result or an exception the unique_ptr destroys
// the handle together with its player, so the host gets either a working handle or null.
template <class Open>
TOLBEX_HANDLE OpenMulti(Open&& open) noexcept {
  try {
    auto handle = std::make_unique<PlayerHandle>();
    if (!handle->CreateMultiFilePlayer()) return nullptr;
    if (!open(*handle->MultiFilePlayer())) return nullptr;
    return PlayerHandle::Publish(std::move(handle));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenMulFileDecoder(const char* paths, int32_t count,
                                                             int32_t* totalChannels) {
  if (count < 0 || count > MultiFilePlayer::kSlots) return nullptr;
  return OpenMulti([&](MultiFilePlayer& m) {
    const int32_t total = m.Open(paths, count);
    // A total of 0 counts as a failed open, just like a negative one. The host's totalChannels is
    // written only on success and otherwise keeps its old value.
    if (total <= 0) return false;
    if (totalChannels) *totalChannels = total;
    return true;
  });
}

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenMulFileDecoderEx(const char* root, const char* indexPath,
                                                               int32_t folderList, int32_t decodeVideo) {
  // Only a result of exactly 1 publishes the handle; any other value, nonzero ones included, gives
  // null.
  return OpenMulti([&](MultiFilePlayer& m) { return m.OpenEx(root, indexPath, folderList, decodeVideo) == 1; });
}

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_InitMulFileDecoder(const char* root, const char* indexPath,
                                                             int32_t folderList, int32_t decodeVideo,
                                                             TOLBEX_USER indexUser) {
  return OpenMulti(
      [&](MultiFilePlayer& m) { return m.Init(root, indexPath, folderList, decodeVideo, indexUser) == 1; });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_OpenMulFile(TOLBEX_HANDLE handle) {
  // The number of slots opened is reduced to a flag: three opened slots return 1, none returns 0.
  return WithMulti(handle, [](MultiFilePlayer& m) { return m.OpenSlots() > 0 ? 1 : 0; });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_MulFileStartPlay(TOLBEX_HANDLE handle, const TOLBEX_HWND* windows,
                                                      int32_t reserved) {
  (void)reserved;
  return WithMulti(handle, [&](MultiFilePlayer& m) {
    tolbex::platform::WindowHandle w[MultiFilePlayer::kSlots] = {};
    // A non-null windows must point to kSlots entries, because all of them are read whatever
    // number of slots is in use. A null windows leaves every entry of w null.
    for (int32_t k = 0; windows && k < MultiFilePlayer::kSlots; ++k) w[k] = windows[k];
    return m.Start(w);
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_MulFileStopPlay(TOLBEX_HANDLE handle) {
  return WithMulti(handle, [](MultiFilePlayer& m) { return m.Stop(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetMulFileSpeed(TOLBEX_HANDLE handle, int32_t level) {
  // Levels run from -4 to 4. A level of 5 returns 0 before the handle is even looked up.
  if (level < -4 || level > 4) return 0;
  return WithMulti(handle, [&](MultiFilePlayer& m) { return m.SetSpeed(level); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_PreFile(TOLBEX_HANDLE handle, int32_t flag) {
  return WithMulti(handle, [&](MultiFilePlayer& m) { return m.PreviousFile(flag); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_NextFile(TOLBEX_HANDLE handle, int32_t flag) {
  return WithMulti(handle, [&](MultiFilePlayer& m) { return m.NextFile(flag); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFolderTime(TOLBEX_HANDLE handle, int32_t seconds) {
  return WithMulti(handle, [&](MultiFilePlayer& m) { return m.SetFolderTime(seconds); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetChildCount(TOLBEX_HANDLE handle) {
  return WithMulti(handle, [](MultiFilePlayer& m) { return m.ChildCount(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetPicUpturn(TOLBEX_HANDLE handle, int32_t slot, int32_t flag) {
  if (slot < 0 || slot >= MultiFilePlayer::kSlots) return 0;
  if (!PlayerHandle::FromHandle(handle)) return 0;
  return Dispatch(handle, [&](PlayerHandle& player) {
    MultiFilePlayer* multi = player.MultiFilePlayer();
    // A live handle without a multi-file player answers 1 here with nothing changed, unlike the
    // exports built on WithMulti, which answer 0.
    return multi ? multi->SetPicUpturn(slot, flag) : 1;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetEQValue(TOLBEX_HANDLE handle, float value, int32_t band) {
  if (band < 0 || band > 31) return 0;
  return WithMulti(handle, [&](MultiFilePlayer&) {
    // One equalizer serves every sound of the library.
    for (int channel = 0; channel < tolbex::audio::Equalizer::kChannels; ++channel) {
      // The player itself is not touched: the handle only has to hold a multi-file player for the
      // call to go through. The gain is set for the band on every channel, so a change made
      // through one handle is heard through all others too.
      tolbex::audio::Equalizer::Instance().SetBandGain(value, band, channel);
    }
    return 1;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetEQLevelMeter(TOLBEX_HANDLE handle, float* values, int32_t count,
                                                     int32_t slot, int32_t channel) {
  if (count < 0 || count > 31 || slot < 0 || slot >= MultiFilePlayer::kSlots) return 0;
  return WithMulti(handle, [&](MultiFilePlayer& m) {
    // The slot only decides whether there is anything to measure. The levels come from the shared
    // equalizer by channel, so two occupied slots asked for the same channel read the same meter.
    if (!m.SlotPlayer(slot)) return 0;
    return tolbex::audio::Equalizer::Instance().GetMeter(values, count, channel) ? 1 : 0;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetbDecodeVideo(TOLBEX_HANDLE handle, int32_t flag) {
  return WithMulti(handle, [&](MultiFilePlayer& m) { return m.SetDecodeVideo(flag); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_ShowIndexList(TOLBEX_HANDLE handle, TOLBEX_USER user1, TOLBEX_USER user2,
                                                   TOLBEX_INDEX_LIST_CALLBACK callback) {
  return WithMulti(handle, [&](MultiFilePlayer& m) { return m.ShowIndexList(user1, user2, callback); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetSelectIndexItem(TOLBEX_HANDLE handle, int32_t start, int32_t flag) {
  return WithMulti(handle, [&](MultiFilePlayer& m) { return m.SelectIndexItem(start, flag); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetDrawWindowMode(TOLBEX_HANDLE handle, int32_t mode) {
  if (!PlayerHandle::FromHandle(handle)) return 0;
  return Dispatch(handle, [&](PlayerHandle& player) -> int32_t {
    if (FilePlayer* file = player.FilePlayer()) {
      // For a file player the mode goes to its embedded decoder and the call reports 1 whatever
      // the decoder does with it. A multi-file player's own result is passed on instead, and a
      // handle with neither engine, such as one holding a stream decoder, gets 1 with nothing
      // changed.
      file->Decoder().SetDrawWindowMode(mode);
      return 1;
    }
    if (MultiFilePlayer* multi = player.MultiFilePlayer()) return multi->SetDrawWindowMode(mode);
    return 1;
  });
}

}  // extern "C"
