/* A tiny C host built against the installed library: plays a recording into
 * a virtual window to its end and checks that pictures were drawn. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tolbex.h"
#include "tolbex_host.h"

#define PLAY_INFO 0x0465

int main(int argc, char** argv) {
  /* Setup failures return their own codes, 2 to 6, so a script can tell which step failed; 1 means
     playback ran but the checks did not pass. */
  if (argc != 2) return 2;
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 176, 144);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(argv[1]);
  if (!window || !player) return 3;
  if (Tolbex_RegistFilePlayInfoMsg(player, window, PLAY_INFO, 0) != 1) return 4;
  if (Tolbex_FileStartPlayEx(player, window) != 1) return 5;
  TOLBEX_HOST_MESSAGE message;
  long duration = -1;
  int ended = 0;
  /* If messages stop coming, the loop leaves ended at 0 and the exit code reports it. */
  while (!ended && TolbexHost_WaitMessage(window, &message, 20000) == 1) {
    if (message.message != PLAY_INFO) continue;
    /* Both values at -1 mark the end of playback. */
    if ((intptr_t)message.wParam == -1 && message.lParam == -1) {
      ended = 1;
    } else {
      duration = (long)message.wParam;
    }
  }
  static uint32_t pixels[176 * 144];
  int32_t width = 0, height = 0, lit = 0;
  if (TolbexHost_ReadPixels(window, pixels, 176 * 144, &width, &height) != 1) return 6;
  /* The mask ignores the top byte, so opaque black does not count as lit. */
  for (int i = 0; i < width * height; ++i) lit += (pixels[i] & 0xFFFFFF) != 0;
  Tolbex_FileStopPlayEx(player);
  Tolbex_CloseFileDecoder(player);
  TolbexHost_DestroyWindow(window);
  printf("played %ld s to the end: %d, lit pixels %d of %d\n", duration, ended, lit, width * height);
  /* At full size, more than 12672 of 25344 pixels must be lit. */
  return ended && lit > width * height / 2 ? 0 : 1;
}
