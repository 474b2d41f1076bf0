// The converter refuses outputs that would outgrow the 32-bit sizes and
// offsets of an AVI 1.0 file, cleanly: a failure report, no output, no
// temporary file. The limit is lowered here; the rule is the same at 2 GiB.
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "avi/avi_converter.h"
#include "avi/source_formats.h"
#include "scratch_folder.h"
#include "tolbex_host.h"

namespace tolbex::avi {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMessage = 0x0400 + 9;

// A ".stm" source of pictures chunks of 1000 bytes.
std::string WriteSource(const std::string& folder, int pictures) {
  std::vector<uint8_t> bytes(512, 0);
  for (int i = 0; i < pictures; ++i) {
    const char* tag = i == 0 ? "00dc" : "01dc";
    bytes.insert(bytes.end(), tag, tag + 4);
    const uint32_t length = 1000;
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(length >> (8 * k)));
    bytes.insert(bytes.end(), length, static_cast<uint8_t>(i));
  }
  const std::string path = folder + "/" + std::string(31, 'x') + "020xx.stm";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return {};
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

// The reports of one job, up to its last.
std::vector<std::pair<uintptr_t, intptr_t>> RunJob(AviConverter& converter, const std::string& folder) {
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 32, 32);
  std::vector<std::pair<uintptr_t, intptr_t>> reports;
  if (converter.StartJob(folder, window, kMessage)) {
    TOLBEX_HOST_MESSAGE m{};
    while (TolbexHost_WaitMessage(window, &m, 60000) == 1) {
      reports.emplace_back(m.wParam, m.lParam);
      if (m.lParam == 100) break;
    }
  }
  converter.Stop();
  TolbexHost_DestroyWindow(window);
  return reports;
}

TEST(AviConverterLimit, OutputsBeyondTheLimitAreRefusedAndThoseBelowItAreWritten) {
  const tolbex::testsupport::ScratchFolder scratch("tolbex_avi_limit");
  const std::string& folder = scratch.Path();
  const std::string source = WriteSource(folder, 40);
  ASSERT_FALSE(source.empty());
  // Header block, the key picture less its 8-byte private header, 39 other
  // pictures, the index header and 40 entries.
  const int64_t needed = 2060 + (8 + 992) + 39 * (8 + 1000) + 8 + 16 * 40;
  for (const int64_t limit : {needed - 1, needed}) {
    std::unique_ptr<AviConverter> converter = CreateConverter(source.c_str());
    ASSERT_TRUE(converter);
    int32_t channels = 0;
    ASSERT_EQ(converter->OpenSource(source.c_str(), &channels), 1);
    converter->SetOutputLimit(limit);
    const auto reports = RunJob(*converter, folder);
    ASSERT_FALSE(reports.empty());
    const std::string output = source.substr(0, source.size() - 4) + ".avi";
    if (limit < needed) {
      EXPECT_EQ(reports.back(), std::make_pair(static_cast<uintptr_t>(-1), static_cast<intptr_t>(100)));
      EXPECT_FALSE(fs::exists(output));
    } else {
      EXPECT_EQ(reports.back(), std::make_pair(static_cast<uintptr_t>(0), static_cast<intptr_t>(100)));
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(output)), needed);
      fs::remove(output);
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.path() != source ? 1 : 0;
    EXPECT_EQ(files, 0u) << "no temporary file remains";
  }
}

}  // namespace
}  // namespace tolbex::avi
