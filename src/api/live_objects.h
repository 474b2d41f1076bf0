// The set of live bare handles of one kind (objects handed to the host
// without a PlayerHandle around them), so that a closed or foreign value is
// refused.
#pragma once

#include <memory>
#include <mutex>
#include <set>

namespace tolbex::api {

template <class T>
class LiveObjects {
 public:
  static LiveObjects& Instance() {
    static LiveObjects objects;
    return objects;
  }

  // Takes ownership and gives the value for the host.
  void* Add(std::unique_ptr<T> object) {
    std::lock_guard<std::mutex> guard(m_mutex);
    T* raw = object.get();
    m_live.insert(raw);
    object.release();
    return raw;
  }

  // Runs action on a live object under the set's lock, so that a close cannot
  // take the object away in the middle; 0 for an unknown handle.
  template <class Action>
  int With(void* handle, Action action) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_live.find(static_cast<T*>(handle));
    return found == m_live.end() ? 0 : action(**found);
  }

  // Takes a live object out of the set; null for an unknown handle.
  std::unique_ptr<T> Remove(void* handle) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_live.find(static_cast<T*>(handle));
    if (found == m_live.end()) return nullptr;
    std::unique_ptr<T> object(*found);
    m_live.erase(found);
    return object;
  }

 private:
  std::mutex m_mutex;
  std::set<T*> m_live;
};

}  // namespace tolbex::api
