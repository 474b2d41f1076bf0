// Wave devices on ALSA: the PCM named by TOLBEX_ALSA_DEVICE ("default" when
// unset), for output and input.
//
// The PCM is opened without blocking (a busy card makes the open fail at
// once) and, after that, driven by the device's own thread only: host calls
// change the device's state under its lock and wake the thread, so no host
// call waits on the card. Output writes each queued buffer and hands it back
// once the card has taken all of it; an underrun is recovered and playing
// goes on. 8-bit and 16-bit PCM go to the card as they are, mu-law is decoded
// to 16-bit PCM first; the volume is a gain applied to the samples. Input
// fills each queued buffer with 16-bit PCM from the card.
#pragma once

#include "platform/wave.h"

namespace tolbex::platform::alsa {

WaveBackend& AlsaWaveBackend();

}  // namespace tolbex::platform::alsa
