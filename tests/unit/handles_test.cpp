/*
 * Checks the table that gives out integer handles for sounds and turns them back into slots. A
 * handle runs from allocate, which answers -1 when the table is full, through slot_of, which
 * answers -1 once the handle is dead, to release, which frees the slot for a new handle. The tests
 * hold the table to one rule above the rest: reusing a slot must not revive an old handle.
 */
#include "handles.h"
#include "mixer.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>

namespace {

using Table = gamelib::HandleTable<gamelib::kMaxSounds>;

TEST(HandleTable, HandsOutPositiveHandlesThatNameTheirSlot) {
  auto table = std::make_unique<Table>();
  std::set<int> slots;
  for (int i = 0; i < 3; ++i) {
    const int handle = table->allocate();
    EXPECT_GT(handle, 0);
    const int slot = table->slot_of(handle);
    EXPECT_GE(slot, 0);
    EXPECT_LT(slot, gamelib::kMaxSounds);
    slots.insert(slot);
  }
  EXPECT_EQ(slots.size(), 3u);
  EXPECT_EQ(table->count(), 3);
}

TEST(HandleTable, IntegersNeverHandedOutAreDead) {
  auto table = std::make_unique<Table>();
  const int live = table->allocate();
  // live plus or minus kMaxSounds has the same remainder by kMaxSounds as live, so a lookup that
  // took the slot from the remainder alone would accept it.
  for (int garbage : {-1, 0, INT_MIN, INT_MAX, live + 1, live + gamelib::kMaxSounds, live - gamelib::kMaxSounds})
    EXPECT_EQ(table->slot_of(garbage), -1) << garbage;
  EXPECT_GE(table->slot_of(live), 0);
}

TEST(HandleTable, AReleasedHandleStaysDeadWhenItsSlotIsReused) {
  // A two-slot table reuses each slot at once, which is where a stale handle would come back to life.
  gamelib::HandleTable<2> table;
  const int kept = table.allocate();
  std::set<int> issued{kept};
  int previous = table.allocate();
  for (int round = 0; round < 1000; ++round) {
    const int slot = table.slot_of(previous);
    table.release(previous);
    EXPECT_EQ(table.slot_of(previous), -1);
    const int next = table.allocate();
    ASSERT_GT(next, 0);
    // kept holds the other slot, so the one just released is the sole place the new handle can go.
    EXPECT_EQ(table.slot_of(next), slot);
    EXPECT_TRUE(issued.insert(next).second) << "handle " << next << " issued twice";
    EXPECT_EQ(table.slot_of(previous), -1) << "the old handle names the new sound";
    previous = next;
  }
  EXPECT_GE(table.slot_of(kept), 0);
  EXPECT_EQ(table.count(), 2);
  table.release(previous);
  table.release(previous); // a second release of the same handle changes nothing
  // Counting the second release too would give 0 here, with kept still live.
  EXPECT_EQ(table.count(), 1);
  EXPECT_GE(table.slot_of(kept), 0);
}

TEST(HandleTable, HoldsExactlyTheMaximumNumberOfSounds) {
  auto table = std::make_unique<Table>();
  std::set<int> handles;
  for (int i = 0; i < gamelib::kMaxSounds; ++i) {
    const int handle = table->allocate();
    ASSERT_GT(handle, 0) << "allocation " << i;
    handles.insert(handle);
  }
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(gamelib::kMaxSounds));
  EXPECT_EQ(table->count(), gamelib::kMaxSounds);
  EXPECT_EQ(table->allocate(), -1);

  // Freeing one makes room for exactly one more, under a new handle.
  const int freed = *handles.begin();
  table->release(freed);
  const int again = table->allocate();
  EXPECT_GT(again, 0);
  EXPECT_NE(again, freed);
  EXPECT_EQ(table->allocate(), -1);
  // The refused allocations and the one release must leave the other handles alive.
  for (int handle : handles)
    if (handle != freed) {
      EXPECT_GE(table->slot_of(handle), 0);
    }
}

} // namespace
