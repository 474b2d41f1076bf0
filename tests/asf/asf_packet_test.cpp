// Hand-made ASF packets for the layouts ffmpeg does not write: single
// payloads, every width of the length-typed fields, compressed payloads, a
// packet length below the packet size, lost pieces and undeclared streams.
#include "asf_support.h"

#include <gtest/gtest.h>

namespace tolbex::asftest {
namespace {

constexpr uint32_t kPacketSize = 400;

// What offset means depends on replicated. With the eight bytes from replicated() it is the
// position of data within the object; with a single byte it is a presentation time, and data holds
// length-prefixed objects.
struct PayloadSpec {
  uint8_t stream;
  bool key;
  uint32_t object;
  uint32_t offset;
  std::vector<uint8_t> replicated;
  std::vector<uint8_t> data;
};

// Each type is a width code: 0 leaves the field out; 1, 2 and 3 give one, two and four bytes. The
// default padding type is a word because a lightly filled packet overflows a byte: a lone 100-byte
// payload leaves 400 - 13 - 115 = 272 bytes.
struct Layout {
  bool ecc = true;
  unsigned packetLengthType = 0;
  uint32_t packetLength = 0;  // 0: the packet size
  unsigned sequenceType = 0;
  unsigned paddingType = 2;
  unsigned replicatedType = 1;
  unsigned offsetType = 3;
  unsigned objectType = 1;
  unsigned payloadLengthType = 2;  // multiple payloads only
};

// The presentation time includes the preroll given to buildAsf, which the reader takes off again:
// 1040 with a preroll of 1000 comes back as 40.
std::vector<uint8_t> replicated(uint32_t objectSize, uint32_t presentation) {
  ByteWriter w;
  w.u32(objectSize).u32(presentation);
  return w.data();
}

// The payloads are built first because the padding field ahead of them depends on their size. The
// result ends after the last payload; buildAsf appends the zero bytes.
std::vector<uint8_t> makePacket(const Layout& l, const std::vector<PayloadSpec>& payloads) {
  // A single payload has no count byte and no length field. Its end follows from the packet length
  // less the padding, so a wrong padding value would change the frame data.
  const bool multiple = payloads.size() > 1;
  ByteWriter body;
  if (multiple) {
    body.u8(static_cast<uint32_t>(payloads.size()) | (l.payloadLengthType << 6));
  }
  for (const PayloadSpec& p : payloads) {
    body.u8(p.stream | (p.key ? 0x80 : 0)).sized(l.objectType, p.object).sized(l.offsetType, p.offset);
    body.sized(l.replicatedType, static_cast<uint32_t>(p.replicated.size())).bytes(p.replicated);
    if (multiple) {
      body.sized(l.payloadLengthType, static_cast<uint32_t>(p.data.size()));
    }
    body.bytes(p.data);
  }
  const uint32_t used = l.packetLength ? l.packetLength : kPacketSize;
  ByteWriter head;
  if (l.ecc) {
    head.u8(0x82).u8(0).u8(0);
  }
  const size_t fieldBytes = [&] {
    static constexpr size_t widths[4] = {0, 1, 2, 4};
    return 2 + widths[l.packetLengthType] + widths[l.sequenceType] + widths[l.paddingType] + 6;
  }();
  // The payloads must fit in the packet: the arithmetic is unsigned, and too large a body would
  // wrap to a huge padding.
  const uint32_t padding = static_cast<uint32_t>(used - head.data().size() - fieldBytes - body.data().size());
  // These width codes tell the reader how to parse what follows, so they must agree with the sized
  // calls. A default single-payload packet gets 0x10 and 0x5D.
  head.u8(multiple | (l.sequenceType << 1) | (l.paddingType << 3) | (l.packetLengthType << 5));
  head.u8(l.replicatedType | (l.offsetType << 2) | (l.objectType << 4) | (1u << 6));
  head.sized(l.packetLengthType, l.packetLength).sized(l.sequenceType, 0).sized(l.paddingType, l.paddingType ? padding : 0);
  head.u32(0).u16(0);
  head.bytes(body.data());
  return head.data();
}

// Uses EXPECT because ASSERT cannot appear in a function that returns a value. The end code is
// checked separately, since readAllFrames returns ASF_OK even when a read error stopped it.
std::vector<ReadFrame> readBuilt(const std::string& name, const std::vector<uint8_t>& file, AsfFileInfo* info = nullptr) {
  const std::string path = scratchPath(name);
  writeFileBytes(path, file);
  std::vector<ReadFrame> frames;
  uint32_t end = 0;
  EXPECT_EQ(readAllFrames(path, frames, info, &end), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(end, static_cast<uint32_t>(ASF_END_OF_FILE));
  return frames;
}

class FieldWidths : public ::testing::TestWithParam<unsigned> {};

// A 500-byte key frame in two single-payload packets, then a whole audio frame.
TEST_P(FieldWidths, SinglePayloadsReassemble) {
  const unsigned t = GetParam();
  const auto video = pattern(500, 7);
  Layout l;
  l.replicatedType = l.offsetType = l.objectType = l.sequenceType = t;
  l.paddingType = t;
  // 380 does not fit a byte, so width 1 leaves the length out and the packet fills all 400 bytes.
  // In the wider cases the last 20 bytes lie beyond the stated length and must not reach a frame.
  l.packetLengthType = t == 1 ? 0 : t;
  l.packetLength = t == 1 ? 0 : kPacketSize - 20;
  const std::vector<uint8_t> first(video.begin(), video.begin() + 200);
  const std::vector<uint8_t> second(video.begin() + 200, video.end());
  const auto audio = pattern(250, 9);  // leaves padding that fits a byte
  const auto file = buildAsf(kPacketSize, 1000, 5000,
                             {makePacket(l, {{1, true, 5, 0, replicated(500, 1040), first}}),
                              makePacket(l, {{1, true, 5, 200, replicated(500, 1040), second}}),
                              makePacket(l, {{2, false, 9, 0, replicated(250, 1080), audio}})});
  AsfFileInfo info{};
  const auto frames = readBuilt("widths.asf", file, &info);
  // 5000 ms of play duration less the 1000 ms preroll.
  EXPECT_EQ(info.durationSeconds, 4u);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (ReadFrame{40, 1, ASF_FRAME_KEY, video}));
  EXPECT_EQ(frames[1], (ReadFrame{80, 2, ASF_FRAME_DELTA, audio}));
}

INSTANTIATE_TEST_SUITE_P(Asf, FieldWidths, ::testing::Values(1u, 2u, 3u));

class PayloadLengthWidths : public ::testing::TestWithParam<unsigned> {};

TEST_P(PayloadLengthWidths, MultiplePayloadsWithoutErrorCorrection) {
  Layout l;
  l.ecc = false;
  l.payloadLengthType = GetParam();
  const auto a = pattern(40, 1);
  const auto b = pattern(70, 2);
  const auto c = pattern(30, 3);
  // Object number 0 appears on both streams in one packet, so pieces have to be matched by stream
  // as well as by number.
  const auto file = buildAsf(kPacketSize, 0, 1000,
                             {makePacket(l, {{2, true, 0, 0, replicated(40, 0), a},
                                             {1, true, 0, 0, replicated(70, 0), b},
                                             {2, true, 1, 0, replicated(30, 20), c}})});
  const auto frames = readBuilt("multiple.asf", file);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].data, a);
  EXPECT_EQ(frames[1], (ReadFrame{0, 1, ASF_FRAME_KEY, b}));
  EXPECT_EQ(frames[2], (ReadFrame{20, 2, ASF_FRAME_KEY, c}));
}

INSTANTIATE_TEST_SUITE_P(Asf, PayloadLengthWidths, ::testing::Values(1u, 2u, 3u));

TEST(AsfPackets, CompressedPayloadHoldsWholeObjects) {
  Layout l;
  // Replicated data of length 1: the time delta; the offset field is the time.
  ByteWriter subs;
  // Each object is a length byte and its data. With start 160, delta 30 and preroll 100 they come
  // out at 60, 90 and 120.
  subs.u8(3).bytes({1, 2, 3}).u8(2).bytes({4, 5}).u8(4).bytes({6, 7, 8, 9});
  const auto tail = pattern(20, 4);
  const auto file = buildAsf(kPacketSize, 100, 1000,
                             {makePacket(l, {{2, true, 0, 160, {30}, subs.data()},
                                             {1, false, 3, 0, replicated(20, 200), tail}})});
  const auto frames = readBuilt("compressed.asf", file);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], (ReadFrame{60, 2, ASF_FRAME_KEY, {1, 2, 3}}));
  EXPECT_EQ(frames[1], (ReadFrame{90, 2, ASF_FRAME_KEY, {4, 5}}));
  EXPECT_EQ(frames[2], (ReadFrame{120, 2, ASF_FRAME_KEY, {6, 7, 8, 9}}));
  EXPECT_EQ(frames[3], (ReadFrame{100, 1, ASF_FRAME_DELTA, tail}));
}

TEST(AsfPackets, LostPiecesDropTheirObjectOnly) {
  Layout l;
  const auto big = pattern(600, 5);
  const auto next = pattern(100, 6);
  const std::vector<uint8_t> p0(big.begin(), big.begin() + 250);
  const std::vector<uint8_t> p2(big.begin() + 500, big.end());
  const auto file = buildAsf(kPacketSize, 0, 1000,
                             {makePacket(l, {{1, true, 1, 0, replicated(600, 0), p0}}),
                              // The piece at offset 250 is missing.
                              makePacket(l, {{1, true, 1, 500, replicated(600, 0), p2}}),
                              // An object claiming more than 16 MiB, and a stream the header does not declare.
                              makePacket(l, {{1, true, 2, 0, replicated(0x7FFFFFFF, 10), pattern(50, 1)},
                                             {9, true, 0, 0, replicated(10, 10), pattern(10, 2)}}),
                              makePacket(l, {{1, false, 3, 0, replicated(100, 40), next}})});
  // None of the damage counts as an error: readBuilt still expects reading to stop at the end of
  // the file.
  const auto frames = readBuilt("lost.asf", file);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (ReadFrame{40, 1, ASF_FRAME_DELTA, next}));
}

} // namespace
} // namespace tolbex::asftest
