// mixer.h: the voices of loaded sounds, mixed on the sound device's thread.
//
// A sound's samples are decoded once (Pcm) and shared by all its voices, one
// voice per playback buffer. The program's thread never blocks the mixing
// thread on the hot paths: a start is one atomic store on the voice, a volume
// change one atomic store on the sound; the mixing thread picks them up at
// the start of its next block. Only adding and removing a sound take the
// mixer's lock, which the mixing thread holds while it mixes a block.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace gamelib {

constexpr int kMaxSounds = 4096;
constexpr int kMaxVoicesPerSound = 10;
constexpr int kOutputChannels = 2;

// Decoded samples: interleaved stereo 16-bit frames at the device's rate.
struct Pcm {
  std::vector<int16_t> samples;
  std::size_t frames() const { return samples.size() / kOutputChannels; }
};

// The gain for an attenuation in hundredths of a decibel (0 is full level).
float gain_for_attenuation(int hundredths_db);

// The attenuation for a volume of 0 to 255: 0 at 255 and above,
// -10000 (silence) at 0 and below, else 1000 * log10(volume / 255)
// truncated toward zero.
int attenuation_for_volume(int volume);

class Mixer {
public:
  enum class Start : uint8_t { FromBeginning = 1, Resume = 2 };

  explicit Mixer(int ramp_frames) : ramp_frames_(ramp_frames) {}
  Mixer(const Mixer &) = delete;
  Mixer &operator=(const Mixer &) = delete;

  // Makes slot the home of a sound with that many voices. The slot must be empty.
  void add(int slot, std::shared_ptr<const Pcm> pcm, int voices);
  // Stops the sound in slot and forgets it; waits for a block being mixed.
  void remove(int slot);
  void remove_all();

  // Starts voice of slot's sound. Returns the start's sequence number.
  uint64_t start(int slot, int voice, bool loop, Start how);
  void set_attenuation(int slot, int hundredths_db);
  // Whether the mixing thread has taken start `sequence` of the voice and
  // the voice has since fallen silent.
  bool finished(int slot, int voice, uint64_t sequence) const;
  bool playing(int slot, int voice) const;
  // Voices of slot's sound that sounded in the last block mixed.
  int voices_playing(int slot) const;

  // Mixes `frames` stereo frames of every playing voice into out,
  // overwriting it. Runs on the mixing thread.
  void mix(int16_t *out, int frames);

private:
  struct Voice {
    std::atomic<uint64_t> command{0}; // (sequence << 2) | Start
    std::atomic<bool> loop{false};
    std::atomic<uint64_t> taken{0};    // last sequence the mixing thread applied
    std::atomic<bool> sounding{false}; // as of the last block
    // Owned by the mixing thread.
    uint64_t seen = 0;
    std::size_t position = 0;
    float gain = 1.0f;
  };
  struct Sound {
    std::shared_ptr<const Pcm> pcm;
    int voice_count = 0;
    std::atomic<float> target_gain{1.0f};
    std::array<Voice, kMaxVoicesPerSound> voices;
  };

  void mix_voice(const Pcm &pcm, Voice &voice, float target, int frames);

  int ramp_frames_;
  std::mutex lock_;
  std::array<std::atomic<Sound *>, kMaxSounds> sounds_{};
  std::array<std::unique_ptr<Sound>, kMaxSounds> owned_{};
  std::atomic<int> slots_in_use_{0}; // one past the highest slot ever added
  std::vector<float> accumulator_;
};

} // namespace gamelib
