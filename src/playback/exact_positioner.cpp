/*
 * Shows exact pictures of a recording by holding one group of records in memory, from a key
 * picture up to the next. A request loads the group around its time unless it is already held,
 * finds the entry by timestamp, decodes up to it and shows it. Decoded pictures stay with their
 * entries within a size bound, so steps back can often skip decoding. Resume passes on the records
 * after the shown picture, moves the reader to the next key picture and forgets the group.
 */
#include "playback/exact_positioner.h"

#include <algorithm>
#include <new>

#include "base/little_endian.h"
#include "base/record_tag.h"

namespace tolbex::playback {

namespace {
constexpr uint32_t kHeader = record::RecordFileReader::kRecordHeaderSize;
}  // namespace

// A failed allocation leaves the buffer null, and ReadGroup then reports failure.
ExactPositioner::ExactPositioner() : m_pRecord(new (std::nothrow) uint8_t[kRecordCapacity]) {}

ExactPositioner::~ExactPositioner() = default;

// The decoded and shown positions are indexes into the group, so they must be reset with it; -1
// means none.
void ExactPositioner::Drop() {
  m_group.clear();
  m_nextKey.reset();
  m_nDecoded = -1;
  m_nShown = -1;
  m_nCachedBytes = 0;
}

bool ExactPositioner::InGroup(base::MediaTime time) const {
  // The next key picture is excluded: with keys at 2 s and 4 s, 3.9 s is inside and 4 s is not.
  // Without a next key the group has no upper end.
  return !m_group.empty() && time >= m_group.front().timestamp && (!m_nextKey || time < *m_nextKey);
}

// The old group is gone even when this fails. On success the first entry is a key picture, and
// m_nextKey is set only if another key was read.
bool ExactPositioner::ReadGroup(record::RecordFileReader& reader, base::MediaTime time) {
  Drop();
  if (!m_pRecord) return false;
  if (!reader.SeekMilliseconds(std::max(time, base::MediaTime()).Milliseconds())) return false;
  reader.SetAtEnd(0);
  uint32_t length = 0;
  while (reader.ReadVideoRecord(m_pRecord.get(), kRecordCapacity, &length, 1)) {
    if (length < kHeader) continue;
    const bool key = base::ReadTag(m_pRecord.get()) == base::kTagKeyVideo;
    const auto timestamp = base::MediaTime::FromMicroseconds(static_cast<int64_t>(base::LoadLe64(m_pRecord.get() + 8)));
    if (m_group.empty() && !key) continue;  // a group starts at its key picture
    if (!m_group.empty() && key) {
      m_nextKey = timestamp;
      break;
    }
    Entry entry;
    try {
      entry.record.assign(m_pRecord.get(), m_pRecord.get() + length);
    } catch (const std::bad_alloc&) {
      break;
    }
    entry.timestamp = timestamp;
    entry.key = key;
    m_group.push_back(std::move(entry));
  }
  return !m_group.empty();
}

// With pictures at 0, 40 and 80 ms, 50 ms gives index 1. A time before the first picture also
// gives 0, so callers that care compare the timestamp.
size_t ExactPositioner::IndexAtOrBefore(base::MediaTime time) const {
  size_t index = 0;
  for (size_t i = 0; i < m_group.size() && m_group[i].timestamp <= time; ++i) index = i;
  return index;
}

bool ExactPositioner::DecodeUpTo(stream::StreamChannel& channel, size_t index) {
  // The decoder goes on from the picture it decoded last when that lies
  // before the wanted one; otherwise from the key picture.
  size_t first = 0;
  // With picture 4 decoded last, index 7 decodes 5 to 7, but index 3 or 4 starts again at 0.
  if (m_nDecoded >= 0 && static_cast<size_t>(m_nDecoded) < index) first = static_cast<size_t>(m_nDecoded) + 1;
  bool got = false;
  for (size_t i = first; i <= index; ++i) {
    Entry& entry = m_group[i];
    int32_t width = 0, height = 0;
    got = channel.DecodeHidden(entry.record.data() + kHeader, static_cast<uint32_t>(entry.record.size() - kHeader),
                               entry.key, &m_scratch, &width, &height) != 0;
    // Failures on the way do not stop the loop; the result tells only whether the wanted picture
    // decoded.
    m_nDecoded = static_cast<ptrdiff_t>(i);
    if (!got || !entry.picture.empty()) continue;
    entry.picture = m_scratch;
    entry.width = width;
    entry.height = height;
    // The loop below stops before i, so the picture just stored survives even if it alone exceeds
    // the bound.
    m_nCachedBytes += m_scratch.size();
    // Over the bound, the earliest pictures go: steps back want the ones
    // just before the shown picture.
    for (size_t k = 0; k < i && m_nCachedBytes > kCacheBytes; ++k) {
      if (m_group[k].picture.empty()) continue;
      m_nCachedBytes -= m_group[k].picture.size();
      // Swapping with an empty vector frees the memory, which clear would keep as capacity.
      std::vector<uint8_t>().swap(m_group[k].picture);
    }
  }
  return got;
}

std::optional<base::MediaTime> ExactPositioner::ShowIndex(stream::StreamChannel& channel, size_t index) {
  Entry& entry = m_group[index];
  if (entry.picture.empty() && !DecodeUpTo(channel, index)) return std::nullopt;
  if (entry.picture.empty()) return std::nullopt;
  channel.ShowStill(entry.picture.data(), entry.width, entry.height, entry.timestamp, base::ReadTag(entry.record.data()));
  m_nShown = static_cast<ptrdiff_t>(index);
  return entry.timestamp;
}

std::optional<base::MediaTime> ExactPositioner::ShowAtOrBefore(record::RecordFileReader& reader,
                                                               stream::StreamChannel& channel, base::MediaTime target) {
  if (!InGroup(target) && !ReadGroup(reader, target)) return std::nullopt;
  return ShowIndex(channel, IndexAtOrBefore(target));
}

std::optional<base::MediaTime> ExactPositioner::ShowBefore(record::RecordFileReader& reader,
                                                           stream::StreamChannel& channel, base::MediaTime shown) {
  if (shown <= base::MediaTime()) return std::nullopt;
  if (InGroup(shown)) {
    const size_t index = IndexAtOrBefore(shown);
    // With pictures at 0, 40 and 80 ms, a shown time of 80 steps to 40. A time of 60 matches no
    // picture, so the one found at or before it, 40, is already the answer.
    if (m_group[index].timestamp == shown && index > 0) return ShowIndex(channel, index - 1);
    if (m_group[index].timestamp < shown) return ShowIndex(channel, index);
  }
  // The group before: its key picture lies before the one of this group.
  const base::MediaTime before = shown - base::MediaTime::FromMicroseconds(1);
  if (!ReadGroup(reader, before)) return std::nullopt;
  const size_t index = IndexAtOrBefore(before);
  if (m_group[index].timestamp >= shown) return std::nullopt;  // the first picture of the file
  return ShowIndex(channel, index);
}

std::optional<base::MediaTime> ExactPositioner::ShowAfter(record::RecordFileReader& reader,
                                                          stream::StreamChannel& channel, base::MediaTime shown) {
  if (!InGroup(shown) && !ReadGroup(reader, shown)) return std::nullopt;
  for (size_t i = 0; i < m_group.size(); ++i) {
    if (m_group[i].timestamp > shown) return ShowIndex(channel, i);
  }
  if (!m_nextKey) return std::nullopt;  // the last picture of the file
  // Reading from the next key's time makes that key picture entry 0, the direct successor.
  if (!ReadGroup(reader, *m_nextKey)) return std::nullopt;
  return ShowIndex(channel, 0);
}

void ExactPositioner::Resume(record::RecordFileReader& reader, stream::StreamChannel& channel,
                             const std::function<void(const uint8_t*, uint32_t)>& deliver) {
  if (m_nShown < 0) {
    Drop();
    return;
  }
  const size_t shown = static_cast<size_t>(m_nShown);
  // The records delivered below build on the shown picture, so the decoder must stand exactly
  // there. With 3 shown and 7 decoded, it restarts at the key picture and decodes 0 to 3; if it is
  // behind, it just goes on.
  if (m_nDecoded != m_nShown) {
    // Pictures served from memory left the decoder elsewhere in the group.
    if (m_nDecoded > m_nShown) m_nDecoded = -1;
    DecodeUpTo(channel, shown);
  }
  for (size_t i = shown + 1; i < m_group.size(); ++i) {
    deliver(m_group[i].record.data(), static_cast<uint32_t>(m_group[i].record.size()));
  }
  // The rest of the group was delivered from memory, so reading continues at the next key picture
  // and repeats none of it.
  if (m_nextKey && reader.SeekMilliseconds(m_nextKey->Milliseconds())) reader.SetAtEnd(0);
  Drop();
}

}  // namespace tolbex::playback
