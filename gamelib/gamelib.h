// gamelib.h: the game library's public interface.
//
// A flat C-style API for small games: one window, a front and a back screen,
// text in a default Japanese font, the keyboard, joypads and the mouse, and
// sounds held whole in sound memory. Strings passed in are Shift-JIS (CP932).
// Every operation returns 0 on success and -1 on failure unless it says
// otherwise. Call it from one thread only; it serialises itself with one
// lock of its own.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The program's entry function, called by the layer's own main().
typedef void *HINSTANCE;
typedef char *LPSTR;
int WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_flag);

// Key codes of the key-state table (PC scan code set 1).
enum {
  DIK_ESCAPE = 0x01,
  DIK_A = 0x1E,
  DIK_B = 0x30,
  DIK_C = 0x2E,
  DIK_CAPITAL = 0x3A,
  DIK_KANA = 0x70,
  DIK_CONVERT = 0x79,
  DIK_NOCONVERT = 0x7B,
  DIK_KANJI = 0x94,
  DIK_UP = 0xC8,
  DIK_DOWN = 0xD0,
};

// Draw targets.
enum { SCREEN_FRONT = -4, SCREEN_BACK = -2 };

// Play types.
enum { PLAYTYPE_NORMAL = 0, PLAYTYPE_BACK = 1, PLAYTYPE_LOOP = 3 };

// Lifecycle.
int ChangeWindowMode(int window_mode);
int StartLibrary(void);
int EndLibrary(void);

// Window and messages.
int ProcessMessage(void);

// Screens and text.
unsigned int MakeColor(int red, int green, int blue);
int SetDrawTarget(int screen);
int ClearDrawTarget(void);
int FlipScreen(void);
int DrawStringAt(int x, int y, const char *text, unsigned int colour, unsigned int edge_colour);
int DrawFormattedStringAt(int x, int y, unsigned int colour, const char *format, ...)
#if defined(__GNUC__)
    // Lets the compiler check the arguments against the format.
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Input.
int ReadAllKeyStates(char *table);
int WaitForKey(void);

// Sound.
int LoadSoundFile(const char *file_name, int buffers, int target_handle);
int PlaySoundHandle(int sound_handle, int play_type, int restart);
int SetSoundVolume(int volume, int sound_handle);
int PlayMusicFile(const char *file_name, int play_type);

#ifdef __cplusplus
}
#endif
