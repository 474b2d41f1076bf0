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

// Plays one recording into a window of width x height. Returns the process
// exit code.
int RunWindowPlayer(const std::string& recording, const WindowOptions& options);

// Plays a storage card as one four-channel timeline (folderList as
// Tolbex_OpenMulFileDecoderEx takes it) into a window of four width x height
// cells in a 2 x 2 layout, slot k in cell k. Returns the process exit code.
int RunWindowCardPlayer(const std::string& card, int folderList, const WindowOptions& options);

}  // namespace player
