// texts.cpp: compiled to Shift-JIS on its own, since <chrono> cannot be.
#include "texts.h"
const char kSoundKeysPrompt[] = "A, B, Cキーでサウンド再生";
const char kVolumeFormat[] = "ボリューム %d(最小0, 最大255)";
