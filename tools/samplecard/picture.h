// Generated pictures: a moving pattern in a colour of the channel, with the
// recording time burnt in as seven-segment digits.
#pragma once

#include <cstdint>

namespace samplecard {

struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int strideY;
  int strideU;
  int strideV;
  int width;
  int height;
};

// frame counts pictures from the start of the recording; the clock shows
// hour:minute:second, the channel (1-4) sets the colour and a label.
void PaintPicture(const Planes& planes, int64_t frame, int channel, int hour, int minute, int second);

}  // namespace samplecard
