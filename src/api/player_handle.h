// The object behind every playback handle. It owns exactly one engine for its
// whole life and destroys it with itself. The handle value given to the host
// is a key of the table of live handles (api/handle_table.h), so the exports
// refuse values that are not (or no longer) live handles.
//
// Lifetime: the table holds one share of each live handle, and every export
// takes another under the table's lock for the length of its call. A close
// withdraws the table's share, so later calls find nothing and return 0,
// and the handle with its engine goes when the last running call lets go of
// its share. When that last share is dropped on one of the library's own
// threads (a host closing the handle from inside a callback), the handle is
// destroyed on a thread of its own, because its engine waits for the thread
// the callback runs on.
#pragma once

#include <cstdint>
#include <memory>

#include "playback/file_player.h"
#include "playback/multi_file_player.h"
#include "stream/stream_decoder.h"

namespace tolbex::api {

class PlayerHandle {
 public:
  PlayerHandle();
  PlayerHandle(const PlayerHandle&) = delete;
  PlayerHandle& operator=(const PlayerHandle&) = delete;
  // Destroys the engines in the order file player, stream decoder,
  // multi-file player.
  virtual ~PlayerHandle();

  // Makes a handle live and gives its value for the host.
  static void* Publish(std::unique_ptr<PlayerHandle> handle);
  // A share of the live handle behind a host value, or null.
  static std::shared_ptr<PlayerHandle> FromHandle(const void* handle);
  // Takes a live handle out of the table when accept(handle) holds (any
  // handle for a null accept), and gives the table's share to the caller;
  // null otherwise.
  static std::shared_ptr<PlayerHandle> Withdraw(const void* handle, bool (*accept)(const PlayerHandle&));
  // Withdraws any live handle and lets go of it; false for a value that is
  // not one.
  static bool Destroy(const void* handle);

  // Refused (false) when the handle already holds a stream decoder or the
  // decoder cannot be had.
  bool CreateStreamDecoder(int32_t type, int32_t subtype);
  stream::StreamDecoder* StreamDecoder() const { return m_pStreamDecoder.get(); }

  // Refused (false) when the handle already holds a file player or the player
  // cannot be had.
  bool CreateFilePlayer();
  playback::FilePlayer* FilePlayer() const { return m_pFilePlayer.get(); }

  // Refused (false) when the handle already holds a multi-file player.
  bool CreateMultiFilePlayer();
  playback::MultiFilePlayer* MultiFilePlayer() const { return m_pMultiFilePlayer.get(); }

 private:
  // Shared with the file player's pacing thread for the length of each pass.
  std::shared_ptr<playback::FilePlayer> m_pFilePlayer;
  std::unique_ptr<stream::StreamDecoder> m_pStreamDecoder;
  std::unique_ptr<playback::MultiFilePlayer> m_pMultiFilePlayer;
};

// The call frame of the handle-taking exports: 0 for a value that is not a
// live handle, the engine operation's result otherwise, and 0 when anything
// throws (no exception crosses an export). fn returns 0 itself when the engine
// it serves is missing. The handle stays alive until fn returns.
template <class Fn>
int32_t Dispatch(const void* handle, Fn&& fn) noexcept {
  try {
    std::shared_ptr<PlayerHandle> player = PlayerHandle::FromHandle(handle);
    if (!player) return 0;
    return static_cast<int32_t>(fn(*player));
  } catch (...) {
    return 0;
  }
}

}  // namespace tolbex::api
