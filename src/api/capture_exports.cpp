// The snapshot and capture exports: JPEG snapshots and picture read-back of
// the playback engines, BMP files of host pictures, and key pictures to RGB
// through single-use capture handles.
#include <memory>
#include <string>

#include "api/handle_table.h"
#include "api/player_handle.h"
#include "capture/bmp_writer.h"
#include "capture/iframe_capture.h"
#include "capture/picture_part.h"
#include "capture/snapshot_colour.h"
#include "playback/file_player.h"
#include "playback/multi_file_player.h"
#include "stream/stream_decoder.h"
#include "tolbex.h"

using tolbex::api::Dispatch;
using tolbex::api::PlayerHandle;
using tolbex::capture::IFrameCapture;
using tolbex::playback::MultiFilePlayer;
using tolbex::stream::StreamDecoder;

namespace {

using IFrameCaptures = tolbex::api::HandleTable<IFrameCapture>;

// The stream decoder whose pictures a handle shows: its own, else its file
// player's.
StreamDecoder* PictureDecoder(PlayerHandle& player) {
  if (tolbex::playback::FilePlayer* file = player.FilePlayer()) return &file->Decoder();
  return player.StreamDecoder();
}

}  // namespace

extern "C" {

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CaptureImage(TOLBEX_HANDLE handle, int32_t /*reserved*/, const char* fileName,
                                                  int32_t quality, int32_t channelMask, void* out) {
  return Dispatch(handle, [&](PlayerHandle& player) {
    if (StreamDecoder* decoder = PictureDecoder(player)) return decoder->CaptureImage(fileName, quality, out);
    MultiFilePlayer* multi = player.MultiFilePlayer();
    if (!multi) return 0;
    // One file per selected slot, named "_N"; the result is the last one's.
    return tolbex::capture::CaptureNumbered(
        fileName, channelMask, multi->ChildCount() == 1,
        [&](int32_t slot) { return multi->SlotPlayer(slot) != nullptr; },
        [&](int32_t slot, const std::string& name) {
          std::shared_ptr<tolbex::playback::FilePlayer> file = multi->SlotPlayer(slot);
          return file ? file->Decoder().CaptureImage(name.c_str(), quality, out) : 0;
        });
  });
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CaptureVideoImage(TOLBEX_HANDLE handle, int32_t channel, uint8_t* buffer,
                                                       int32_t* size, int32_t* width, int32_t* height, int32_t flip) {
  if (!buffer || !size || !width || !height) return 0;
  const int32_t result = Dispatch(handle, [&](PlayerHandle& player) {
    if (StreamDecoder* decoder = PictureDecoder(player)) {
      return decoder->CaptureVideoImage(channel, buffer, size, width, height);
    }
    // A multi-file player: the picture of the channel's slot.
    MultiFilePlayer* multi = player.MultiFilePlayer();
    std::shared_ptr<tolbex::playback::FilePlayer> file = multi ? multi->SlotPlayer(channel) : nullptr;
    return file ? file->Decoder().CaptureVideoImage(0, buffer, size, width, height) : 0;
  });
  if (!result) {
    *width = 0;
    *height = 0;
    return 0;
  }
  if (flip) tolbex::capture::FlipRows(buffer, static_cast<size_t>(*width) * 3, *height);
  return 1;
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_Save2BMPFile(const char* fileName, const uint8_t* data, int32_t dataLength,
                                                  int32_t width, int32_t height) {
  try {
    return tolbex::capture::BmpWriter(fileName, data, dataLength, width, height);
  } catch (...) {
    return 0;
  }
}

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_CreateCapture(int32_t standard, int32_t spare) {
  try {
    return IFrameCaptures::Instance().Add(std::make_unique<IFrameCapture>(standard, spare));
  } catch (...) {
    return nullptr;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_DecoderIFrameToRBG(TOLBEX_HANDLE capture, const uint8_t* block,
                                                        int32_t blockLength, uint8_t* output, int32_t outputSize,
                                                        int32_t* width, int32_t* height) {
  try {
    // Taken out of the table first: whatever happens, it is gone afterwards.
    std::shared_ptr<IFrameCapture> owned = IFrameCaptures::Instance().Remove(capture);
    if (!owned) return 0;
    return owned->DecodeToRgb(block, blockLength, output, outputSize, width, height);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
