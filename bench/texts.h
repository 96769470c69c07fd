// texts.h: the programs' Shift-JIS texts, for benchmarks that copy their loops.
#pragma once
extern const char kSoundKeysPrompt[];
extern const char kVolumeFormat[];
