/*
 * Turns calls on decoder objects into commands for the single entry of a library the whole process
 * shares. The constructor sees to the loading, Open creates an instance, learns the picture size
 * and allocates the output buffer, and DecodeFrame reuses the frame record Open prepared. Commands
 * go through Send, which fetches the entry under the mutex but calls it with the mutex released.
 */
#include "codec/decore_decoder.h"

#include <mutex>

#include "platform/diagnostics.h"
#include "platform/module.h"

namespace tolbex::codec {

namespace {

constexpr int32_t kMaxDimension = 4096;

struct DecoreLibrary {
  std::mutex mutex;
  std::string sPath;      // computed on the first load, then kept
  std::string sOverride;  // set by SetLibraryPath: loaded as it stands
  platform::ModuleHandle hModule = nullptr;
  DecoreFn pfnEntry = nullptr;
  int32_t nInstances = 0;
  int32_t nLoads = 0;
};

DecoreLibrary& Library() {
  static DecoreLibrary library;
  return library;
}

// Under the library mutex.
void LoadLibrary(DecoreLibrary& library) {
  const std::string fileName = platform::ModuleFileName(kDecoreLibraryName);
  if (library.sPath.empty()) {
    const std::string folder = platform::OwnModuleFolder();
    library.sPath = folder.empty() ? fileName : folder + fileName;
  }
  // An override is tried alone, with no fallback when it fails; sPath keeps the computed path
  // either way.
  if (!library.sOverride.empty()) {
    library.hModule = platform::LoadModuleFromPath(library.sOverride);
  } else {
    library.hModule = platform::LoadModuleFromPath(library.sPath);
    // Not beside this library: the platform's search order, as for other libraries.
    if (!library.hModule && library.sPath != fileName) library.hModule = platform::LoadModuleFromPath(fileName);
  }
  library.pfnEntry = reinterpret_cast<DecoreFn>(platform::ResolveEntry(library.hModule, "decore"));
  ++library.nLoads;
  if (!library.pfnEntry) platform::MessageBox("LOAD DECODER DLL FAILED", "WARNING");
}

void UnloadLibrary(DecoreLibrary& library) {
  platform::FreeModule(library.hModule);
  library.hModule = nullptr;
  library.pfnEntry = nullptr;
}

// The pointer outlives the lock because the calling object is counted in nInstances, which keeps
// the library loaded until that object's destructor.
DecoreFn Entry() {
  DecoreLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.mutex);
  return library.pfnEntry;
}

}  // namespace

DecoreDecoder::DecoreDecoder() {
  DecoreLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.mutex);
  // A failed load is not retried while objects live: the count rises regardless, and only a count
  // of 0 loads.
  if (library.nInstances == 0) LoadLibrary(library);
  ++library.nInstances;
}

DecoreDecoder::~DecoreDecoder() {
  // Must precede the lock: Close sends through Entry, which takes this same non-recursive mutex,
  // and the destroy command needs the library still loaded.
  Close();
  DecoreLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.mutex);
  if (--library.nInstances == 0) UnloadLibrary(library);
}

int32_t DecoreDecoder::Send(int32_t command, DecoreHandle handle, void* p1, void* p2) {
  DecoreFn entry = Entry();
  return entry ? entry(handle, command, p1, p2) : 0;
}

int32_t DecoreDecoder::Open(const uint8_t* header, int32_t headerLength, uint32_t outputFourcc) {
  if (!Entry()) return 0;
  Close();
  DecoreCreateRecord create{};
  // This command gets the address of m_hInstance in place of a handle value.
  Send(DECORE_CREATE, reinterpret_cast<DecoreHandle>(&m_hInstance), &create, nullptr);

  m_frameRecord = DecoreFrameRecord{};
  m_frameRecord.pInput = header;
  m_frameRecord.nLength = headerLength;
  // Set only here; DecodeFrame replaces just the output, input and length, so this value carries
  // over to each decode.
  m_frameRecord.nRender = 1;
  DecoreStreamInfo info{};
  Send(DECORE_READ_HEADER, m_hInstance, &m_frameRecord, &info);
  int32_t width = info.nWidth;
  int32_t height = info.nHeight;
  // An unusable size becomes 0 x 0: the format is still sent, but no buffer is allocated and
  // DecodeFrame then returns 0.
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) width = height = 0;

  DecoreOutputFormat format{};
  format.nSize = sizeof format;
  format.nWidth = width;
  format.nHeight = height;
  format.nBitCount = 16;
  format.nCompression = outputFourcc;
  const int32_t status = Send(DECORE_SET_OUTPUT, m_hInstance, &format, nullptr);

  m_nWidth = width;
  m_nHeight = height;
  m_pOutputBuffer.reset();
  if (width > 0) m_pOutputBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(width) * height * 2);
  return status;
}

int32_t DecoreDecoder::DecodeFrame(const uint8_t* data, int32_t length) {
  // The 64-bit product bounds the input by the output buffer's size: at 640 x 480, 614399 bytes
  // pass and 614400 are refused.
  if (!m_pOutputBuffer || m_hInstance == 0 || !data || length < 0 ||
      static_cast<int64_t>(length) >= static_cast<int64_t>(m_nWidth) * m_nHeight * 2)
    return 0;
  m_frameRecord.pOutput = m_pOutputBuffer.get();
  m_frameRecord.pInput = data;
  m_frameRecord.nLength = length;
  return Send(DECORE_DECODE, m_hInstance, &m_frameRecord, nullptr);
}

void DecoreDecoder::Close() {
  if (m_hInstance != 0) {
    Send(DECORE_DESTROY, m_hInstance, nullptr, nullptr);
    // Zero marks the instance as gone, so a repeated Close, as from Open or the destructor, sends
    // nothing.
    m_hInstance = 0;
  }
  m_pOutputBuffer.reset();
}

bool DecoreDecoder::IsLibraryLoaded() {
  DecoreLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.mutex);
  // Tells of the module only; it can be true while the entry was not found and Send returns 0.
  return library.hModule != nullptr;
}

int32_t DecoreDecoder::LibraryLoadCount() {
  DecoreLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.mutex);
  return library.nLoads;
}

std::string DecoreDecoder::LibraryPath() {
  DecoreLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.mutex);
  return library.sPath;
}

void DecoreDecoder::SetLibraryPath(const std::string& path) {
  DecoreLibrary& library = Library();
  std::lock_guard<std::mutex> guard(library.mutex);
  library.sOverride = path;
}

}  // namespace tolbex::codec
