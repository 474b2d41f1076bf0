// The live handles of one kind, keyed by the values handed to the host.
//
// Values come from one counter shared by every kind of handle, scrambled by a
// bijection of 32-bit numbers: a value is never 0, never names a handle of
// another kind, and is not handed out again after its handle is closed (not
// before four thousand million further opens), so a closed handle is refused
// even when a new object takes over its memory. Values fit in 32 bits, as
// hosts of the 32-bit interface keep them.
//
// Objects are shared: the table holds one share of each live object, and a
// call takes another for its length, so a removal while calls run frees the
// object when the last of them returns.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tolbex::api {

// The next candidate handle value; never 0.
uintptr_t NextHandleValue();

template <class T>
class HandleTable {
 public:
  static HandleTable& Instance() {
    // Never destroyed: handles may still be closed during static destruction.
    static HandleTable* table = new HandleTable;
    return *table;
  }

  // Makes the object live and gives its value for the host; null for a null
  // object.
  void* Add(std::shared_ptr<T> object) {
    if (!object) return nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    uintptr_t value = NextHandleValue();
    while (m_live.count(value) != 0) value = NextHandleValue();
    m_live.emplace(value, std::move(object));
    return reinterpret_cast<void*>(value);
  }

  // A share of the live object behind a host value, or null.
  std::shared_ptr<T> Find(const void* handle) const {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_live.find(reinterpret_cast<uintptr_t>(handle));
    return found == m_live.end() ? nullptr : found->second;
  }

  // Takes a live object out of the table when accept(object) holds and gives
  // the table's share to the caller; null otherwise.
  template <class Accept>
  std::shared_ptr<T> Remove(const void* handle, Accept&& accept) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_live.find(reinterpret_cast<uintptr_t>(handle));
    if (found == m_live.end() || !accept(*found->second)) return nullptr;
    std::shared_ptr<T> object = std::move(found->second);
    m_live.erase(found);
    return object;
  }

  std::shared_ptr<T> Remove(const void* handle) {
    return Remove(handle, [](const T&) { return true; });
  }

 private:
  HandleTable() = default;

  mutable std::mutex m_mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<T>> m_live;
};

}  // namespace tolbex::api
