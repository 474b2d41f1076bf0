// A storage card's index file ("index0.conf") of fuzzed bytes, read as the
// multi-file player and the index exports read it: its records, their local
// paths under the card's folder, and both searches with a channel, kind,
// direction and time picked by the first input bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/time_record.h"
#include "fuzz_support.h"
#include "record/index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolbex::fuzz::InputCursor options(data, size < 8 ? size : 8);
  if (size < 8) return 0;
  static tolbex::fuzz::ScratchFile file("index0.conf");
  const std::string path = file.Write(data + 8, size - 8);
  if (path.empty()) return 0;
  const uint8_t choice = options.Byte();
  const int32_t channel = choice % 6;  // 5: outside the channels
  const int32_t kind = (choice >> 3) % 4;
  const bool forward = (choice & 0x40) != 0;
  const bool timed = (choice & 0x80) != 0;
  const uint8_t hour = options.Byte();
  const uint8_t minute = options.Byte();
  const uint8_t day = options.Byte();
  tolbex::base::TimeRecord time;
  time.year = 2011;
  time.month = 3;
  time.day = day % 33;
  time.hour = hour % 25;
  time.minute = minute % 61;
  time.second = static_cast<int32_t>(options.Word() % 61);

  tolbex::record::IndexFile index;
  if (!index.Open(path.c_str())) return 0;
  const std::string root = std::filesystem::path(path).parent_path().string() + "/";
  if (!index.SetRoot(root.c_str())) return 0;
  char local[tolbex::record::IndexFile::kLocalPathSize];
  for (const tolbex::record::IndexFile::Record& record : index.Records()) {
    index.LocalPath(record.devicePath.c_str(), local, sizeof local);
  }
  tolbex::base::TimeRecord start, end;
  index.FindRecording(local, sizeof local, timed ? &time : nullptr, channel, kind, forward, &start, &end);
  index.FindRecordingByWalk(local, sizeof local, timed ? &time : nullptr, channel, kind, forward, &start, &end);
  return 0;
}
