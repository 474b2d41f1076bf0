// The decoding engine behind the exported entries, over FFmpeg's libavcodec.
// Kept apart from the entries because several entry names are also FFmpeg
// names: this side includes FFmpeg, the entry side includes only our header.
#pragma once

#include "qvavcodec.h"

namespace qvavcodec {

QvCodec* FindDecoder(int id);
QvCodecContext* AllocContext();
QvFrame* AllocFrame();
int ThreadInit(QvCodecContext* ctx, int threadCount);
int Open(QvCodecContext* ctx, QvCodec* codec);
int DecodeVideo(QvCodecContext* ctx, QvFrame* picture, int* gotPicture, const uint8_t* data, int size);
void Flush(QvCodecContext* ctx);
int Close(QvCodecContext* ctx);
void Free(void* ptr);
void SetLogCallback(QvLogCallback callback);
int DefaultGetBuffer(QvCodecContext* ctx, QvFrame* pic);
void DefaultReleaseBuffer(QvCodecContext* ctx, QvFrame* pic);
int DefaultRegetBuffer(QvCodecContext* ctx, QvFrame* pic);

}  // namespace qvavcodec
