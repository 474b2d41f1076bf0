#include "api/player_handle.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace tolbex::api {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_set<const void*> live;
};

Registry& Handles() {
  static Registry* registry = new Registry;  // outlives handles closed during static destruction
  return *registry;
}

}  // namespace

PlayerHandle::PlayerHandle() {
  Registry& registry = Handles();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.live.insert(this);
}

PlayerHandle::~PlayerHandle() {
  {
    Registry& registry = Handles();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.live.erase(this);
  }
  m_pStreamDecoder.reset();
}

PlayerHandle* PlayerHandle::FromHandle(const void* handle) {
  if (!handle) return nullptr;
  Registry& registry = Handles();
  std::lock_guard<std::mutex> guard(registry.mutex);
  if (registry.live.count(handle) == 0) return nullptr;
  return static_cast<PlayerHandle*>(const_cast<void*>(handle));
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
