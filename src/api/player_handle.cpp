#include "api/player_handle.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace tolbex::api {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, std::unique_ptr<PlayerHandle>> live;
};

Registry& Handles() {
  static Registry* registry = new Registry;  // outlives handles closed during static destruction
  return *registry;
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
}

void* PlayerHandle::Publish(std::unique_ptr<PlayerHandle> handle) {
  if (!handle) return nullptr;
  void* value = handle.get();
  Registry& registry = Handles();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.live.emplace(value, std::move(handle));
  return value;
}

bool PlayerHandle::Destroy(const void* handle) {
  std::unique_ptr<PlayerHandle> owned;
  {
    Registry& registry = Handles();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = registry.live.find(handle);
    if (it == registry.live.end()) return false;
    owned = std::move(it->second);
    registry.live.erase(it);
  }
  owned.reset();  // outside the registry lock: engines may take a while to stop
  return true;
}

PlayerHandle* PlayerHandle::FromHandle(const void* handle) {
  if (!handle) return nullptr;
  Registry& registry = Handles();
  std::lock_guard<std::mutex> guard(registry.mutex);
  if (registry.live.count(handle) == 0) return nullptr;
  return static_cast<PlayerHandle*>(const_cast<void*>(handle));
}

bool PlayerHandle::CreateFilePlayer() {
  if (m_pFilePlayer) return false;
  m_pFilePlayer = playback::FilePlayer::Create();
  return m_pFilePlayer != nullptr;
}

bool PlayerHandle::CreateStreamDecoder(int32_t type, int32_t subtype) {
  if (m_pStreamDecoder) return false;
  auto decoder = std::unique_ptr<stream::StreamDecoder>(new (std::nothrow) stream::StreamDecoder);
  if (!decoder || !decoder->IsValid()) return false;
  decoder->SetType(type, subtype);
  m_pStreamDecoder = std::move(decoder);
  return true;
}

}  // namespace tolbex::api
