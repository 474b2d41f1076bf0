// The C entry points of the writer.
#include "asf_writer.h"

#include "ApiSupport.h"
#include "AsfWriter.h"

#include <memory>

using WriterImpl = tolbex::asf::AsfWriter;
using tolbex::asf::guarded;

namespace {

tolbex::asf::HandleRegistry<WriterImpl>& writers() {
  static tolbex::asf::HandleRegistry<WriterImpl> registry;
  return registry;
}

WriterImpl* live(AsfWriter handle) { return writers().find(handle); }


} // namespace

extern "C" {

ASF_API uint32_t ASF_CALL ASF_CreateWriter(AsfWriter* writer, const char* path, const AsfWriterOptions* options) {
  if (!writer || !path) {
    return ASF_ERR_ARGUMENT;
  }
  *writer = nullptr;
  return guarded([&]() -> uint32_t {
    const AsfWriterOptions defaults{};
    auto w = std::make_unique<WriterImpl>(options ? *options : defaults);
    if (const uint32_t rc = w->open(path); rc != ASF_OK) {
      return rc;
    }
    writers().add(w.get());
    *writer = w.release();
    return ASF_OK;
  });
}

ASF_API uint32_t ASF_CALL ASF_AddVideoStream(AsfWriter writer, uint32_t fourcc, uint32_t width, uint32_t height,
                                             const uint8_t* codecData, uint32_t codecDataLength,
                                             uint32_t* streamNumber) {
  WriterImpl* w = live(writer);
  if (!w || !streamNumber) {
    return ASF_ERR_ARGUMENT;
  }
  return guarded([&]() { return w->addVideoStream(fourcc, width, height, codecData, codecDataLength, *streamNumber); });
}

ASF_API uint32_t ASF_CALL ASF_AddAudioStream(AsfWriter writer, const AsfAudioFormat* format,
                                             uint32_t* streamNumber) {
  WriterImpl* w = live(writer);
  if (!w || !format || !streamNumber) {
    return ASF_ERR_ARGUMENT;
  }
  return guarded([&]() { return w->addAudioStream(*format, *streamNumber); });
}

ASF_API uint32_t ASF_CALL ASF_AddBinaryStream(AsfWriter writer, uint32_t* streamNumber) {
  WriterImpl* w = live(writer);
  if (!w || !streamNumber) {
    return ASF_ERR_ARGUMENT;
  }
  return guarded([&]() { return w->addBinaryStream(*streamNumber); });
}

ASF_API uint32_t ASF_CALL ASF_WriteFrame(AsfWriter writer, uint32_t stream, int64_t timestamp, uint32_t duration,
                                         const uint8_t* data, uint32_t length, uint32_t key) {
  WriterImpl* w = live(writer);
  if (!w) {
    return ASF_ERR_ARGUMENT;
  }
  return guarded([&]() { return w->writeFrame(stream, timestamp, duration, data, length, key != 0); });
}

ASF_API uint32_t ASF_CALL ASF_CloseWriter(AsfWriter writer) {
  if (!writer || !writers().remove(writer)) {
    return ASF_ERR_ARGUMENT;
  }
  std::unique_ptr<WriterImpl> owned(static_cast<WriterImpl*>(writer));
  return guarded([&]() { return owned->close(); });
}

} // extern "C"
