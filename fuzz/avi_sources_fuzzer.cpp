// Recorder files of fuzzed bytes converted as Tolbex_StartChangeAvi converts
// them: the first input byte picks the source format (by its name) and the
// output (AVI or chunk stream), the rest is the file. The job runs to its end
// on its own thread; what it writes is removed afterwards.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "avi/avi_converter.h"
#include "avi/source_formats.h"
#include "fuzz_support.h"

namespace {

// Names as the sample card tool writes them, one per format; their codes
// (standard, resolution, rate) are valid.
const char* const kNames[] = {
    "xxxxx110301xxxxxx100000x100001x020xx.stm",
    "xxxx110301xxxxxxxxxx100000x100001x02000xxxxxxxxxxxxx.atm",
    "xxxxx110301x22220000x100000x100001x0xxxx.mad",
    "ch1_110301_100000_vehicle_recording_020_1.car",
    "xxxxxxxxxxxxxx110301xxxxxxxx020xxxxxxxxx.m65",
    "recorder_110301_100000_P3_0P0.sgf",
    "recorder_110301_100000_P3_0P0.asf",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr auto kJobLimit = std::chrono::seconds(20);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  tolbex::fuzz::ScratchFile file(kNames[choice % kNameCount]);
  const std::string path = file.Write(data + 1, size - 1);
  if (path.empty()) return 0;
  const std::filesystem::path out = std::filesystem::path(path).parent_path() / "out";
  std::filesystem::create_directories(out);
  std::unique_ptr<tolbex::avi::AviConverter> converter = tolbex::avi::CreateConverter(path.c_str());
  int32_t channels = 0;
  if (converter && converter->OpenSource(path.c_str(), &channels)) {
    converter->SetOutputMode((choice & 0x80) ? tolbex::avi::AviConverter::kChunkStream
                                             : tolbex::avi::AviConverter::kAvi);
    if (converter->StartJob(out.string(), nullptr, 0)) {
      const auto deadline = std::chrono::steady_clock::now() + kJobLimit;
      while (converter->IsRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      converter->Stop();
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  return 0;
}
