#include "reader.h"

#include "asf.h"
#include "asf_demuxer.h"
#include "chunk_stream_source.h"

#include <algorithm>

namespace tolbex::asf {

namespace {

// Frames held back while a seek waits for its key frame to complete.
constexpr size_t kMaxHeldFrames = 4096;
constexpr uint64_t kMaxHeldBytes = 64u << 20;

}  // namespace

Reader::Reader() = default;

Reader::~Reader() = default;

uint32_t Reader::Open(const char* path) {
  if (!m_file.Open(path)) {
    return ASF_ERR_OPEN;
  }
  if (AsfDemuxer::LooksLikeAsf(m_file)) {
    auto demuxer = std::make_unique<AsfDemuxer>(m_file);
    if (const uint32_t rc = demuxer->Open(); rc != ASF_OK) {
      return rc;
    }
    m_pSource = std::move(demuxer);
    return ASF_OK;
  }
  if (m_file.Failed()) {
    return ASF_ERR_IO;
  }
  auto chunks = std::make_unique<ChunkStreamSource>(m_file);
  if (const uint32_t rc = chunks->Open(ChunkStreamSource::HasChunkExtension(path)); rc != ASF_OK) {
    return rc;
  }
  m_pSource = std::move(chunks);
  return ASF_OK;
}

void Reader::NoteRead(const Frame& f) {
  m_lastRead = f.position;
  m_anchor.reset();
}

uint32_t Reader::TakeWanted(Frame& out) {
  uint64_t heldBytes = 0;
  for (;;) {
    Frame f;
    const uint32_t rc = m_pSource->Next(f);
    if (rc != ASF_OK) {
      return rc;
    }
    if (f.position == *m_want) {
      out = std::move(f);
      return ASF_OK;
    }
    heldBytes += f.nLength;
    m_held.push_back(std::move(f));
    if (m_held.size() > kMaxHeldFrames || heldBytes > kMaxHeldBytes) {
      return ASF_ERR_SEEK;
    }
  }
}

uint32_t Reader::Read(Frame& out) {
  if (m_want) {
    const uint32_t rc = TakeWanted(out);
    m_want.reset();
    if (rc == ASF_OK) {
      NoteRead(out);
      return ASF_OK;
    }
    // The key frame never completed; the frames met on the way follow in order.
  }
  if (!m_held.empty()) {
    out = std::move(m_held.front());
    m_held.pop_front();
    NoteRead(out);
    return ASF_OK;
  }
  const uint32_t rc = m_pSource->Next(out);
  if (rc == ASF_OK) {
    NoteRead(out);
  }
  return rc;
}

uint32_t Reader::EnsureKeys() {
  if (m_bKeysBuilt) {
    return ASF_OK;
  }
  const uint32_t rc = m_pSource->KeyFrames(m_keys);
  if (rc == ASF_OK) {
    m_bKeysBuilt = true;
  }
  return rc;
}

uint32_t Reader::PreviousKeyFrame(Frame& out) {
  if (const uint32_t rc = EnsureKeys(); rc != ASF_OK) {
    return rc;
  }
  // Strictly before the key frame this call gave last; otherwise the latest
  // key frame at or before the frame read last (or the one a seek landed on).
  const KeyEntry* pick = nullptr;
  if (m_anchor || m_lastRead || m_want) {
    const Position limit = m_anchor ? *m_anchor : m_want ? *m_want : *m_lastRead;
    const bool strict = m_anchor.has_value();
    auto it = std::partition_point(m_keys.begin(), m_keys.end(), [&](const KeyEntry& k) {
      return strict ? k.position < limit : k.position <= limit;
    });
    if (it != m_keys.begin()) {
      pick = &*std::prev(it);
    }
  }
  if (!pick) {
    return ASF_ERR_NO_KEY_FRAME;
  }
  const Position target = pick->position;
  m_held.clear();
  if (const uint32_t rc = m_pSource->MoveTo(target); rc != ASF_OK) {
    return rc;
  }
  m_want = target;
  const uint32_t rc = TakeWanted(out);
  m_want.reset();
  if (rc != ASF_OK) {
    return rc;
  }
  m_anchor = target;
  m_lastRead = target;
  return ASF_OK;
}

uint32_t Reader::Seek(int64_t target) {
  KeyEntry landing;
  if (!m_pSource->QuickKeyFrame(target, landing)) {
    if (const uint32_t rc = EnsureKeys(); rc != ASF_OK) {
      return rc;
    }
    if (m_keys.empty()) {
      return ASF_ERR_SEEK;
    }
    // The latest key frame at or before the target; before the first key
    // frame, the first one.
    const KeyEntry* best = nullptr;
    for (const KeyEntry& k : m_keys) {
      if (k.nTimestamp <= target && (!best || k.nTimestamp > best->nTimestamp)) {
        best = &k;
      }
    }
    landing = best ? *best : m_keys.front();
  }
  m_held.clear();
  m_want.reset();
  m_anchor.reset();
  m_lastRead.reset();
  if (const uint32_t rc = m_pSource->MoveTo(landing.position); rc != ASF_OK) {
    return rc;
  }
  m_want = landing.position;
  return ASF_OK;
}

}  // namespace tolbex::asf
