// play-music: plays "loop3.mp3" without end, shows that it plays, and ends at
// the next key, joypad or mouse button press or when the window is closed.
#include "gamelib.h"

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  ChangeWindowMode(1);
  if (StartLibrary() == -1) return -1;

  const unsigned int white = MakeColor(255, 255, 255);
  if (PlayMusicFile("loop3.mp3", PLAYTYPE_LOOP) == 0) DrawStringAt(30, 30, "loop3.mp3を再生中", white, 0);

  WaitForKey();
  EndLibrary();
  return 0;
}
