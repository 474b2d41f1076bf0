/*
 * Wraps the 64-bit tell and seek calls of each platform behind one signature.
 */
#include "platform/file_position.h"

#include <sys/types.h>

namespace tolbex::platform {

#if !defined(_WIN32)
// SeekFile casts its offset to off_t, so a 32-bit off_t would cut positions past 2 GiB.
static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets");
#endif

int64_t TellFile(std::FILE* file) {
  if (!file) return -1;
#if defined(_WIN32)
  return static_cast<int64_t>(_ftelli64(file));
#else
  return static_cast<int64_t>(ftello(file));
#endif
}

bool SeekFile(std::FILE* file, int64_t offset, int origin) {
  if (!file) return false;
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(offset), origin) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

}  // namespace tolbex::platform
