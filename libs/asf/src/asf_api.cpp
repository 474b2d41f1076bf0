// The C entry points of the reader. Handles are checked against the set of
// live readers, so a stale or foreign handle is refused instead of followed.
#include "asf.h"

#include "api_support.h"
#include "reader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using tolbex::asf::Frame;
using tolbex::asf::Guarded;
using tolbex::asf::Reader;

namespace {

tolbex::asf::HandleRegistry<Reader>& Readers() {
  static tolbex::asf::HandleRegistry<Reader> registry;
  return registry;
}

Reader* LiveReader(AsfReader handle) { return Readers().Find(handle); }

// The payloads handed out and not yet released: a block is released only when
// its payload is one of them, so a copy of a released block, or a block the
// caller filled, is only cleared.
tolbex::asf::HandleRegistry<uint8_t>& Payloads() {
  static tolbex::asf::HandleRegistry<uint8_t> registry;
  return registry;
}

void FillBlock(AsfFrame* block, Frame& f) {
  std::memset(block, 0, sizeof *block);
  block->timestamp = f.nTimestamp;
  uint8_t* payload = f.pData.get();
  if (payload) Payloads().Add(payload);
  block->payload = f.pData.release();
  block->length = f.nLength;
  block->stream = f.nStream;
  block->kind = f.nKind;
}

// One frame from the reader's step (next in file order, or the key frame
// before the last one) into the caller's block.
uint32_t ReadInto(AsfReader reader, AsfFrame* frame, uint32_t (Reader::*step)(Frame&)) {
  if (!frame) {
    return ASF_ERR_ARGUMENT;
  }
  std::memset(frame, 0, sizeof *frame);
  Reader* r = LiveReader(reader);
  if (!r) {
    return ASF_ERR_ARGUMENT;
  }
  return Guarded([&]() -> uint32_t {
    Frame f;
    const uint32_t rc = (r->*step)(f);
    if (rc == ASF_OK) {
      FillBlock(frame, f);
    }
    return rc;
  });
}

}  // namespace

extern "C" {

ASF_API uint32_t ASF_CALL ASF_CreateReader(AsfReader* reader, const char* path) {
  if (!reader || !path) {
    return ASF_ERR_ARGUMENT;
  }
  *reader = nullptr;
  return Guarded([&]() -> uint32_t {
    auto r = std::make_unique<Reader>();
    if (const uint32_t rc = r->Open(path); rc != ASF_OK) {
      return rc;
    }
    Readers().Add(r.get());
    *reader = r.release();
    return ASF_OK;
  });
}

ASF_API uint32_t ASF_CALL ASF_ReadFileInfo(AsfReader reader, AsfFileInfo* info) {
  Reader* r = LiveReader(reader);
  if (!r || !info) {
    return ASF_ERR_ARGUMENT;
  }
  const auto& m = r->Info();
  const uint64_t seconds = m.nDurationMs / 1000;
  info->durationHours = static_cast<uint32_t>(seconds / 3600);
  info->durationMinutes = static_cast<uint32_t>(seconds / 60 % 60);
  info->durationSeconds = static_cast<uint32_t>(seconds % 60);
  info->videoStream = m.nVideoStream;
  info->audioStream = m.nAudioStream;
  info->auxiliaryStream = m.nAuxiliaryStream;
  return ASF_OK;
}

ASF_API uint32_t ASF_CALL ASF_ReadFrame(AsfReader reader, AsfFrame* frame) {
  return ReadInto(reader, frame, &Reader::Read);
}

ASF_API uint32_t ASF_CALL ASF_ForwardIFrame(AsfReader reader, AsfFrame* frame) {
  return ReadInto(reader, frame, &Reader::PreviousKeyFrame);
}

ASF_API uint32_t ASF_CALL ASF_SeekFrame(AsfReader reader, uint32_t reserved, uint32_t targetLow, uint32_t targetHigh,
                                        uint32_t reserved2) {
  (void)reserved;
  (void)reserved2;
  Reader* r = LiveReader(reader);
  const int64_t target = static_cast<int64_t>((static_cast<uint64_t>(targetHigh) << 32) | targetLow);
  if (!r || target < 0) {
    return ASF_ERR_ARGUMENT;
  }
  return Guarded([&]() { return r->Seek(target); });
}

ASF_API uint32_t ASF_CALL ASF_FreeFrame(AsfFrame* frame) {
  if (!frame) {
    return ASF_ERR_ARGUMENT;
  }
  auto* payload = const_cast<uint8_t*>(frame->payload);
  if (payload && Payloads().Remove(payload)) std::free(payload);
  std::memset(frame, 0, sizeof *frame);
  return ASF_OK;
}

ASF_API uint32_t ASF_CALL ASF_DestroyReader(AsfReader reader) {
  if (!reader || !Readers().Remove(reader)) {
    return ASF_ERR_ARGUMENT;
  }
  std::unique_ptr<Reader> owned(static_cast<Reader*>(reader));
  return ASF_OK;
}

}  // extern "C"
