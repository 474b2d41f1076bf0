// Four-lane float vectors of the compiler: SSE registers on x86, plain code
// on targets without vector units. Used by the filterbank inner loops.
#pragma once

#include <cstdint>
#include <cstring>

namespace tolbex::audio::mpeg {

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof(v)); }

}  // namespace tolbex::audio::mpeg
