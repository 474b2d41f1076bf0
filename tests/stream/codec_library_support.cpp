// The stream tests link the engine statically, so "beside the library" is the
// test program's folder, where the codec library is not. Loading it once from
// the build's library folder lets the engine's load by name find it (a loaded
// library is matched by its name), also under the sanitizers, whose dlopen
// does not see the program's run path. On Windows the DLLs sit beside the
// test program already.
#if !defined(_WIN32)
#include <dlfcn.h>

#include <cstdio>

namespace {

struct CodecLibrary {
  CodecLibrary() : handle(dlopen(TOLBEX_LIB_DIR "/libqvavcodec.so", RTLD_NOW | RTLD_GLOBAL)) {
    if (!handle) std::fprintf(stderr, "codec library not loaded: %s\n", dlerror());
  }
  void* handle;
};

const CodecLibrary g_codecLibrary;

}  // namespace
#endif
