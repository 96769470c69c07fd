// volume-control: looping music whose volume Up and Down move by one step on
// every pass while held, within 0 to 255, shown on the back screen each frame.
#include "gamelib.h"

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  ChangeWindowMode(1);
  if (StartLibrary() == -1) return -1;

  SetDrawTarget(SCREEN_BACK);
  const unsigned int white = MakeColor(255, 255, 255);
  const int music = LoadSoundFile("loop3.mp3", 3, -1);
  int volume = 100;
  SetSoundVolume(volume, music);
  PlaySoundHandle(music, PLAYTYPE_LOOP, 1);
  ClearDrawTarget();

  char keys[256];
  while (ProcessMessage() != -1) {
    ReadAllKeyStates(keys);
    if (keys[DIK_UP] != 0) {
      volume = volume + 1 > 255 ? 255 : volume + 1;
      SetSoundVolume(volume, music);
    } else if (keys[DIK_DOWN] != 0) {
      volume = volume - 1 < 0 ? 0 : volume - 1;
      SetSoundVolume(volume, music);
    }
    DrawFormattedStringAt(20, 20, white, "ボリューム %d(最小0, 最大255)", volume);
    FlipScreen();
    ClearDrawTarget();
  }

  WaitForKey();
  EndLibrary();
  return 0;
}
