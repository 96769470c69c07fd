// mixer.cpp: voice starts, exact per-sound gain with short ramps, and the mix.
#include "mixer.h"

#include <algorithm>
#include <cmath>

namespace gamelib {

// Hundredths of a decibel over 2000 is decibels over 20, the exponent of an amplitude ratio: -600
// gives 10^-0.3, about 0.5. The floor of -10000 gives 0.00001, which takes even a full-scale
// sample below half a step, so it rounds to 0.
float gain_for_attenuation(int hundredths_db) {
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}

// Volume 128 gives 1000 * log10(0.502) = -299.3, so -299. The two guards keep zero and negative
// ratios away from log10.
int attenuation_for_volume(int volume) {
  if (volume >= 255) return 0;
  if (volume <= 0) return -10000;
  // The cast truncates toward zero, as the attenuation scale asks.
  return static_cast<int>(1000.0 * std::log10(volume / 255.0));
}

void Mixer::add(int slot, std::shared_ptr<const Pcm> pcm, int voices) {
  auto sound = std::make_unique<Sound>();
  sound->pcm = std::move(pcm);
  sound->voice_count = std::clamp(voices, 1, kMaxVoicesPerSound);
  std::lock_guard guard(lock_);
  sounds_[slot].store(sound.get(), std::memory_order_release);
  owned_[slot] = std::move(sound);
  // The count never goes down again, so mix() skips emptied slots by their null pointer.
  if (slot + 1 > slots_in_use_.load(std::memory_order_relaxed))
    slots_in_use_.store(slot + 1, std::memory_order_release);
}

void Mixer::remove(int slot) {
  // Declared outside the locked block so that the sound is freed after the lock is released, and
  // the mixing thread does not wait for the deallocation.
  std::unique_ptr<Sound> gone;
  {
    std::lock_guard guard(lock_);
    sounds_[slot].store(nullptr, std::memory_order_release);
    gone = std::move(owned_[slot]);
  }
}

void Mixer::remove_all() {
  for (int slot = 0; slot < kMaxSounds; ++slot)
    if (owned_[slot]) remove(slot);
}

// The slot must hold a sound. The first start from the beginning stores (1 << 2) | 1 = 5, and a
// resume after it (2 << 2) | 2 = 10. The load and store are separate steps, so starts of one voice
// must not overlap, or two could get the same number.
uint64_t Mixer::start(int slot, int voice, bool loop, Start how) {
  Voice &v = owned_[slot]->voices[voice];
  v.loop.store(loop, std::memory_order_relaxed);
  uint64_t sequence = (v.command.load(std::memory_order_relaxed) >> 2) + 1;
  v.command.store((sequence << 2) | static_cast<uint64_t>(how), std::memory_order_release);
  return sequence;
}

void Mixer::set_attenuation(int slot, int hundredths_db) {
  owned_[slot]->target_gain.store(gain_for_attenuation(hundredths_db), std::memory_order_relaxed);
}

bool Mixer::finished(int slot, int voice, uint64_t sequence) const {
  const Voice &v = owned_[slot]->voices[voice];
  // `>=` also covers a start that a later one replaced before any block took it.
  return v.taken.load(std::memory_order_acquire) >= sequence && !v.sounding.load(std::memory_order_acquire);
}

bool Mixer::playing(int slot, int voice) const {
  return owned_[slot]->voices[voice].sounding.load(std::memory_order_acquire);
}

int Mixer::voices_playing(int slot) const {
  const Sound *s = owned_[slot].get();
  int n = 0;
  for (int i = 0; s && i < s->voice_count; ++i) n += s->voices[i].sounding.load(std::memory_order_relaxed) ? 1 : 0;
  return n;
}

void Mixer::mix_voice(const Pcm &pcm, Voice &v, float target, int frames) {
  const std::size_t length = pcm.frames();
  const int16_t *src = pcm.samples.data();
  float *acc = accumulator_.data();
  // The step is worked out afresh from the gap left at each block's start. With blocks of half a
  // ramp, a gain of 1.0 heading for 0 ends the first at 0.5 and the second at 0.25.
  const float step = (target - v.gain) / static_cast<float>(ramp_frames_);
  for (int f = 0; f < frames; ++f) {
    if (v.position >= length) {
      // The length test keeps a looping empty sound from reading past its samples.
      if (!v.loop.load(std::memory_order_relaxed) || length == 0) {
        v.sounding.store(false, std::memory_order_release);
        return;
      }
      v.position = 0;
    }
    if (v.gain != target) {
      // A ramp of a few milliseconds keeps a change of level from clicking.
      v.gain += step;
      // Rounding can carry the gain past the target; landing exactly on it ends the ramp.
      if ((step > 0 && v.gain > target) || (step < 0 && v.gain < target)) v.gain = target;
    }
    const int16_t *frame = src + v.position * kOutputChannels;
    acc[f * 2] += frame[0] * v.gain;
    acc[f * 2 + 1] += frame[1] * v.gain;
    ++v.position;
  }
}

void Mixer::mix(int16_t *out, int frames) {
  std::lock_guard guard(lock_);
  accumulator_.assign(static_cast<std::size_t>(frames) * kOutputChannels, 0.0f);
  const int in_use = slots_in_use_.load(std::memory_order_acquire);
  for (int slot = 0; slot < in_use; ++slot) {
    Sound *s = sounds_[slot].load(std::memory_order_acquire);
    if (!s) continue;
    const float target = s->target_gain.load(std::memory_order_relaxed);
    for (int i = 0; i < s->voice_count; ++i) {
      Voice &v = s->voices[i];
      const uint64_t command = v.command.load(std::memory_order_acquire);
      if ((command >> 2) != v.seen) {
        v.seen = command >> 2;
        const bool was_sounding = v.sounding.load(std::memory_order_relaxed);
        // A resume keeps the position only while the voice still sounds; a silent voice starts at
        // 0 either way.
        if (static_cast<Start>(command & 3) == Start::FromBeginning || !was_sounding) v.position = 0;
        if (!was_sounding) v.gain = target; // a fresh start needs no ramp
        v.sounding.store(true, std::memory_order_relaxed);
        // Stored after `sounding`, so finished() cannot see the start as taken while still reading
        // the silence before it.
        v.taken.store(v.seen, std::memory_order_release);
      }
      if (v.sounding.load(std::memory_order_relaxed)) mix_voice(*s->pcm, v, target, frames);
    }
  }
  for (std::size_t i = 0; i < accumulator_.size(); ++i) {
    // Clamped only after all voices are summed: two samples of 30000 make 60000 and come out as
    // 32767 instead of overflowing.
    const float sample = std::clamp(accumulator_[i], -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(std::lrintf(sample));
  }
}

} // namespace gamelib
