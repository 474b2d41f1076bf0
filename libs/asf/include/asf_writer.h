/* The ASF writer: builds real ASF files (H.264 video, an audio stream, a
 * binary vehicle-data stream) for the sample generator and the tests.
 *
 * Output is deterministic: a fixed file identifier and creation date unless
 * options give others. Data packets have one fixed size and carry several
 * payloads each; frames larger than the room left are split over packets.
 * A simple index of the video stream's key frames follows the data.
 *
 * Calling order: ASF_CreateWriter, the ASF_Add...Stream calls, any number of
 * ASF_WriteFrame calls in presentation order per stream, ASF_CloseWriter
 * (which completes the file and always releases the writer). A writer is used
 * by one thread at a time. Results are the ASF_ codes of asf.h. */
#ifndef ASF_WRITER_H
#define ASF_WRITER_H

#include "asf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ASF_FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

/* Wave format tag for G.726 voice frames (the registered G.726 ADPCM tag).
 * Give bitsPerSample the code size, 2 to 5 bits (2 for 16 kbit/s), 8000
 * samples/s, one channel: FFmpeg's tools then read the stream as G.726. The
 * payloads are stored as given (voice frames with their 4-byte header). */
#define ASF_WAVE_FORMAT_G726 0x0045u

typedef struct AsfWriterOptions {
  uint32_t packetSize;      /* bytes per data packet, 256 to 65535; 0 = 3200 */
  uint32_t prerollMs;       /* added to every presentation time; 0 allowed */
  uint32_t indexIntervalMs; /* spacing of the simple index entries; 0 = 1000 */
  uint32_t noIndex;         /* nonzero: write no simple index */
  uint64_t creationTime;    /* 100-ns units since 1601-01-01 UTC; 0 = 2011-01-01 */
  uint8_t fileId[16];       /* all zero = the writer's fixed identifier */
} AsfWriterOptions;

typedef struct AsfAudioFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t averageBytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  const uint8_t* extra; /* codec data after the wave format, may be null */
  uint16_t extraLength;
} AsfAudioFormat;

typedef void* AsfWriter;

/* options may be null (all defaults). */
ASF_API uint32_t ASF_CALL ASF_CreateWriter(AsfWriter* writer, const char* path, const AsfWriterOptions* options);
/* A video stream described by a bitmap header with the given four-character
 * code (e.g. ASF_FOURCC('H','2','6','4')); codecData may be null. */
ASF_API uint32_t ASF_CALL ASF_AddVideoStream(AsfWriter writer, uint32_t fourcc, uint32_t width, uint32_t height,
                                             const uint8_t* codecData, uint32_t codecDataLength,
                                             uint32_t* streamNumber);
ASF_API uint32_t ASF_CALL ASF_AddAudioStream(AsfWriter writer, const AsfAudioFormat* format, uint32_t* streamNumber);
/* A binary-media stream of vehicle data (major type 'vhcl' in the
 * four-character-code family of media types, no format block). */
ASF_API uint32_t ASF_CALL ASF_AddBinaryStream(AsfWriter writer, uint32_t* streamNumber);
/* One media object. timestamp in milliseconds (0 or more), duration in
 * milliseconds (used for the file's play duration), key nonzero for a key
 * frame. length 1 to 16 MiB. */
ASF_API uint32_t ASF_CALL ASF_WriteFrame(AsfWriter writer, uint32_t stream, int64_t timestamp, uint32_t duration,
                                         const uint8_t* data, uint32_t length, uint32_t key);
ASF_API uint32_t ASF_CALL ASF_CloseWriter(AsfWriter writer);

#ifdef __cplusplus
}
#endif

#endif
