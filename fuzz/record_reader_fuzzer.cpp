// A recorded file of fuzzed bytes through the record reader as file playback
// drives it: the first input byte picks the file's name (and so the way it is
// identified and opened), the rest is the file. Records are read forward, by
// video steps, backward by key records and as audio, around seeks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "record/record_file_reader.h"

namespace {

// Names as recorders write them: one per file type and layout.
const char* const kNames[] = {
    "F10000000N100.asf",
    "ch1_110301_100000_0_0_recording.car",
    "recorder_110301_100000.sgf",
    "xxxx110301xxxxxxxxxx100000x100001x00000xxxxxxxxxxxxx.atm",
    "xxxxx110301xxxxx0000x100000x100001x0xxxx.mad",
    "xxxxx110301xxxxxx100000x100001x0x0xx.stm",
    "xxxxxx110301xxxxxxxx0x0xxxxxxxxx.m65",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr uint32_t kRecordCapacity = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  tolbex::fuzz::ScratchFile file(kNames[choice % kNameCount]);
  const std::string path = file.Write(data + 1, size - 1);
  if (path.empty()) return 0;
  static std::vector<uint8_t> record(kRecordCapacity);
  tolbex::record::RecordFileReader reader;
  int32_t channels = 0, relative = 0;
  const bool opened = (choice & 0x80) ? reader.OpenWithHeader(path.c_str(), (choice >> 4) & 3)
                                      : reader.OpenWithDuration(path.c_str(), &channels, &relative);
  if (!opened) return 0;
  uint32_t length = 0;
  for (int i = 0; i < 20000 && !reader.IsAtEnd(); ++i) {
    if (!reader.ReadRecord(record.data(), kRecordCapacity, &length)) break;
  }
  reader.SeekSecond(reader.Duration() / 2);
  for (int i = 0; i < 16; ++i) reader.ReadVideoRecord(record.data(), kRecordCapacity, &length, 1 + i % 3);
  for (int i = 0; i < 16; ++i) reader.ReadPreviousKeyRecord(record.data(), kRecordCapacity, &length, 1);
  reader.SeekMilliseconds(0);
  for (int i = 0; i < 16; ++i) reader.ReadAudioRecords(record.data(), kRecordCapacity, &length, i % 2);
  reader.SeekEnd();
  reader.ReadRecord(record.data(), kRecordCapacity, &length);
  reader.Close();
  return 0;
}
