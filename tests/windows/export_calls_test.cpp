// Loads every entry of tolbex.dll's export table by name, as a host does, and
// calls it with zero arguments (null handles: each refuses them), checking
// that the entry removes exactly its own arguments from the stack (standard
// call) or none (cdecl). A wrong convention leaves the stack pointer off.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include "tolbex.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  std::string form;
  int bytes = 0;
  std::string ExportName() const { return form == "decorated" ? "_" + name + "@" + std::to_string(bytes) : name; }
};

std::vector<Entry> ReadTable() {
  std::vector<Entry> entries;
  std::ifstream table(TOLBEX_EXPORT_TABLE);
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Entry entry;
    fields >> entry.name >> entry.form >> entry.bytes;
    entries.push_back(entry);
  }
  return entries;
}

// Pushes `words` zero arguments, calls entry and returns how many bytes the
// callee removed from the stack; the stack pointer is put back either way.
int32_t CallWithZeros(void* entry, int32_t words, uint32_t* result) {
  int32_t removed;
  uint32_t eax;
  asm volatile(
      "movl %[words], %%ecx\n\t"
      "movl %%esp, %%edi\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl $0\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "movl %%esp, %%esi\n\t"
      "call *%[entry]\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%esi, %%ecx\n\t"
      "movl %%edi, %%esp\n\t"
      : "=&c"(removed), "=&a"(eax)
      : [words] "m"(words), [entry] "b"(entry)
      : "esi", "edi", "edx", "memory", "cc");
  *result = eax;
  return removed;
}

TEST(ExportCalls, EveryEntryLoadsByItsNameAndKeepsItsConvention) {
  const std::vector<Entry> entries = ReadTable();
  ASSERT_GE(entries.size(), 90u);
  HMODULE library = LoadLibraryA("tolbex.dll");
  ASSERT_NE(library, nullptr);
  int found = 0;
  for (const Entry& entry : entries) {
    void* address = reinterpret_cast<void*>(GetProcAddress(library, entry.ExportName().c_str()));
    // An entry the library does not have yet is absent under every name.
    if (!address) {
      EXPECT_EQ(GetProcAddress(library, entry.name.c_str()), nullptr) << entry.name << " under its bare name";
      continue;
    }
    ++found;
    uint32_t result = 0;
    const int32_t removed = CallWithZeros(address, entry.bytes / 4, &result);
    EXPECT_EQ(removed, entry.form == "cdecl" ? 0 : entry.bytes) << entry.ExportName();
    // Zero-argument opens hand out a handle: give it back with its close.
    if (result != 0 && entry.bytes == 0 && entry.name.rfind("Tolbex_Open", 0) == 0) {
      const std::string close = "_Tolbex_Close" + entry.name.substr(11) + "@4";
      auto closeEntry = reinterpret_cast<int32_t(__stdcall*)(uintptr_t)>(
          reinterpret_cast<void*>(GetProcAddress(library, close.c_str())));
      ASSERT_NE(closeEntry, nullptr) << close;
      EXPECT_EQ(closeEntry(result), 1) << close;
    }
  }
  EXPECT_GE(found, 60);
  FreeLibrary(library);
}

// The convention seen from the other side: a caller compiled against the
// header and linked with the import library reaches the same entries.
TEST(ExportCalls, ImportLibraryBindsTheDeclaredNames) {
  EXPECT_STREQ(Tolbex_GetDecoderSDKVersion(), "1.00.02C.D");
  EXPECT_EQ(Tolbex_CloseDecoder(nullptr), 0);
  EXPECT_EQ(Tolbex_PausePlay(nullptr, 1), 0);
  int16_t samples[8] = {};
  uint8_t frame[64];
  EXPECT_EQ(HI_VOICE_EncodeFrame(nullptr, samples, frame, 8), HI_VOICE_ERR_NULL_STATE);
}

}  // namespace
