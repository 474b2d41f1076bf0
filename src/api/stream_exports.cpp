// Exports of stream decoding: handles opened with Tolbex_OpenDecoder and the
// library-wide callbacks of the stream parsers.
#include <memory>
#include <new>

#include "api/player_handle.h"
#include "stream/library_callbacks.h"
#include "stream/stream_decoder.h"
#include "tolbex.h"

namespace {

using tolbex::api::Dispatch;
using tolbex::api::PlayerHandle;
using tolbex::stream::StreamDecoder;

// Runs fn on the handle's stream decoder; 0 when there is none.
template <class Fn>
int32_t WithStreamDecoder(const void* handle, Fn&& fn) noexcept {
  // The bool or integer that fn returns is cast to int32_t, so true reaches the host as 1. This
  // function is noexcept: an exception that got past Dispatch would end the process instead of
  // unwinding into the host.
  return Dispatch(handle, [&](PlayerHandle& player) -> int32_t {
    StreamDecoder* decoder = player.StreamDecoder();
    // A file or multi-file handle without a stream decoder ends here with 0, which the host cannot
    // tell from a 0 returned by the decoder itself.
    return decoder ? static_cast<int32_t>(fn(*decoder)) : 0;
  });
}

// Channels 0 to 3 pass, -1 and 4 do not. Exports that skip this test hand the channel to the
// decoder as it came.
bool IsHostChannel(int32_t channel) { return channel >= 0 && channel <= 3; }

}  // namespace

extern "C" {

// Needs no handle, since the callback is shared by the whole library. The answer is 0 even though
// the callback has been set, unlike the 1 of Tolbex_SetAVAnalyCallBack, so it must not be read as
// a failure.
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetAlarmTranportInfo(TOLBEX_ALARM_CALLBACK callback, TOLBEX_USER user) {
  tolbex::stream::SetAlarmCallback(callback, user);
  return 0;
}

// The user value comes before the callback here, the reverse of Tolbex_SetAlarmTranportInfo.
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetAVAnalyCallBack(TOLBEX_USER user, TOLBEX_AV_ANALYSIS_CALLBACK callback) {
  tolbex::stream::SetAvAnalysisCallback(user, callback);
  return 1;
}

// The type pair is tested before anything is allocated. Until Publish takes ownership, the
// unique_ptr holds the player, so a failed CreateStreamDecoder or an exception destroys it and the
// host gets null. The catch is needed because this export does not run under Dispatch and no
// exception may cross the C boundary.
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenDecoder(int32_t type, int32_t subtype) {
  if (!tolbex::stream::IsAcceptedStreamType(type, subtype)) return nullptr;
  try {
    auto player = std::make_unique<PlayerHandle>();
    if (!player->CreateStreamDecoder(type, subtype)) return nullptr;
    return PlayerHandle::Publish(std::move(player));
  } catch (...) {
    return nullptr;
  }
}

// Passes no test of the handle's kind to Destroy, whereas Tolbex_CloseFileDecoder hands Withdraw a
// predicate.
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseDecoder(TOLBEX_HANDLE handle) {
  try {
    return PlayerHandle::Destroy(handle) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseFileDecoder(TOLBEX_HANDLE handle) {
  // Serves file and multi-file handles only: a stream handle stays alive and
  // must be closed with Tolbex_CloseDecoder. The handle leaves the registry
  // first, so a second close, or any call after this one, finds nothing.
  try {
    // The predicate decides whether the handle may be taken out, so a refused stream handle is
    // left as it was. It also guarantees that one of the two players exists, which is why the else
    // branch below can use MultiFilePlayer without a null test.
    std::shared_ptr<PlayerHandle> player = PlayerHandle::Withdraw(
        handle, [](const PlayerHandle& p) { return p.FilePlayer() != nullptr || p.MultiFilePlayer() != nullptr; });
    if (!player) return 0;
    if (player->FilePlayer()) {
      player->FilePlayer()->Close();
    } else {
      player->MultiFilePlayer()->Close();
    }
    // The local shared_ptr keeps the player alive through its Close and lets go on return. If
    // Close throws, the host gets 0 although the handle has already been withdrawn, so calling
    // again cannot retry the close.
    return 1;
  } catch (...) {
    return 0;
  }
}

// The two unnamed integers are accepted and ignored; Start receives the fixed values 0 and 1 in
// its first and third places. Only window and steadyPace come from the host.
TOLBEX_API int32_t TOLBEX_CALL Tolbex_StartDecode(TOLBEX_HANDLE handle, int32_t, TOLBEX_HWND window, int32_t,
                                                 int32_t steadyPace) {
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) { return decoder.Start(0, window, 1, steadyPace); });
}

// The unnamed argument is ignored; Stop gets the same fixed 0 that Start got.
TOLBEX_API int32_t TOLBEX_CALL Tolbex_StopDecode(TOLBEX_HANDLE handle, int32_t) {
  return WithStreamDecoder(handle, [](StreamDecoder& decoder) { return decoder.Stop(0); });
}

// Returns the decoder's own answer, so the host can see when the data was not taken.
TOLBEX_API int32_t TOLBEX_CALL Tolbex_InputDataToDecodeBuffer(TOLBEX_HANDLE handle, const uint8_t* data,
                                                             int32_t length) {
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) { return decoder.InputData(data, length); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_InputFrameToDecodeBuffer(TOLBEX_HANDLE handle, uint32_t tag,
                                                              const uint8_t* data, int32_t length) {
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) {
    // InputFrame's outcome is not passed on: 1 says that a decoder was there to receive the frame,
    // not that the frame was accepted or decoded.
    decoder.InputFrame(tag, data, length);
    return 1;
  });
}

// A result of 0 may mean no buffered frames or a handle without a stream decoder.
TOLBEX_API int32_t TOLBEX_CALL Tolbex_VOD_GetBufferFrameNum(TOLBEX_HANDLE handle) {
  return WithStreamDecoder(handle, [](StreamDecoder& decoder) { return decoder.GetBufferFrameNum(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetVideoSize(TOLBEX_HANDLE handle, int32_t* width, int32_t* height,
                                                  int32_t channel) {
  return Dispatch(handle, [&](PlayerHandle& player) {
    StreamDecoder* decoder = player.StreamDecoder();
    // File handles are served as well, through the decoder inside the file player, which is why
    // this export uses Dispatch directly. A handle with only a multi-file player gets 0, and width
    // and height are then left unwritten.
    if (!decoder && player.FilePlayer()) decoder = &player.FilePlayer()->Decoder();
    if (!decoder) return 0;
    decoder->GetVideoSize(width, height, channel);
    return 1;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_OpenStreamSound(TOLBEX_HANDLE handle, int32_t channel) {
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) { return decoder.OpenStreamSound(channel); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseStreamSound(TOLBEX_HANDLE handle, int32_t channel) {
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) { return decoder.CloseStreamSound(channel); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetStreamVolume(TOLBEX_HANDLE handle, int32_t channel, int32_t volume) {
  return WithStreamDecoder(handle,
                           [&](StreamDecoder& decoder) { return decoder.SetStreamVolume(channel, volume); });
}

// The answer 1 means that the period was handed to a stream decoder; the value is not checked
// here.
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetVodPlayRate(TOLBEX_HANDLE handle, int32_t period) {
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) {
    decoder.SetVodPlayRate(period);
    return 1;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetDecoderDeviceInfo(TOLBEX_HANDLE handle, const char* name,
                                                          TOLBEX_USER valueA, TOLBEX_USER valueB) {
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) {
    decoder.SetDecoderDeviceInfo(name, valueA, valueB);
    return 1;
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetStreamMode(TOLBEX_HANDLE handle, int32_t mode) {
  // Tested before the handle is looked up, so a bad mode gives 0 whatever the handle is.
  if (mode != 0 && mode != 1) return 0;
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) { return decoder.SetStreamMode(mode); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetStreamBufferLen(TOLBEX_HANDLE handle, int32_t size) {
  // Both limits are themselves allowed sizes. A size outside them is refused, not clamped, and the
  // decoder is not called.
  if (size < tolbex::stream::kMinSourceBufferSize || size > tolbex::stream::kMaxSourceBufferSize) return 0;
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) { return decoder.SetStreamBufferLen(size); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetSourceBufferRemain(TOLBEX_HANDLE handle) {
  return WithStreamDecoder(handle, [](StreamDecoder& decoder) { return decoder.GetSourceBufferRemain(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetSourceBufCallBack(TOLBEX_HANDLE handle, int32_t threshold,
                                                          TOLBEX_SOURCE_BUFFER_CALLBACK callback, TOLBEX_USER user1,
                                                          TOLBEX_USER user2) {
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) {
    return decoder.SetSourceBufCallBack(threshold, callback, user1, user2);
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_ResetSourceBufFlag(TOLBEX_HANDLE handle) {
  return WithStreamDecoder(handle, [](StreamDecoder& decoder) { return decoder.ResetSourceBufFlag(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_ResetSourceBuffer(TOLBEX_HANDLE handle) {
  return WithStreamDecoder(handle, [](StreamDecoder& decoder) { return decoder.ResetSourceBuffer(); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetH246DecoderType(TOLBEX_HANDLE handle, int32_t channel, int32_t kind) {
  // Only the channel is checked here; kind goes to the decoder unchecked.
  if (!IsHostChannel(channel)) return 0;
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) { return decoder.SetH246DecoderType(channel, kind); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetExceptionCount(TOLBEX_HANDLE handle, int32_t channel, int32_t* count) {
  // On this return, as for a handle without a stream decoder, *count is not written, so the host
  // must look at the result before using it.
  if (!IsHostChannel(channel)) return 0;
  return WithStreamDecoder(handle, [&](StreamDecoder& decoder) { return decoder.GetExceptionCount(channel, count); });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_DrawBMPInfo(TOLBEX_HANDLE handle, int32_t channel, const TOLBEX_BMP_ITEM* items,
                                                 int32_t count) {
  // The channel is the only argument tested at this level; items and count reach DrawBMPInfo as
  // given.
  if (!IsHostChannel(channel)) return 0;
  return WithStreamDecoder(handle,
                           [&](StreamDecoder& decoder) { return decoder.DrawBMPInfo(channel, items, count); });
}

TOLBEX_API void TOLBEX_CALL Tolbex_SetFrameCallBack(TOLBEX_HANDLE handle, TOLBEX_USER user,
                                                   TOLBEX_FRAME_CALLBACK callback) {
  // A pushed stream takes it when its headers carry the recording time (type
  // 4); a file player for every format whose channels report frame times
  // (file types 4 and 6).
  Dispatch(handle, [&](PlayerHandle& player) {
    if (StreamDecoder* decoder = player.StreamDecoder()) {
      // A stream handle is settled in this branch: when its format lacks the header, the file
      // players below are not tried. The export returns void, so the host is not told that the
      // callback was refused.
      if (!decoder->Format().recordingTimeHeader) return 0;
      decoder->SetFrameCallBack(user, callback);
      return 1;
    }
    tolbex::playback::FilePlayer* file = player.FilePlayer();
    // A file player whose format has no frame callback falls through to the multi-file test
    // instead of returning. The multi-file player is given the callback without any format test.
    if (file && file->Format().frameCallback) {
      file->Decoder().SetFrameCallBack(user, callback);
      return 1;
    }
    if (tolbex::playback::MultiFilePlayer* multi = player.MultiFilePlayer()) {
      multi->SetFrameCallback(user, callback);
      return 1;
    }
    return 0;
  });
}

TOLBEX_API void TOLBEX_CALL Tolbex_SetBFrameCallBack(TOLBEX_HANDLE handle, TOLBEX_USER user,
                                                    TOLBEX_PRIVATE_DATA_CALLBACK callback) {
  Dispatch(handle, [&](PlayerHandle& player) {
    if (tolbex::playback::MultiFilePlayer* multi = player.MultiFilePlayer()) {
      multi->SetPrivateDataCallback(user, callback);
      return 1;
    }
    // Unlike Tolbex_SetFrameCallBack, no format is tested, and the multi-file player is asked
    // first, then the file player, then the stream decoder.
    StreamDecoder* decoder = player.FilePlayer() ? &player.FilePlayer()->Decoder() : player.StreamDecoder();
    if (!decoder) return 0;
    decoder->SetBFrameCallBack(user, callback);
    return 1;
  });
}

}  // extern "C"
