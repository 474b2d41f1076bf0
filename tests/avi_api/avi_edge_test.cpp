// The conversion's edge cases and bad input: refused starts, private header
// sizes, a second start, stops and closes, damaged and missing sources,
// destinations that cannot be written or vanish, two jobs on one source.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "avi_support.h"
#include "tolbex.h"

namespace avitest {
namespace {

namespace fs = std::filesystem;

// The length includes the ending: Padded(40, "020xx.stm") is 31 times 'x' and the 9 characters
// given. It must not be smaller than the ending, or the unsigned subtraction wraps to a huge
// count.
std::string Padded(size_t length, const std::string& ending) {
  return std::string(length - ending.size(), 'x') + ending;
}

// A large source of the given kind: the sample file's chunks over and over.
std::string BigSource(const std::string& ending, int copies) {
  const std::string sample = RecorderFile(ending);
  const std::vector<uint8_t> bytes = ReadBytes(sample);
  // The first 512 bytes, the part before the chunks, are taken once, and only what follows is
  // repeated. The base name is kept because the converter reads codes from it. An empty path
  // reports that the file could not be written.
  std::vector<uint8_t> big(bytes.begin(), bytes.begin() + 512);
  for (int i = 0; i < copies; ++i) big.insert(big.end(), bytes.begin() + 512, bytes.end());
  const std::string path = NewFolder("big" + ending.substr(1)) + "/" + BaseName(sample);
  return WriteBytes(path, big) ? path : std::string();
}

// Temporary and partial files of a source left in a folder.
std::vector<std::string> Leftovers(const std::string& folder, const std::string& source) {
  std::vector<std::string> left;
  const std::string base = WithoutExtension(BaseName(source));
  // Only names that start with the source's base name count, so files of other programs in the
  // system's temporary folder do not disturb the result.
  for (const std::string& name : FilesIn(folder)) {
    const bool ours = name.rfind(base, 0) == 0;
    // More than four characters are required first, so that size - 5 in the second comparison
    // cannot wrap below zero.
    const bool temporary = name.size() > 4 && (name.compare(name.size() - 4, 4, ".tmp") == 0 ||
                                               name.compare(name.size() - 5, 5, ".part") == 0);
    if (ours && temporary) left.push_back(name);
  }
  return left;
}

std::string SystemTemp() { return fs::temp_directory_path().string(); }

TEST(ConversionStart, RefusesNamesFormatsAndCodesItCannotTake) {
  const std::string out = NewFolder("refused");
  // Each case breaks one rule and keeps to the others, so a refusal points to that rule. The
  // length limits count the folder as well: "/rec/" and 34 characters are 39, one below 40, and
  // "/r/" with the 13 characters of the .asf name is 16, one below 17. The name without a folder
  // is 40 long, so its length is not what refuses it.
  struct Case {
    const char* what;
    std::string name;
    const char* destination;
  } cases[] = {
      {"upper-case extension", "/rec/" + Padded(40, ".MAD"), out.c_str()},
      {"unknown extension", "/rec/" + Padded(40, ".avi"), out.c_str()},
      {"name of four characters", ".stm", out.c_str()},
      {".stm name below 40", "/rec/" + Padded(34, ".stm"), out.c_str()},
      {".mad name below 40", "/rec/" + Padded(34, ".mad"), out.c_str()},
      {".asf name below 17", "/r/" + std::string("P1xxPx.asf").insert(0, 3, 'x'), out.c_str()},
      {"asf standard not N or P", "/rec/recording_X2_0P0.asf", out.c_str()},
      {"asf resolution 5", "/rec/recording_P5_0P0.asf", out.c_str()},
      {"asf rate 0", "/rec/recording_P2_000.asf", out.c_str()},
      {"asf rate V", "/rec/recording_P2_0V0.asf", out.c_str()},
      {"no folder in the name", Padded(40, ".stm"), out.c_str()},
      {"no destination", "/rec/" + Padded(40, ".stm"), nullptr},
      {"empty destination", "/rec/" + Padded(40, ".stm"), ""},
  };
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  JobWindow window;
  for (const Case& c : cases) {
    int32_t channels = -7;
    EXPECT_EQ(Tolbex_StartChangeAvi(handle, c.name.c_str(), &channels, c.destination, window.Get(),
                                    kProgressMessage, 0),
              0)
        << c.what;
  }
  // The same call with no source name, and after it a valid source with no handle, must also be
  // refused and not crash.
  EXPECT_EQ(Tolbex_StartChangeAvi(handle, nullptr, nullptr, out.c_str(), window.Get(), kProgressMessage, 0), 0);
  EXPECT_EQ(Tolbex_StartChangeAvi(nullptr, RecorderFile(".stm").c_str(), nullptr, out.c_str(), window.Get(),
                                  kProgressMessage, 0),
            0);
  Report r;
  // A refused start must not post anything to the window. The short wait gives a job started by
  // mistake the time to show itself.
  EXPECT_FALSE(window.Next(&r, 50)) << "nothing runs after a refused start";
  EXPECT_TRUE(FilesIn(out).empty());
  // Stop answers 0 when no job runs, whether the handle is open, as here, or already closed, as
  // below.
  EXPECT_EQ(Tolbex_StopChangeAvi(handle), 0);
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 0) << "a closed handle is refused";
  EXPECT_EQ(Tolbex_StopChangeAvi(handle), 0);
  EXPECT_EQ(Tolbex_CloseAviHandle(nullptr), 0);
}

// A ".car" source whose key picture says (byte 31 = 0x20) that its private
// header is 56 bytes, and whose delta picture says (byte 7 = 0x10) 16 bytes.
TEST(ConversionFormats, CarPictureHeadersAreAsLongAsTheirBytesSay) {
  const auto& pictures = RecorderPictures(samplecard::VideoCodec::kH264)[0];
  std::vector<uint8_t> file(512, 0);
  // Appends one chunk: tag, length with the low byte first, payload, then zeros up to a multiple
  // of 8. The padding is not part of the length. As the file starts with 512 bytes, every chunk
  // begins at a multiple of 8; a file of 525 bytes grows to 528.
  auto chunk = [&file](const char* tag, std::vector<uint8_t> payload) {
    file.insert(file.end(), tag, tag + 4);
    const auto length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(length >> (8 * i)));
    file.insert(file.end(), payload.begin(), payload.end());
    file.resize((file.size() + 7) / 8 * 8, 0);
  };
  // The 0xEE filler makes a header cut at the wrong length visible, since left-over bytes would
  // precede the picture and differ from the reference.
  std::vector<uint8_t> key(56, 0xEE);
  key[31] = 0x20;
  key.insert(key.end(), pictures[0].data.begin(), pictures[0].data.end());
  chunk("00dc", key);
  std::vector<uint8_t> delta(16, 0xEE);
  delta[7] = 0x10;
  delta.insert(delta.end(), pictures[1].data.begin(), pictures[1].data.end());
  chunk("01dc", delta);
  const std::string folder = NewFolder("car_headers");
  // The five characters before the extension are codes the converter reads, so they stay fixed
  // while the rest is filled up to the 40 characters a name needs.
  const std::string source = folder + "/" + Padded(40, "020x1.car");
  ASSERT_TRUE(WriteBytes(source, file));

  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  const Job job = Convert(handle, source, folder, 0);
  ASSERT_EQ(job.started, 1);
  ASSERT_EQ(job.reports.back(), Report(0, 100));
  const std::vector<Chunk> chunks = AviChunks(OutputName(folder, source, 4, 0, ".avi"));
  // The source has no sound chunk, so the two pictures are all the AVI file may contain.
  ASSERT_EQ(chunks.size(), 2u);
  // The ids change on the way: the key picture is "00dc" in the source and "00db" in the AVI, and
  // the other picture goes from "01dc" to "00dc".
  EXPECT_EQ(chunks[0].id, "00db");
  EXPECT_EQ(chunks[0].data.size(), key.size() - 56);
  EXPECT_EQ(chunks[0].data, pictures[0].data);
  EXPECT_EQ(chunks[1].id, "00dc");
  EXPECT_EQ(chunks[1].data, pictures[1].data);
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
}

// An ".asf" source named with 'P', '2' and 'P' is 704 x 288 at 25 pictures a
// second, 40,000 microseconds each; its index names key pictures "00dc".
TEST(ConversionFormats, AsfCodesSetSizeAndRateAndTheIndexFlagsKeyPictures) {
  const std::string folder = NewFolder("asf_codes");
  const std::string source = folder + "/recording_P2_0P0.asf";
  // The sample file is copied unchanged under the new name, so any difference in size or rate can
  // come only from the name.
  fs::copy_file(RecorderFile(".asf"), source);
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  const Job job = Convert(handle, source, folder, 0);
  ASSERT_EQ(job.started, 1);
  EXPECT_EQ(job.channels, 1);
  ASSERT_EQ(job.reports.back(), Report(0, 100));
  const std::vector<uint8_t> avi = ReadBytes(folder + "/recording_P2_0P0.avi");
  // The fixed header offsets read below all lie under 2060, where the first chunk starts.
  ASSERT_GT(avi.size(), 2060u);
  EXPECT_EQ(Le32(&avi[32]), 40000u) << "microseconds per frame";
  EXPECT_EQ(Le32(&avi[56]), 2u) << "streams";
  EXPECT_EQ(std::make_pair(Le32(&avi[64]), Le32(&avi[68])), std::make_pair(704u, 288u));
  // Scale and rate of the video stream: 1000000 / 40000 is 25 pictures a second, in agreement with
  // the frame time in the main header.
  EXPECT_EQ(std::make_pair(Le32(&avi[128]), Le32(&avi[132])), std::make_pair(40000u, 1000000u));
  EXPECT_EQ(std::make_pair(Le32(&avi[176]), Le32(&avi[180])), std::make_pair(704u, 288u));
  // The RIFF size does not count its own 8 bytes of id and length.
  EXPECT_EQ(Le32(&avi[4]), avi.size() - 8);
  // The main header counts every chunk, sound included, while the video stream's length below
  // counts the pictures alone.
  EXPECT_EQ(Le32(&avi[48]), static_cast<uint32_t>(AviChunks(folder + "/recording_P2_0P0.avi").size()));
  EXPECT_EQ(Le32(&avi[140]), 125u) << "the video stream's length";
  // The first index entry: the key picture at offset 4, flagged.
  const size_t index = 2056 + Le32(&avi[2052]);
  ASSERT_EQ(std::memcmp(&avi[index], "idx1", 4), 0);
  // Entries start 8 bytes into the index and hold id, flags, offset and size, 4 bytes each. The
  // index says "00dc" even for the key picture, so the flag 0x10 is what marks it.
  EXPECT_EQ(std::memcmp(&avi[index + 8], "00dc", 4), 0);
  EXPECT_EQ(Le32(&avi[index + 12]), 0x10u);
  // Offsets count from the list's type at 2056, so 4 means file position 2060, the first chunk.
  EXPECT_EQ(Le32(&avi[index + 16]), 4u);
  EXPECT_EQ(Le32(&avi[index + 20]), static_cast<uint32_t>(RecorderPictures(samplecard::VideoCodec::kH264)[0][0].data.size()));
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
}

// The codes of a name that the format leaves alone: main header, bitmap
// header and frame time as the codes give them.
TEST(ConversionFormats, NameCodesSetTheHeaderSizesAndFrameTime) {
  // The main header and the bitmap header are listed separately because they can differ: "000"
  // gives 704 x 480 in one and 720 x 576 in the other.
  struct Case {
    const char* codes;  // standard, resolution, rate
    uint32_t mainWidth, mainHeight, bitmapWidth, bitmapHeight, micros;
  } cases[] = {
      {"000", 704, 480, 720, 576, 40000},  {"009", 704, 480, 720, 576, 20149}, {"012", 704, 288, 704, 288, 160000},
      {"020", 352, 288, 352, 288, 40000},  {"101", 720, 480, 720, 480, 66667}, {"115", 720, 240, 720, 240, 1065131},
      {"123", 320, 240, 320, 240, 266667}, {"230", 704, 480, 704, 480, 20149}, {"030", 704, 480, 704, 480, 20149},
  };
  const std::string folder = NewFolder("codes");
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  for (const Case& c : cases) {
    // The codes come into the name directly before "xx.stm", for example 31 times 'x' and then
    // "123xx.stm". Each case thus has its own source and output in the shared folder.
    const std::string source = folder + "/" + Padded(40, std::string(c.codes) + "xx.stm");
    fs::copy_file(RecorderFile(".stm"), source);
    // One handle takes all the cases in turn; a finished job leaves it ready for the next start.
    const Job job = Convert(handle, source, folder, 0);
    ASSERT_EQ(job.started, 1) << c.codes;
    ASSERT_EQ(job.reports.back(), Report(0, 100)) << c.codes;
    const std::vector<uint8_t> avi = ReadBytes(OutputName(folder, source, 1, 0, ".avi"));
    ASSERT_GT(avi.size(), 2060u);
    // For "123" both headers say 320 x 240, and 266667 microseconds a picture come to about 3.75
    // pictures a second.
    EXPECT_EQ(std::make_pair(Le32(&avi[64]), Le32(&avi[68])), std::make_pair(c.mainWidth, c.mainHeight)) << c.codes;
    EXPECT_EQ(std::make_pair(Le32(&avi[176]), Le32(&avi[180])), std::make_pair(c.bitmapWidth, c.bitmapHeight))
        << c.codes;
    EXPECT_EQ(Le32(&avi[32]), c.micros) << c.codes;
    EXPECT_EQ(Le32(&avi[128]), c.micros) << "the video stream's scale follows, " << c.codes;
  }
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
}

TEST(ConversionJob, ASecondStartWhileRunningIsRefusedAndTheFirstGoesOn) {
  // The sample is repeated 200 times so that the first job is still busy when the second start
  // arrives.
  const std::string source = BigSource(".stm", 200);
  ASSERT_FALSE(source.empty());
  const std::string first = NewFolder("second_start_1"), second = NewFolder("second_start_2");
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  JobWindow window;
  int32_t channels = 0;
  ASSERT_EQ(Tolbex_StartChangeAvi(handle, source.c_str(), &channels, first.c_str(), window.Get(), kProgressMessage, 0),
            1);
  // The second start names another folder, so anything it wrote would show there and could not be
  // mistaken for the first job's output.
  EXPECT_EQ(Tolbex_StartChangeAvi(handle, source.c_str(), &channels, second.c_str(), window.Get(),
                                  kProgressMessage, 0),
            0);
  std::vector<Report> reports;
  ASSERT_TRUE(window.WaitForEnd(&reports));
  EXPECT_EQ(reports.back(), Report(0, 100));
  // The complete list is compared, so an additional or temporary file fails the test as well as a
  // missing output.
  EXPECT_EQ(FilesIn(first), std::vector<std::string>{WithoutExtension(BaseName(source)) + ".avi"});
  EXPECT_TRUE(FilesIn(second).empty());
  EXPECT_EQ(Tolbex_StopChangeAvi(handle), 0) << "nothing runs any more";
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
}

TEST(ConversionJob, AStopDuringTheChannelStepsReportsAndLeavesNoTemporaryFile) {
  // A long source of a format with four channels leaves time to stop the job after the split,
  // while the channels are being written.
  const std::string source = BigSource(".mad", 150);
  ASSERT_FALSE(source.empty());
  const std::string out = NewFolder("stopped");
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  JobWindow window;
  int32_t channels = 0;
  ASSERT_EQ(Tolbex_StartChangeAvi(handle, source.c_str(), &channels, out.c_str(), window.Get(), kProgressMessage, 0),
            1);
  std::vector<Report> reports;
  Report r;
  // Reads reports until the progress passes 60 and keeps them all, so the checks after the loop
  // can tell a running job from one that failed or ended early.
  while (window.Next(&r, 60000)) {
    reports.push_back(r);
    if (r.second > 60) break;  // 60 itself comes as the split ends
  }
  ASSERT_FALSE(reports.empty());
  ASSERT_EQ(reports.back().first, 0);
  // If the job had already finished, the stop would prove nothing, so the test ends here with a
  // message that says so.
  ASSERT_LT(reports.back().second, 100) << "the job ended before it could be stopped";
  EXPECT_EQ(Tolbex_StopChangeAvi(handle), 1);
  ASSERT_TRUE(window.WaitForEnd(&reports, 5000));
  // A stopped job ends with the same report as a completed one. The report alone therefore does
  // not tell whether the outputs are whole.
  EXPECT_EQ(reports.back(), Report(0, 100));
  // Temporary files may lie in the destination or in the system's temporary folder, so both are
  // searched.
  EXPECT_TRUE(Leftovers(out, source).empty());
  EXPECT_TRUE(Leftovers(SystemTemp(), source).empty());
  EXPECT_EQ(Tolbex_StopChangeAvi(handle), 0);
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
}

TEST(ConversionJob, ClosingARunningJobStopsItAndRemovesItsFiles) {
  const std::string source = BigSource(".stm", 200);
  const std::string out = NewFolder("closed");
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  JobWindow window;
  int32_t channels = 0;
  ASSERT_EQ(Tolbex_StartChangeAvi(handle, source.c_str(), &channels, out.c_str(), window.Get(), kProgressMessage, 0),
            1);
  Report r;
  // Waiting for one report makes sure the job is under way before the handle is closed.
  ASSERT_TRUE(window.Next(&r, 60000));
  // The folder is examined as soon as the close returns, so the close has to wait for the job to
  // end and its files to be removed.
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
  EXPECT_TRUE(Leftovers(out, source).empty());
  // Looks for ".part" anywhere in any name, which is wider than Leftovers with its check of the
  // name's start and end.
  for (const std::string& name : FilesIn(out)) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// Sources and destinations that go wrong: each ends with the report it should.
TEST(ConversionJob, BadSourcesAndDestinationsEndWithTheFailureReport) {
  const std::string folder = NewFolder("bad_sources");
  const std::string empty = folder + "/" + Padded(40, "020xx.stm");
  ASSERT_TRUE(WriteBytes(empty, {}));
  // One character longer than the empty source's name, so it satisfies the rules for names but no
  // such file is ever written.
  const std::string missing = folder + "/" + Padded(41, "020xx.stm");
  const std::string blocker = folder + "/not_a_folder";
  // An ordinary file stands where the destination's parent folder would be, so the folder below it
  // cannot exist or be created.
  ASSERT_TRUE(WriteBytes(blocker, {1}));
  struct Case {
    const char* what;
    std::string source;
    std::string destination;
  } cases[] = {
      {"empty source", empty, NewFolder("bad_empty")},
      {"missing source", missing, NewFolder("bad_missing")},
      {"destination below a file", RecorderFile(".stm"), blocker + "/sub"},
      {"destination that does not exist", RecorderFile(".mad"), folder + "/nowhere"},
  };
  for (const Case& c : cases) {
    TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
    const Job job = Convert(handle, c.source, c.destination, 0);
    // These problems do not refuse the start, unlike bad names. The job begins, finds them and
    // ends with -1 in its last report.
    EXPECT_EQ(job.started, 1) << c.what;
    ASSERT_FALSE(job.reports.empty()) << c.what;
    EXPECT_EQ(job.reports.back(), Report(-1, 100)) << c.what;
    EXPECT_TRUE(Leftovers(SystemTemp(), c.source).empty()) << c.what;
    // Two of the destinations are no folders and cannot be listed; the others must have stayed
    // empty.
    if (fs::is_directory(c.destination)) {
      EXPECT_TRUE(FilesIn(c.destination).empty()) << c.what;
    }
    EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
  }
}

TEST(ConversionJob, ADestinationRemovedDuringTheJobFailsTheJob) {
  const std::string source = BigSource(".stm", 200);
  const std::string out = NewFolder("vanishing");
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  JobWindow window;
  int32_t channels = 0;
  ASSERT_EQ(Tolbex_StartChangeAvi(handle, source.c_str(), &channels, out.c_str(), window.Get(), kProgressMessage, 0),
            1);
  Report r;
  ASSERT_TRUE(window.Next(&r, 60000));
  // The job has to be running still, otherwise removing the folder would not touch it.
  ASSERT_LT(r.second, 100);
  // The job may add a file while the folder is being emptied: try again.
  std::error_code error;
  // The error code overload keeps a failed attempt from throwing, so the loop can go on. It ends
  // when the folder is gone or after 100 attempts, and the assertion below tells the two apart.
  for (int i = 0; i < 100 && fs::exists(out); ++i) fs::remove_all(out, error);
  ASSERT_FALSE(fs::exists(out));
  std::vector<Report> reports;
  ASSERT_TRUE(window.WaitForEnd(&reports));
  EXPECT_EQ(reports.back(), Report(-1, 100));
  // The job must not create the folder again to deliver its output after all.
  EXPECT_FALSE(fs::exists(out + "/" + WithoutExtension(BaseName(source)) + ".avi"));
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
}

// A truncated source converts up to its last whole chunk; a chunk whose
// length cannot be true is skipped, and the chunks after it are kept.
TEST(ConversionJob, TruncatedAndDamagedSourcesKeepTheirWholeChunks) {
  const std::string folder = NewFolder("damaged");
  const std::vector<uint8_t> bytes = ReadBytes(RecorderFile(".stm"));
  const std::string truncated = folder + "/" + Padded(40, "020xt.stm");
  // Cutting at half the size will normally fall inside a chunk, so the last one announces more
  // bytes than are left.
  ASSERT_TRUE(WriteBytes(truncated, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)));
  std::vector<uint8_t> broken = bytes;
  // The third chunk (a picture) claims 16 MB.
  size_t third = 512;
  // Steps over two chunks: 8 bytes of header and the length, rounded up to a multiple of 8. From
  // 512, a chunk of 500 bytes ends at 1020 and the next one starts at 1024.
  for (int i = 0; i < 2; ++i) third = (third + 8 + Le32(&broken[third + 4]) + 7) / 8 * 8;
  // Makes sure the walk arrived at a picture chunk, whose tag ends in "1dc", before its length is
  // overwritten.
  ASSERT_EQ(std::memcmp(&broken[third + 1], "1dc", 3), 0);
  // Sets the three low bytes of the length, which makes it at least 16,777,215, far more than the
  // file holds.
  broken[third + 4] = broken[third + 5] = broken[third + 6] = 0xFF;
  const std::string damaged = folder + "/" + Padded(40, "020xd.stm");
  ASSERT_TRUE(WriteBytes(damaged, broken));

  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  for (const std::string& source : {truncated, damaged}) {
    const Job job = Convert(handle, source, folder, 1);
    ASSERT_EQ(job.started, 1);
    EXPECT_EQ(job.reports.back(), Report(0, 100));
    const std::vector<uint8_t> out = ReadBytes(OutputName(folder, source, 1, 0, ".mpeg"));
    std::vector<std::vector<uint8_t>> pictures;
    for (const Chunk& chunk : ChunksOf(out, 0, out.size())) {
      if (chunk.id != "01wb") pictures.push_back(chunk.data);
    }
    const auto& reference = RecorderPictures(RecorderCodec(".stm"))[0];
    if (source == truncated) {
      // The sample has 125 pictures, but their sizes vary, so half the bytes is not half the
      // pictures. The bounds only require that a fair part was kept and a fair part lost.
      ASSERT_GT(pictures.size(), 30u);
      ASSERT_LT(pictures.size(), 100u);
      for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], reference[i].data) << i;
    } else {
      // Only the damaged picture is missing. It was the second one, so output 0 is reference 0 and
      // from there on output i - 1 is reference i: the third reference picture comes second.
      ASSERT_EQ(pictures.size(), reference.size() - 1);
      EXPECT_EQ(pictures[0], reference[0].data);
      for (size_t i = 2; i < reference.size(); ++i) EXPECT_EQ(pictures[i - 1], reference[i].data) << i;
    }
  }
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
}

// Both jobs read one source and write the same output names into one folder at the same time, so
// temporary files that shared a name would damage each other.
TEST(ConversionJob, TwoHandlesConvertTheSameSourceAtOnce) {
  const std::string source = BigSource(".mad", 20);
  const std::string out = NewFolder("together");
  TOLBEX_HANDLE a = Tolbex_OpenAviHandle(), b = Tolbex_OpenAviHandle();
  JobWindow windowA, windowB;
  int32_t channels = 0;
  // Each job posts to its own window, which keeps the two series of reports apart.
  ASSERT_EQ(Tolbex_StartChangeAvi(a, source.c_str(), &channels, out.c_str(), windowA.Get(), kProgressMessage, 0), 1);
  ASSERT_EQ(Tolbex_StartChangeAvi(b, source.c_str(), &channels, out.c_str(), windowB.Get(), kProgressMessage, 0), 1);
  std::vector<Report> reportsA, reportsB;
  ASSERT_TRUE(windowA.WaitForEnd(&reportsA));
  ASSERT_TRUE(windowB.WaitForEnd(&reportsB));
  EXPECT_EQ(reportsA.back(), Report(0, 100));
  EXPECT_EQ(reportsB.back(), Report(0, 100));
  EXPECT_TRUE(Leftovers(out, source).empty());
  // Four files and not eight: the two jobs arrive at the same names, one per channel.
  EXPECT_EQ(FilesIn(out).size(), 4u);
#if !defined(_WIN32)  // the ffmpeg command that reads the pictures back runs on Linux only
  int rc = -1;
  const std::vector<std::string> hashes = VideoHashes(OutputName(out, source, 4, 1, ".avi"), &rc);
  EXPECT_EQ(rc, 0);
  // The source repeats the 125 pictures 20 times, so 2500 must be readable. A file mixed from both
  // jobs or cut short would give another number.
  EXPECT_EQ(hashes.size(), 125u * 20);
#endif
  EXPECT_EQ(Tolbex_CloseAviHandle(a), 1);
  EXPECT_EQ(Tolbex_CloseAviHandle(b), 1);
}

}  // namespace
}  // namespace avitest
