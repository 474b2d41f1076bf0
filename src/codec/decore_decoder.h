// Drives the decoder plug-in library (one decore entry taking a command and
// two records) to turn one MPEG-4 key picture into a YV12 picture.
//
// The library is loaded by the first live object and unloaded with the last;
// the load count, module, entry and path are process-wide and guarded by one
// mutex. An object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decore.h"

namespace tolbex::codec {

// Base name of the decoder plug-in ("libZoraRez.so", "ZoraRez.dll").
inline constexpr const char* kDecoreLibraryName = "ZoraRez";

class DecoreDecoder {
 public:
  static constexpr uint32_t kFourccYv12 = DECORE_FOURCC_YV12;

  DecoreDecoder();
  DecoreDecoder(const DecoreDecoder&) = delete;
  DecoreDecoder& operator=(const DecoreDecoder&) = delete;
  virtual ~DecoreDecoder();

  // Creates an instance, reads the picture size from the header bytes and
  // asks for outputFourcc pictures; returns the status of that last request
  // (0 without a library). An instance still open is destroyed first.
  int32_t Open(const uint8_t* header, int32_t headerLength, uint32_t outputFourcc);
  // The library's status for decoding data into the output buffer, or 0
  // without calling it when nothing is open or length >= width x height x 2.
  int32_t DecodeFrame(const uint8_t* data, int32_t length);
  // Destroys the instance and frees the output buffer; width and height stay.
  void Close();

  int32_t Width() const { return m_nWidth; }
  int32_t Height() const { return m_nHeight; }
  // Width x height x 2 bytes, holding the last picture as YV12; null when closed.
  const uint8_t* OutputBuffer() const { return m_pOutputBuffer.get(); }

  // Process-wide library state, for diagnostics and tests.
  static bool IsLibraryLoaded();
  static int32_t LibraryLoadCount();  // loads done since the process started
  // The path beside this library, computed by the first load (empty before).
  static std::string LibraryPath();
  // Loads the library from exactly this path from the next load on (empty:
  // beside this library, then by the platform's search order).
  static void SetLibraryPath(const std::string& path);

 private:
  int32_t Send(int32_t command, DecoreHandle handle, void* p1, void* p2);

  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  std::unique_ptr<uint8_t[]> m_pOutputBuffer;
  DecoreHandle m_hInstance = 0;
  DecoreFrameRecord m_frameRecord{};
};

}  // namespace tolbex::codec
