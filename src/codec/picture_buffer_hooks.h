// Hooks the codec library's picture buffer callbacks reach, through the
// decoder's context. A decoder that wants to track pictures overrides them;
// by default they do nothing.
#pragma once

#include <cstdint>

#include "qvavcodec.h"

namespace tolbex::codec {

class PictureBufferHooks {
 public:
  virtual ~PictureBufferHooks() = default;
  // The library took a picture buffer for a new picture.
  virtual void OnPictureObtained(QvFrame* /*picture*/) {}
  // The library asked again for the buffer of a picture it is updating.
  virtual void OnPictureObtainedAgain(QvFrame* /*picture*/) {}
  // The library gave a picture buffer back.
  virtual void OnPictureReleased(QvFrame* /*picture*/) {}
  // A library event with its code and value.
  virtual void OnEvent(int32_t /*code*/, int32_t /*value*/) {}
};

}  // namespace tolbex::codec
