/*
 * Compresses a picture in memory into a JPEG file, one scanline at a time. JpegWriter checks the
 * arguments and, for grey output, builds a copy with one byte per pixel; Compress then takes the
 * library through create, destination, parameters, start, scanlines, finish and destroy. A library
 * error leaves that sequence through ErrorExit, which jumps back into Compress to release the
 * compressor and the file.
 */
#include "capture/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

// The library's header needs the standard I/O declarations before it.
#include <jpeglib.h>

#include "platform/diagnostics.h"

namespace tolbex::capture {

namespace {

// The largest side the library takes.
constexpr int32_t kMaxSide = JPEG_MAX_DIMENSION;

// The library's part must stay the first member, because ErrorExit casts a pointer to it back to
// the whole struct.
struct ErrorManager {
  jpeg_error_mgr library;
  std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  platform::MessageBox(text, "JPEG Error");
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Holds nothing with a destructor: an error jumps back into it.
int32_t Compress(const char* fileName, const uint8_t* rows, size_t rowStride, int32_t width, int32_t height,
                 int components, int32_t quality) {
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  // Volatile because it changes after setjmp and is read after the jump, where an ordinary local
  // would be indeterminate.
  std::FILE* volatile file = nullptr;
  cinfo.err = jpeg_std_error(&errors.library);
  errors.library.error_exit = ErrorExit;
  // Set before the compressor is created, since that call can already raise an error.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    if (file) std::fclose(file);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  file = std::fopen(fileName, "wb");
  if (!file) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that is set first, and the quality
  // afterwards, or it would be overwritten.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rows + cinfo.next_scanline * rowStride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The library writes through the stream: a full disk shows only here.
  const bool written = !std::ferror(file);
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  jpeg_destroy_compress(&cinfo);
  return written && closed ? 1 : 0;
}

}  // namespace

uint8_t GreyOf(uint8_t r, uint8_t g, uint8_t b) { return static_cast<uint8_t>(0.299 * r + 0.587 * g + 0.114 * b); }

int32_t JpegWriter(const char* fileName, const uint8_t* picture, int32_t width, int32_t height, int32_t colour,
                   int32_t quality) {
  if (!fileName || !*fileName || !picture || width <= 0 || height <= 0) return 0;
  if (width > kMaxSide || height > kMaxSide) return 0;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (colour) return Compress(fileName, picture, static_cast<size_t>(width) * 3, width, height, 3, quality);
  // Kept here and not in Compress, where a jump would skip its destructor.
  std::vector<uint8_t> grey;
  try {
    grey.resize(pixels);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (size_t k = 0; k < pixels; ++k) grey[k] = GreyOf(picture[3 * k], picture[3 * k + 1], picture[3 * k + 2]);
  return Compress(fileName, grey.data(), static_cast<size_t>(width), width, height, 1, quality);
}

}  // namespace tolbex::capture
