// Damaged and hostile files: a clear result code or the end of the file,
// never a crash, an overread (run under the sanitizers) or a runaway allocation.
#include "asf_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolbex::asftest {
namespace {

// Damages recordings on purpose and runs the reader over each result. ownFile writes one intact
// recording of 80 frames; the tests cut it, overwrite chosen fields through put64 and put32, or
// scatter arbitrary bytes, then save the result to a scratch path. exercise opens that path, reads
// to the end, seeks and steps between key frames, and returns the open result with the frames
// read. The put helpers store the lowest byte first and never grow the buffer, so the whole field
// must lie inside it.
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Four bytes are written whatever the value: 0xFFFF becomes FF FF 00 00, so the two bytes after a
// 16-bit value are zeroed too.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Searches from the back, as the index follows the packets, and compares just the first eight
// bytes of the identifier. Starting 56 bytes before the end keeps the entry count at offset 52
// inside the buffer, so b must hold at least 56 bytes. Offset 0 is not searched and serves as the
// not-found result; ADD_FAILURE fails the test but lets the caller go on.
size_t simpleIndexAt(const std::vector<uint8_t>& b) {
  static constexpr uint8_t kGuid[8] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11};
  for (size_t i = b.size() - 56; i > 0; --i) {
    if (std::memcmp(b.data() + i, kGuid, sizeof kGuid) == 0) {
      return i;
    }
  }
  ADD_FAILURE() << "no simple index";
  return 0;
}

// Every entry point on a reader of this file; returns the open's result and
// the frames read in order.
uint32_t exercise(const std::string& path, std::vector<ReadFrame>& frames) {
  AsfReader r = nullptr;
  const uint32_t rc = ASF_CreateReader(&r, path.c_str());
  if (rc != ASF_OK) {
    EXPECT_EQ(r, nullptr);
    return rc;
  }
  AsfFileInfo info{};
  EXPECT_EQ(ASF_ReadFileInfo(r, &info), static_cast<uint32_t>(ASF_OK));
  AsfFrame f{};
  uint32_t read = 0;
  while ((read = ASF_ReadFrame(r, &f)) == ASF_OK) {
    frames.push_back(takeFrame(f));
  }
  // The read that ended the loop, at the end of the file or on an error, must leave no payload,
  // and releasing such an empty block still succeeds.
  EXPECT_EQ(f.payload, nullptr);
  EXPECT_EQ(ASF_FreeFrame(&f), static_cast<uint32_t>(ASF_OK));
  // Frames from ownFile run from 0 to 1560 ms, so these targets are the start, a point inside and
  // one far past the end. A seek may fail on a damaged file; its reads are then skipped.
  for (uint32_t target : {0u, 500u, 100000u}) {
    if (ASF_SeekFrame(r, 0, target, 0, 0) == ASF_OK) {
      for (int i = 0; i < 3 && ASF_ReadFrame(r, &f) == ASF_OK; ++i) {
        ASF_FreeFrame(&f);
      }
      // A failed read ends the loop before its body runs, so its block is released here. After
      // three good reads this repeats the release on the same block.
      ASF_FreeFrame(&f);
      for (int i = 0; i < 3 && ASF_ForwardIFrame(r, &f) == ASF_OK; ++i) {
        ASF_FreeFrame(&f);
      }
      ASF_FreeFrame(&f);
    }
  }
  EXPECT_EQ(ASF_DestroyReader(r), static_cast<uint32_t>(ASF_OK));
  return ASF_OK;
}

// Alternates 40 video and 40 audio frames at 40 ms steps. Every tenth video frame, from 0, is a
// key frame of 1500 bytes, which cannot fit into one 512-byte packet and has to be split. noIndex
// stays 0, so the file gets the index that simpleIndexAt looks for.
std::vector<uint8_t> ownFile() {
  const std::string path = scratchPath("bad_base.asf");
  AsfWriterOptions o{};
  o.packetSize = 512;
  o.prerollMs = 200;
  AsfWriter w = nullptr;
  EXPECT_EQ(ASF_CreateWriter(&w, path.c_str(), &o), static_cast<uint32_t>(ASF_OK));
  uint32_t v = 0;
  uint32_t a = 0;
  ASF_AddVideoStream(w, ASF_FOURCC('H', '2', '6', '4'), 64, 48, nullptr, 0, &v);
  const AsfAudioFormat g726{0x45, 1, 8000, 2000, 84, 2, nullptr, 0};
  ASF_AddAudioStream(w, &g726, &a);
  for (int i = 0; i < 40; ++i) {
    const auto frame = pattern(i % 10 == 0 ? 1500 : 200 + i, i);
    ASF_WriteFrame(w, v, i * 40, 40, frame.data(), static_cast<uint32_t>(frame.size()), i % 10 == 0);
    const auto voice = pattern(84, 100 + i);
    ASF_WriteFrame(w, a, i * 40, 40, voice.data(), 84, 1);
  }
  EXPECT_EQ(ASF_CloseWriter(w), static_cast<uint32_t>(ASF_OK));
  return readFileBytes(path);
}

TEST(BadInput, TruncatedFilesGiveAPrefixOfTheFrames) {
  const auto full = ownFile();
  const std::string fullPath = scratchPath("bad_full.asf");
  writeFileBytes(fullPath, full);
  std::vector<ReadFrame> all;
  ASSERT_EQ(exercise(fullPath, all), static_cast<uint32_t>(ASF_OK));
  ASSERT_EQ(all.size(), 80u);
  const std::string path = scratchPath("bad_cut.asf");
  // Tries every length up to 700, then 797, 894 and so on. As 97 shares no factor with the packet
  // size of 512, the later cuts fall at shifting places within the packets.
  for (size_t cut = 0; cut < full.size(); cut += cut < 700 ? 1 : 97) {
    writeFileBytes(path, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    std::vector<ReadFrame> frames;
    const uint32_t rc = exercise(path, frames);
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // A refusal must be ASF_ERR_FORMAT. Once the file opens, each frame must equal the one at the
    // same position in the whole file, so a partly cut frame may not be handed out.
    if (rc != ASF_OK) {
      EXPECT_EQ(rc, static_cast<uint32_t>(ASF_ERR_FORMAT));
      continue;
    }
    ASSERT_LE(frames.size(), all.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i], all[i]) << "frame " << i;
    }
  }
}

// apply edits the bytes in place. openResult is what ASF_CreateReader returns, so ASF_OK means
// only that the file opens; reading may still stop early.
struct Damage {
  const char* name;
  void (*apply)(std::vector<uint8_t>&);
  uint32_t openResult;
};

// Offsets in our writer's header: the header object at 0, file properties at 30.
constexpr size_t kFileProps = 30;

// An object's size field sits 16 bytes into it, after its identifier. A header size one byte past
// the file gives ASF_ERR_FORMAT, while 1 << 40 gives ASF_ERR_MEMORY, so the two results must stay
// distinct.
const Damage kDamages[] = {
    {"header size past the end", [](auto& b) { put64(b, 16, b.size() + 1); }, ASF_ERR_FORMAT},
    {"absurd header size", [](auto& b) { put64(b, 16, 1ull << 40); }, ASF_ERR_MEMORY},
    {"header size too small", [](auto& b) { put64(b, 16, 10); }, ASF_ERR_FORMAT},
    {"huge header object count", [](auto& b) { put32(b, 24, 0xFFFFFFFF); }, ASF_OK},
    {"file properties size past the header", [](auto& b) { put64(b, kFileProps + 16, 1ull << 62); }, ASF_ERR_FORMAT},
    {"packet size 0", [](auto& b) { put32(b, kFileProps + 92, 0); put32(b, kFileProps + 96, 0); }, ASF_ERR_FORMAT},
    {"absurd packet size", [](auto& b) { put32(b, kFileProps + 92, 0x7FFFFFFF); put32(b, kFileProps + 96, 0x7FFFFFFF); },
     ASF_ERR_MEMORY},
    {"packet size larger than the file", [](auto& b) { put32(b, kFileProps + 96, 1u << 20); }, ASF_OK},
    {"preroll beyond every time", [](auto& b) { put64(b, kFileProps + 80, ~0ull); }, ASF_OK},
    {"data object size past the end", [](auto& b) {
       // The header's size is also the offset of the data object behind it. Two bytes are enough
       // while the header stays below 65536: 0x34 and 0x02 give 564.
       const uint64_t header = b[16] | (b[17] << 8);
       put64(b, header + 16, 1ull << 60);
     }, ASF_OK},
    {"absurd packet count", [](auto& b) {
       const uint64_t header = b[16] | (b[17] << 8);
       put64(b, header + 40, ~0ull);
     }, ASF_OK},
    {"data object missing", [](auto& b) {
       // Flipping the first identifier byte makes the data object unrecognisable while its size
       // and contents stay intact.
       const uint64_t header = b[16] | (b[17] << 8);
       b[header] ^= 0xFF;
     }, ASF_ERR_FORMAT},
    {"index entry count huge", [](auto& b) { put32(b, simpleIndexAt(b) + 52, 0xFFFFFFF0); }, ASF_OK},
    {"index object size absurd", [](auto& b) { put64(b, simpleIndexAt(b) + 16, 1ull << 40); }, ASF_OK},
    {"payload lengths past the packet", [](auto& b) {
       const uint64_t data = (b[16] | (b[17] << 8)) + 50;
       // The first packet begins 50 bytes into the data object and the others follow every 512
       // bytes, so the same field is hit in eight packets. The sample's payloads alone exceed 8 *
       // 512 bytes, which keeps these writes inside the file.
       for (size_t p = 0; p < 8; ++p) {
         put32(b, data + p * 512 + 14 + 15, 0xFFFF);
       }
     }, ASF_OK},
    {"object sizes absurd", [](auto& b) {
       const uint64_t data = (b[16] | (b[17] << 8)) + 50;
       for (size_t p = 0; p < 8; ++p) {
         put32(b, data + p * 512 + 14 + 7, 0xFFFFFFFF);
       }
     }, ASF_OK},
};

TEST(BadInput, DamagedFieldsAreRefusedOrPassedOver) {
  const auto base = ownFile();
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    // Each case starts from a fresh copy, so damage does not add up from one case to the next.
    auto bytes = base;
    d.apply(bytes);
    const std::string path = scratchPath("bad_damage.asf");
    writeFileBytes(path, bytes);
    std::vector<ReadFrame> frames;
    EXPECT_EQ(exercise(path, frames), d.openResult);
    EXPECT_LE(frames.size(), 80u);
  }
}

TEST(BadInput, RandomCorruptionNeverBreaksTheReader) {
  const auto asf = ownFile();
  std::vector<Chunk> chunks;
  for (int i = 0; i < 30; ++i) {
    chunks.push_back({i % 5 == 0 ? "00dc" : "01dc", pattern(60 + i, i), 0});
  }
  const auto chunk = buildChunkFile(0x0600, "KTA4400_1_N", 1, '0', chunks);
  uint32_t x = 12345;
  // Odd rounds damage the packet file, even rounds the chunk file. The fixed seed makes every run
  // repeat the same damage, so a failing round can be reproduced.
  for (int round = 0; round < 300; ++round) {
    auto bytes = round % 2 ? asf : chunk;
    for (int k = 0; k < 8; ++k) {
      // The product wraps at 32 bits. The first step gives x = 3554416254, so the byte at 13884438
      // % size becomes 211.
      x = x * 1103515245u + 12345u;
      bytes[(x >> 8) % bytes.size()] = static_cast<uint8_t>(x >> 24);
    }
    const std::string path = scratchPath(round % 2 ? "bad_fuzz.asf" : "bad_fuzz.mad");
    writeFileBytes(path, bytes);
    std::vector<ReadFrame> frames;
    // The open result is not compared, because eight changed bytes may or may not hit something
    // that matters.
    exercise(path, frames);
    EXPECT_LE(frames.size(), 80u);
  }
}

TEST(BadInput, FilesThatAreNotRecordings) {
  AsfReader r = nullptr;
  EXPECT_EQ(ASF_CreateReader(&r, scratchPath("missing.asf").c_str()), static_cast<uint32_t>(ASF_ERR_OPEN));
  EXPECT_EQ(ASF_CreateReader(&r, nullptr), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_CreateReader(nullptr, "x"), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  // A known extension is not enough here: both .mad files, one empty and one of 300 bytes, must be
  // refused like the rest.
  for (const char* name : {"empty.asf", "empty.mad", "short.mad", "garbage.asf", "garbage.bin"}) {
    const std::string path = scratchPath(name);
    std::vector<uint8_t> bytes;
    if (std::strncmp(name, "short", 5) == 0) {
      bytes = pattern(300, 1);
    } else if (std::strncmp(name, "garbage", 7) == 0) {
      bytes = pattern(8192, 2);
      bytes[512] = 0;  // no accidental chunk right after the header
    }
    writeFileBytes(path, bytes);
    EXPECT_EQ(ASF_CreateReader(&r, path.c_str()), static_cast<uint32_t>(ASF_ERR_FORMAT)) << name;
    EXPECT_EQ(r, nullptr);
  }
}

TEST(BadInput, HandlesAndFrameBlocksAreChecked) {
  AsfFrame zero{};
  EXPECT_EQ(ASF_FreeFrame(&zero), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(ASF_FreeFrame(nullptr), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  // The address of a plain int stands in for a handle. Each call must reject it by checking the
  // handle first, without using what it points to.
  int notAReader = 0;
  AsfFileInfo info{};
  AsfFrame f{};
  EXPECT_EQ(ASF_ReadFileInfo(&notAReader, &info), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_ReadFrame(&notAReader, &f), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_ForwardIFrame(nullptr, &f), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_SeekFrame(nullptr, 0, 0, 0, 0), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_DestroyReader(&notAReader), static_cast<uint32_t>(ASF_ERR_ARGUMENT));

  const std::string path = scratchPath("handles.asf");
  writeFileBytes(path, ownFile());
  AsfReader r = nullptr;
  ASSERT_EQ(ASF_CreateReader(&r, path.c_str()), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(ASF_ReadFileInfo(r, nullptr), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_ReadFrame(r, nullptr), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  // A block the caller filled itself is cleared, not released.
  uint8_t own[4] = {};
  AsfFrame foreign{};
  foreign.payload = own;
  foreign.length = 4;
  EXPECT_EQ(ASF_FreeFrame(&foreign), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(foreign.payload, nullptr);
  // A copy of a released block is a foreign block too.
  AsfFrame read{};
  ASSERT_EQ(ASF_ReadFrame(r, &read), static_cast<uint32_t>(ASF_OK));
  ASSERT_NE(read.payload, nullptr);
  // Both blocks now hold the same payload pointer. Once read is released the copy's pointer is
  // stale, so releasing the copy must clear it without freeing the memory again.
  AsfFrame copy = read;
  EXPECT_EQ(ASF_FreeFrame(&read), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(ASF_FreeFrame(&copy), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(copy.payload, nullptr);
  EXPECT_EQ(ASF_DestroyReader(r), static_cast<uint32_t>(ASF_OK));
  // A destroyed handle is rejected like a foreign one, so a second destroy reports an error.
  EXPECT_EQ(ASF_DestroyReader(r), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
}

} // namespace
} // namespace tolbex::asftest
