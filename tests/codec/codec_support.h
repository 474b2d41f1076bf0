// Fixtures and oracles for the codec tests, made with the system's FFmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolbex::codec::test {

using Bytes = std::vector<uint8_t>;

// A 4:2:0 picture with tightly packed planes.
struct Planes {
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  Bytes y, u, v;
};

// A moving test pattern, the same for the same arguments.
Planes MakePattern(int32_t width, int32_t height, int32_t index);

// H.264 access units from libx264 (one thread, no B pictures, a key picture
// every gop pictures, parameter sets in-band). Empty if the encoder is missing.
std::vector<Bytes> EncodeH264(int32_t width, int32_t height, int32_t frames, int32_t gop);
// One MPEG-4 Part 2 key picture from FFmpeg's mpeg4 encoder, starting with
// the visual object sequence header.
Bytes EncodeMpeg4KeyPicture(int32_t width, int32_t height);

// Decodes the access units with libavcodec's own decoder ("h264", "mpeg4"),
// pictures in output order.
std::vector<Planes> DecodeWithLibavcodec(const char* decoderName, const std::vector<Bytes>& units);

// Y, V, U planes one after another, as the decoders hand them out.
Bytes Yv12Of(const Planes& planes);
// The UYVY picture of the planes, pixel by pixel.
Bytes ReferenceUyvy(const Planes& planes);
// libswscale's YUV420P to UYVY422 conversion of the planes.
Bytes SwscaleUyvy(const Planes& planes);

// Full path of a library built into the library folder ("qvavcodec" ->
// ".../lib/libqvavcodec.so").
std::string BuiltLibraryPath(const std::string& baseName);

}  // namespace tolbex::codec::test
