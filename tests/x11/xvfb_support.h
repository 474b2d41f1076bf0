// An X server of the test's own: Xvfb on a display number it picks itself.
#pragma once

#include <sys/types.h>

#include <string>

namespace x11_test {

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // Starts the server with one screen of width x height x 24 and waits until
  // it accepts connections; sets DISPLAY. False when Xvfb cannot start.
  bool Start(int width = 1280, int height = 1024);
  // Ends the server (as a server that goes away does) and waits for it.
  void Stop();
  const std::string& Name() const { return m_name; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  std::string m_name;
};

}  // namespace x11_test
