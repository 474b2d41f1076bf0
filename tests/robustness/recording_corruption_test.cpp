// Damaged ASF recordings played through the public C interface: cut files,
// flipped bits and random runs in the header, the data packets, the payload
// length fields and the simple index, zeroed ranges, repeated and shuffled
// packets. Whatever the damage, the library must open or refuse the file,
// play what it can, report the end at most once and close cleanly (the
// sanitizer build checks for bad reads and leaks).
#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "robustness_support.h"
#include "sample_card.h"
#include "stream_fixtures.h"

namespace {

using robustness::Bytes;
using robustness::FileKind;
using robustness::PlayOutcome;
using robustness::Rng;

uint64_t Le64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

// Where things are in a recording of the sample writer: the header object,
// the data object with its fixed-size packets (several payloads each, with
// word-sized lengths) and the index objects after them.
struct Layout {
  size_t headerSize = 0;
  size_t dataStart = 0;   // first packet
  size_t packetSize = 0;
  size_t packetCount = 0;
  size_t dataEnd = 0;     // first byte after the data object
  std::vector<size_t> payloadLengths;  // offsets of the payload length words
};

Layout FindLayout(const Bytes& file) {
  Layout l;
  l.headerSize = static_cast<size_t>(Le64(file, 16));
  l.dataStart = l.headerSize + 50;
  l.dataEnd = l.headerSize + static_cast<size_t>(Le64(file, l.headerSize + 16));
  l.packetCount = static_cast<size_t>(Le64(file, l.headerSize + 40));
  l.packetSize = (l.dataEnd - l.dataStart) / std::max<size_t>(l.packetCount, 1);
  for (size_t k = 0; k < l.packetCount; ++k) {
    size_t packet = l.dataStart + k * l.packetSize;
    // 3 bytes of error correction data, 10 of parsing information, then the
    // payload count; each payload has 17 header bytes, its length at 15.
    size_t count = file[packet + 13] & 0x3F;
    size_t at = packet + 14;
    for (size_t i = 0; i < count && at + 17 <= packet + l.packetSize; ++i) {
      l.payloadLengths.push_back(at + 15);
      at += 17 + (file[at + 15] | file[at + 16] << 8);
    }
  }
  return l;
}

const std::string& ValidRecording() {
  static const std::string path = [] {
    samplecard::RecordingOptions options;
    options.seconds = 2;
    options.width = 176;
    options.height = 144;
    std::string folder = robustness::ScratchFolder() + "/valid";
    std::filesystem::create_directories(folder);
    std::string p = folder + "/F10000000N100.asf";
    return samplecard::WriteRecording(p, options) ? p : std::string();
  }();
  return path;
}

struct Variant {
  std::string name;
  Bytes bytes;
};

std::vector<Variant> MakeVariants(const Bytes& file, const Layout& l) {
  std::vector<Variant> v;
  Rng rng(20110301);
  auto add = [&](const std::string& name, Bytes bytes) { v.push_back(Variant{name, std::move(bytes)}); };

  // Cuts inside the header, at the data object, inside packets, at packet
  // borders and inside the index.
  std::vector<size_t> cuts = {0, 1, 15, 16, 30, 100, l.headerSize / 2, l.headerSize - 1, l.headerSize,
                              l.headerSize + 25, l.dataStart, l.dataStart + 7, l.dataStart + 20};
  for (size_t k = 1; k < l.packetCount; k += std::max<size_t>(l.packetCount / 6, 1)) {
    cuts.push_back(l.dataStart + k * l.packetSize);
    cuts.push_back(l.dataStart + k * l.packetSize + l.packetSize / 3);
  }
  cuts.push_back(l.dataEnd + 10);
  cuts.push_back(file.size() - 1);
  for (size_t cut : cuts) add("cut at " + std::to_string(cut), Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut)));

  for (int i = 0; i < 14; ++i) {
    Bytes b = file;
    robustness::FlipBits(&b, 0, l.headerSize, 1 + i % 3, rng);
    add("header bits " + std::to_string(i), std::move(b));
  }
  for (int i = 0; i < 6; ++i) {
    Bytes b = file;
    robustness::RandomRun(&b, 16, l.headerSize, 4 + 8 * static_cast<size_t>(i), rng);
    add("header run " + std::to_string(i), std::move(b));
  }
  // The data object's own size and packet count.
  for (int i = 0; i < 4; ++i) {
    Bytes b = file;
    robustness::RandomRun(&b, l.headerSize + 16 + (i % 2) * 24, l.headerSize + 17 + (i % 2) * 24, 8, rng);
    add("data object sizes " + std::to_string(i), std::move(b));
  }
  for (int i = 0; i < 10; ++i) {
    Bytes b = file;
    robustness::FlipBits(&b, l.dataStart, l.dataEnd, 4 << (i % 4), rng);
    add("packet bits " + std::to_string(i), std::move(b));
  }
  for (int i = 0; i < 6; ++i) {
    Bytes b = file;
    // The parsing information of packets: flags, lengths, padding.
    for (int k = 0; k < 4; ++k) {
      size_t packet = l.dataStart + rng.Below(l.packetCount) * l.packetSize;
      robustness::RandomRun(&b, packet, packet + 14, 1 + rng.Below(6), rng);
    }
    add("packet heads " + std::to_string(i), std::move(b));
  }
  for (int i = 0; i < 10; ++i) {
    Bytes b = file;
    for (int k = 0; k < 3; ++k) {
      size_t at = l.payloadLengths[rng.Below(l.payloadLengths.size())];
      robustness::RandomRun(&b, at, at + 1, 2, rng);
      // The object size and offset next to it, now and then.
      if (k == 0 && i % 2) robustness::RandomRun(&b, at - 13, at - 12, 4, rng);
      if (k == 1 && i % 3 == 0) robustness::RandomRun(&b, at - 8, at - 7, 4, rng);
    }
    add("payload lengths " + std::to_string(i), std::move(b));
  }
  for (int i = 0; i < 4; ++i) {
    // Payloads moved to another stream: pictures reach the voice decoder,
    // voice frames the picture decoder, either of them the vehicle data.
    Bytes b = file;
    for (size_t k = 0; k < l.payloadLengths.size(); ++k) {
      if (rng.Below(4 + 4 * static_cast<size_t>(i)) != 0) continue;
      uint8_t& stream = b[l.payloadLengths[k] - 15];
      stream = static_cast<uint8_t>((stream & 0x80) | (1 + rng.Below(i == 3 ? 127 : 3)));
    }
    add("payload streams " + std::to_string(i), std::move(b));
  }
  if (file.size() > l.dataEnd + 56) {
    for (int i = 0; i < 6; ++i) {
      Bytes b = file;
      if (i < 2) {
        // Interval, count and entries of the simple index.
        robustness::RandomRun(&b, l.dataEnd + 40, l.dataEnd + 56, 8, rng);
      } else {
        robustness::FlipBits(&b, l.dataEnd, file.size(), 2 * i, rng);
      }
      add("index " + std::to_string(i), std::move(b));
    }
    Bytes b = file;
    robustness::ZeroRange(&b, l.dataEnd, file.size() - l.dataEnd);
    add("index zeroed", std::move(b));
  }
  for (int i = 0; i < 5; ++i) {
    Bytes b = file;
    size_t from = rng.Between(30, file.size());
    robustness::ZeroRange(&b, from, 64 + rng.Below(4 * l.packetSize));
    add("zeroed " + std::to_string(i), std::move(b));
  }
  {
    Bytes b = file;
    robustness::ZeroRange(&b, l.dataStart, l.dataEnd - l.dataStart);
    add("all packets zeroed", std::move(b));
  }
  auto packets = [&](const std::vector<size_t>& order) {
    Bytes b(file.begin(), file.begin() + static_cast<ptrdiff_t>(l.dataStart));
    for (size_t k : order) {
      auto at = file.begin() + static_cast<ptrdiff_t>(l.dataStart + k * l.packetSize);
      b.insert(b.end(), at, at + static_cast<ptrdiff_t>(l.packetSize));
    }
    b.insert(b.end(), file.begin() + static_cast<ptrdiff_t>(l.dataEnd), file.end());
    return b;
  };
  std::vector<size_t> order(l.packetCount);
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  {
    // Every packet twice; the data object's sizes now lie.
    std::vector<size_t> twice;
    for (size_t k : order) twice.insert(twice.end(), {k, k});
    add("packets doubled", packets(twice));
  }
  for (int i = 0; i < 3; ++i) {
    std::vector<size_t> shuffled = order;
    for (size_t k = shuffled.size(); k > 1; --k) std::swap(shuffled[k - 1], shuffled[rng.Below(k)]);
    add("packets shuffled " + std::to_string(i), packets(shuffled));
  }
  {
    std::vector<size_t> reversed(order.rbegin(), order.rend());
    add("packets reversed", packets(reversed));
  }
  return v;
}

void ExpectSane(const PlayOutcome& o) {
  if (!o.opened) return;
  EXPECT_TRUE(o.closed);
  EXPECT_LE(o.endMessages, 1);
  EXPECT_LE(o.endCallbacks, 1);
  EXPECT_EQ(o.lateMessages, 0);
  EXPECT_EQ(o.lateCallbacks, 0);
}

TEST(RecordingCorruption, TheValidRecordingPlaysToOneEnd) {
  ASSERT_FALSE(ValidRecording().empty());
  PlayOutcome o = robustness::PlayDamagedFile(ValidRecording(), FileKind::Recording, 1, 8000);
  ASSERT_TRUE(o.opened);
  EXPECT_TRUE(o.started);
  EXPECT_GT(o.progressMessages, 0);
  EXPECT_GE(o.shownFrames, 20);
  EXPECT_EQ(o.endMessages, 1);
  EXPECT_EQ(o.endCallbacks, 1);
  ExpectSane(o);
}

TEST(RecordingCorruption, DamagedRecordingsOpenOrFailCleanlyAndPlayWithoutFault) {
  ASSERT_FALSE(ValidRecording().empty());
  Bytes file;
  ASSERT_TRUE(robustness::ReadFile(ValidRecording(), &file));
  Layout layout = FindLayout(file);
  ASSERT_GT(layout.packetCount, 4u);
  ASSERT_EQ(layout.dataStart + layout.packetCount * layout.packetSize, layout.dataEnd);
  ASSERT_FALSE(layout.payloadLengths.empty());
  std::vector<Variant> variants = MakeVariants(file, layout);

  std::vector<std::string> paths(variants.size());
  for (size_t i = 0; i < variants.size(); ++i) {
    std::string folder = robustness::ScratchFolder() + "/asf" + std::to_string(i);
    std::filesystem::create_directories(folder);
    paths[i] = folder + "/F10000000N100.asf";
    ASSERT_TRUE(robustness::WriteFile(paths[i], variants[i].bytes));
  }
  std::vector<PlayOutcome> outcomes(variants.size());
  robustness::RunParallel(variants.size(), [&](size_t i) {
    outcomes[i] = robustness::PlayDamagedFile(paths[i], FileKind::Recording, static_cast<int32_t>(i % 3), 150);
  });
  size_t opened = 0;
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(variants[i].name);
    ExpectSane(outcomes[i]);
    opened += outcomes[i].opened;
  }
  // Most damage leaves a playable file; a test that opened nothing would
  // prove nothing about playing.
  EXPECT_GT(opened, variants.size() / 2);
}

// A recording whose streams carry frames far larger than any consumer's
// buffer (read buffer, frame queue, picture and voice decoders, vehicle
// records) between well-formed pictures: they are passed over and the
// pictures around them still show.
TEST(RecordingCorruption, FramesLargerThanEveryBufferArePassedOver) {
  const auto pictures = tolbex::test::EncodeH264(176, 144, 25, 5);
  ASSERT_EQ(pictures.size(), 25u);
  std::string folder = robustness::ScratchFolder() + "/giant";
  std::filesystem::create_directories(folder);
  std::string path = folder + "/F10000000N100.asf";
  AsfWriter writer = nullptr;
  ASSERT_EQ(ASF_CreateWriter(&writer, path.c_str(), nullptr), ASF_OK);
  uint32_t video = 0, audio = 0, vehicle = 0;
  ASSERT_EQ(ASF_AddVideoStream(writer, ASF_FOURCC('H', '2', '6', '4'), 176, 144, nullptr, 0, &video), ASF_OK);
  AsfAudioFormat format{};
  format.formatTag = ASF_WAVE_FORMAT_G726;
  format.channels = 1;
  format.samplesPerSecond = 8000;
  format.averageBytesPerSecond = 4000;
  format.blockAlign = 1;
  format.bitsPerSample = 4;
  ASSERT_EQ(ASF_AddAudioStream(writer, &format, &audio), ASF_OK);
  ASSERT_EQ(ASF_AddBinaryStream(writer, &vehicle), ASF_OK);
  Rng rng(5150);
  const Bytes huge = robustness::RandomBytes(3u << 20, rng);
  const uint32_t giant[] = {320000, 900000, 3u << 20};
  for (size_t i = 0; i < pictures.size(); ++i) {
    const int64_t ms = 40 * static_cast<int64_t>(i);
    ASSERT_EQ(ASF_WriteFrame(writer, video, ms, 40, pictures[i].data.data(),
                             static_cast<uint32_t>(pictures[i].data.size()), pictures[i].key),
              ASF_OK);
    if (i % 4 == 1) {
      const uint32_t n = giant[i % 3];
      const uint32_t stream = i % 12 == 1 ? video : i % 12 == 5 ? audio : vehicle;
      ASSERT_EQ(ASF_WriteFrame(writer, stream, ms + 10, 20, huge.data(), n, 0), ASF_OK);
    }
  }
  ASSERT_EQ(ASF_CloseWriter(writer), ASF_OK);

  PlayOutcome o = robustness::PlayDamagedFile(path, FileKind::Recording, 0, 8000);
  ASSERT_TRUE(o.opened);
  EXPECT_TRUE(o.started);
  // After the seek to the start the whole second plays again.
  EXPECT_GE(o.shownFrames, 20);
  EXPECT_EQ(o.endMessages, 1);
  EXPECT_EQ(o.lateMessages, 0);
  EXPECT_EQ(o.lateCallbacks, 0);
  EXPECT_TRUE(o.closed);
}

TEST(RecordingCorruption, ACutRecordingPlaysWhatItHasAndEndsOnce) {
  ASSERT_FALSE(ValidRecording().empty());
  Bytes file;
  ASSERT_TRUE(robustness::ReadFile(ValidRecording(), &file));
  Layout layout = FindLayout(file);
  std::string folder = robustness::ScratchFolder() + "/cut";
  std::filesystem::create_directories(folder);
  std::string path = folder + "/F10000000N100.asf";
  size_t cut = layout.dataStart + (layout.packetCount / 2) * layout.packetSize + layout.packetSize / 2;
  ASSERT_TRUE(robustness::WriteFile(path, Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut))));
  PlayOutcome o = robustness::PlayDamagedFile(path, FileKind::Recording, 0, 8000);
  ASSERT_TRUE(o.opened);
  EXPECT_TRUE(o.started);
  EXPECT_EQ(o.endMessages, 1);
  ExpectSane(o);
}

}  // namespace
