#include "playback/exact_positioner.h"

#include <algorithm>
#include <new>

#include "base/little_endian.h"
#include "base/record_tag.h"

namespace tolbex::playback {

namespace {
constexpr uint32_t kHeader = record::RecordFileReader::kRecordHeaderSize;
}  // namespace

ExactPositioner::ExactPositioner() : m_pRecord(new (std::nothrow) uint8_t[kRecordCapacity]) {}

ExactPositioner::~ExactPositioner() = default;

void ExactPositioner::Drop() {
  m_group.clear();
  m_nNextKeyUs = -1;
  m_nDecoded = -1;
  m_nShown = -1;
  m_nCachedBytes = 0;
}

bool ExactPositioner::InGroup(int64_t timeUs) const {
  return !m_group.empty() && timeUs >= m_group.front().timestamp && (m_nNextKeyUs < 0 || timeUs < m_nNextKeyUs);
}

bool ExactPositioner::ReadGroup(record::RecordFileReader& reader, int64_t timeUs) {
  Drop();
  if (!m_pRecord) return false;
  if (!reader.SeekMilliseconds(std::max<int64_t>(timeUs, 0) / 1000)) return false;
  reader.SetAtEnd(0);
  uint32_t length = 0;
  while (reader.ReadVideoRecord(m_pRecord.get(), kRecordCapacity, &length, 1)) {
    if (length < kHeader) continue;
    const bool key = base::ReadTag(m_pRecord.get()) == base::kTagKeyVideo;
    const int64_t timestamp = static_cast<int64_t>(base::LoadLe64(m_pRecord.get() + 8));
    if (m_group.empty() && !key) continue;  // a group starts at its key picture
    if (!m_group.empty() && key) {
      m_nNextKeyUs = timestamp;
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

size_t ExactPositioner::IndexAtOrBefore(int64_t timeUs) const {
  size_t index = 0;
  for (size_t i = 0; i < m_group.size() && m_group[i].timestamp <= timeUs; ++i) index = i;
  return index;
}

bool ExactPositioner::DecodeUpTo(stream::StreamChannel& channel, size_t index) {
  // The decoder goes on from the picture it decoded last when that lies
  // before the wanted one; otherwise from the key picture.
  size_t first = 0;
  if (m_nDecoded >= 0 && static_cast<size_t>(m_nDecoded) < index) first = static_cast<size_t>(m_nDecoded) + 1;
  bool got = false;
  for (size_t i = first; i <= index; ++i) {
    Entry& entry = m_group[i];
    int32_t width = 0, height = 0;
    got = channel.DecodeHidden(entry.record.data() + kHeader, static_cast<uint32_t>(entry.record.size() - kHeader),
                               entry.key, &m_scratch, &width, &height) != 0;
    m_nDecoded = static_cast<ptrdiff_t>(i);
    if (!got || !entry.picture.empty()) continue;
    entry.picture = m_scratch;
    entry.width = width;
    entry.height = height;
    m_nCachedBytes += m_scratch.size();
    // Over the bound, the earliest pictures go: steps back want the ones
    // just before the shown picture.
    for (size_t k = 0; k < i && m_nCachedBytes > kCacheBytes; ++k) {
      if (m_group[k].picture.empty()) continue;
      m_nCachedBytes -= m_group[k].picture.size();
      std::vector<uint8_t>().swap(m_group[k].picture);
    }
  }
  return got;
}

int64_t ExactPositioner::ShowIndex(stream::StreamChannel& channel, size_t index) {
  Entry& entry = m_group[index];
  if (entry.picture.empty() && !DecodeUpTo(channel, index)) return -1;
  if (entry.picture.empty()) return -1;
  channel.ShowStill(entry.picture.data(), entry.width, entry.height, entry.timestamp, base::ReadTag(entry.record.data()));
  m_nShown = static_cast<ptrdiff_t>(index);
  return entry.timestamp;
}

int64_t ExactPositioner::ShowAtOrBefore(record::RecordFileReader& reader, stream::StreamChannel& channel,
                                        int64_t targetUs) {
  if (!InGroup(targetUs) && !ReadGroup(reader, targetUs)) return -1;
  return ShowIndex(channel, IndexAtOrBefore(targetUs));
}

int64_t ExactPositioner::ShowBefore(record::RecordFileReader& reader, stream::StreamChannel& channel,
                                    int64_t shownUs) {
  if (shownUs <= 0) return -1;
  if (InGroup(shownUs)) {
    const size_t index = IndexAtOrBefore(shownUs);
    if (m_group[index].timestamp == shownUs && index > 0) return ShowIndex(channel, index - 1);
    if (m_group[index].timestamp < shownUs) return ShowIndex(channel, index);
  }
  // The group before: its key picture lies before the one of this group.
  if (!ReadGroup(reader, shownUs - 1)) return -1;
  const size_t index = IndexAtOrBefore(shownUs - 1);
  if (m_group[index].timestamp >= shownUs) return -1;  // the first picture of the file
  return ShowIndex(channel, index);
}

int64_t ExactPositioner::ShowAfter(record::RecordFileReader& reader, stream::StreamChannel& channel,
                                   int64_t shownUs) {
  if (!InGroup(shownUs) && !ReadGroup(reader, shownUs)) return -1;
  for (size_t i = 0; i < m_group.size(); ++i) {
    if (m_group[i].timestamp > shownUs) return ShowIndex(channel, i);
  }
  if (m_nNextKeyUs < 0) return -1;  // the last picture of the file
  if (!ReadGroup(reader, m_nNextKeyUs)) return -1;
  return ShowIndex(channel, 0);
}

void ExactPositioner::Resume(record::RecordFileReader& reader, stream::StreamChannel& channel,
                             const std::function<void(const uint8_t*, uint32_t)>& deliver) {
  if (m_nShown < 0) {
    Drop();
    return;
  }
  const size_t shown = static_cast<size_t>(m_nShown);
  if (m_nDecoded != m_nShown) {
    // Pictures served from memory left the decoder elsewhere in the group.
    if (m_nDecoded > m_nShown) m_nDecoded = -1;
    DecodeUpTo(channel, shown);
  }
  for (size_t i = shown + 1; i < m_group.size(); ++i) {
    deliver(m_group[i].record.data(), static_cast<uint32_t>(m_group[i].record.size()));
  }
  if (m_nNextKeyUs >= 0 && reader.SeekMilliseconds(m_nNextKeyUs / 1000)) reader.SetAtEnd(0);
  Drop();
}

}  // namespace tolbex::playback
