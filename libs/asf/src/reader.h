// One open recording: picks the container reader by content (and extension)
// and adds what both containers share: seeks that land on a key frame and
// hand it out first, and the walk from key frame to key frame backwards.
#pragma once

#include "frame_source.h"
#include "input_file.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tolbex::asf {

class Reader {
 public:
  Reader();
  virtual ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  uint32_t Open(const char* path);
  const MediaInfo& Info() const { return m_pSource->Info(); }

  uint32_t Read(Frame& out);
  uint32_t PreviousKeyFrame(Frame& out);
  uint32_t Seek(int64_t target);

 private:
  uint32_t EnsureKeys();
  // Reads on from the source until the frame at m_want comes; the frames that
  // complete before it are kept for the reads after it.
  uint32_t TakeWanted(Frame& out);
  void NoteRead(const Frame& f);

  InputFile m_file;
  std::unique_ptr<FrameSource> m_pSource;
  bool m_bKeysBuilt = false;
  std::vector<KeyEntry> m_keys;
  std::deque<Frame> m_held;
  std::optional<Position> m_want;
  std::optional<Position> m_lastRead;
  std::optional<Position> m_anchor;
};

}  // namespace tolbex::asf
