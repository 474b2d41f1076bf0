#include "x11/xvfb_support.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace x11_test {

bool XvfbServer::Start(int width, int height) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd = std::to_string(ready[1]);
  m_pid = fork();
  if (m_pid == 0) {
    // The server ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(ready[0]);
    // -displayfd: the server picks a free display and writes its number
    // once it accepts connections.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  if (m_pid < 0) {
    close(ready[0]);
    return false;
  }
  std::string number;
  char c = 0;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) {
    Stop();
    return false;
  }
  m_name = ":" + number;
  setenv("DISPLAY", m_name.c_str(), 1);
  return true;
}

void XvfbServer::Stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

}  // namespace x11_test
