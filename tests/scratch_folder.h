// The folders test programs write their files in.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tolbex::testsupport {

// A folder of this process's own, named after the process so that the tests
// ctest runs in parallel processes keep apart, and removed with all it holds
// when the object goes. Held in a function's static, that is when the program
// ends, whether its tests passed or failed, and after every test that used
// it. A forked child that exits leaves its parent's folder alone.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix,
                         const std::filesystem::path& parent = std::filesystem::temp_directory_path())
      : m_owner(getpid()), m_path((parent / (prefix + "_" + std::to_string(m_owner))).string()) {
    // What an earlier process of the same number left would mix with ours.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    std::filesystem::create_directories(m_path);
  }
  ~ScratchFolder() {
    if (getpid() != m_owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return m_path; }

 private:
  decltype(getpid()) m_owner;
  std::string m_path;
};

}  // namespace tolbex::testsupport
