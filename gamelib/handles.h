// handles.h: positive integer handles over a fixed table of slots.
//
// A handle carries its slot and the slot's generation, so a handle kept past
// the release of its sound never names the sound that reuses the slot.
#pragma once

#include <array>
#include <cstdint>

namespace gamelib {

template <int Slots> class HandleTable {
public:
  // A new positive handle, or -1 when every slot is taken.
  int allocate() {
    for (int i = 0; i < Slots; ++i) {
      const int slot = (next_ + i) % Slots;
      if (!live_[slot]) {
        live_[slot] = true;
        next_ = (slot + 1) % Slots;
        ++count_;
        return 1 + slot + Slots * static_cast<int>(generation_[slot]);
      }
    }
    return -1;
  }

  // The slot a live handle names, or -1 for any other integer.
  int slot_of(int handle) const {
    if (handle <= 0) return -1;
    const int slot = (handle - 1) % Slots;
    const unsigned generation = static_cast<unsigned>((handle - 1) / Slots);
    return live_[slot] && generation_[slot] == generation ? slot : -1;
  }

  void release(int handle) {
    const int slot = slot_of(handle);
    if (slot < 0) return;
    live_[slot] = false;
    generation_[slot] = (generation_[slot] + 1) % kGenerations;
    --count_;
  }

  int count() const { return count_; }

private:
  // Keeps 1 + slot + Slots * generation within a positive int.
  static constexpr unsigned kGenerations = static_cast<unsigned>((INT32_MAX - Slots) / Slots);
  std::array<bool, Slots> live_{};
  std::array<unsigned, Slots> generation_{};
  int next_ = 0;
  int count_ = 0;
};

} // namespace gamelib
