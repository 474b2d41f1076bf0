// The C entry points of the writer.
#include "asf_writer.h"

#include "api_support.h"
#include "asf_file_writer.h"

#include <memory>

using WriterImpl = tolbex::asf::AsfWriter;
using tolbex::asf::Guarded;

namespace {

// The one registry shared by the entry points below. Being a function-local static, it is built on
// the first call, so it does not depend on the initialisation order of other translation units.
tolbex::asf::HandleRegistry<WriterImpl>& Writers() {
  static tolbex::asf::HandleRegistry<WriterImpl> registry;
  return registry;
}

// AsfWriter here is the global handle type, not the class in tolbex::asf, which is why the class
// goes by WriterImpl. The result is borrowed, and the callers turn null into ASF_ERR_ARGUMENT.
WriterImpl* Live(AsfWriter handle) { return Writers().Find(handle); }

}  // namespace

extern "C" {

ASF_API uint32_t ASF_CALL ASF_CreateWriter(AsfWriter* writer, const char* path, const AsfWriterOptions* options) {
  if (!writer || !path) {
    return ASF_ERR_ARGUMENT;
  }
  *writer = nullptr;
  return Guarded([&]() -> uint32_t {
    const AsfWriterOptions defaults{};
    // The unique_ptr owns the writer until it is registered, so a failed Open destroys it and the
    // caller's handle stays null.
    auto w = std::make_unique<WriterImpl>(options ? *options : defaults);
    if (const uint32_t rc = w->Open(path); rc != ASF_OK) {
      return rc;
    }
    // Registration comes before release(): if Add throws, w still owns the object and no handle
    // has been given out.
    Writers().Add(w.get());
    *writer = w.release();
    return ASF_OK;
  });
}

ASF_API uint32_t ASF_CALL ASF_AddVideoStream(AsfWriter writer, uint32_t fourcc, uint32_t width, uint32_t height,
                                             const uint8_t* codecData, uint32_t codecDataLength,
                                             uint32_t* streamNumber) {
  WriterImpl* w = Live(writer);
  if (!w || !streamNumber) {
    return ASF_ERR_ARGUMENT;
  }
  return Guarded([&]() { return w->AddVideoStream(fourcc, width, height, codecData, codecDataLength, *streamNumber); });
}

ASF_API uint32_t ASF_CALL ASF_AddAudioStream(AsfWriter writer, const AsfAudioFormat* format, uint32_t* streamNumber) {
  WriterImpl* w = Live(writer);
  if (!w || !format || !streamNumber) {
    return ASF_ERR_ARGUMENT;
  }
  return Guarded([&]() { return w->AddAudioStream(*format, *streamNumber); });
}

ASF_API uint32_t ASF_CALL ASF_AddBinaryStream(AsfWriter writer, uint32_t* streamNumber) {
  WriterImpl* w = Live(writer);
  if (!w || !streamNumber) {
    return ASF_ERR_ARGUMENT;
  }
  return Guarded([&]() { return w->AddBinaryStream(*streamNumber); });
}

ASF_API uint32_t ASF_CALL ASF_WriteFrame(AsfWriter writer, uint32_t stream, int64_t timestamp, uint32_t duration,
                                         const uint8_t* data, uint32_t length, uint32_t key) {
  WriterImpl* w = Live(writer);
  if (!w) {
    return ASF_ERR_ARGUMENT;
  }
  return Guarded([&]() { return w->WriteFrame(stream, timestamp, duration, data, length, key != 0); });
}

ASF_API uint32_t ASF_CALL ASF_CloseWriter(AsfWriter writer) {
  // The handle leaves the registry before the object is touched. A call whose Remove fails stops
  // here and never takes ownership.
  if (!writer || !Writers().Remove(writer)) {
    return ASF_ERR_ARGUMENT;
  }
  // Takes back the ownership given up by release() in ASF_CreateWriter. The writer is destroyed
  // when this function returns, even if Close reports an error, so a failed close cannot be
  // repeated on the same handle.
  std::unique_ptr<WriterImpl> owned(static_cast<WriterImpl*>(writer));
  return Guarded([&]() { return owned->Close(); });
}

}  // extern "C"
