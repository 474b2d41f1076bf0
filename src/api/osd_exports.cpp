// The on-screen text exports: glyphs in the picture, the corner text line and
// the host's draw callback, routed to the channels of the handle's stream
// decoder or of its file player's decoder.
#include <cstring>
#include <memory>

#include "api/player_handle.h"
#include "playback/file_player.h"
#include "playback/multi_file_player.h"
#include "stream/stream_decoder.h"
#include "tolbex.h"

using tolbex::api::Dispatch;
using tolbex::api::PlayerHandle;
using tolbex::playback::MultiFilePlayer;
using tolbex::stream::StreamDecoder;

namespace {
constexpr int32_t kMaxOsdSlot = 16;
constexpr size_t kMaxOsdLength = 16;

// The embedded decoder of a multi-file player's slot, or null.
StreamDecoder* SlotDecoder(MultiFilePlayer* multi, int32_t slot, std::shared_ptr<tolbex::playback::FilePlayer>* keep) {
  *keep = multi ? multi->SlotPlayer(slot) : nullptr;
  return *keep ? &(*keep)->Decoder() : nullptr;
}
}  // namespace

extern "C" {

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetOsd(TOLBEX_HANDLE handle, int32_t slot, const char* text, int32_t corner,
                                            int32_t value, int32_t enable) {
  if (slot < 0 || slot > kMaxOsdSlot) return 0;
  if (enable && (!text || std::strlen(text) > kMaxOsdLength || value < 0 || value > 255)) return 0;
  return Dispatch(handle, [&](PlayerHandle& player) {
    if (tolbex::playback::FilePlayer* file = player.FilePlayer()) {
      return file->Decoder().SetOsd(slot, text, corner, value, enable);
    }
    if (StreamDecoder* decoder = player.StreamDecoder()) return decoder->SetOsd(slot, text, corner, value, enable);
    // A multi-file player: the slot's channel.
    std::shared_ptr<tolbex::playback::FilePlayer> file;
    StreamDecoder* decoder = SlotDecoder(player.MultiFilePlayer(), slot, &file);
    return decoder ? decoder->SetOsd(0, text, corner, value, enable) : 0;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetOSDString(TOLBEX_HANDLE handle, const char* text) {
  if (!text) return 0;
  return Dispatch(handle, [&](PlayerHandle& player) {
    if (StreamDecoder* decoder = player.StreamDecoder()) return decoder->SetCornerText(text);
    if (tolbex::playback::FilePlayer* file = player.FilePlayer()) {
      file->Decoder().SetCornerText(text);
      return 1;
    }
    // A multi-file player: every slot's window shows the line.
    int32_t result = 0;
    for (int32_t slot = 0; slot < MultiFilePlayer::kSlots; ++slot) {
      std::shared_ptr<tolbex::playback::FilePlayer> file;
      if (StreamDecoder* decoder = SlotDecoder(player.MultiFilePlayer(), slot, &file)) {
        result |= decoder->SetCornerText(text);
      }
    }
    return result;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetDrawCallBack(TOLBEX_HANDLE handle, int32_t channel,
                                                     TOLBEX_DRAW_CALLBACK callback, TOLBEX_USER value) {
  return Dispatch(handle, [&](PlayerHandle& player) {
    if (StreamDecoder* decoder = player.StreamDecoder()) return decoder->SetDrawCallback(channel, callback, value);
    if (tolbex::playback::FilePlayer* file = player.FilePlayer()) {
      file->Decoder().SetDrawCallback(channel, callback, value);
      return 1;
    }
    std::shared_ptr<tolbex::playback::FilePlayer> file;
    StreamDecoder* decoder = SlotDecoder(player.MultiFilePlayer(), channel, &file);
    return decoder ? decoder->SetDrawCallback(0, callback, value) : 0;
  });
}

}  // extern "C"
