// The index job's walk over one block: key headers found from the end by
// their distances, and blocks whose distances or tags would lead the walk out
// of the block or round in circles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "record/file_index_job.h"

namespace tolbex {
namespace {

using record::FileIndexJob;

uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// A key header of channel character c at offset at with the given second and
// distance back to the previous key.
void PutKey(std::vector<uint8_t>& block, size_t at, char c, int second, uint32_t distance) {
  uint8_t* h = &block[at];
  h[0] = static_cast<uint8_t>(c);
  std::memcpy(h + 1, "0dc", 3);
  h[8] = Bcd(3);
  h[9] = Bcd(11);
  h[10] = Bcd(second);
  h[11] = Bcd(0);
  h[12] = Bcd(10);
  h[13] = Bcd(1);
  for (int i = 0; i < 4; ++i) h[40 + i] = static_cast<uint8_t>(distance >> (8 * i));
}

std::vector<int> Seconds(const std::vector<FileIndexJob::Entry>& entries) {
  std::vector<int> seconds;
  for (const auto& e : entries) seconds.push_back(FileIndexJob::EntryTime(e).second);
  return seconds;
}

TEST(FileIndexJobTest, WalksKeyHeadersBackByTheirDistances) {
  struct Case {
    const char* what;
    std::vector<std::tuple<size_t, char, int, uint32_t>> keys;  // offset, channel, second, distance
    size_t size;
    std::vector<int> expected;  // seconds, in the order found
  };
  const Case cases[] = {
      {"chain", {{0, '1', 0, 0}, {100, '1', 1, 100}, {200, '1', 2, 100}}, 300, {2, 1, 0}},
      {"zero distance ends the block", {{0, '1', 0, 0}, {100, '1', 1, 0}, {200, '1', 2, 100}}, 300, {2, 1}},
      {"distance past the block start", {{50, '1', 0, 0}, {100, '1', 1, 500}}, 200, {1}},
      {"a distance into garbage searches back", {{10, '1', 0, 0}, {150, '1', 1, 60}}, 260, {1, 0}},
      {"other channels pass", {{0, '1', 0, 0}, {100, '2', 1, 100}, {200, '1', 2, 100}}, 300, {2, 0}},
      {"header cut by the block end", {{0, '1', 0, 0}, {100, '1', 1, 100}, {230, '1', 2, 130}}, 260, {1, 0}},
      {"block too short", {{0, '1', 0, 0}}, 48, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block(c.size, 0x33);
    for (const auto& [at, channel, second, distance] : c.keys) {
      if (at + 48 <= block.size()) {
        PutKey(block, at, channel, second, distance);
      } else {
        std::memcpy(&block[at], "10dc", 4);
      }
    }
    int32_t channel = -1;
    std::vector<FileIndexJob::Entry> entries;
    FileIndexJob::BuildEntries(block.data(), static_cast<int32_t>(block.size()), &channel, &entries);
    EXPECT_EQ(Seconds(entries), c.expected);
  }
}

TEST(FileIndexJobTest, EntriesCarryTheHeaderFields) {
  std::vector<uint8_t> h(48, 0);
  PutKey(h, 0, '3', 59, 0);
  h[8] = static_cast<uint8_t>(Bcd(12) | 0x80);
  for (int i = 14; i < 40; ++i) h[i] = static_cast<uint8_t>(i);
  h[38] = 'A' | 0x80;
  FileIndexJob::Entry e;
  ASSERT_TRUE(FileIndexJob::MakeEntry(h.data(), &e));
  EXPECT_EQ(e[0], 0xEE);
  EXPECT_EQ(e[1], 0xEE);
  EXPECT_EQ(e[6], 3);
  const base::TimeRecord t = FileIndexJob::EntryTime(e);
  EXPECT_EQ(t.year, 11);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(e[39], 1);
  EXPECT_EQ(e[40], 14);
  EXPECT_EQ(e[55], 29);
  EXPECT_EQ(e[56], 30);
  EXPECT_EQ(e[57], 0);
  EXPECT_EQ(e[58], 31);
  EXPECT_EQ(e[59], 32);
  EXPECT_EQ(e[63], 36);
  EXPECT_EQ(e[64], 37);
  EXPECT_EQ(e[65], 39);
  for (auto [offset, value] : {std::pair{8, 0x13}, {13, 0x32}, {12, 0x24}}) {
    std::vector<uint8_t> bad = h;
    bad[offset] = static_cast<uint8_t>(value);
    EXPECT_FALSE(FileIndexJob::MakeEntry(bad.data(), &e)) << offset;
  }
}

}  // namespace
}  // namespace tolbex
