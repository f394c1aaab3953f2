/*
 * Tests the common containers. TFlags is a bit set that tracks which slots are free and grows in
 * 32-bit words. TObjList refills freed indexes lowest first. TItemsArray holds fixed-size records,
 * grows by steps and zero-fills records on count changes. Errors are compared by their exact
 * message text through MessageOf.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/databuff.h"
#include "common/flags.h"
#include "common/objlist.h"

using namespace common;

namespace {

// Runs f and answers the message of the first E it throws, or "no exception". An exception of any
// other type propagates and fails the test.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace

// The first slot grows capacity from 0 to one word of 32. Slot 32 needs a second word, giving 64.
// Each slot starts with the value passed to AllocSlot.
TEST(Flags, SlotsAreTakenLowestFirstAndGrowByOneWord) {
  TFlags flags;
  EXPECT_EQ(flags.Capacity(), 0);
  EXPECT_EQ(flags.AllocSlot(true), 0);
  EXPECT_EQ(flags.Capacity(), 32);
  EXPECT_EQ(flags.AllocSlot(false), 1);
  EXPECT_TRUE(flags.Get(0));
  EXPECT_FALSE(flags.Get(1));
  for (int i = 2; i < 32; ++i) flags.AllocSlot(false);
  EXPECT_EQ(flags.AllocSlot(true), 32);
  EXPECT_EQ(flags.Capacity(), 64);
  EXPECT_TRUE(flags.Get(32));
  EXPECT_FALSE(flags.Get(33));
  EXPECT_TRUE(flags.IsFree(33));

  // Freeing slot 5 makes it the lowest free slot, so the next allocation takes 5 rather than 34.
  flags.SetFree(5, true);
  EXPECT_EQ(flags.AllocSlot(true), 5);
  EXPECT_TRUE(flags.Get(5));
}

TEST(Flags, AnyUsedSetIgnoresFreeSlots) {
  TFlags flags;
  flags.AllocSlot(false);
  flags.SetAll();  // also sets the 31 free slots of the word
  EXPECT_TRUE(flags.AnyUsedSet());
  // Only slot 0 is in use, so clearing it makes AnyUsedSet false even though the 31 free bits stay
  // set.
  flags.Put(0, false);
  EXPECT_FALSE(flags.AnyUsedSet());
  flags.Put(0, true);
  flags.ClearAll();
  EXPECT_FALSE(flags.AnyUsedSet());
}

TEST(Flags, CapacityRoundsToWordsAndKeepsBits) {
  TFlags flags;
  // 33 slots need two words, so capacity becomes 64.
  flags.SetCapacity(33);
  EXPECT_EQ(flags.Capacity(), 64);
  flags.AllocSlot(true);
  flags.SetCapacity(40);  // same word count: nothing changes
  EXPECT_EQ(flags.Capacity(), 64);
  // Growing to three words keeps bit 0. Slots 64 to 95 arrive clear and free.
  flags.SetCapacity(96);
  EXPECT_TRUE(flags.Get(0));
  EXPECT_FALSE(flags.Get(95));
  EXPECT_TRUE(flags.IsFree(95));
  flags.SetCapacity(0);
  EXPECT_EQ(flags.Capacity(), 0);
}

TEST(Flags, BadIndexAndCapacityRaise) {
  TFlags flags;
  flags.AllocSlot(true);
  // A capacity of 32 allows indexes 0 to 31 only, and the message carries the bad index.
  EXPECT_EQ(MessageOf<EBitsError>([&] { flags.Get(32); }), "List index out of bounds (32)");
  EXPECT_EQ(MessageOf<EBitsError>([&] { flags.Put(-1, true); }), "List index out of bounds (-1)");
  EXPECT_EQ(MessageOf<EListError>([&] { flags.SetCapacity(1073741816); }),
            "TFlafs capacity out of bounds (1073741816)");
  EXPECT_EQ(MessageOf<EListError>([&] { flags.SetCapacity(-100); }), "TFlafs capacity out of bounds (-100)");
  // The rejected capacities leave both the capacity and the bits as they were.
  EXPECT_EQ(flags.Capacity(), 32);
  EXPECT_TRUE(flags.Get(0));
}

// Remove answers the stored pointer and leaves a nullptr hole in its place. Add refills 0, then 1.
// With no hole left, LowestFree is -1 and Add appends at 3.
TEST(ObjList, FreedIndexesAreReusedLowestFirst) {
  int a = 1, b = 2, c = 3, d = 4, e = 5;
  TObjList<int> list;
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&b), 1);
  EXPECT_EQ(list.Add(&c), 2);
  EXPECT_EQ(list.Remove(1), &b);
  EXPECT_EQ(list.Remove(0), &a);
  EXPECT_EQ(list.Items(0), nullptr);
  EXPECT_EQ(list.Items(2), &c);  // others keep their places
  EXPECT_EQ(list.Add(&d), 0);
  EXPECT_EQ(list.Add(&e), 1);
  EXPECT_EQ(list.LowestFree(), -1);
  EXPECT_EQ(list.Add(&a), 3);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(MessageOf<EListError>([&] { list.Remove(4); }), "List index out of bounds (4)");
}

// After 0 and 2 are removed, the lowest free index stays 0. Once 0 is filled, Add scans upward for
// the next hole.
TEST(ObjList, RemovingAboveTheLowestFreeKeepsIt) {
  int a = 1, b = 2, c = 3;
  TObjList<int> list;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  list.Remove(0);
  list.Remove(2);
  EXPECT_EQ(list.LowestFree(), 0);
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&c), 2);  // the scan up finds the hole at 2
}

// The capacity before adding to a full array, and the capacity after.
struct GrowthCase {
  int capacity;
  int grown;
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.capacity << " to " << c.grown; }

class ItemsArrayGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(ItemsArrayGrowth, AddRecordOnAFullArrayGrows) {
  TItemsArray items(3);
  items.SetCapacity(GetParam().capacity);
  items.SetCount(GetParam().capacity);
  void* address = nullptr;
  EXPECT_EQ(items.AddRecord(address), GetParam().capacity);
  EXPECT_EQ(items.Capacity(), GetParam().grown);
  EXPECT_EQ(items.Count(), GetParam().capacity + 1);
  EXPECT_EQ(address, items.Record(GetParam().capacity));
}

// The cases fit growth by 4 up to a capacity of 8, by 16 up to 64, and by a quarter above 64: 9
// becomes 25 and 100 becomes 125.
INSTANTIATE_TEST_SUITE_P(Steps, ItemsArrayGrowth,
                         testing::Values(GrowthCase{0, 4}, GrowthCase{8, 12}, GrowthCase{9, 25},
                                         GrowthCase{64, 80}, GrowthCase{65, 81}, GrowthCase{100, 125}));

TEST(ItemsArray, AddedRecordsAreConsecutive) {
  TItemsArray items(5);
  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(items.AddRecord(first), 0);
  EXPECT_EQ(items.AddRecord(second), 1);
  // Records are packed at the record size given to the constructor, 5 bytes here.
  EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 5);
}

TEST(ItemsArray, SetCountZeroFillsRecordsGainedAndDropped) {
  TItemsArray items(4);
  for (int i = 0; i < 4; ++i) {
    void* p = nullptr;
    items.AddRecord(p);
    std::memset(p, 0xAB, 4);
  }
  items.SetCount(2);
  EXPECT_EQ(items.Capacity(), 4);
  // AddRecord does not clear: what it hands out is what the shrink left.
  void* p = nullptr;
  // Record 2 reads as zeros because shrinking to 2 cleared the dropped records. Shrinking keeps
  // the capacity of 4.
  EXPECT_EQ(items.AddRecord(p), 2);
  const std::vector<uint8_t> zeros(4, 0);
  EXPECT_EQ(std::memcmp(p, zeros.data(), 4), 0);
  std::memset(p, 0xCD, 4);

  // Dropping to 1 and growing back to 4 zero-fills records 1 to 3, while record 0 keeps its 0xAB
  // bytes.
  items.SetCount(1);
  items.SetCount(4);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(std::memcmp(items.Record(i), zeros.data(), 4), 0) << i;
  EXPECT_EQ(*static_cast<uint8_t*>(items.Record(0)), 0xAB);

  items.SetCount(20);  // above the capacity: grows to exactly the count
  EXPECT_EQ(items.Capacity(), 20);
  EXPECT_EQ(std::memcmp(items.Record(19), zeros.data(), 4), 0);
}

TEST(ItemsArray, BadCountsAndCapacitiesRaise) {
  TItemsArray items(2);
  items.SetCount(3);
  EXPECT_EQ(MessageOf<EListError>([&] { items.SetCount(-1); }), "List count out of bounds (-1)");
  // A capacity below the current count of 3 is rejected.
  EXPECT_EQ(MessageOf<EListError>([&] { items.SetCapacity(2); }), "List capacity out of bounds (2)");
  EXPECT_EQ(MessageOf<EListError>([&] { items.SetCapacity(-1); }), "List capacity out of bounds (-1)");
  EXPECT_EQ(MessageOf<EListError>([&] { items.Record(3); }), "List index out of bounds (3)");
  EXPECT_EQ(items.Count(), 3);
  // Clear drops the capacity to 0 as well as the count.
  items.Clear();
  EXPECT_EQ(items.Count(), 0);
  EXPECT_EQ(items.Capacity(), 0);
}
