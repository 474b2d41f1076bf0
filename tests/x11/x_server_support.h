// An X server of the test's own on a display number it picks itself: Xvfb,
// Xorg with the dummy video driver (a screen whose size can change), or a
// nested Xephyr drawing with glamor over an Xvfb of its own (a server with
// XVideo ports).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace x11_test {

class TestXServer {
 public:
  TestXServer() = default;
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;
  ~TestXServer() { Stop(); }

  // Each starts the server with one screen of width x height x 24, waits
  // until it accepts connections and sets DISPLAY. False when it cannot start.
  bool Start(int width = 1280, int height = 1024);
  // Its screen offers the sizes 1280 x 1024 down to 800 x 600 through RandR;
  // the server's configuration and log go to folder.
  bool StartXorgDummy(const std::string& folder);
  bool StartXephyrGlamor(int width = 1280, int height = 1024);
  // Ends the server (as a server that goes away does) and waits for it.
  void Stop();
  const std::string& Name() const { return m_name; }
  pid_t Pid() const { return m_pid; }

 private:
  // Runs the server's command line with -displayfd added; hostDisplay, when
  // given, is the DISPLAY the server itself draws on.
  bool Launch(const std::vector<std::string>& command, const std::string& hostDisplay = "");

  pid_t m_pid = -1;
  std::string m_name;
  std::unique_ptr<TestXServer> m_pHost;  // Xephyr's own Xvfb
};

}  // namespace x11_test
