/*
 * Runs an X server as a child process and points this process's DISPLAY at it. The start methods
 * prepare a command line, plus a configuration file for Xorg or a host server for Xephyr; Launch
 * then forks, execs and reads the display number back over a pipe. Stop ends the child recorded in
 * m_pid, and Launch calls it too when no number arrives. DISPLAY is process-wide, so the server
 * started last is the one it names.
 */
#include "x11/x_server_support.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace x11_test {

bool TestXServer::Launch(const std::vector<std::string>& command, const std::string& hostDisplay) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  std::vector<std::string> words = command;
  // -displayfd: the server picks a free display and writes its number once
  // it accepts connections.
  words.insert(words.begin() + 1, {"-displayfd", std::to_string(ready[1])});
  // argv points into the strings of words, so words must not change from here until execvp.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0) {
    // The server ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(ready[0]);
    if (!hostDisplay.empty()) setenv("DISPLAY", hostDisplay.c_str(), 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its write end: otherwise a server that dies before writing would leave
  // the read loop below waiting forever instead of seeing end of file.
  close(ready[1]);
  if (m_pid < 0) {
    close(ready[0]);
    return false;
  }
  std::string number;
  char c = 0;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  // Nothing arrives when execvp fails or the server exits early; Stop then reaps the child.
  if (number.empty()) {
    Stop();
    return false;
  }
  m_name = ":" + number;
  setenv("DISPLAY", m_name.c_str(), 1);
  return true;
}

bool TestXServer::Start(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  return Launch({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
}

bool TestXServer::StartXorgDummy(const std::string& folder) {
  const std::string config = folder + "/xorg-dummy.conf";
  std::ofstream(config)
      << "Section \"Device\"\n  Identifier \"card\"\n  Driver \"dummy\"\n  VideoRam 64000\nEndSection\n"
      << "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n"
      << "  VertRefresh 5.0-200.0\nEndSection\n"
      << "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"card\"\n  Monitor \"monitor\"\n"
      << "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual 1280 1024\n"
      << "  EndSubSection\nEndSection\n"
      << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\nEndSection\n";
  return Launch({"Xorg", "-config", config, "-logfile", folder + "/xorg-dummy.log", "-noreset", "-nolisten", "tcp"});
}

bool TestXServer::StartXephyrGlamor(int width, int height) {
  // Glamor draws with OpenGL through the Xvfb's GLX (software rendering).
  m_pHost = std::make_unique<TestXServer>();
  // This sets DISPLAY to the host's number; Launch then replaces it with Xephyr's.
  if (!m_pHost->Start(width, height)) return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height);
  return Launch({"Xephyr", "-glamor", "-screen", screen, "-nolisten", "tcp", "-noreset"}, m_pHost->Name());
}

void TestXServer::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  // The host goes last because Xephyr is its client; the destructor stops it.
  m_pHost.reset();
}

}  // namespace x11_test
