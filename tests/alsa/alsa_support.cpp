/*
 * Gives the sound tests a private ALSA setup backed by plain files. The first call of Folder()
 * creates the scratch folder and writes the configuration into it. The global environment then
 * points ALSA and the library at that configuration before any test runs, and WriteInput()
 * supplies the samples that the input device reads.
 */
#include "alsa_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "scratch_folder.h"

namespace alsa_test {

const std::string& Folder() {
  static const std::string folder = [] {
    // Static, so that the folder outlives this lambda and stays for the tests.
    static const tolbex::testsupport::ScratchFolder scratch("tolbex_alsa");
    const std::string f = scratch.Path() + "/";
    std::ofstream config(f + "asound.conf");
    config << "pcm.tolbex_out { type file slave.pcm null file \"" << f << "out.raw\" format raw }\n"
           << "pcm.tolbex_in { type file slave.pcm null file \"/dev/null\" infile \"" << f
           << "in.raw\" format raw }\n";
    return f;
  }();
  return folder;
}

void WriteInput(const std::vector<int16_t>& samples) {
  std::ofstream in(Folder() + "in.raw", std::ios::binary);
  for (int16_t v : samples) {
    // Low byte first whatever the host's byte order: -2 is written as FE FF.
    const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    in.write(bytes, 2);
  }
}

namespace {

// The library's sound goes through that configuration.
class AlsaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The system's configuration stays in the list, ahead of the tests' own devices.
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + Folder() + "asound.conf").c_str(), 1);
    setenv("TOLBEX_SOUND", "alsa", 1);
  }
};
// Registered during static initialization, ahead of RUN_ALL_TESTS; googletest owns and deletes the
// object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AlsaEnvironment);

}  // namespace
}  // namespace alsa_test
