/*
 * Works out a recording's file type, device kind, start and end times and frame interval, from its
 * path or from its first 512 bytes. The name route picks a parser by extension; the parser reads
 * fields at fixed distances, mostly counted back from the end of the path, and for some ".car" and
 * ".m65" files takes the times from key chunks instead. The header route matches a recorder model
 * in one of two layouts. Both end in the same members of RecordFileReader, and the searches move
 * its raw position, so they put it back or set it to a defined place before returning.
 */
#include "record/recording_identification.h"

#include <cstdio>
#include <cstring>

#include "base/little_endian.h"
#include "record/record_file_reader.h"

namespace tolbex::record {

using base::TimeRecord;

namespace {

constexpr int32_t kModelNameBytes = 12;
constexpr int32_t kKeyTimeBytes = 256;
// Bounds the search at each end of the file, so a recording without usable dates costs at most
// five chunk searches there.
constexpr int32_t kKeySearchTries = 5;
constexpr int32_t kCarProbeBytes = 28;

// Header fields of the first layout (rate level, standard, model) and of the
// second (model, start and end times as plain bytes).
constexpr int kLevelAt = 132;
constexpr int kStandardAt = 136;
constexpr int kModelCodeAt = 140;
constexpr int kModelNameAt = 144;
constexpr int kSecondModelCodeAt = 76;
constexpr int kSecondModelNameAt = 80;
constexpr int kSecondStartAt = 37;
constexpr int kSecondEndAt = 43;

// Recorders name their files on their own cards "/stm...".
bool IsRecorderPath(const char* path) {
  static constexpr char kPrefix[] = "/stm";
  // The loop stops at the first difference, and a terminator differs from every prefix character,
  // so a path shorter than four characters is not read past its end.
  for (int i = 0; i < 4; ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// The file name (after the last '/', or the last '\\' when there is none)
// holds at least n characters.
bool NamePartHolds(const char* path, size_t n) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) slash = std::strrchr(path, '\\');
  return slash && std::strlen(slash + 1) >= n;
}

// Leaves value as it was when no number can be read, so the caller's earlier content acts as the
// default.
void ScanTwoDigits(const char* text, int32_t* value) {
  int v = 0;
  if (std::sscanf(text, "%2d", &v) == 1) *value = v;
}

// The offsets are not checked here; each caller has to compare them with the path length first.
void ReadDate(const char* path, size_t yearAt, size_t monthAt, size_t dayAt, TimeRecord& start) {
  ScanTwoDigits(path + yearAt, &start.year);
  ScanTwoDigits(path + monthAt, &start.month);
  ScanTwoDigits(path + dayAt, &start.day);
}

// Takes up to three pairs of digits: "093015" gives 9, 30 and 15. When reading stops early, only
// the fields already read are stored and the others keep their values.
void ReadTimeOfDay(const char* text, TimeRecord& time) {
  int h = 0, m = 0, s = 0;
  const int read = std::sscanf(text, "%2d%2d%2d", &h, &m, &s);
  if (read >= 1) time.hour = h;
  if (read >= 2) time.minute = m;
  if (read >= 3) time.second = s;
}

void SetUnknownDates(TimeRecord& start, TimeRecord& end) {
  start.year = start.month = start.day = -1;
  end.year = end.month = end.day = -1;
}

void SetDateAndTime(TimeRecord& to, const TimeRecord& from) {
  to.year = from.year;
  to.month = from.month;
  to.day = from.day;
  to.hour = from.hour;
  to.minute = from.minute;
  to.second = from.second;
}

// A date counts as unknown only when all three fields are -1, which is what SetUnknownDates
// writes.
bool DateKnown(const TimeRecord& t) { return t.year != -1 || t.month != -1 || t.day != -1; }

// The end date is the start date, one day later when the end hour comes
// before the start hour (a recording over midnight). A date the name did not
// give stays unknown.
void CompleteEndDate(TimeRecord& start, TimeRecord& end) {
  end.year = start.year;
  end.month = start.month;
  end.day = start.day;
  // Only the hours are compared: 23 to 0 moves the end to the next day, while equal hours keep the
  // date. The DateKnown test keeps NextDay away from the -1 markers.
  if (end.hour < start.hour && DateKnown(end)) base::NextDay(&end);
}

// Both arguments point at a single character. Standard '0' with level '2' gives 160 ms, any other
// standard 133; a level character outside '0' to '5' ends in the default of 40.
int32_t IntervalFromCharacters(const char* standard, const char* level) {
  return FrameIntervalOrDefault(*level - '0', *standard == '0');
}

int ParseMadName(const char* path, int32_t channelIndex, TimeRecord& start, TimeRecord& end, int32_t& interval) {
  const size_t l = std::strlen(path);
  // The furthest field read from the end starts 28 characters before it, so 32 characters keep
  // every such offset inside the path. The channel limits protect the index into levels below.
  if (l < 32 || channelIndex < 0 || channelIndex > 3) return 0;
  if (IsRecorderPath(path)) {
    ReadDate(path, 8, 11, 14, start);
  } else {
    if (!NamePartHolds(path, 32)) return 0;
    // The date stands in front of the 32-character part, up to 39 characters from the end, so a
    // shorter path cannot hold it and only the times of day are taken.
    if (l > 39) {
      ReadDate(path, l - 39, l - 37, l - 35, start);
    } else {
      SetUnknownDates(start, end);
    }
  }
  ReadTimeOfDay(path + l - 23, start);
  ReadTimeOfDay(path + l - 16, end);
  CompleteEndDate(start, end);
  // A standard that is no number counts with its character code.
  int standard = static_cast<unsigned char>(path[l - 9]);
  // With no number at this place sscanf leaves standard alone: a letter 'N' stays 78, which is not
  // 0 and so selects the second interval column.
  std::sscanf(path + l - 9, "%d", &standard);
  int levels[4] = {-1, -1, -1, -1};
  // One digit per channel: "1203" with channel 1 gives level 2. Digits that are missing stay -1
  // and lead to the default interval.
  std::sscanf(path + l - 28, "%1d%1d%1d%1d", &levels[0], &levels[1], &levels[2], &levels[3]);
  interval = FrameIntervalOrDefault(levels[channelIndex], standard == 0);
  return 1;
}

// Same scheme as ParseMadName, but with one rate level for the file, so no channel is needed. On a
// recorder path the month and day stand at 13 and 16.
int ParseStmName(const char* path, TimeRecord& start, TimeRecord& end, int32_t& interval) {
  const size_t l = std::strlen(path);
  if (l < 32) return 0;
  if (IsRecorderPath(path)) {
    ReadDate(path, 8, 13, 16, start);
  } else {
    if (!NamePartHolds(path, 32)) return 0;
    if (l > 35) {
      ReadDate(path, l - 35, l - 33, l - 31, start);
    } else {
      SetUnknownDates(start, end);
    }
  }
  ReadTimeOfDay(path + l - 23, start);
  ReadTimeOfDay(path + l - 16, end);
  CompleteEndDate(start, end);
  interval = IntervalFromCharacters(path + l - 9, path + l - 7);
  return 1;
}

// The times lie 13 characters further from the end than in the ".mad" and ".stm" names, which is
// why the length limits are 45 and 52 here.
int ParseAtmName(const char* path, TimeRecord& start, TimeRecord& end, int32_t& interval) {
  const size_t l = std::strlen(path);
  if (l < 45) return 0;
  if (IsRecorderPath(path)) {
    ReadDate(path, 8, 11, 14, start);
  } else {
    if (!NamePartHolds(path, 45)) return 0;
    if (l > 52) {
      ReadDate(path, l - 52, l - 50, l - 48, start);
    } else {
      SetUnknownDates(start, end);
    }
  }
  ReadTimeOfDay(path + l - 36, start);
  ReadTimeOfDay(path + l - 29, end);
  CompleteEndDate(start, end);
  int digits[5] = {-1, -1, -1, -1, -1};
  // The first digit is the standard and the third the rate level: "01300" gives level 3 in the
  // first column, 320 ms. If fewer than three digits are read, the level stays -1 and the default
  // applies.
  std::sscanf(path + l - 22, "%1d%1d%1d%1d%1d", &digits[0], &digits[1], &digits[2], &digits[3], &digits[4]);
  interval = FrameIntervalOrDefault(digits[2], digits[0] == 0);
  return 1;
}

// Compares from year down to second, the first difference deciding; the sub-second part plays no
// role.
int CompareDateAndTime(const TimeRecord& a, const TimeRecord& b) {
  const int32_t x[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int32_t y[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

const RecorderModel* FindRecorderModel(uint16_t code, const uint8_t* name) {
  for (const RecorderModel& row : RecorderModelTable) {
    // The comparison covers at most 12 characters, so the header field needs no terminator. For
    // the 11-character names the terminator is compared too, so a field with a twelfth character
    // does not match.
    if (row.nModelCode == code && std::strncmp(row.name, reinterpret_cast<const char*>(name), kModelNameBytes) == 0) {
      return &row;
    }
  }
  return nullptr;
}

// Leaves interval untouched when the level is out of range, which FrameIntervalOrDefault relies on
// to keep its preset 40.
bool LookUpFrameInterval(int32_t level, bool firstColumn, int32_t* interval) {
  if (level < 0 || level > 5) return false;
  if (interval) *interval = FrameIntervalTable[level][firstColumn ? 0 : 1];
  return true;
}

int32_t FrameIntervalOrDefault(int32_t level, bool firstColumn) {
  int32_t interval = kDefaultFrameInterval;
  LookUpFrameInterval(level, firstColumn, &interval);
  return interval;
}

bool DecodeHeaderKeyTime(const uint8_t* chunk, int32_t length, TimeRecord* time) {
  // The highest byte used is 14, hence at least 15 bytes; the date fields of time are not written.
  if (!chunk || !time || length < 15) return false;
  time->second = base::BcdToInt(chunk[12]);
  time->minute = base::BcdToInt(chunk[13]);
  time->hour = base::BcdToInt(chunk[14]);
  return true;
}

bool DecodeCarKeyTime(const uint8_t* chunk, int32_t length, TimeRecord* time) {
  if (!chunk || !time || length < 30) return false;
  // The top bit is masked off before decoding: 0x91 becomes 0x11, which is month 11.
  time->month = base::BcdToInt(chunk[24] & 0x7F);
  time->year = base::BcdToInt(chunk[25]);
  time->second = base::BcdToInt(chunk[26]);
  time->minute = base::BcdToInt(chunk[27]);
  time->hour = base::BcdToInt(chunk[28]);
  time->day = base::BcdToInt(chunk[29]);
  return true;
}

bool IsValidKeyTime(const TimeRecord& time) {
  // The century is added to a copy, so the caller's time keeps its two-digit year.
  TimeRecord full = time;
  full.year += 2000;
  return base::IsValidDate(full) != 0;
}

int RecordFileReader::IdentifyByName() {
  if (!m_bRawOpen) return 0;
  return IdentifyName(m_startTime, m_endTime, m_nFrameInterval, false);
}

// Null outputs are replaced by local scratch values. The call is not free of side effects:
// IdentifyName works on m_szPath and sets the reader's file type, and on success its frame
// interval.
int RecordFileReader::AnalyseName(const char* path, TimeRecord* start, TimeRecord* end, int32_t* interval) {
  if (!CopyPath(path)) return 0;
  TimeRecord startScratch, endScratch;
  int32_t intervalScratch = kDefaultFrameInterval;
  return IdentifyName(start ? *start : startScratch, end ? *end : endScratch, interval ? *interval : intervalScratch,
                      true);
}

int RecordFileReader::IdentifyName(TimeRecord& start, TimeRecord& end, int32_t& interval, bool analyseOnly) {
  enum class Parser { Mad, Car, Stm, Atm, M65 };
  struct Extension {
    const char* text;
    Parser parser;
    int32_t nFileType;
    int32_t nDeviceKind;  // 0: the name does not tell
  };
  static constexpr Extension kExtensions[] = {
      {".mad", Parser::Mad, 3, 0}, {".car", Parser::Car, 4, 8}, {".stm", Parser::Stm, 1, 0},
      {".atm", Parser::Atm, 2, 6}, {".m65", Parser::M65, 4, 9},
  };
  const char* path = m_szPath;
  for (const Extension& ext : kExtensions) {
    // The extension is searched anywhere in the path, and the first table row that matches
    // decides; later rows are not tried even if its parser fails. When only a name is analysed,
    // ".m65" is passed over.
    if ((analyseOnly && ext.parser == Parser::M65) || !std::strstr(path, ext.text)) continue;
    // Set before parsing, so the file type stays even when the rest of the name is unusable.
    m_nFileType = ext.nFileType;
    if (!analyseOnly && ext.nDeviceKind) m_nDeviceKind = ext.nDeviceKind;
    int result = 0;
    int32_t chosen = kDefaultFrameInterval;
    switch (ext.parser) {
      case Parser::Mad:
        result = ParseMadName(path, m_nChannelIndex, start, end, chosen);
        break;
      case Parser::Car:
        result = ParseCarName(start, end, chosen);
        break;
      case Parser::Stm:
        result = ParseStmName(path, start, end, chosen);
        break;
      case Parser::Atm:
        result = ParseAtmName(path, start, end, chosen);
        break;
      case Parser::M65:
        result = ParseM65Name(start, end, chosen);
        break;
    }
    if (result) {
      // The parsers fill a local value, so a failed parse leaves both the member and the caller's
      // interval unchanged.
      m_nFrameInterval = chosen;
      interval = chosen;
    }
    return result;
  }
  m_nFileType = 0;
  return 0;
}

int RecordFileReader::ParseCarName(TimeRecord& start, TimeRecord& end, int32_t& interval) {
  const char* path = m_szPath;
  const size_t l = std::strlen(path);
  if (l <= 4) return 0;
  if (IsRecorderPath(path)) {
    if (l < 32) return 0;
    ReadDate(path, 6, 11, 14, start);
    CompleteEndDate(start, end);
    interval = IntervalFromCharacters(path + l - 9, path + l - 7);
    return 1;
  }
  // Without an open file there is nothing to search the times in.
  if (!m_bRawOpen) return 0;
  uint8_t probe[kCarProbeBytes] = {};
  const int32_t got = ReadRawAt(0, probe, kCarProbeBytes);
  static constexpr char kMarker[] = "v6carfile";
  // A file starting with this marker gets the default interval, so its name need not have the 32
  // characters required below.
  if (got >= 9 && std::memcmp(probe, kMarker, 9) == 0) {
    if (!SearchKeyFrameTimes(start, end)) return 0;
    interval = kDefaultFrameInterval;
    return 1;
  }
  if (l < 32 || !SearchKeyFrameTimes(start, end)) return 0;
  interval = IntervalFromCharacters(path + l - 9, path + l - 7);
  return 1;
}

int RecordFileReader::ParseM65Name(TimeRecord& start, TimeRecord& end, int32_t& interval) {
  const char* path = m_szPath;
  const size_t l = std::strlen(path);
  if (l < 32) return 0;
  if (IsRecorderPath(path)) {
    ReadDate(path, 6, 11, 14, start);
    CompleteEndDate(start, end);
  } else if (!m_bRawOpen || !SearchKeyFrameTimes(start, end)) {
    return 0;
  }
  interval = IntervalFromCharacters(path + l - 16, path + l - 14);
  return 1;
}

// Expects the raw position on the chunk's tag, where FindKeyChunk leaves it. Near the end of the
// file fewer than 256 bytes may arrive; the decoders check the count.
int RecordFileReader::ReadKeyTime(TimeRecord& time, bool headerLayout) {
  const int64_t at = RawPosition();
  if (at < 0) return 0;
  uint8_t chunk[kKeyTimeBytes];
  const int32_t got = ReadRawAt(at, chunk, kKeyTimeBytes);
  return (headerLayout ? DecodeHeaderKeyTime(chunk, got, &time) : DecodeCarKeyTime(chunk, got, &time)) ? 1 : 0;
}

// Tries up to five key chunks from the start of the file, then up to five from its end, and
// restores the raw position on either outcome. After a 0 result the two times may hold values from
// a rejected chunk.
int RecordFileReader::SearchKeyFrameTimes(TimeRecord& start, TimeRecord& end) {
  const int64_t remembered = RawPosition();
  if (remembered < 0) return 0;
  int32_t length = 0;
  bool startFound = false;
  SetRawPosition(0);
  for (int i = 0; i < kKeySearchTries && !startFound; ++i) {
    if (!FindKeyChunk(&length, 0)) break;
    TimeRecord candidate = start;
    startFound = ReadKeyTime(candidate, false) && IsValidKeyTime(candidate);
    SetDateAndTime(start, candidate);
    // Past this chunk's tag, so that the next search finds the next chunk.
    if (!startFound && !SetRawPosition(RawPosition() + 4)) break;
  }
  if (!startFound) {
    SetRawPosition(remembered);
    return 0;
  }
  bool endFound = false;
  SetRawPosition(m_nFileSize);
  for (int i = 0; i < kKeySearchTries && !endFound; ++i) {
    if (!FindKeyChunk(&length, 1)) break;
    TimeRecord candidate = end;
    endFound = ReadKeyTime(candidate, false) && IsValidKeyTime(candidate);
    SetDateAndTime(end, candidate);
  }
  SetRawPosition(remembered);
  // Equal times are accepted, as when both searches settle on the same chunk.
  return endFound && CompareDateAndTime(end, start) >= 0 ? 1 : 0;
}

int RecordFileReader::IdentifyByHeader() {
  if (!m_bRawOpen) return 0;
  if (ReadRawAt(0, m_headerA, kHeaderSize) != kHeaderSize) return 0;
  const RecorderModel* model = FindRecorderModel(base::LoadLe16(m_headerA + kModelCodeAt), m_headerA + kModelNameAt);
  int32_t interval = 0;
  // The level is a binary number while the standard is the character '0'. Read as signed, level
  // bytes from 0x80 up turn negative and are refused, and the second layout is tried.
  if (model && LookUpFrameInterval(static_cast<int8_t>(m_headerA[kLevelAt]), m_headerA[kStandardAt] == '0',
                                   &interval)) {
    m_nFileType = static_cast<int32_t>(model->nFileType);
    m_nDeviceKind = static_cast<int32_t>(model->nDeviceKind);
    m_nFrameInterval = interval;
    m_bTimesValid = 1;
    int32_t length = 0;
    SetRawPosition(kHeaderSize);
    // These chunks give only the time of day, so a date already set by the name remains. A missing
    // key chunk does not fail the identification.
    if (FindKeyChunk(&length, 0)) ReadKeyTime(m_startTime, true);
    SetRawPosition(m_nFileSize);
    if (FindKeyChunk(&length, 1)) ReadKeyTime(m_endTime, true);
    SetRawPosition(kHeaderSize);
    return 1;
  }
  if (ReadRawAt(0, m_headerB, kHeaderSize) != kHeaderSize) return 0;
  model = FindRecorderModel(base::LoadLe16(m_headerB + kSecondModelCodeAt), m_headerB + kSecondModelNameAt);
  // Only the model row with file type 5 uses this layout; a match with any other row is refused.
  if (!model || model->nFileType != 5) return 0;
  const uint8_t* s = m_headerB + kSecondStartAt;
  const uint8_t* e = m_headerB + kSecondEndAt;
  // Plain binary bytes, unlike the BCD of the key chunks: year 11 is stored as 0x0B, not 0x11. The
  // frame interval is not changed on this path.
  SetDateAndTime(m_startTime, TimeRecord{s[0], s[1], s[2], s[3], s[4], s[5], 0});
  SetDateAndTime(m_endTime, TimeRecord{e[0], e[1], e[2], e[3], e[4], e[5], 0});
  m_bTimesValid = 1;
  m_nFileType = static_cast<int32_t>(model->nFileType);
  m_nDeviceKind = static_cast<int32_t>(model->nDeviceKind);
  SetRawPosition(kHeaderSize);
  return 1;
}

}  // namespace tolbex::record
