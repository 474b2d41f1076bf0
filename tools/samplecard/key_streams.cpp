// Chunk streams whose key chunks carry the recorder's 48-byte key header: the
// time in BCD, the recorder's fields, the flag and the distance back to the
// previous key chunk, as index jobs walk them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sample_card.h"

namespace samplecard {

namespace {

uint8_t ToBcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void AppendChunk(std::vector<uint8_t>* bytes, char channel, const char* kind, const std::vector<uint8_t>& payload) {
  const uint8_t tag[4] = {static_cast<uint8_t>(channel), static_cast<uint8_t>(kind[0]), static_cast<uint8_t>(kind[1]),
                          static_cast<uint8_t>(kind[2])};
  bytes->insert(bytes->end(), tag, tag + 4);
  uint8_t length[4];
  Store32(length, static_cast<uint32_t>(payload.size()));
  bytes->insert(bytes->end(), length, length + 4);
  bytes->insert(bytes->end(), payload.begin(), payload.end());
}

}  // namespace

bool WriteKeyHeaderStream(const std::string& path, const KeyStreamOptions& o, std::vector<Clock>* keyTimes) {
  if (o.seconds < 1 || o.channel < 0 || o.channel > 9) return false;
  const char channel = static_cast<char>('0' + o.channel);
  std::vector<uint8_t> bytes(512, 0);
  std::vector<Clock> indexed;
  size_t previousKey = 0;
  for (int second = 0; second < o.seconds; ++second) {
    const Clock now = Advance(o.start, second);
    const bool damaged = o.damaged && second > 0 && second < o.seconds - 1;
    if (damaged && second % 4 == 1) {
      // Garbage between chunks.
      bytes.insert(bytes.end(), 13, 0x5A);
    }
    // The payload holds bytes 8-47 of the key header, then the picture data.
    std::vector<uint8_t> key(40 + static_cast<size_t>(o.pictureBytes), static_cast<uint8_t>(second));
    auto h = [&key](size_t offset) -> uint8_t& { return key[offset - 8]; };  // offsets count from the tag
    h(8) = static_cast<uint8_t>(ToBcd(now.month) | (second % 2 ? 0x80 : 0));  // the top bit is not part of the month
    h(9) = ToBcd(now.year % 100);
    h(10) = ToBcd(now.second);
    h(11) = ToBcd(now.minute);
    h(12) = ToBcd(now.hour);
    h(13) = ToBcd(now.day);
    for (size_t i = 14; i < 38; ++i) h(i) = static_cast<uint8_t>(i + static_cast<size_t>(o.channel));
    h(38) = o.flagged ? 'A' : 'N';
    h(39) = 0;
    const size_t at = bytes.size();
    Store32(&h(40), previousKey ? static_cast<uint32_t>(at - previousKey) : 0);
    bool listed = true;
    if (damaged && second % 4 == 2) {
      h(8) = 0x14;  // month 14: not indexed
      listed = false;
    }
    AppendChunk(&bytes, channel, "0dc", key);
    if (damaged && second % 4 == 3) {
      bytes[at + 1] = 'X';  // a broken tag: the walk finds the key before it
      listed = false;
    }
    previousKey = at;
    if (listed) indexed.push_back(now);
    for (int frame = 1; frame < o.fps; ++frame) {
      std::vector<uint8_t> delta(8 + static_cast<size_t>(o.pictureBytes) / 4, static_cast<uint8_t>(frame));
      AppendChunk(&bytes, channel, "1dc", delta);
    }
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !ok) return false;
  if (keyTimes) *keyTimes = std::move(indexed);
  return true;
}

}  // namespace samplecard
