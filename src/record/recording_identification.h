// Recording identification: the recorder models and frame intervals of the
// recorders' file headers, and the times packed into their key frames.
//
// File types: 0 unknown extension; 1 ".stm" and models of rows 1-2; 2 ".atm"
// and row 3; 3 ".mad" and rows 4-7; 4 ".car" and ".m65"; 5 row 8 (second
// header layout); 6 not identified (a fresh reader, OpenWithDuration).
// Years from names and key frames are two-digit (11 is 2011).
#pragma once

#include <cstdint>

#include "base/time_record.h"

namespace tolbex::record {

struct RecorderModel {
  uint32_t nFileType;
  uint32_t nDeviceKind;
  uint16_t nModelCode;
  // Rows 1-7 hold 11 characters and a terminator; row 8 fills all 12 bytes.
  char name[13];
};

inline constexpr RecorderModel RecorderModelTable[8] = {
    {1, 1, 0x0200, "KTA4100_1_N"}, {1, 2, 0x0300, "KTA4200_1_N"}, {2, 6, 0x0500, "KTA4300_1_N"},
    {3, 3, 0x0600, "KTA4400_1_N"}, {3, 3, 0x0601, "KTA4500_2_N"}, {3, 4, 0x0602, "KTA4600_1_N"},
    {3, 4, 0x0603, "KTA4600_2_N"}, {5, 10, 0x4400, "KTBQX7700_1_"},
};

// Milliseconds between frames by rate level 0-5: standard "0", other standard.
inline constexpr int32_t FrameIntervalTable[6][2] = {{40, 33},   {80, 67},   {160, 133},
                                                     {320, 267}, {640, 533}, {1280, 1067}};

constexpr int32_t kDefaultFrameInterval = 40;

// The first row whose code equals code and whose name equals the 12-byte
// field (compared as zero-terminated text over at most 12 characters).
const RecorderModel* FindRecorderModel(uint16_t code, const uint8_t* name);
// False for a level outside 0-5.
bool LookUpFrameInterval(int32_t level, bool firstColumn, int32_t* interval);
// The name rule: a level outside 0-5 gives the default interval.
int32_t FrameIntervalOrDefault(int32_t level, bool firstColumn);

// Key-chunk times, read from the chunk's tag on (BCD bytes). Files identified
// by header: chunk bytes 12-14 are second, minute, hour (other fields kept).
bool DecodeHeaderKeyTime(const uint8_t* chunk, int32_t length, base::TimeRecord* time);
// ".car" and ".m65": chunk bytes 24-29 are month (low 7 bits), year, second,
// minute, hour, day.
bool DecodeCarKeyTime(const uint8_t* chunk, int32_t length, base::TimeRecord* time);
// The calendar check of a two-digit-year time, its year taken as 2000 + yy.
bool IsValidKeyTime(const base::TimeRecord& time);

}  // namespace tolbex::record
