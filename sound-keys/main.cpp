// sound-keys: looping music, and a sound effect started on every pass while
// A, B or C is held (A before B before C), until the window is closed.
#include "gamelib.h"

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  ChangeWindowMode(1);
  if (StartLibrary() == -1) return -1;

  const unsigned int white = MakeColor(255, 255, 255);
  const int music = LoadSoundFile("loop3.mp3", 3, -1);
  const int effect_a = LoadSoundFile("hapyou1.wav", 3, -1);
  const int effect_b = LoadSoundFile("hapyou2.wav", 3, -1);
  const int effect_c = LoadSoundFile("toujyo.wav", 3, -1);
  PlaySoundHandle(music, PLAYTYPE_LOOP, 1);

  char keys[256];
  while (ProcessMessage() != -1) {
    ReadAllKeyStates(keys);
    if (keys[DIK_A] != 0) {
      PlaySoundHandle(effect_a, PLAYTYPE_BACK, 1);
    } else if (keys[DIK_B] != 0) {
      PlaySoundHandle(effect_b, PLAYTYPE_BACK, 1);
    } else if (keys[DIK_C] != 0) {
      PlaySoundHandle(effect_c, PLAYTYPE_BACK, 1);
    }
    DrawStringAt(20, 20, "A, B, Cキーでサウンド再生", white, 0);
  }

  WaitForKey();
  EndLibrary();
  return 0;
}
