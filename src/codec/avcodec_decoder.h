// A decoder of the run-time loaded codec library: binds its twenty entries,
// owns one decoder context and one frame record, and decodes one access unit
// per call. Used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/picture_buffer_hooks.h"
#include "platform/module.h"
#include "qvavcodec.h"

namespace tolbex::codec {

// Base name of the codec library ("libqvavcodec.so", "qvavcodec.dll").
inline constexpr const char* kAvcodecLibraryName = "qvavcodec";

// The loaded library: all resolved stays true while every entry looked up so
// far was found. Unloads the library when destroyed.
class AvcodecLibrary {
 public:
  explicit AvcodecLibrary(const std::string& baseName);
  AvcodecLibrary(const AvcodecLibrary&) = delete;
  AvcodecLibrary& operator=(const AvcodecLibrary&) = delete;
  virtual ~AvcodecLibrary();

  // The entry, or null (which also clears all resolved).
  void* Resolve(const char* name);
  bool AllResolved() const { return m_bAllResolved; }

 private:
  platform::ModuleHandle m_hModule = nullptr;
  bool m_bAllResolved = false;
};

class AvcodecDecoder : public PictureBufferHooks {
 public:
  // The library base name is a seam for tests; callers keep the default.
  explicit AvcodecDecoder(std::string libraryBaseName = kAvcodecLibraryName);
  AvcodecDecoder(const AvcodecDecoder&) = delete;
  AvcodecDecoder& operator=(const AvcodecDecoder&) = delete;
  ~AvcodecDecoder() override;

  // Loads the library and resolves all twenty entries, then initialises it
  // (silencing its log). False, without calling into the library, when the
  // library or any entry is missing. True at once when already bound.
  bool Bind();
  // Opens a decoder (the width and height are hints; 0 x 0 lets the stream
  // tell). codecTag is a four-character code such as "h264". An already open
  // decoder is released first. threads above 1 decodes on that many threads,
  // each picture coming out some access units late (the frame's pts names
  // the access unit, counted from the open or the last flush).
  bool OpenDecoder(int32_t width, int32_t height, int32_t codecId, const char* codecTag, int32_t threads = 1);
  // 1 when the library took the data and delivered a picture (keyFrame, when
  // given, then tells whether it is a key picture); 0 otherwise. With
  // threads, a size of 0 ends the input and takes out the pictures left.
  int DecodeFrame(const uint8_t* data, int32_t size, uint8_t* keyFrame);
  // Drops the decoder's state: the next input starts afresh.
  void Flush();
  // Releases the decoder and unloads the library; safe when nothing is open.
  void CloseDecoder();

  bool IsBound() const;
  int32_t Width() const { return m_nWidth; }
  int32_t Height() const { return m_nHeight; }
  // The frame record of the last decode: its planes are valid only after a
  // DecodeFrame that returned 1, until the next decode or close.
  const QvFrame* Frame() const { return m_pFrame; }

 private:
  struct Entries {
    QvInitFn init = nullptr;
    QvRegisterAllFn registerAll = nullptr;
    QvFindDecoderFn findDecoder = nullptr;
    QvOpenFn open = nullptr;
    QvAllocContextFn allocContext = nullptr;
    QvAllocFrameFn allocFrame = nullptr;
    QvDecodeVideoFn decodeVideo = nullptr;
    QvDecodeAudioFn decodeAudio = nullptr;
    QvFlushBuffersFn flushBuffers = nullptr;
    QvCloseFn close = nullptr;
    QvRegisterFormatsFn registerFormats = nullptr;
    QvLogSetCallbackFn logSetCallback = nullptr;
    QvThreadInitFn threadInit = nullptr;
    QvThreadFreeFn threadFree = nullptr;
    QvFreeFn free = nullptr;
    QvDefaultGetBufferFn defaultGetBuffer = nullptr;
    QvDefaultReleaseBufferFn defaultReleaseBuffer = nullptr;
    QvDefaultRegetBufferFn defaultRegetBuffer = nullptr;
    QvFindEncoderFn findEncoder = nullptr;
    QvEncodeVideoFn encodeVideo = nullptr;
  };

  static int QV_CALL GetBufferRoutine(QvCodecContext* ctx, QvFrame* picture);
  static void QV_CALL ReleaseBufferRoutine(QvCodecContext* ctx, QvFrame* picture);
  static int QV_CALL RegetBufferRoutine(QvCodecContext* ctx, QvFrame* picture);
  static int QV_CALL EventRoutine(QvCodecContext* ctx, int code, int value);

  // Frees the tables, the context and the frame record; keeps the library.
  void ReleaseContext();

  std::string m_sLibraryBaseName;
  QvDefaultGetBufferFn m_pfnDefaultGetBuffer = nullptr;
  QvDefaultReleaseBufferFn m_pfnDefaultReleaseBuffer = nullptr;
  QvDefaultRegetBufferFn m_pfnDefaultRegetBuffer = nullptr;
  QvCodec* m_pCodec = nullptr;
  QvCodecContext* m_pContext = nullptr;
  QvFrame* m_pFrame = nullptr;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  bool m_bOpened = false;
  bool m_bTablesAllocated = false;
  std::array<std::vector<uint16_t>, 6> m_tables;
  std::unique_ptr<AvcodecLibrary> m_pLibrary;
  Entries m_entries;
};

}  // namespace tolbex::codec
