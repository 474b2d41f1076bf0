// Pictures that a device context may keep, to draw later, instead of copying
// them when it is handed them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace tolbex::platform {

// A picture's bytes and the count of drawings that keep it. Its owner writes
// it only while no drawing keeps it.
class KeptPicture {
 public:
  explicit KeptPicture(size_t bytes) : m_bytes(bytes) {}
  KeptPicture(const KeptPicture&) = delete;
  KeptPicture& operator=(const KeptPicture&) = delete;

  uint8_t* Data() { return m_bytes.data(); }
  const uint8_t* Data() const { return m_bytes.data(); }
  size_t Size() const { return m_bytes.size(); }

  // Release and Kept pair up so that a drawing's reads of the picture are
  // done before its owner writes the next picture into it.
  void Keep() { m_nKeepers.fetch_add(1, std::memory_order_relaxed); }
  void Release() { m_nKeepers.fetch_sub(1, std::memory_order_release); }
  bool Kept() const { return m_nKeepers.load(std::memory_order_acquire) != 0; }

 private:
  std::vector<uint8_t> m_bytes;
  std::atomic<int32_t> m_nKeepers{0};
};

// The pictures of one writer: two, so that the next picture is written while
// the screen keeps the last; a third only while both are kept.
class KeptPictures {
 public:
  // A picture of at least bytes that no drawing keeps, to be written and
  // drawn; null when memory runs out. When both are kept, the one not given
  // last gives way to a new one (its drawing holds it until done).
  std::shared_ptr<KeptPicture> Writable(size_t bytes) {
    std::shared_ptr<KeptPicture>* chosen = nullptr;
    for (auto& picture : m_pictures) {
      if (!picture || !picture->Kept()) {
        chosen = &picture;
        break;
      }
    }
    if (!chosen) chosen = m_pictures[0] == m_pLast ? &m_pictures[1] : &m_pictures[0];
    if (!*chosen || (*chosen)->Kept() || (*chosen)->Size() < bytes) {
      try {
        *chosen = std::make_shared<KeptPicture>(bytes);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    m_pLast = *chosen;
    return m_pLast;
  }
  // The picture Writable gave last (null before the first).
  const std::shared_ptr<KeptPicture>& Last() const { return m_pLast; }

 private:
  std::shared_ptr<KeptPicture> m_pictures[2];
  std::shared_ptr<KeptPicture> m_pLast;
};

}  // namespace tolbex::platform
