// The C entry points of the writer.
#include "asf_writer.h"

#include "AsfWriter.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

using WriterImpl = tolbex::asf::AsfWriter;

namespace {

std::mutex& registryLock() {
  static std::mutex m;
  return m;
}

std::unordered_set<WriterImpl*>& registry() {
  static std::unordered_set<WriterImpl*> s;
  return s;
}

WriterImpl* live(AsfWriter handle) {
  auto* w = static_cast<WriterImpl*>(handle);
  std::lock_guard<std::mutex> lock(registryLock());
  return registry().count(w) ? w : nullptr;
}

template <typename Call> uint32_t guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return ASF_ERR_MEMORY;
  } catch (...) {
    return ASF_ERR_IO;
  }
}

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
    std::lock_guard<std::mutex> lock(registryLock());
    registry().insert(w.get());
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
  auto* w = static_cast<WriterImpl*>(writer);
  {
    std::lock_guard<std::mutex> lock(registryLock());
    if (!w || registry().erase(w) == 0) {
      return ASF_ERR_ARGUMENT;
    }
  }
  std::unique_ptr<WriterImpl> owned(w);
  return guarded([&]() { return owned->close(); });
}

} // extern "C"
