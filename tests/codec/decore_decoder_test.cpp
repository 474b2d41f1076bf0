/*
 * Tests the decore-based decoder at three levels: a real key picture compared byte for byte with
 * libavcodec's result, the exact command sequence as seen by a fake library that records its
 * calls, and the plug-in's own entry called directly with bad input. The loaded library and its
 * path are shared by the DecoreDecoder objects, and loading happens on construction, so a path
 * scope has to exist before the decoder that is meant to use it. The load-count test needs that no
 * other decoder is alive when it starts.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/decore_decoder.h"
#include "codec_support.h"
#include "decore.h"
#include "fake_codec_library.h"
#include "platform/module.h"

namespace tolbex::codec {
namespace {

using test::Bytes;
using test::Planes;

// Loads the plug-in from an exact path for one test, and back to normal after.
class LibraryPathScope {
 public:
  // The path is static state of DecoreDecoder, so it affects every decoder constructed while this
  // object lives. Declare the scope before the decoder: destruction then runs in reverse, and the
  // path changes back only after the decoder has gone.
  explicit LibraryPathScope(const std::string& path) { DecoreDecoder::SetLibraryPath(path); }
  virtual ~LibraryPathScope() { DecoreDecoder::SetLibraryPath(""); }
};

class DecoreDecodeTest : public ::testing::TestWithParam<std::pair<int32_t, int32_t>> {};

TEST_P(DecoreDecodeTest, DecodesAKeyPictureLikeLibavcodec) {
  const auto [width, height] = GetParam();
  const Bytes picture = test::EncodeMpeg4KeyPicture(width, height);
  ASSERT_GT(picture.size(), 24u);
  // The encoded picture must start with 00 00 01 B0, so the stream headers stand in front of it.
  // That is why the same bytes can be given to Open, which needs the size, and then to
  // DecodeFrame.
  ASSERT_EQ(Bytes(picture.begin(), picture.begin() + 4), (Bytes{0, 0, 1, 0xB0}));
  const std::vector<Planes> expected = test::DecodeWithLibavcodec("mpeg4", {picture});
  ASSERT_EQ(expected.size(), 1u);

  DecoreDecoder decoder;
  EXPECT_EQ(decoder.Open(picture.data(), static_cast<int32_t>(picture.size()), DecoreDecoder::kFourccYv12),
            DECORE_OK);
  ASSERT_EQ(decoder.Width(), width);
  ASSERT_EQ(decoder.Height(), height);
  ASSERT_NE(decoder.OutputBuffer(), nullptr);
  EXPECT_EQ(decoder.DecodeFrame(picture.data(), static_cast<int32_t>(picture.size())), DECORE_OK);
  // The comparison covers the whole YV12 picture, width x height x 3 / 2 bytes: 152064 for 352 x
  // 288. It has to run before Close, which takes the output buffer away.
  const Bytes yv12 = test::Yv12Of(expected[0]);
  EXPECT_EQ(0, std::memcmp(decoder.OutputBuffer(), yv12.data(), yv12.size()));
  decoder.Close();
  EXPECT_EQ(decoder.OutputBuffer(), nullptr);
  EXPECT_EQ(decoder.Width(), width) << "width and height outlive Close";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecoreDecodeTest,
                         ::testing::Values(std::make_pair(352, 288), std::make_pair(704, 576)),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(DecoreDecoderTest, TwoObjectsShareOneLoadOfTheLibrary) {
  // The counts below only work from an unloaded library; a decoder left alive elsewhere would keep
  // it loaded and no new load would be seen.
  ASSERT_FALSE(DecoreDecoder::IsLibraryLoaded());
  // The counter runs on across tests in the same process, so the expectations are relative to its
  // value here.
  const int32_t loads = DecoreDecoder::LibraryLoadCount();
  auto first = std::make_unique<DecoreDecoder>();
  auto second = std::make_unique<DecoreDecoder>();
  EXPECT_EQ(DecoreDecoder::LibraryLoadCount(), loads + 1);
  EXPECT_TRUE(DecoreDecoder::IsLibraryLoaded());
  EXPECT_EQ(DecoreDecoder::LibraryPath(), platform::OwnModuleFolder() + "libZoraRez.so")
      << "looked for beside the code that loads it";
  // The library stays loaded as long as one object is left and goes with the last one, whichever
  // order they were made in. The third decoder therefore causes a second load, loads + 2.
  first.reset();
  EXPECT_TRUE(DecoreDecoder::IsLibraryLoaded());
  second.reset();
  EXPECT_FALSE(DecoreDecoder::IsLibraryLoaded());
  DecoreDecoder third;
  EXPECT_EQ(DecoreDecoder::LibraryLoadCount(), loads + 2);
}

// The stand-in plug-in shows exactly which commands and records are sent.
class DecoreProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening a path that is already loaded yields the same image with a higher reference count.
    // The fixture and the decoder therefore see the same globals, and the records outlive the
    // decoder's own use of the library.
    m_pFake = dlopen(m_sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_pFake, nullptr) << dlerror();
    m_pfnCount = reinterpret_cast<FakeCallCountFn>(dlsym(m_pFake, "fake_decore_calls"));
    m_pfnCall = reinterpret_cast<FakeDecoreCallFn>(dlsym(m_pFake, "fake_decore_call"));
    auto reset = reinterpret_cast<FakeResetFn>(dlsym(m_pFake, "fake_reset"));
    ASSERT_TRUE(m_pfnCount && m_pfnCall && reset);
    // Clears the records and sets the next handle back to 100, the value the tests expect for the
    // first instance.
    reset();
  }
  void TearDown() override {
    if (m_pFake) dlclose(m_pFake);
  }
  std::vector<int32_t> Commands() const {
    std::vector<int32_t> commands;
    for (int32_t i = 0; i < m_pfnCount(); ++i) commands.push_back(m_pfnCall(i)->nCommand);
    return commands;
  }

  const std::string m_sPath = test::BuiltLibraryPath("codec_fake_library");
  // Members are initialised in the order they are declared, so m_sPath must stay above m_scope,
  // which reads it.
  LibraryPathScope m_scope{m_sPath};
  void* m_pFake = nullptr;
  FakeCallCountFn m_pfnCount = nullptr;
  FakeDecoreCallFn m_pfnCall = nullptr;
};

TEST_F(DecoreProtocolTest, SendsTheFiveCommandsWithTheirRecords) {
  const uint8_t header[24] = {22, 18};  // 352 x 288 for the stand-in
  Bytes picture(1000, 0x33);
  {
    DecoreDecoder decoder;
    // Open passes on the status of the last command it sends, set output, which the fake library
    // answers with 7.
    EXPECT_EQ(decoder.Open(header, 24, DecoreDecoder::kFourccYv12), kFakeSetOutputStatus);
    EXPECT_EQ(decoder.Width(), 352);
    EXPECT_EQ(decoder.Height(), 288);
    EXPECT_EQ(decoder.DecodeFrame(picture.data(), static_cast<int32_t>(picture.size())), kFakeDecodeStatus);

    ASSERT_EQ(Commands(), (std::vector<int32_t>{DECORE_CREATE, DECORE_READ_HEADER, DECORE_SET_OUTPUT, DECORE_DECODE}));
    // The record pointers lead into a vector that grows with each call, so these four records are
    // checked before DecodeFrame is called again below.
    const FakeDecoreCall* create = m_pfnCall(0);
    EXPECT_TRUE(create->bP1);
    EXPECT_FALSE(create->bP2);
    EXPECT_TRUE(std::all_of(std::begin(create->create.nWords), std::end(create->create.nWords),
                            [](int32_t w) { return w == 0; }));
    // The first create after fake_reset hands out 100. The commands that follow must carry this
    // value, which shows that Open stored what the library wrote.
    const DecoreHandle instance = 100;
    const FakeDecoreCall* readHeader = m_pfnCall(1);
    EXPECT_EQ(readHeader->hHandle, instance);
    EXPECT_EQ(readHeader->frame.pOutput, nullptr);
    EXPECT_EQ(readHeader->frame.pInput, header);
    EXPECT_EQ(readHeader->frame.nLength, 24);
    EXPECT_EQ(readHeader->frame.nRender, 1);
    EXPECT_EQ(readHeader->frame.nReserved1, 0);
    EXPECT_EQ(readHeader->frame.nReserved2, 0);
    EXPECT_TRUE(readHeader->bP2);
    const DecoreOutputFormat& format = m_pfnCall(2)->format;
    EXPECT_EQ(m_pfnCall(2)->hHandle, instance);
    EXPECT_EQ(format.nSize, 40u);
    EXPECT_EQ(format.nWidth, 352);
    EXPECT_EQ(format.nHeight, 288);
    EXPECT_EQ(format.nPlanes, 0);
    EXPECT_EQ(format.nBitCount, 16);
    // Read from the lowest byte up, 0x59 0x56 0x31 0x32 spells YV12.
    EXPECT_EQ(format.nCompression, 0x32315659u);
    EXPECT_EQ(format.nSizeImage, 0u);
    const FakeDecoreCall* decode = m_pfnCall(3);
    EXPECT_EQ(decode->hHandle, instance);
    // The library writes straight into the buffer that OutputBuffer returns; no copy is made in
    // between.
    EXPECT_EQ(decode->frame.pOutput, decoder.OutputBuffer());
    EXPECT_EQ(decode->frame.pInput, picture.data());
    EXPECT_EQ(decode->frame.nLength, 1000);
    EXPECT_EQ(decode->frame.nRender, 1);
    EXPECT_FALSE(decode->bP2);

    // A picture of width x height x 2 bytes is refused without a call.
    const int32_t limit = 352 * 288 * 2;
    Bytes big(static_cast<size_t>(limit), 0);
    EXPECT_EQ(decoder.DecodeFrame(big.data(), limit), 0);
    EXPECT_EQ(m_pfnCount(), 4);
    EXPECT_EQ(decoder.DecodeFrame(big.data(), limit - 1), kFakeDecodeStatus);
    EXPECT_EQ(m_pfnCount(), 5);

    // The first Close sends destroy, the sixth call after create, read header, set output and two
    // decodes. The second must notice that no instance is left.
    decoder.Close();
    decoder.Close();
    EXPECT_EQ(Commands().back(), DECORE_DESTROY);
    EXPECT_EQ(m_pfnCall(m_pfnCount() - 1)->hHandle, instance);
    EXPECT_EQ(m_pfnCount(), 6) << "the second Close sends nothing";
  }
  EXPECT_EQ(m_pfnCount(), 6) << "destroying a closed object sends nothing";
}

TEST_F(DecoreProtocolTest, ASecondOpenReplacesInstanceAndOutputBuffer) {
  const uint8_t small[24] = {2, 2};  // 32 x 32
  // Each byte counts in units of 16: 44 x 16 = 704 and 36 x 16 = 576.
  const uint8_t large[24] = {44, 36};
  DecoreDecoder decoder;
  decoder.Open(small, 24, DecoreDecoder::kFourccYv12);
  const uint8_t* firstBuffer = decoder.OutputBuffer();
  ASSERT_NE(firstBuffer, nullptr);
  decoder.Open(large, 24, DecoreDecoder::kFourccYv12);
  EXPECT_EQ(decoder.Width(), 704);
  EXPECT_EQ(decoder.Height(), 576);
  ASSERT_NE(decoder.OutputBuffer(), nullptr);
  // 1 is create, 6 read header, 3 set output and 2 destroy. Destroying late would hold two
  // instances at once, and leaving it out would leak the first.
  EXPECT_EQ(Commands(), (std::vector<int32_t>{1, 6, 3, 2, 1, 6, 3}))
      << "the first instance is destroyed before the second is made";
  // In a create call the handle argument is the address where the library stores the new handle,
  // so it must not be zero.
  EXPECT_NE(m_pfnCall(4)->hHandle, 0u);
  // The new buffer takes a 704 x 576 picture's bytes: a length just below the
  // new limit goes through to the library.
  Bytes picture(704 * 576 * 2 - 1, 0);
  // The length is 811007. Had the limit stayed at the first picture's 32 x 32 x 2 = 2048, the call
  // would have been refused with 0.
  EXPECT_EQ(decoder.DecodeFrame(picture.data(), static_cast<int32_t>(picture.size())), kFakeDecodeStatus);
  EXPECT_EQ(m_pfnCall(m_pfnCount() - 1)->frame.pOutput, decoder.OutputBuffer());
}

TEST(DecoreDecoderTest, MissingEntryShowsTheWarningAndNeverCalls) {
  LibraryPathScope scope(test::BuiltLibraryPath("qvavcodec"));
  ::testing::internal::CaptureStderr();
  // The warning is written during construction, so stderr is captured before this line and read
  // right after it. The decoder must still be usable as an object: the calls below answer 0 and
  // produce no size or buffer.
  DecoreDecoder decoder;
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("LOAD DECODER DLL FAILED"), std::string::npos) << shown;
  EXPECT_NE(shown.find("WARNING"), std::string::npos) << shown;
  const Bytes header(64, 0);
  EXPECT_EQ(decoder.Open(header.data(), 64, DecoreDecoder::kFourccYv12), 0);
  EXPECT_EQ(decoder.Width(), 0);
  EXPECT_EQ(decoder.OutputBuffer(), nullptr);
  EXPECT_EQ(decoder.DecodeFrame(header.data(), 64), 0);
  decoder.Close();
}

TEST(DecoreDecoderTest, MissingLibraryShowsTheWarning) {
  LibraryPathScope scope("/nonexistent/libZoraRez.so");
  ::testing::internal::CaptureStderr();
  {
    DecoreDecoder decoder;
    EXPECT_EQ(decoder.Open(nullptr, 0, DecoreDecoder::kFourccYv12), 0);
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("LOAD DECODER DLL FAILED"), std::string::npos);
}

TEST(DecoreDecoderTest, AHeaderCutBeforeThePictureSizeGivesNoSize) {
  const Bytes picture = test::EncodeMpeg4KeyPicture(352, 288);
  ASSERT_GT(picture.size(), 24u);
  DecoreDecoder decoder;
  decoder.Open(picture.data(), 24, DecoreDecoder::kFourccYv12);
  EXPECT_EQ(decoder.Width(), 0);
  EXPECT_EQ(decoder.OutputBuffer(), nullptr);
  // Data that comes later does not make up for a failed Open. Even the whole picture, which holds
  // its own headers, is refused until Open succeeds.
  EXPECT_EQ(decoder.DecodeFrame(picture.data(), static_cast<int32_t>(picture.size())), 0);
}

// Direct calls of the plug-in with input it must refuse.
TEST(ZoraRezLibraryTest, RefusesBadInputWithAStatus) {
  void* library = dlopen(test::BuiltLibraryPath("ZoraRez").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto decore = reinterpret_cast<DecoreFn>(dlsym(library, "decore"));
  ASSERT_NE(decore, nullptr);
  const Bytes picture = test::EncodeMpeg4KeyPicture(352, 288);
  ASSERT_FALSE(picture.empty());

  EXPECT_EQ(decore(0, DECORE_CREATE, nullptr, nullptr), DECORE_ERROR) << "nowhere to store the handle";
  // 12345 was never handed out, so the plug-in has to check a handle against those it knows before
  // using it.
  EXPECT_EQ(decore(12345, DECORE_READ_HEADER, nullptr, nullptr), DECORE_ERROR);
  EXPECT_EQ(decore(12345, DECORE_DESTROY, nullptr, nullptr), DECORE_ERROR);
  DecoreHandle handle = 0;
  DecoreCreateRecord create{};
  // Create takes the address of the handle variable in place of a handle, so DecoreHandle must be
  // wide enough for a pointer.
  ASSERT_EQ(decore(reinterpret_cast<DecoreHandle>(&handle), DECORE_CREATE, &create, nullptr), DECORE_OK);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(decore(handle, 99, nullptr, nullptr), DECORE_ERROR);

  Bytes output(352 * 288 * 2, 0);
  DecoreFrameRecord frame{};
  // The same record serves decode and read header, since both commands take a DecoreFrameRecord.
  frame.pOutput = output.data();
  frame.pInput = picture.data();
  frame.nLength = static_cast<int32_t>(picture.size());
  frame.nRender = 1;
  EXPECT_EQ(decore(handle, DECORE_DECODE, &frame, nullptr), DECORE_ERROR) << "no header read yet";

  const Bytes garbage(2000, 0x6B);
  const Bytes truncated(picture.begin(), picture.begin() + static_cast<long>(picture.size() / 2));
  struct BadInput {
    const char* name;
    const uint8_t* data;
    int32_t size;
  } inputs[] = {
      {"garbage", garbage.data(), static_cast<int32_t>(garbage.size())},
      {"zero length", picture.data(), 0},
      {"null", nullptr, 100},
      {"negative length", picture.data(), -1},
  };
  DecoreStreamInfo info{};
  for (const BadInput& input : inputs) {
    SCOPED_TRACE(input.name);
    DecoreFrameRecord header{nullptr, input.data, input.size, 1, 0, 0};
    // 77 is a marker. It must turn into 0 on every failure, so a caller that ignores the status
    // still cannot mistake an old width for a new one.
    info.nWidth = 77;
    EXPECT_EQ(decore(handle, DECORE_READ_HEADER, &header, &info), DECORE_ERROR);
    EXPECT_EQ(info.nWidth, 0);
  }
  EXPECT_EQ(decore(handle, DECORE_READ_HEADER, &frame, nullptr), DECORE_ERROR);

  DecoreOutputFormat format{40, 352, 288, 0, 16, 0x30323449u, 0, 0, 0, 0, 0};  // "I420"
  EXPECT_EQ(decore(handle, DECORE_SET_OUTPUT, &format, nullptr), DECORE_ERROR);
  EXPECT_EQ(decore(handle, DECORE_SET_OUTPUT, nullptr, nullptr), DECORE_ERROR);
  // The same handle now accepts a good header, so the failed attempts above have left no lasting
  // damage in it.
  ASSERT_EQ(decore(handle, DECORE_READ_HEADER, &frame, &info), DECORE_OK);
  EXPECT_EQ(info.nWidth, 352);
  format.nCompression = DECORE_FOURCC_YV12;
  ASSERT_EQ(decore(handle, DECORE_SET_OUTPUT, &format, nullptr), DECORE_OK);

  for (const BadInput& input : {BadInput{"garbage", garbage.data(), static_cast<int32_t>(garbage.size())},
                                BadInput{"truncated", truncated.data(), static_cast<int32_t>(truncated.size())},
                                BadInput{"zero length", picture.data(), 0}, BadInput{"null", nullptr, 10}}) {
    SCOPED_TRACE(input.name);
    DecoreFrameRecord bad{output.data(), input.data, input.size, 1, 0, 0};
    const int32_t status = decore(handle, DECORE_DECODE, &bad, nullptr);
    // Either status will do for damaged data. What matters is that the call returns and that the
    // good picture decoded below still matches libavcodec exactly.
    EXPECT_TRUE(status == DECORE_OK || status == DECORE_ERROR);
  }
  DecoreFrameRecord noOutput{nullptr, picture.data(), static_cast<int32_t>(picture.size()), 1, 0, 0};
  EXPECT_EQ(decore(handle, DECORE_DECODE, &noOutput, nullptr), DECORE_ERROR);
  EXPECT_EQ(decore(handle, DECORE_DECODE, &frame, nullptr), DECORE_OK) << "still decodes after bad input";
  const Planes expected = test::DecodeWithLibavcodec("mpeg4", {picture}).at(0);
  const Bytes yv12 = test::Yv12Of(expected);
  EXPECT_EQ(0, std::memcmp(output.data(), yv12.data(), yv12.size()));

  // A picture of another size than the header's is refused.
  const Bytes other = test::EncodeMpeg4KeyPicture(176, 144);
  // A 176 x 144 picture would fit easily into this output buffer, so the refusal comes from the
  // size differing from the header's and not from lack of room.
  DecoreFrameRecord otherFrame{output.data(), other.data(), static_cast<int32_t>(other.size()), 1, 0, 0};
  EXPECT_EQ(decore(handle, DECORE_DECODE, &otherFrame, nullptr), DECORE_ERROR);

  EXPECT_EQ(decore(handle, DECORE_DESTROY, nullptr, nullptr), DECORE_OK);
  // After destroy the old value counts as unknown, like 12345 above, for a second destroy as well
  // as for a decode.
  EXPECT_EQ(decore(handle, DECORE_DESTROY, nullptr, nullptr), DECORE_ERROR);
  EXPECT_EQ(decore(handle, DECORE_DECODE, &frame, nullptr), DECORE_ERROR);
  dlclose(library);
}

}  // namespace
}  // namespace tolbex::codec
