// The ASF reader library on a file of fuzzed bytes: real ASF containers and
// the recorders' chunk-stream files (each has its own target and corpus; the
// library tells them apart by their content). Every frame is read, then the
// reader seeks into the middle and steps through key frames.
#include <cstddef>
#include <cstdint>

#include "asf.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tolbex::fuzz::ScratchFile file("input.asf");
  const std::string path = file.Write(data, size);
  AsfReader reader = nullptr;
  if (path.empty() || ASF_CreateReader(&reader, path.c_str()) != ASF_OK) return 0;
  AsfFileInfo info{};
  ASF_ReadFileInfo(reader, &info);
  AsfFrame frame{};
  int64_t last = 0;
  for (int i = 0; i < 100000 && ASF_ReadFrame(reader, &frame) == ASF_OK; ++i) {
    last = frame.timestamp;
    ASF_FreeFrame(&frame);
  }
  const uint64_t middle = static_cast<uint64_t>(last > 0 ? last / 2 : 0);
  if (ASF_SeekFrame(reader, 0, static_cast<uint32_t>(middle), static_cast<uint32_t>(middle >> 32), 0) == ASF_OK) {
    for (int i = 0; i < 8 && ASF_ForwardIFrame(reader, &frame) == ASF_OK; ++i) ASF_FreeFrame(&frame);
    for (int i = 0; i < 8 && ASF_ReadFrame(reader, &frame) == ASF_OK; ++i) ASF_FreeFrame(&frame);
  }
  ASF_DestroyReader(reader);
  return 0;
}
