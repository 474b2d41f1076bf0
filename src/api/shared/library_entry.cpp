// Load and unload notifications of the shared library.
#include "api/library.h"

namespace {
struct LibraryEntry {
  LibraryEntry() { tolbex::api::LibraryAttach(); }
  ~LibraryEntry() { tolbex::api::LibraryDetach(); }
};
const LibraryEntry g_entry;
}  // namespace
