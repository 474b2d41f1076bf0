// Test stand-in for both run-time loaded libraries: a decore entry that
// records every call, and nineteen of the codec library's twenty entries
// (avcodec_encode_video is missing), each counting its calls.
#include "fake_codec_library.h"

#include <cstring>
#include <vector>

// C linkage keeps the names unmangled so that dlsym finds them, and default visibility exports
// them even in a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int32_t g_avcodecCalls = 0;
std::vector<FakeDecoreCall> g_decoreCalls;
DecoreHandle g_nextHandle = 100;
}  // namespace

// Lookup by name does not check signatures, so entries that take and return nothing are enough to
// be found and counted.
#define FAKE_AVCODEC_ENTRY(name) \
  FAKE_EXPORT void name() { ++g_avcodecCalls; }
FAKE_AVCODEC_ENTRY(avcodec_init)
FAKE_AVCODEC_ENTRY(avcodec_register_all)
FAKE_AVCODEC_ENTRY(avcodec_find_decoder)
FAKE_AVCODEC_ENTRY(avcodec_open)
FAKE_AVCODEC_ENTRY(avcodec_alloc_context)
FAKE_AVCODEC_ENTRY(avcodec_alloc_frame)
FAKE_AVCODEC_ENTRY(avcodec_decode_video)
FAKE_AVCODEC_ENTRY(avcodec_decode_audio)
FAKE_AVCODEC_ENTRY(avcodec_flush_buffers)
FAKE_AVCODEC_ENTRY(avcodec_close)
FAKE_AVCODEC_ENTRY(av_register_all)
FAKE_AVCODEC_ENTRY(av_log_set_callback)
FAKE_AVCODEC_ENTRY(avcodec_thread_init)
FAKE_AVCODEC_ENTRY(avcodec_thread_free)
FAKE_AVCODEC_ENTRY(av_free)
FAKE_AVCODEC_ENTRY(avcodec_default_get_buffer)
FAKE_AVCODEC_ENTRY(avcodec_default_release_buffer)
FAKE_AVCODEC_ENTRY(avcodec_default_reget_buffer)
FAKE_AVCODEC_ENTRY(avcodec_find_encoder)

FAKE_EXPORT int32_t fake_avcodec_calls() { return g_avcodecCalls; }
FAKE_EXPORT int32_t fake_decore_calls() { return static_cast<int32_t>(g_decoreCalls.size()); }
// The pointer leads into g_decoreCalls, so a further decore call or fake_reset can invalidate it.
// An index out of range gives null.
FAKE_EXPORT const FakeDecoreCall* fake_decore_call(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(g_decoreCalls.size())) return nullptr;
  return &g_decoreCalls[static_cast<size_t>(index)];
}
FAKE_EXPORT void fake_reset() {
  g_avcodecCalls = 0;
  g_decoreCalls.clear();
  g_nextHandle = 100;
}

// Copies the caller's record by command, because it may be gone when the test looks. Pointers
// inside it, such as pInput, are kept as they are. For create, the handle argument is the address
// that receives the new handle.
FAKE_EXPORT int32_t decore(DecoreHandle handle, int32_t command, void* p1, void* p2) {
  FakeDecoreCall call{};
  call.nCommand = command;
  call.hHandle = handle;
  call.bP1 = p1 != nullptr;
  call.bP2 = p2 != nullptr;
  int32_t status = 0;
  switch (command) {
    case DECORE_CREATE:
      if (p1) std::memcpy(&call.create, p1, sizeof call.create);
      *reinterpret_cast<DecoreHandle*>(handle) = g_nextHandle++;
      break;
    case DECORE_READ_HEADER: {
      std::memcpy(&call.frame, p1, sizeof call.frame);
      const auto* bytes = static_cast<const uint8_t*>(call.frame.pInput);
      auto* info = static_cast<DecoreStreamInfo*>(p2);
      // Bytes 22 and 18 give 352 x 288.
      info->nWidth = bytes[0] * 16;
      info->nHeight = bytes[1] * 16;
      break;
    }
    case DECORE_SET_OUTPUT:
      std::memcpy(&call.format, p1, sizeof call.format);
      status = kFakeSetOutputStatus;
      break;
    case DECORE_DECODE:
      std::memcpy(&call.frame, p1, sizeof call.frame);
      status = kFakeDecodeStatus;
      break;
    // Destroy and unknown commands are recorded too, with status 0.
    default:
      break;
  }
  g_decoreCalls.push_back(call);
  return status;
}
