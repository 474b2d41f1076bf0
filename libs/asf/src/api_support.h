// What the reader's and the writer's C entry points share: the set of live
// handles, so a stale or foreign handle is refused instead of followed, and
// the guard that turns exceptions into result codes.
#pragma once

#include "asf.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace tolbex::asf {

template <typename T>
class HandleRegistry {
 public:
  void Add(T* object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live.insert(object);
  }
  // The object behind a handle, or null when it is not live.
  T* Find(void* handle) {
    auto* object = static_cast<T*>(handle);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.count(object) ? object : nullptr;
  }
  // False when the handle was not live.
  bool Remove(void* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.erase(static_cast<T*>(handle)) != 0;
  }

 private:
  std::mutex m_mutex;
  std::unordered_set<T*> m_live;
};

template <typename Call>
uint32_t Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return ASF_ERR_MEMORY;
  } catch (...) {
    return ASF_ERR_IO;
  }
}

}  // namespace tolbex::asf
