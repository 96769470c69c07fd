// decode.h: sound files read whole and decoded to the mixer's PCM format.
//
// The format is found from the file's content, never from its name: RIFF
// WAVE (PCM, float, A-law, mu-law, MS and IMA ADPCM), Ogg Vorbis and MPEG
// audio layer III. Nothing is streamed: the caller gets every sample or none.
#pragma once

#include "mixer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gamelib {

enum class DecodeStatus {
  Ok,
  NotRead,    // missing, unreadable, or not a regular file
  NotDecoded, // read, but no format fits or the data is broken
};

struct Decoded {
  DecodeStatus status = DecodeStatus::NotRead;
  Pcm pcm;
};

// Reads a regular file whole. Directories, FIFOs and devices are refused
// without blocking.
bool read_whole_file(const std::string &path, std::vector<uint8_t> &bytes);

// Decodes the bytes of a sound file into stereo 16-bit frames at `rate`.
// Ogg Vorbis needs the mixer's audio to be open.
Decoded decode_sound(const std::vector<uint8_t> &bytes, int rate);

Decoded decode_sound_file(const std::string &path, int rate);

} // namespace gamelib
