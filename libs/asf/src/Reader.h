// One open recording: picks the container reader by content (and extension)
// and adds what both containers share: seeks that land on a key frame and
// hand it out first, and the walk from key frame to key frame backwards.
#ifndef TOLBEX_ASF_READER_H
#define TOLBEX_ASF_READER_H

#include "FrameSource.h"
#include "InputFile.h"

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

  uint32_t open(const char* path);
  const MediaInfo& info() const { return m_pSource->info(); }

  uint32_t read(Frame& out);
  uint32_t previousKeyFrame(Frame& out);
  uint32_t seek(int64_t target);

private:
  uint32_t ensureKeys();
  // Reads on from the source until the frame at m_want comes; the frames that
  // complete before it are kept for the reads after it.
  uint32_t takeWanted(Frame& out);
  void noteRead(const Frame& f);

  InputFile m_file;
  std::unique_ptr<FrameSource> m_pSource;
  bool m_bKeysBuilt = false;
  std::vector<KeyEntry> m_keys;
  std::deque<Frame> m_held;
  std::optional<Position> m_want;
  std::optional<Position> m_lastRead;
  std::optional<Position> m_anchor;
};

} // namespace tolbex::asf

#endif
