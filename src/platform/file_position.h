// 64-bit positions of a C file stream: the standard calls take a long, which
// is 32 bits wide on some targets, and recordings reach past 2 GiB.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tolbex::platform {

// The stream's position; -1 on failure.
int64_t TellFile(std::FILE* file);
// origin is SEEK_SET, SEEK_CUR or SEEK_END; false on failure.
bool SeekFile(std::FILE* file, int64_t offset, int origin);

}  // namespace tolbex::platform
