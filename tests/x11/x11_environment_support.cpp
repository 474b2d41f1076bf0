// Every X test program runs against an Xvfb of its own, and the library in
// it is switched to the X desktop before its first use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "x11/x_server_support.h"

namespace x11_test {
namespace {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(m_server.Start()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    setenv("TOLBEX_PLATFORM", "x11", 1);
  }
  void TearDown() override { m_server.Stop(); }

 private:
  TestXServer m_server;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace
}  // namespace x11_test
