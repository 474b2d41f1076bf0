// Damaged recorder chunk-stream files (a 512-byte header, then tag, length
// word and payload per chunk) opened by their name and header and played by
// the timer-fed file player: cut files, flipped bits in the header and the
// chunks, random length words, zeroed ranges, garbage between chunks.
#include <gtest/gtest.h>


#include <filesystem>
#include <string>
#include <vector>

#include "robustness_support.h"
#include "sample_card.h"

namespace {

using robustness::Bytes;
using robustness::FileKind;
using robustness::PlayOutcome;
using robustness::Rng;

constexpr size_t kHeaderSize = 512;

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the ending.
bool EndsWith(const std::string& s, const std::string& ending) {
  return s.size() >= ending.size() && s.compare(s.size() - ending.size(), ending.size(), ending) == 0;
}

// The recorder files that the header identification knows (the vehicle
// recorders' ".car" and ".m65" files are left to the other opens).
const std::vector<std::string>& RecorderFiles() {
  // Built on the first call and shared by both tests. If writing fails the list stays empty, and
  // the size check at the start of each test stops it.
  static const std::vector<std::string> files = [] {
    std::vector<std::string> paths, known;
    std::string folder = robustness::ScratchFolder() + "/recorders";
    std::filesystem::create_directories(folder);
    if (!samplecard::WriteRecorderFiles(folder, samplecard::Clock{}, 2, &paths)) paths.clear();
    for (const std::string& p : paths) {
      if (EndsWith(p, ".stm") || EndsWith(p, ".atm") || EndsWith(p, ".mad") || EndsWith(p, ".sgf")) known.push_back(p);
    }
    return known;
  }();
  return files;
}

// Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Offsets of the chunks' length words.
std::vector<size_t> LengthWords(const Bytes& file) {
  std::vector<size_t> words;
  size_t at = kHeaderSize;
  // Eight bytes must remain so that the whole length word can be read. The last word is listed
  // even when its payload runs past the end of the file.
  while (at + 8 <= file.size()) {
    words.push_back(at + 4);
    // A payload of 13 bytes at 512 leads to 533, which the next line rounds up to 536. The top
    // byte is widened before its shift, since a value of 0x80 or more would not fit in an int.
    at += 8 + (file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | static_cast<size_t>(file[at + 7]) << 24);
    at = (at + 7) / 8 * 8;  // chunks start on 8-byte boundaries
  }
  return words;
}

struct Variant {
  std::string name;
  Bytes bytes;
};

// Gives 24 variants when full and 8 otherwise. All random damage draws from the caller's one
// generator, so adding or moving a variant changes the damage in those after it. The file needs at
// least one chunk, and must be long enough for the fixed cuts below.
std::vector<Variant> MakeVariants(const Bytes& file, bool full, Rng& rng) {
  std::vector<Variant> v;
  auto add = [&](const std::string& name, Bytes bytes) { v.push_back(Variant{name, std::move(bytes)}); };
  const std::vector<size_t> words = LengthWords(file);

  // These end inside the first tag, 200 bytes after the header, near the middle and one byte
  // short. The full set adds an empty file, a partial header, a bare header and a first chunk
  // without payload.
  std::vector<size_t> cuts = {kHeaderSize + 3, kHeaderSize + 200, file.size() / 2 + 5, file.size() - 1};
  if (full) cuts.insert(cuts.end(), {0, 100, kHeaderSize - 1, kHeaderSize, kHeaderSize + 8});
  for (size_t cut : cuts) add("cut at " + std::to_string(cut), Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut)));

  for (int i = 0; i < (full ? 4 : 2); ++i) {
    Bytes b = file;
    for (int k = 0; k < 3; ++k) {
      // Offsets come from the undamaged file and stay valid because the overwriting keeps the
      // size; the same word may be drawn twice.
      size_t at = words[rng.Below(words.size())];
      // A length from small to past the parse buffer and the file.
      uint32_t length = i % 2 ? rng.Next() : static_cast<uint32_t>(rng.Below(4096));
      for (int j = 0; j < 4; ++j) b[at + static_cast<size_t>(j)] = static_cast<uint8_t>(length >> (8 * j));
    }
    add("length words " + std::to_string(i), std::move(b));
  }
  for (int i = 0; i < (full ? 4 : 2); ++i) {
    Bytes b = file;
    robustness::FlipBits(&b, kHeaderSize, b.size(), 8 << i, rng);
    add("chunk bits " + std::to_string(i), std::move(b));
  }
  if (!full) return v;
  for (int i = 0; i < 4; ++i) {
    Bytes b = file;
    if (i < 2) {
      robustness::FlipBits(&b, 0, kHeaderSize, 4 + 4 * i, rng);
    } else {
      robustness::RandomRun(&b, 0, kHeaderSize, 64, rng);
    }
    add("header " + std::to_string(i), std::move(b));
  }
  for (int i = 0; i < 2; ++i) {
    Bytes b = file;
    robustness::ZeroRange(&b, rng.Between(kHeaderSize, b.size()), 100 + rng.Below(2000));
    add("zeroed " + std::to_string(i), std::move(b));
  }
  {
    // Garbage between chunks, partly made of tags, so that a parser that
    // searches for the next tag meets false ones.
    Bytes b(file.begin(), file.begin() + kHeaderSize);
    // Start of the part of the original not copied yet. Each pass copies the chunk before words[k]
    // with its padding, so junk lands after the first five chunks, then after every fifth one.
    size_t previous = kHeaderSize;
    for (size_t k = 1; k < words.size(); ++k) {
      size_t chunk = words[k] - 4;
      b.insert(b.end(), file.begin() + static_cast<ptrdiff_t>(previous), file.begin() + static_cast<ptrdiff_t>(chunk));
      previous = chunk;
      if (k % 5 != 0) continue;
      Bytes junk = robustness::RandomBytes(rng.Below(40), rng);
      static const char* const kTags[] = {"00dc", "01dc", "01wb", "09dc", "08dc"};
      const char* tag = kTags[rng.Below(5)];
      junk.insert(junk.end(), tag, tag + 4);
      // Four random bytes stand where a parser would read the false tag's length.
      for (int j = 0; j < 4; ++j) junk.push_back(static_cast<uint8_t>(rng.Next()));
      b.insert(b.end(), junk.begin(), junk.end());
    }
    // The loop stops at the start of the last chunk, so that chunk and whatever follows it are
    // copied here.
    b.insert(b.end(), file.begin() + static_cast<ptrdiff_t>(previous), file.end());
    add("garbage between chunks", std::move(b));
  }
  return v;
}

TEST(RecorderFileCorruption, DamagedRecorderFilesOpenOrFailCleanlyAndPlayWithoutFault) {
  ASSERT_EQ(RecorderFiles().size(), 4u);
  struct Job {
    std::string file;
    std::string variant;
    std::string path;
  };
  std::vector<Job> jobs;
  // The fixed seed lets a failing variant be made again.
  Rng rng(1011);
  for (const std::string& original : RecorderFiles()) {
    Bytes file;
    ASSERT_TRUE(robustness::ReadFile(original, &file));
    // Fifty chunk heads also mean at least 912 bytes, which keeps the cut at 712 inside the file.
    ASSERT_GE(LengthWords(file).size(), 50u) << original;
    // Every variant of three of the types; fewer of the fourth.
    const bool full = !EndsWith(original, ".atm");
    for (Variant& variant : MakeVariants(file, full, rng)) {
      // Each variant gets its own folder so that the file can keep its original name, which takes
      // part in the identification.
      std::string folder = robustness::ScratchFolder() + "/rec" + std::to_string(jobs.size());
      std::filesystem::create_directories(folder);
      std::string path = folder + "/" + BaseName(original);
      ASSERT_TRUE(robustness::WriteFile(path, variant.bytes));
      jobs.push_back(Job{BaseName(original), variant.name, path});
    }
  }
  std::vector<PlayOutcome> outcomes(jobs.size());
  robustness::RunParallel(jobs.size(), [&](size_t i) {
    // Each call writes only its own element of the presized vector, so the parallel calls need no
    // lock.
    outcomes[i] = robustness::PlayDamagedFile(jobs[i].path, FileKind::RecorderFile, static_cast<int32_t>(i % 2), 150);
  });
  size_t opened = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(jobs[i].file + ": " + jobs[i].variant);
    const PlayOutcome& o = outcomes[i];
    opened += o.opened;
    // Refusing a damaged file is a valid result; the checks below apply only to files that opened.
    if (!o.opened) continue;
    EXPECT_TRUE(o.closed);
    EXPECT_LE(o.endMessages, 1);
    EXPECT_LE(o.endCallbacks, 1);
    EXPECT_EQ(o.lateMessages, 0);
    EXPECT_EQ(o.lateCallbacks, 0);
  }
  // More than half must open, or the checks in the loop would have covered too little; of 80 jobs
  // that means at least 41.
  EXPECT_GT(opened, jobs.size() / 2);
}

// The counterpart to the damage test: the same play function gets the unchanged files, and here
// each one has to open, start and report progress.
TEST(RecorderFileCorruption, EveryValidRecorderFilePlays) {
  ASSERT_EQ(RecorderFiles().size(), 4u);
  std::vector<PlayOutcome> outcomes(RecorderFiles().size());
  robustness::RunParallel(outcomes.size(), [&](size_t i) {
    outcomes[i] = robustness::PlayDamagedFile(RecorderFiles()[i], FileKind::RecorderFile, 1, 1000);
  });
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(RecorderFiles()[i]);
    EXPECT_TRUE(outcomes[i].opened);
    EXPECT_TRUE(outcomes[i].started);
    EXPECT_GT(outcomes[i].progressMessages, 0);
    EXPECT_LE(outcomes[i].endMessages, 1);
    EXPECT_TRUE(outcomes[i].closed);
  }
}

}  // namespace
