/* tolbex: playback library for the recordings of digital video recorders.
 *
 * The public C interface. Every Tolbex_ function returns 1 for success and 0
 * for failure unless its comment says otherwise; no function throws. Handles,
 * windows and user values are pointer-sized; plain numbers are 32-bit.
 *
 * Threads and handles (a promise beyond the original interface, which left
 * every overlap to the host; hosts that never overlap calls see no change):
 * - Any export may be called from any thread. All calls on one handle may run
 *   at once, with one exception: a call that opens files on a handle it is
 *   given (rather than returning a new one) must not run twice at once on the
 *   same handle.
 * - A close (Tolbex_CloseDecoder, Tolbex_CloseFileDecoder) may come while
 *   other calls on the same handle run: those finish on a live engine, every
 *   call that starts after the close returns 0 (or does nothing, for the calls
 *   without a result), only the first of several closes returns 1, and the
 *   engine is freed when the last call in progress returns.
 * - Handle values are not addresses: a value is never handed out twice, so a
 *   closed handle stays refused after its memory has gone to a new handle,
 *   and a handle of one kind is refused by the exports of every other kind.
 * - Callbacks and window messages come from the library's own threads, except
 *   the alarm and AV-analysis callbacks, which run inside
 *   Tolbex_InputDataToDecodeBuffer, and the play-info reports of a start
 *   call, which run inside that call. From inside any callback the host may
 *   call any export, including the close of the handle that called back: the
 *   close returns without waiting for the callback, and the engine is freed
 *   once the callback has returned.
 * - Stops and closes wait for the library's threads to come back from the
 *   host's callbacks: a callback must return, and must not wait for another
 *   host thread that is itself stopping or closing the handle. */
#ifndef TOLBEX_H
#define TOLBEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* tolbex.dll exports through its module definition file, which gives each
 * name its exported form; dllexport would add the linker's own names. */
#define TOLBEX_EXPORT
#if defined(__i386__) || defined(_M_IX86)
#define TOLBEX_CALL __stdcall
#define TOLBEX_CDECL __cdecl
#else
#define TOLBEX_CALL
#define TOLBEX_CDECL
#endif
#else
#define TOLBEX_EXPORT __attribute__((visibility("default")))
#define TOLBEX_CALL
#define TOLBEX_CDECL
#endif

#define TOLBEX_API TOLBEX_EXPORT

/* Desktop (read once, the first time the library needs a window, a display or
 * a sound device):
 *   TOLBEX_PLATFORM=x11   windows are X11 windows of the display named by
 *                         DISPLAY, passed as (TOLBEX_HWND)(uintptr_t)window; the
 *                         library draws into them through its own connection
 *                         and plays and records through ALSA. Each message the
 *                         library posts to a window arrives in the host's event
 *                         loop as a ClientMessage event of type _TOLBEX_MESSAGE,
 *                         format 32: data.l[0] the message, l[1] wParam, l[2]
 *                         lParam. Sound uses the ALSA PCM TOLBEX_ALSA_DEVICE
 *                         (default "default").
 *   TOLBEX_PLATFORM=virtual (or unset) a headless desktop and sound devices
 *                         that the host drives through tolbex_host.h.
 *   TOLBEX_DISPLAY and TOLBEX_SOUND (virtual, x11 / virtual, alsa) override
 *   the windows and display, or the sound, alone. A desktop that cannot start
 *   (no X server, no sound card) makes drawing fall back to the RGB565 path or
 *   fail, and sound opens fail; the trace (TOLBEX_TRACE) says why.
 *   On X11, TOLBEX_X11_FOURCC=0 draws through the RGB565 path only,
 *   TOLBEX_X11_XVIDEO=0 converts UYVY pictures in software, TOLBEX_X11_SHM=0
 *   sends pictures without shared memory. (Additions: the original platform
 *   has only its own windows.) */
typedef void* TOLBEX_HANDLE;  /* a playback handle */
typedef void* TOLBEX_HWND;    /* a host window */
typedef intptr_t TOLBEX_USER; /* a host's user value */

/* Wall-clock time of recordings and pictures. */
typedef struct TOLBEX_TIME {
  int32_t year, month, day, hour, minute, second;
  int64_t subSecond;
} TOLBEX_TIME;

TOLBEX_API const char* TOLBEX_CALL Tolbex_GetDecoderSDKVersion(void);

/* Stream decoding */

/* Frame callback: type-4 frames with a valid recording time (a 64-byte header
 * record) and type-6 frames shown by a file player (a TOLBEX_TIME). */
typedef void(TOLBEX_CALL* TOLBEX_FRAME_CALLBACK)(TOLBEX_USER user, const void* timeOrHeader, const char* deviceName,
                                                 int32_t channel, uint32_t frameKind);
/* Private data frames ("99dc") of a type-6 channel. */
typedef void(TOLBEX_CALL* TOLBEX_PRIVATE_DATA_CALLBACK)(TOLBEX_USER user, const uint8_t* data, int32_t length,
                                                        int32_t channel);
/* Alarm records of a type-2 stream: 52 record bytes, then the 16-byte device name. */
typedef void(TOLBEX_CDECL* TOLBEX_ALARM_CALLBACK)(TOLBEX_USER user, const uint8_t* alarmRecord);
/* First channel switch of a type-2 stream, once per decoder. */
typedef void(TOLBEX_CALL* TOLBEX_AV_ANALYSIS_CALLBACK)(TOLBEX_USER user, TOLBEX_USER deviceValueA,
                                                       TOLBEX_USER deviceValueB);
/* Source-buffer mode: fired once (until re-armed) when the free space of the
 * source buffer is at or below the threshold after a drain step. */
typedef void(TOLBEX_CALL* TOLBEX_SOURCE_BUFFER_CALLBACK)(int32_t freeBytes, TOLBEX_USER user1, TOLBEX_USER user2);

/* Overlay item of Tolbex_DrawBMPInfo: a flag byte, then a NUL-terminated path
 * of a BMP file. */
typedef struct TOLBEX_BMP_ITEM {
  uint8_t flag;
  char name[512];
} TOLBEX_BMP_ITEM;

/* Library-wide; Tolbex_SetAlarmTranportInfo returns 0 by design. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetAlarmTranportInfo(TOLBEX_ALARM_CALLBACK callback, TOLBEX_USER user);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetAVAnalyCallBack(TOLBEX_USER user, TOLBEX_AV_ANALYSIS_CALLBACK callback);

/* A stream handle for stream type 1-6 and its subtype; 0 for a pair outside
 * the accepted table. Close it with Tolbex_CloseDecoder. */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenDecoder(int32_t type, int32_t subtype);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseDecoder(TOLBEX_HANDLE handle);
/* Closes file and multi-file handles; 0 (handle left alive) for a stream handle. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseFileDecoder(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_StartDecode(TOLBEX_HANDLE handle, int32_t reserved, TOLBEX_HWND window,
                                                 int32_t reserved2, int32_t steadyPace);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_StopDecode(TOLBEX_HANDLE handle, int32_t reserved);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_InputDataToDecodeBuffer(TOLBEX_HANDLE handle, const uint8_t* data,
                                                             int32_t length);
/* One whole frame; tag is the four tag characters as a little-endian word. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_InputFrameToDecodeBuffer(TOLBEX_HANDLE handle, uint32_t tag,
                                                              const uint8_t* data, int32_t length);
/* The largest frame-queue count of the handle's channels. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_VOD_GetBufferFrameNum(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetVideoSize(TOLBEX_HANDLE handle, int32_t* width, int32_t* height,
                                                  int32_t channel);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_OpenStreamSound(TOLBEX_HANDLE handle, int32_t channel);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseStreamSound(TOLBEX_HANDLE handle, int32_t channel);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetStreamVolume(TOLBEX_HANDLE handle, int32_t channel, int32_t volume);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetVodPlayRate(TOLBEX_HANDLE handle, int32_t period);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetDecoderDeviceInfo(TOLBEX_HANDLE handle, const char* name,
                                                          TOLBEX_USER valueA, TOLBEX_USER valueB);
/* 0 = pushed bytes are parsed at once, 1 = they are stored in the source buffer. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetStreamMode(TOLBEX_HANDLE handle, int32_t mode);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetStreamBufferLen(TOLBEX_HANDLE handle, int32_t size);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetSourceBufferRemain(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetSourceBufCallBack(TOLBEX_HANDLE handle, int32_t threshold,
                                                          TOLBEX_SOURCE_BUFFER_CALLBACK callback, TOLBEX_USER user1,
                                                          TOLBEX_USER user2);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_ResetSourceBufFlag(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_ResetSourceBuffer(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetH246DecoderType(TOLBEX_HANDLE handle, int32_t channel, int32_t kind);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetExceptionCount(TOLBEX_HANDLE handle, int32_t channel, int32_t* count);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_DrawBMPInfo(TOLBEX_HANDLE handle, int32_t channel, const TOLBEX_BMP_ITEM* items,
                                                 int32_t count);
TOLBEX_API void TOLBEX_CALL Tolbex_SetFrameCallBack(TOLBEX_HANDLE handle, TOLBEX_USER user,
                                                   TOLBEX_FRAME_CALLBACK callback);
TOLBEX_API void TOLBEX_CALL Tolbex_SetBFrameCallBack(TOLBEX_HANDLE handle, TOLBEX_USER user,
                                         TOLBEX_PRIVATE_DATA_CALLBACK callback);

/* End of stream decoding */



/* Single recorded file */
/* Play-info notifications: with every play-info message a file player posts,
 * (first, second) = (file size, 0) at Tolbex_FileStartPlay (2147483647 for a
 * file of 2 GiB or more), (duration, -2) and
 * (duration, 0) at Tolbex_FileStartPlayEx, (duration, current second) after
 * every record read, and (-1, -1) once at the end of the file. */
typedef void(TOLBEX_CALL* TOLBEX_PLAY_INFO_CALLBACK)(TOLBEX_USER user, int32_t first, int32_t second);

/* Opens a recorder file identified by its name and header (channelIndex 0-3). */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenFileDecoder(const char* path, int32_t channelIndex);
/* Opens a recording (ASF files: thread-paced playback). */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenFileDecoderEx(const char* path);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_FileStartPlay(TOLBEX_HANDLE handle, TOLBEX_HWND window);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_FileStartPlayEx(TOLBEX_HANDLE handle, TOLBEX_HWND window);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_FileStopPlay(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_FileStopPlayEx(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_PausePlay(TOLBEX_HANDLE handle, int32_t flag);
/* 2 <= interval <= 20000 ms. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetPlayFrameInterval(TOLBEX_HANDLE handle, int32_t interval, int32_t flag);
/* Speed levels -4..4: 0 normal, 1..4 forward (500, 250, 125, 62.5 ms a
 * picture), -1..-4 backward by key pictures. 0 when the level is the current one. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetPlayRate(TOLBEX_HANDLE handle, int32_t level);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetPlayRate(TOLBEX_HANDLE handle, int32_t* period, int32_t* flag);
/* The recording's start and end time; fps may be null. The start time's
 * sub-second part carries the current second of playing. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetFileTimeRange(TOLBEX_HANDLE handle, TOLBEX_TIME* start, TOLBEX_TIME* end,
                                                      int32_t* fps);
/* Seeks to an absolute time (files with times from their duration start at
 * 2000-01-01 00:00:00). */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFilePlayTimePos(TOLBEX_HANDLE handle, const TOLBEX_TIME* time);
/* Moves the raw file of a recorder file to the first key chunk at or after a
 * byte offset. The offset is 32-bit: it reaches the first 2 GiB of a file
 * (larger recordings open and play whole). 0 for ASF recordings, which have
 * no raw chunks: nothing moves. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFilePlayPos(TOLBEX_HANDLE handle, int32_t position);
/* Moves the raw file of a recorder file to the n-th key chunk after the first
 * one; 0 for ASF recordings. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFileFramePos(TOLBEX_HANDLE handle, int32_t n);
/* Seeks to seconds after the start of the recording; 0 when the seek is
 * refused (a negative second, past the duration). */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFileTime(TOLBEX_HANDLE handle, int32_t seconds);
/* Pause, then show the next picture (or, Back, the previous key picture). */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_FilePlayOneByOne(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_FilePlayOneByOneBack(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_RegistFilePlayInfoCallBack(TOLBEX_HANDLE handle, TOLBEX_USER user,
                                                                TOLBEX_PLAY_INFO_CALLBACK callback);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_RegistFilePlayInfoMsg(TOLBEX_HANDLE handle, TOLBEX_HWND window, uint32_t message,
                                                           uint32_t stopMessage);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_RegistFolderPlayInfoMsg(TOLBEX_HANDLE handle, TOLBEX_HWND window,
                                                             uint32_t message, TOLBEX_USER user);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_OpenFileSound(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseFileSound(TOLBEX_HANDLE handle);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFileVolume(TOLBEX_HANDLE handle, int32_t volume);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_OpenFileSoundEx(TOLBEX_HANDLE handle, int32_t channel);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseFileSoundEx(TOLBEX_HANDLE handle, int32_t channel);
/* 0 <= volume <= 65535. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFileVolumeEx(TOLBEX_HANDLE handle, int32_t channel, int32_t volume);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_PauseLocalSound(TOLBEX_HANDLE handle, int32_t flag);
/* File types: 1 ".stm", 2 ".atm", 3 ".mad", 4 ".car"/".m65", 5 second header
 * layout, 6 ASF recordings. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetFileType(TOLBEX_HANDLE handle, int32_t* fileType, int32_t* deviceKind);
/* Copies the 512-byte header a recorder file was identified by
 * (Tolbex_OpenFileDecoder: the file's first 512 bytes). A recording opened
 * with Tolbex_OpenFileDecoderEx is not identified by a header: 1 with 512
 * zero bytes. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetFileHeadInfo(TOLBEX_HANDLE handle, uint8_t* info);
/* Start, end and frame interval from a recording's name alone. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_AnalyFileRate(const char* path, TOLBEX_TIME* start, TOLBEX_TIME* end,
                                                   int32_t* interval);

/* End of single recorded file */

/* Index files */
/* Builds the storage card's index: every recording ("FhhmmssxxKcxx.asf", 17
 * characters) of every date folder ("YYYY-MM-DD") under root, in time order,
 * into root's "index0.conf" (an existing one is replaced). indexPath (260
 * characters) receives the index's path; 0 with nothing written there when an
 * argument is null, root is not a folder or the index path does not fit. */
#define TOLBEX_INDEX_PATH_SIZE 260
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CreateIndexFileBySort(const char* root, char* indexPath);
/* Starts the index job over count (0-9; 10 is refused by the job) chunk-stream
 * files, paths being count fields of 512 bytes each holding a zero-terminated
 * path. The job walks each file from its end, indexes its key frames and posts
 * (window, message) with wParam = the sources' span in seconds and lParam =
 * how much of it is done; the output file is written when the job is stopped.
 * One job runs at a time. Returns the job or 0. */
#define TOLBEX_JOB_PATH_SIZE 512
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_StartCreateFileIndex(const char* paths, int32_t count,
                                                               const char* outputPath, TOLBEX_HWND window,
                                                               uint32_t message);
/* Stops the job (it writes its output), waits for it and destroys it. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_StopCreateFileIndex(TOLBEX_HANDLE job);
/* Addition (not in the original catalogue): the recording of an index file
 * found as the multi-file player finds it. root is the card folder the index's
 * device paths are taken under; time may be null (the first recording, or the
 * last when backward); channel 1-4 or 0 for any; kind 0 any, 1 normal ('N'),
 * 2 flagged ('A'). The recording that covers the time, else the first one
 * after it (forward), or the last one that starts before it (backward). path
 * (512 characters) receives its local path, start its start, end the start of
 * the neighbour that ended the search (all zero when none followed). */
#define TOLBEX_RECORDING_PATH_SIZE 512
TOLBEX_API int32_t TOLBEX_CALL Tolbex_FindIndexRecording(const char* indexPath, const char* root,
                                                        const TOLBEX_TIME* time, int32_t channel, int32_t kind,
                                                        int32_t backward, char* path, TOLBEX_TIME* start,
                                                        TOLBEX_TIME* end);
/* Folders and lists of files: the multi-file player. */
/* An item of a multi-file player's index list: the index record (72 bytes),
 * its start and end in seconds since the epoch, two selection bytes, the
 * channel digit of its name and its kind (2 flagged, 1 normal, 0 other). */
typedef struct TOLBEX_INDEX_ITEM {
  uint8_t record[72];
  int32_t start;
  int32_t end;
  uint8_t selected[2];
  uint8_t channel;
  uint8_t kind;
} TOLBEX_INDEX_ITEM;
typedef void(TOLBEX_CALL* TOLBEX_INDEX_LIST_CALLBACK)(const TOLBEX_INDEX_ITEM* item, TOLBEX_USER user1,
                                                      TOLBEX_USER user2);
/* Up to four recordings side by side: paths holds count (0-4) fields of 512
 * bytes, each a zero-terminated path (an empty field leaves its slot empty).
 * Each file plays once. totalChannels receives the channel count. */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenMulFileDecoder(const char* paths, int32_t count,
                                                             int32_t* totalChannels);
/* A storage card as one four-channel timeline: folderList 0 plays the card's
 * index (indexPath, or an index built for root when it is empty), 1 a scan of
 * its date folders. Slot k plays channel k + 1; with decodeVideo 0 only slot
 * 0 opens. */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenMulFileDecoderEx(const char* root, const char* indexPath,
                                                               int32_t folderList, int32_t decodeVideo);
/* As Tolbex_OpenMulFileDecoderEx without opening the files; Tolbex_OpenMulFile
 * then opens them. */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_InitMulFileDecoder(const char* root, const char* indexPath,
                                                             int32_t folderList, int32_t decodeVideo,
                                                             TOLBEX_USER indexUser);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_OpenMulFile(TOLBEX_HANDLE handle);
/* windows: four windows, one per slot (null entries allowed). Messages to the
 * play-info window (Tolbex_RegistFilePlayInfoMsg): (timeline length, seconds
 * played) each second, (length, length) at the timeline's end, (-1, -1) once
 * every channel is finished; its stop message (0, 0) goes to each window at
 * Tolbex_MulFileStopPlay. To the folder-info window
 * (Tolbex_RegistFolderPlayInfoMsg): (playable seconds, -2) and (start of the
 * master's file in seconds since the epoch, -1) at each file change,
 * (playable seconds, second within the file) each second, (-2, -2) at the
 * timeline's end, (-1, -1) when every channel is finished. Both registrations
 * return 0 on a multi-file handle. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_MulFileStartPlay(TOLBEX_HANDLE handle, const TOLBEX_HWND* windows,
                                                      int32_t reserved);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_MulFileStopPlay(TOLBEX_HANDLE handle);
/* -4 <= level <= 4, as Tolbex_SetPlayRate. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetMulFileSpeed(TOLBEX_HANDLE handle, int32_t level);
/* The previous or next recording of the master's channel (and of the
 * channels on the same recording time); 1 whatever happens. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_PreFile(TOLBEX_HANDLE handle, int32_t flag);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_NextFile(TOLBEX_HANDLE handle, int32_t flag);
/* Seconds after the start of each slot's current file. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFolderTime(TOLBEX_HANDLE handle, int32_t seconds);
/* Slots holding a file (0-4). */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetChildCount(TOLBEX_HANDLE handle);
/* 0 <= slot <= 3; 1 without effect for handles of other kinds. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetPicUpturn(TOLBEX_HANDLE handle, int32_t slot, int32_t flag);
/* Gain of an equalizer band (0-31; 0-9 are filtered) for every sound. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetEQValue(TOLBEX_HANDLE handle, float value, int32_t band);
/* count (10-31) meter values of the sound last equalized; slot 0-3 must hold
 * a file. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_GetEQLevelMeter(TOLBEX_HANDLE handle, float* values, int32_t count,
                                                     int32_t slot, int32_t channel);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetbDecodeVideo(TOLBEX_HANDLE handle, int32_t flag);
/* Calls callback once for each distinct start second of the index list. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_ShowIndexList(TOLBEX_HANDLE handle, TOLBEX_USER user1, TOLBEX_USER user2,
                                                   TOLBEX_INDEX_LIST_CALLBACK callback);
/* Marks the items that start at start (seconds since the epoch). */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetSelectIndexItem(TOLBEX_HANDLE handle, int32_t start, int32_t flag);
/* File handles: every channel of the file player; multi-file handles: every
 * slot; 1 without effect for stream handles. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetDrawWindowMode(TOLBEX_HANDLE handle, int32_t mode);
/* End of folders and lists of files */
/* End of index files */

/* Voice codec */
/* Converts between 16-bit linear PCM at 8000 samples/s and voice frames: a
 * 4-byte header (0x00, type 0x01, payload length N in 16-bit words, little-
 * endian) and 2N payload bytes. The state is a caller-owned block of
 * HI_VOICE_STATE_SIZE bytes prepared by a reset call; one block serves one
 * encoder or one decoder and is carried from frame to frame. The functions
 * return HI_VOICE_OK or one of the error codes below; a failed call leaves the
 * state as it was. */
#define HI_VOICE_STATE_SIZE 128
#define HI_VOICE_MAX_SAMPLES 481

#define HI_VOICE_MODE_G711_ALAW 1
#define HI_VOICE_MODE_G711_ULAW 2
#define HI_VOICE_MODE_ADPCM_DVI4 3
#define HI_VOICE_MODE_ADPCM_IMA 35
#define HI_VOICE_MODE_G726_16K 4 /* G.726 codes packed from the least significant bit */
#define HI_VOICE_MODE_G726_24K 5
#define HI_VOICE_MODE_G726_32K 6
#define HI_VOICE_MODE_G726_40K 7
#define HI_VOICE_MODE_G726_16K_MSB 36 /* G.726 codes packed from the most significant bit */
#define HI_VOICE_MODE_G726_24K_MSB 37
#define HI_VOICE_MODE_G726_32K_MSB 38
#define HI_VOICE_MODE_G726_40K_MSB 39

#define HI_VOICE_OK 0x00000000u
#define HI_VOICE_ERR_NULL_STATE 0xA1222101u
#define HI_VOICE_ERR_NULL_INPUT 0xA1222102u
#define HI_VOICE_ERR_NULL_OUTPUT 0xA1222103u
#define HI_VOICE_ERR_ENC_MODE 0xA1222001u
#define HI_VOICE_ERR_ENC_COUNT 0xA1222002u
#define HI_VOICE_ERR_DEC_MODE 0xA1222011u
#define HI_VOICE_ERR_DEC_LENGTH 0xA1222012u
#define HI_VOICE_ERR_DEC_TYPE 0xA1222013u

/* Stores the mode and starts the adaptation afresh. */
TOLBEX_API uint32_t TOLBEX_CDECL HI_VOICE_EncReset(void* state, int16_t mode);
TOLBEX_API uint32_t TOLBEX_CDECL HI_VOICE_DecReset(void* state, int16_t mode);
/* Encodes count (1..481) samples into one frame of 4 + 2N bytes. */
TOLBEX_API uint32_t TOLBEX_CDECL HI_VOICE_EncodeFrame(void* state, const int16_t* samples, uint8_t* frame,
                                                      int16_t count);
/* Decodes one frame into at most 481 samples; *count receives their number
 * (0 on failure). The frame is not modified. */
TOLBEX_API uint32_t TOLBEX_CDECL HI_VOICE_DecodeFrame(void* state, const uint8_t* frame, int16_t* samples,
                                                      int16_t* count);

/* Audio capture */
/* Talkback capture from the sound input: every 10 ms of sound becomes one
 * 24-byte G.726 (16 kbit/s) voice frame. The handle is closed with
 * Tolbex_CloseAudioCapture; a closed or unknown handle is refused. */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenAudioCapture(void);
/* Copies exactly 960 bytes (forty frames, 400 ms) into buffer, which must hold
 * at least that, stores 960 in *length and returns 1; returns 0 and takes
 * nothing when fewer are queued. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_ReadAudioBuffer(TOLBEX_HANDLE handle, uint8_t* buffer, int32_t* length);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseAudioCapture(TOLBEX_HANDLE handle);
/* End of audio capture */

/* AVI conversion */
/* One recorder file (".stm", ".atm", ".mad", ".car", ".m65", ".asf", ".sgf",
 * case-sensitive) becomes one AVI file per channel (mode 0) or one ".mpeg"
 * chunk-stream file per channel (mode 1) in destinationFolder, on a job thread
 * of the handle. Progress is posted to window as message with wParam 0 and
 * lParam the percentage (100 when done); wParam -1 with lParam 100 reports a
 * failure, wParam 0 with lParam 100 a stop. Temporary files go to the
 * destination folder (the system's temporary folder when it cannot be
 * written) and are removed whatever the outcome; outputs stay below 2 GiB. */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenAviHandle(void);
/* 1 when the job started; *channelCount receives 1 or 4. 0 while a job of the
 * handle runs, and for a name or codes the format refuses or no folder. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_StartChangeAvi(TOLBEX_HANDLE handle, const char* sourceName,
                                                     int32_t* channelCount, const char* destinationFolder,
                                                     TOLBEX_HWND window, uint32_t message, int32_t mode);
/* 1 when a running job was stopped (waits for it). */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_StopChangeAvi(TOLBEX_HANDLE handle);
/* Stops a running job and frees the handle. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseAviHandle(TOLBEX_HANDLE handle);
/* End of AVI conversion */

/* On-screen text */
/* Up to 16 characters drawn into the picture in a corner (0 top left, 1 top
 * right, 2 bottom left, 3 bottom right), each in dark or bright for contrast
 * with the picture; value 0-255 is kept. slot 0-16 picks the channel (in a
 * mosaic stream the view). enable 0 turns the text off (text may be null).
 * Drawn on pictures shown through the FOURCC (DirectDraw) path only. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetOsd(TOLBEX_HANDLE handle, int32_t slot, const char* text, int32_t corner,
                                            int32_t value, int32_t enable);
/* A line of up to 1023 characters drawn in yellow at the bottom left of
 * channel 0's window after each new picture (FOURCC path only). */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetOSDString(TOLBEX_HANDLE handle, const char* text);
/* Addition to the catalogue: the host's own overlay. After each new picture
 * of the channel (FOURCC path only) the callback is called on the drawing
 * thread with the screen's device context (an HDC on Windows; on the virtual
 * platform one that TolbexHost_DrawText draws with) and the value, before the
 * corner text is drawn. A null callback stops the calls. */
typedef void(TOLBEX_CALL* TOLBEX_DRAW_CALLBACK)(void* deviceContext, TOLBEX_USER value);
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetDrawCallBack(TOLBEX_HANDLE handle, int32_t channel,
                                                     TOLBEX_DRAW_CALLBACK callback, TOLBEX_USER value);
/* End of on-screen text */

/* Snapshots and captures */
/* JPEG snapshot (in colour, quality 0-100) of the picture the handle shows: a
 * file player's or stream decoder's current channel. fileName: 1 to 511
 * characters. channelMask selects the channels of a multi-file player (each
 * written with "_N" before the name's last "."); out is kept with the
 * request. 0 when there is no picture yet or the file cannot be written. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CaptureImage(TOLBEX_HANDLE handle, int32_t reserved, const char* fileName,
                                                  int32_t quality, int32_t channelMask, void* out);
/* The current picture of a type-5 stream (or of one part of a split picture)
 * as 24-bit B, G, R pixels into buffer; *size: in, the buffer's capacity; out,
 * the bytes written. flip non-zero turns the rows bottom-up, as
 * Tolbex_Save2BMPFile wants them. On failure width and height are 0 and size
 * is 0 too, except for a buffer too small for the picture, which leaves it. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_CaptureVideoImage(TOLBEX_HANDLE handle, int32_t channel, uint8_t* buffer,
                                                       int32_t* size, int32_t* width, int32_t* height, int32_t flip);
/* A 24-bit BMP file of width x height pixels (bytes blue, green, red; rows
 * bottom-up); rows are padded to 4 bytes in the file. dataLength must cover
 * width x height x 3 bytes. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_Save2BMPFile(const char* fileName, const uint8_t* data, int32_t dataLength,
                                                  int32_t width, int32_t height);
/* A key-picture capture for one Tolbex_DecoderIFrameToRBG; standard 1 selects
 * the small region blocks. 0 when memory runs out. */
TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_CreateCapture(int32_t standard, int32_t spare);
/* Decodes the MPEG-4 key picture of a recorder data block (byte 0 region
 * flag, 1 part selector, 2-5 region x1, x2, y1, y2 in blocks, then a "?0dc"
 * tag, a 32-bit length whose low 3 bytes count the picture, and the picture
 * from its 00 00 01 B0 start code) into output as 24-bit B, G, R pixels, rows
 * top-down. Part selectors: 0 whole, 1-4 top left, top right, bottom left,
 * bottom right quarter, 5 top half, 6 bottom half. Pictures of 300 to 720 x
 * up to 576 pixels only; 0 without writing when outputSize cannot take the
 * result. Always consumes the capture handle. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_DecoderIFrameToRBG(TOLBEX_HANDLE capture, const uint8_t* block,
                                                        int32_t blockLength, uint8_t* output, int32_t outputSize,
                                                        int32_t* width, int32_t* height);
/* End of snapshots and captures */

/* Display */
/* Probes the display device once; returns 1 whatever the probe finds. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_IsSystemSupport(void);
/* End of display */

/* Exact mode: an addition of this library, not in the original interface.
 * flag 1 on a file handle of a thread-paced recording (opened with
 * Tolbex_OpenFileDecoderEx) or on a multi-file handle (every slot, those
 * opened later too): Tolbex_FilePlayOneByOneBack shows the picture just
 * before the one on the screen and Tolbex_FilePlayOneByOne the one just
 * after it; seeks by time (Tolbex_SetFilePlayTimePos, Tolbex_SetFileTime)
 * show the last picture at or before the time asked instead of the key
 * picture before it. Progress messages and the frame callback report the
 * picture shown; a step that has no picture to go to (before the first or
 * after the last of a file) returns 0, except that a multi-file handle steps
 * back into the last picture of the file before. flag 0 restores the
 * key-picture behaviour; playing goes on from the picture on the screen. 1,
 * or 0 for another handle. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetFrameExactMode(TOLBEX_HANDLE handle, int32_t flag);
/* End of exact mode */

/* Low-latency live view: an addition of this library, not in the original
 * interface. milliseconds > 0: each channel of a stream handle shows a pushed
 * picture as soon as it is decoded instead of pacing by the timestamps, while
 * its queue holds at most that much video; when it falls behind, the queue
 * drops to its newest key picture and the sound queued with it. 0 restores
 * the timestamp pacing. Applies to the handle's channels now and later.
 * 1, or 0 for a handle that is not a stream handle or a value outside
 * 0..10000. */
TOLBEX_API int32_t TOLBEX_CALL Tolbex_SetStreamLatency(TOLBEX_HANDLE handle, int32_t milliseconds);
/* End of low-latency live view */

#ifdef __cplusplus
}
#endif

#endif
