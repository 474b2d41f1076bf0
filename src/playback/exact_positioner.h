// Exact positioning of a file player: shows the very picture of a time, or
// the one just before or after the picture on the screen, instead of the key
// picture before it. It reads the group of pictures that holds the time (from
// the key picture at or before it up to the next key picture), decodes the
// pictures before the wanted one without showing them and shows that one.
// Decoded pictures of the group are kept, up to kCacheBytes (the latest
// decoded ones when the group holds more), so that steps within the group
// are served from memory; a seek drops them.
//
// Used by its file player only, under the player's show lock and lock; the
// channel it draws on is the player's channel 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/media_time.h"
#include "record/record_file_reader.h"
#include "stream/stream_channel.h"

namespace tolbex::playback {

class ExactPositioner {
 public:
  static constexpr size_t kCacheBytes = 64u << 20;
  // Room for the largest frame record the reader hands out.
  static constexpr uint32_t kRecordCapacity = stream::kFrameBufferSize + record::RecordFileReader::kRecordHeaderSize;

  ExactPositioner();
  ExactPositioner(const ExactPositioner&) = delete;
  ExactPositioner& operator=(const ExactPositioner&) = delete;
  virtual ~ExactPositioner();

  // Each shows a picture and returns its time, or nothing when there is no
  // such picture (nothing changes then).
  // The last picture whose time is at or before target (the first picture
  // of the file for a time before it).
  std::optional<base::MediaTime> ShowAtOrBefore(record::RecordFileReader& reader, stream::StreamChannel& channel,
                                                base::MediaTime target);
  // The picture just before, or just after, the one of time shown.
  std::optional<base::MediaTime> ShowBefore(record::RecordFileReader& reader, stream::StreamChannel& channel,
                                            base::MediaTime shown);
  std::optional<base::MediaTime> ShowAfter(record::RecordFileReader& reader, stream::StreamChannel& channel,
                                           base::MediaTime shown);

  // Hands playing back from the shown picture: the decoder is brought to it,
  // the group's pictures after it go to deliver (as frame records), and the
  // reader goes on at the next key picture. The group is then forgotten.
  void Resume(record::RecordFileReader& reader, stream::StreamChannel& channel,
              const std::function<void(const uint8_t*, uint32_t)>& deliver);
  // Forgets the group and its pictures.
  void Drop();
  bool HasGroup() const { return !m_group.empty(); }

 private:
  struct Entry {
    std::vector<uint8_t> record;  // the frame record as the reader gave it
    base::MediaTime timestamp;
    bool key = false;
    std::vector<uint8_t> picture;  // decoded (Y, V, U), when kept
    int32_t width = 0;
    int32_t height = 0;
  };

  bool InGroup(base::MediaTime time) const;
  // Reads the group that holds time; false when no picture can be read.
  bool ReadGroup(record::RecordFileReader& reader, base::MediaTime time);
  // Index of the last picture at or before time (0 for an earlier time).
  size_t IndexAtOrBefore(base::MediaTime time) const;
  // Brings the decoder to picture index; false when it gave no picture.
  bool DecodeUpTo(stream::StreamChannel& channel, size_t index);
  std::optional<base::MediaTime> ShowIndex(stream::StreamChannel& channel, size_t index);

  std::unique_ptr<uint8_t[]> m_pRecord;
  std::vector<Entry> m_group;
  // The next group's key picture; none when the group runs to the end.
  std::optional<base::MediaTime> m_nextKey;
  // The picture the decoder decoded last, and the one on the screen; -1 for none.
  ptrdiff_t m_nDecoded = -1;
  ptrdiff_t m_nShown = -1;
  size_t m_nCachedBytes = 0;
  std::vector<uint8_t> m_scratch;
};

}  // namespace tolbex::playback
