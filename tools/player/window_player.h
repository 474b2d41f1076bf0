// The player's --window mode: recordings played into X windows with keyboard
// controls.
#pragma once

#include <string>
#include <vector>

namespace player {

struct WindowOptions {
  int width = 704;
  int height = 576;
  int speed = 0;
  bool sound = false;
  int maxSeconds = 600;
  std::string out = ".";
};

// Plays each recording into its own window: one recording fills the window,
// up to four stand in a 2 x 2 layout. Returns the process exit code.
int RunWindowPlayer(const std::vector<std::string>& recordings, const WindowOptions& options);

}  // namespace player
