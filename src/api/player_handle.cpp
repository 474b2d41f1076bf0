#include "api/player_handle.h"

#include <new>

#include "api/handle_table.h"
#include "platform/thread.h"

namespace tolbex::api {

namespace {

using Handles = HandleTable<PlayerHandle>;

// The deleter of the last share. On a library thread the engine would wait for
// the very thread it runs on (a timer callback, a pacing or drain thread), so
// the destruction moves to a thread of its own, which waits for that thread
// to come back from the callback.
void DestroyHandle(PlayerHandle* raw) noexcept {
  std::unique_ptr<PlayerHandle> owned(raw);
  if (!platform::IsLibraryThread()) return;
  try {
    auto moved = std::make_shared<std::unique_ptr<PlayerHandle>>(std::move(owned));
    platform::Thread destroyer;
    if (destroyer.Start([moved] { moved->reset(); })) destroyer.Abandon();
  } catch (...) {
    // No thread to be had: the handle is destroyed here, as a close would.
  }
}

}  // namespace

PlayerHandle::PlayerHandle() = default;

PlayerHandle::~PlayerHandle() {
  if (m_pFilePlayer) {
    // The pacing thread ends (or is abandoned) before the player goes.
    m_pFilePlayer->Shutdown();
    m_pFilePlayer.reset();
  }
  m_pStreamDecoder.reset();
  m_pMultiFilePlayer.reset();
}

void* PlayerHandle::Publish(std::unique_ptr<PlayerHandle> handle) {
  if (!handle) return nullptr;
  return Handles::Instance().Add(std::shared_ptr<PlayerHandle>(handle.release(), &DestroyHandle));
}

std::shared_ptr<PlayerHandle> PlayerHandle::FromHandle(const void* handle) {
  return Handles::Instance().Find(handle);
}

std::shared_ptr<PlayerHandle> PlayerHandle::Withdraw(const void* handle, bool (*accept)(const PlayerHandle&)) {
  return Handles::Instance().Remove(handle, [accept](const PlayerHandle& player) { return !accept || accept(player); });
}

bool PlayerHandle::Destroy(const void* handle) {
  // Released outside the table's lock: engines may take a while to stop.
  return Withdraw(handle, nullptr) != nullptr;
}

bool PlayerHandle::CreateMultiFilePlayer() {
  if (m_pMultiFilePlayer) return false;
  m_pMultiFilePlayer = std::make_unique<playback::MultiFilePlayer>(platform::EngineClock());
  return true;
}

bool PlayerHandle::CreateFilePlayer() {
  if (m_pFilePlayer) return false;
  m_pFilePlayer = playback::FilePlayer::Create(platform::EngineClock());
  return m_pFilePlayer != nullptr;
}

bool PlayerHandle::CreateStreamDecoder(int32_t type, int32_t subtype) {
  if (m_pStreamDecoder) return false;
  auto decoder = std::unique_ptr<stream::StreamDecoder>(new (std::nothrow) stream::StreamDecoder(platform::EngineClock()));
  if (!decoder || !decoder->IsValid()) return false;
  decoder->SetType(type, subtype);
  m_pStreamDecoder = std::move(decoder);
  return true;
}

}  // namespace tolbex::api
