// What the stand-in plug-in (libcodec_fake_library.so) records of each decore
// call, and the entries a test reads it with.
#pragma once

#include <cstdint>

#include "decore.h"

struct FakeDecoreCall {
  int32_t nCommand;
  DecoreHandle hHandle;
  bool bP1;
  bool bP2;
  DecoreFrameRecord frame;   // command 5 and 6
  DecoreOutputFormat format; // command 3
  DecoreCreateRecord create; // command 1
};

// The stand-in's answers: header bytes give the size (byte 0 x 16 by byte
// 1 x 16); set output answers kFakeSetOutputStatus, decode kFakeDecodeStatus.
constexpr int32_t kFakeSetOutputStatus = 7;
constexpr int32_t kFakeDecodeStatus = 9;

using FakeCallCountFn = int32_t (*)();
using FakeDecoreCallFn = const FakeDecoreCall* (*)(int32_t index);
using FakeResetFn = void (*)();
