/*
 * Tests H.264 decoding from the decoder classes down to the codec library's C entries. Encoded
 * pictures go through H264Decoder and through libavcodec, and the planar and packed UYVY results
 * must agree byte for byte. Other tests give damaged, oversized or no input and check that the
 * last good picture stays, and a fake library that lacks one entry shows that nothing is called
 * unless the whole set is found. The last fixture calls the real library through dlsym pointers,
 * in the order allocate, open, decode, close, free.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/avcodec_decoder.h"
#include "codec/h264_decoder.h"
#include "codec/uyvy_packing.h"
#include "codec_support.h"
#include "fake_codec_library.h"
#include "qvavcodec.h"

namespace tolbex::codec {
namespace {

using test::Bytes;
using test::Planes;

struct SizeCase {
  int32_t nWidth;
  int32_t nHeight;
  bool bOpenWithSize;  // else 0 x 0, and the stream tells the size
};

class H264DecodeTest : public ::testing::TestWithParam<SizeCase> {};

// Every picture decodes to libavcodec's own planes and packs to their UYVY,
// for sizes below, at and above 720 x 576 and a width that is no multiple of 16;
// every other picture is decoded without packing and packed when asked for.
TEST_P(H264DecodeTest, DecodesLikeLibavcodecAndPacksToUyvy) {
  const SizeCase c = GetParam();
  const std::vector<Bytes> units = test::EncodeH264(c.nWidth, c.nHeight, 5, 3);
  ASSERT_EQ(units.size(), 5u) << "libx264 encoder through libavcodec is required";
  const std::vector<Planes> expected = test::DecodeWithLibavcodec("h264", units);
  ASSERT_EQ(expected.size(), units.size());

  H264Decoder decoder;
  // With 0 x 0 the decoder knows no size until the first picture, so the size checks below hold
  // only after a successful decode.
  ASSERT_EQ(decoder.Open(c.bOpenWithSize ? c.nWidth : 0, c.bOpenWithSize ? c.nHeight : 0), 1);
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const int32_t size = static_cast<int32_t>(units[i].size());
    // Even pictures go through DecodeToPacked and odd ones through Decode. For the odd ones
    // PackedPicture has to do the packing itself, and must not return the even picture packed
    // before.
    ASSERT_EQ(i % 2 ? decoder.Decode(units[i].data(), size) : decoder.DecodeToPacked(units[i].data(), size), 1);
    ASSERT_EQ(decoder.Width(), c.nWidth);
    ASSERT_EQ(decoder.Height(), c.nHeight);

    const Bytes uyvy = test::ReferenceUyvy(expected[i]);
    ASSERT_EQ(0, std::memcmp(decoder.PackedPicture(), uyvy.data(), uyvy.size()));

    const Bytes yv12 = test::Yv12Of(expected[i]);
    // Sixteen marker bytes follow the picture. For 176 x 144 the picture takes 38016 bytes, so
    // index 38016 must still hold 0xEE after the copy.
    Bytes planar(yv12.size() + 16, 0xEE);
    decoder.CopyPlanar(planar.data());
    ASSERT_TRUE(std::equal(yv12.begin(), yv12.end(), planar.begin()));
    EXPECT_EQ(planar[yv12.size()], 0xEE) << "CopyPlanar writes width x height x 3 / 2 bytes, no more";
    Bytes again(yv12.size() + 16, 0xEE);
    decoder.CopyPlanar(again.data());
    // A second copy must give the same bytes, so CopyPlanar may not use up or change the picture,
    // nor depend on whether it has been packed.
    EXPECT_EQ(again, planar);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264DecodeTest,
                         ::testing::Values(SizeCase{176, 144, false}, SizeCase{704, 576, true},
                                           SizeCase{720, 576, false}, SizeCase{360, 240, false},
                                           SizeCase{1280, 720, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.nWidth) + "x" + std::to_string(info.param.nHeight) +
                                  (info.param.bOpenWithSize ? "_sized" : "_unsized");
                         });

TEST(H264DecoderTest, A720x576PictureFillsThePackedPictureExactly) {
  const std::vector<Bytes> units = test::EncodeH264(720, 576, 1, 1);
  ASSERT_EQ(units.size(), 1u);
  H264Decoder decoder;
  ASSERT_EQ(decoder.Open(0, 0), 1);
  ASSERT_EQ(decoder.DecodeToPacked(units[0].data(), static_cast<int32_t>(units[0].size())), 1);
  // 720 x 576 x 2 = 829440 bytes, so this picture uses the initial packed buffer to its last byte.
  // Lowering the constant would leave no room for it without growing.
  EXPECT_EQ(decoder.Width() * decoder.Height() * 2, H264Decoder::kInitialPackedBytes);
  EXPECT_EQ(H264Decoder::kInitialPackedBytes, 829440);
}

TEST(H264DecoderTest, KeyFlagIsSetForKeyPicturesOnly) {
  const std::vector<Bytes> units = test::EncodeH264(176, 144, 7, 3);
  ASSERT_EQ(units.size(), 7u);
  AvcodecDecoder decoder;
  ASSERT_TRUE(decoder.Bind());
  // Bind has to succeed first, since it finds the library entries that OpenDecoder calls.
  ASSERT_TRUE(decoder.OpenDecoder(0, 0, QV_CODEC_ID_H264, "h264"));
  std::vector<int> flags;
  for (const Bytes& unit : units) {
    // 0xAA is neither 0 nor 1, so a flag that DecodeFrame leaves unwritten shows up in the
    // comparison below.
    uint8_t key = 0xAA;
    ASSERT_EQ(decoder.DecodeFrame(unit.data(), static_cast<int32_t>(unit.size()), &key), 1);
    flags.push_back(key);
  }
  // Seven pictures with a key picture every 3 give keys at 0, 3 and 6.
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(decoder.Width(), 176);
  EXPECT_EQ(decoder.Height(), 144);
}

TEST(H264DecoderTest, FailedDecodeKeepsThePreviousPicture) {
  const std::vector<Bytes> units = test::EncodeH264(176, 144, 2, 2);
  ASSERT_EQ(units.size(), 2u);
  const Bytes before = test::ReferenceUyvy(test::DecodeWithLibavcodec("h264", units).at(0));
  H264Decoder decoder;
  ASSERT_EQ(decoder.Open(176, 144), 1);
  // Not packed yet: the failures below must leave the picture to pack.
  ASSERT_EQ(decoder.Decode(units[0].data(), static_cast<int32_t>(units[0].size())), 1);
  Bytes planarBefore(176 * 144 * 3 / 2);
  decoder.CopyPlanar(planarBefore.data());

  const Bytes garbage(3000, 0x5A);
  // Only the first four bytes are kept, too few to hold any picture data.
  const Bytes truncated(units[1].begin(), units[1].begin() + 4);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(decoder.DecodeToPacked(garbage.data(), static_cast<int32_t>(garbage.size())), 0);
  EXPECT_EQ(decoder.DecodeToPacked(truncated.data(), static_cast<int32_t>(truncated.size())), 0);
  EXPECT_EQ(decoder.DecodeToPacked(units[1].data(), 0), 0);
  EXPECT_EQ(decoder.DecodeToPacked(nullptr, 100), 0);
  EXPECT_EQ(decoder.DecodeToPacked(units[1].data(), -1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the codec library stays silent";

  // This is the first time the picture is packed, after five refused calls. It matches only if
  // none of them overwrote or released the decoded planes.
  EXPECT_EQ(Bytes(decoder.PackedPicture(), decoder.PackedPicture() + before.size()), before);
  Bytes planarAfter(planarBefore.size());
  decoder.CopyPlanar(planarAfter.data());
  EXPECT_EQ(planarAfter, planarBefore);
  EXPECT_EQ(decoder.Width(), 176);
}

TEST(H264DecoderTest, PicturesOverTheLimitOrOfOddSizeAreRefused) {
  H264Decoder decoder;
  EXPECT_EQ(decoder.Open(-16, 144), 0);
  EXPECT_EQ(decoder.Open(175, 144), 0);
  // 4112 x 16 is a far smaller area than the 1280 x 720 accepted above, so it is the width alone
  // that is refused here.
  EXPECT_EQ(decoder.Open(4112, 16), 0);

  const std::vector<Bytes> small = test::EncodeH264(176, 144, 1, 1);
  const std::vector<Bytes> wide = test::EncodeH264(4112, 16, 1, 1);
  ASSERT_EQ(small.size(), 1u);
  ASSERT_EQ(wide.size(), 1u);
  ASSERT_EQ(decoder.Open(0, 0), 1);
  ASSERT_EQ(decoder.DecodeToPacked(small[0].data(), static_cast<int32_t>(small[0].size())), 1);
  // Open was given no size, so the limit has to be checked again for each decoded picture. A
  // refused one must not change the size reported for the last good one.
  EXPECT_EQ(decoder.DecodeToPacked(wide[0].data(), static_cast<int32_t>(wide[0].size())), 0);
  EXPECT_EQ(decoder.Width(), 176);
  EXPECT_EQ(decoder.Height(), 144);
}

TEST(H264DecoderTest, DecoderTypeCannotBeChanged) {
  H264Decoder decoder;
  EXPECT_EQ(decoder.SetDecoderType(5), 1);
  // The setter answers 1 for any value, even a negative one, yet the type stays 0. A caller cannot
  // tell from the result that nothing changed.
  EXPECT_EQ(decoder.SetDecoderType(-1), 1);
  EXPECT_EQ(decoder.GetDecoderType(), 0);
}

TEST(H264DecoderTest, MissingLibraryLeavesVideoOff) {
  auto decoder = std::make_unique<H264Decoder>("no_such_codec_library");
  EXPECT_EQ(decoder->Open(0, 0), 0);
  const Bytes garbage(64, 1);
  EXPECT_EQ(decoder->DecodeToPacked(garbage.data(), static_cast<int32_t>(garbage.size())), 0);
  // The destination is a single byte. With no picture decoded CopyPlanar must write nothing, as
  // anything more than one byte would run over the stack.
  uint8_t untouched = 0x77;
  decoder->CopyPlanar(&untouched);
  EXPECT_EQ(untouched, 0x77);
  decoder.reset();  // destroying after a failed Open is safe
}

TEST(H264DecoderTest, LibraryMissingOneEntryIsNeverCalled) {
  const std::string path = test::BuiltLibraryPath("codec_fake_library");
  // Held open by the test so that the call counter is still readable after the decoder has let go
  // of the library.
  void* fake = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(fake, nullptr) << dlerror();
  auto calls = reinterpret_cast<FakeCallCountFn>(dlsym(fake, "fake_avcodec_calls"));
  auto reset = reinterpret_cast<FakeResetFn>(dlsym(fake, "fake_reset"));
  ASSERT_TRUE(calls && reset);
  reset();
  {
    H264Decoder decoder("codec_fake_library");
    EXPECT_EQ(decoder.Open(176, 144), 0);
    const Bytes data(64, 0);
    EXPECT_EQ(decoder.DecodeToPacked(data.data(), static_cast<int32_t>(data.size())), 0);
  }
  // Read after the decoder's destructor, so calls made while cleaning up would count as well. Zero
  // means that binding looks up the entries before it calls the first one.
  EXPECT_EQ(calls(), 0);
  dlclose(fake);
}

TEST(UyvyPackingTest, MatchesTheReferenceAndSwscaleForEveryTailLength) {
  // The widths leave different remainders over blocks of 16 pixels: 2 and 14 are less than one
  // block, 16 and 32 leave none, 18 leaves 2, 30 and 46 leave 14, and 704 is 44 whole blocks.
  for (int32_t width : {2, 14, 16, 18, 30, 32, 46, 704}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const Planes planes = test::MakePattern(width, 6, width);
    Bytes packed(static_cast<size_t>(width) * 6 * 2, 0);
    PackYuv420ToUyvy(planes.y.data(), width, planes.u.data(), planes.v.data(), width / 2, width, 6, packed.data(),
                     width * 2);
    EXPECT_EQ(packed, test::ReferenceUyvy(planes));
    if (width >= 16) {
      EXPECT_EQ(packed, test::SwscaleUyvy(planes));
    }

    Bytes planar(static_cast<size_t>(width) * 6 * 3 / 2);
    // Packing and unpacking must give back the planes without loss. At width 18, 6 rows make 216
    // packed bytes and 162 planar ones, with chroma rows of 9 bytes.
    UnpackUyvyToYv12(packed.data(), width * 2, width, 6, planar.data());
    EXPECT_EQ(planar, test::Yv12Of(planes));
  }
}

// Direct calls of the codec library with arguments it must refuse.
class QvavcodecLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pLibrary = dlopen(test::BuiltLibraryPath("qvavcodec").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_pLibrary, nullptr) << dlerror();
    Get(m_pfnLog, "av_log_set_callback");
    Get(m_pfnFind, "avcodec_find_decoder");
    Get(m_pfnAllocContext, "avcodec_alloc_context");
    Get(m_pfnAllocFrame, "avcodec_alloc_frame");
    Get(m_pfnOpen, "avcodec_open");
    Get(m_pfnDecode, "avcodec_decode_video");
    Get(m_pfnClose, "avcodec_close");
    Get(m_pfnFree, "av_free");
    Get(m_pfnFlush, "avcodec_flush_buffers");
    m_pfnLog(nullptr);
  }
  void TearDown() override {
    if (m_pLibrary) dlclose(m_pLibrary);
  }
  template <typename Fn>
  void Get(Fn& slot, const char* name) {
    // The pointer type is taken from the slot, so the cast always agrees with the field. The
    // function returns void because a fatal ASSERT needs that.
    slot = reinterpret_cast<Fn>(dlsym(m_pLibrary, name));
    ASSERT_NE(slot, nullptr) << name;
  }

  void* m_pLibrary = nullptr;
  QvLogSetCallbackFn m_pfnLog = nullptr;
  QvFindDecoderFn m_pfnFind = nullptr;
  QvAllocContextFn m_pfnAllocContext = nullptr;
  QvAllocFrameFn m_pfnAllocFrame = nullptr;
  QvOpenFn m_pfnOpen = nullptr;
  QvDecodeVideoFn m_pfnDecode = nullptr;
  QvCloseFn m_pfnClose = nullptr;
  QvFreeFn m_pfnFree = nullptr;
  QvFlushBuffersFn m_pfnFlush = nullptr;
};

TEST_F(QvavcodecLibraryTest, RefusesBadInputWithAStatus) {
  const std::vector<Bytes> units = test::EncodeH264(176, 144, 2, 2);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(m_pfnFind(12345), nullptr);
  EXPECT_NE(m_pfnFind(QV_CODEC_ID_MPEG4), nullptr);

  QvCodecContext* ctx = m_pfnAllocContext();
  QvFrame* frame = m_pfnAllocFrame();
  ASSERT_TRUE(ctx && frame);
  // 7 is a marker: the library must set the flag to 0 even when it refuses the call, or a caller
  // would take an old 1 for a new picture.
  int got = 7;
  EXPECT_EQ(m_pfnDecode(ctx, frame, &got, units[0].data(), static_cast<int>(units[0].size())), -1)
      << "not open yet";
  EXPECT_EQ(got, 0);
  EXPECT_EQ(m_pfnOpen(ctx, nullptr), -1);
  // Looking up a codec does not open anything. The context accepts one open, and a second is
  // refused until it has been closed.
  QvCodec* h264 = m_pfnFind(QV_CODEC_ID_H264);
  ASSERT_EQ(m_pfnOpen(ctx, h264), 0);
  EXPECT_EQ(m_pfnOpen(ctx, h264), -1) << "already open";

  const Bytes garbage(4096, 0xA7);
  const Bytes startCodes = {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0, 0, 1, 0x67, 0x00};
  const Bytes truncated(units[0].begin(), units[0].begin() + static_cast<long>(units[0].size() / 3));
  struct BadCall {
    const char* name;
    const uint8_t* data;
    int size;
    bool bMayDeliver;  // the decoder conceals what is missing
  } calls[] = {
      {"garbage", garbage.data(), static_cast<int>(garbage.size()), false},
      {"stray start codes", startCodes.data(), static_cast<int>(startCodes.size()), false},
      {"truncated", truncated.data(), static_cast<int>(truncated.size()), true},
      {"zero length", units[0].data(), 0, false},
      {"null data", nullptr, 100, false},
      {"negative length", units[0].data(), -5, false},
  };
  for (const BadCall& call : calls) {
    SCOPED_TRACE(call.name);
    got = 7;
    const int result = m_pfnDecode(ctx, frame, &got, call.data, call.size);
    // A call either fails with -1 or claims the whole input, never a part of it. For zero length
    // both -1 and 0 are accepted.
    EXPECT_TRUE(result == -1 || result == call.size) << result;
    EXPECT_TRUE(got == 0 || (call.bMayDeliver && got == 1)) << got;
  }
  EXPECT_EQ(m_pfnDecode(ctx, nullptr, &got, units[0].data(), static_cast<int>(units[0].size())), -1);
  EXPECT_EQ(m_pfnDecode(ctx, frame, nullptr, units[0].data(), static_cast<int>(units[0].size())), -1);

  // Still a working decoder after all that, and after a flush.
  m_pfnFlush(ctx);
  got = 0;
  // The result is the number of bytes used, here the full unit, while got tells apart whether a
  // picture came out.
  EXPECT_EQ(m_pfnDecode(ctx, frame, &got, units[0].data(), static_cast<int>(units[0].size())),
            static_cast<int>(units[0].size()));
  EXPECT_EQ(got, 1);
  EXPECT_NE(frame->data[0], nullptr);
  // Each chroma row is half as long as a luma row, padding included.
  EXPECT_EQ(frame->linesize[1] * 2, frame->linesize[0]);

  // This context lies on the stack and was never handed out by the allocator. The library has to
  // recognise its own contexts by address, since freeing this one would corrupt memory.
  QvCodecContext stranger{};
  EXPECT_EQ(m_pfnDecode(&stranger, frame, &got, units[0].data(), static_cast<int>(units[0].size())), -1);
  EXPECT_EQ(m_pfnClose(&stranger), -1);
  m_pfnFree(&stranger);  // not ours: ignored
  m_pfnFree(nullptr);

  // Close ends decoding but does not release the context, so the second Close can still be
  // answered with -1 and the context needs its own free.
  EXPECT_EQ(m_pfnClose(ctx), 0);
  EXPECT_EQ(m_pfnClose(ctx), -1);
  m_pfnFree(ctx);
  m_pfnFree(frame);
}

TEST_F(QvavcodecLibraryTest, FreeingAnOpenContextClosesIt) {
  const std::vector<Bytes> units = test::EncodeH264(176, 144, 1, 1);
  ASSERT_EQ(units.size(), 1u);
  QvCodecContext* ctx = m_pfnAllocContext();
  QvFrame* frame = m_pfnAllocFrame();
  ASSERT_EQ(m_pfnOpen(ctx, m_pfnFind(QV_CODEC_ID_H264)), 0);
  int got = 0;
  ASSERT_GT(m_pfnDecode(ctx, frame, &got, units[0].data(), static_cast<int>(units[0].size())), 0);
  ASSERT_EQ(got, 1);
  EXPECT_EQ(ctx->coded_frame->key_frame, 1);
  // No close comes first, so av_free has to release the decoder's state too. coded_frame is read
  // before this, as it must not be used once the context is gone.
  m_pfnFree(ctx);  // the leak checker of the sanitizer build sees what is left
  m_pfnFree(frame);
}

}  // namespace
}  // namespace tolbex::codec
