// The low-latency live view, an addition to the catalogue's exports.
#include "api/player_handle.h"
#include "stream/stream_decoder.h"
#include "tolbex.h"

extern "C" {

TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetStreamLatency(TOLBEX_HANDLE handle, int32_t milliseconds) {
  return tolbex::api::Dispatch(handle, [&](tolbex::api::PlayerHandle& player) -> int32_t {
    tolbex::stream::StreamDecoder* decoder = player.StreamDecoder();
    return decoder ? decoder->SetStreamLatency(milliseconds) : 0;
  });
}

}  // extern "C"
