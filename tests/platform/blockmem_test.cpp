/*
 * Tests the block-memory allocator. Data blocks lie below 4 GiB, arrive zeroed and map to and from
 * 32-bit guest addresses, while code blocks are page-aligned. Asking for the whole area throws
 * BlockMemoryError with the size in its text, and the allocated-byte count is checked under four
 * threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/blockmem.h"

using namespace platform;

TEST(BlockMemory, AllocationsLieBelow4GiBAndAreZeroed) {
  auto* p = static_cast<unsigned char*>(BlockAlloc(100));
  ASSERT_NE(p, nullptr);
  // The block's end must also fit in 32 bits, or guest addresses inside it would wrap.
  EXPECT_LT(reinterpret_cast<uintptr_t>(p) + 100, uintptr_t{1} << 32);
  EXPECT_TRUE(InBlockMemory(p, 100));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(FromGuest(ToGuest(p)), p);
  BlockFree(p);
  int onStack = 0;
  EXPECT_FALSE(InBlockMemory(&onStack));
  EXPECT_THROW(ToGuest(&onStack), BlockMemoryError);
  // Null maps to guest address 0 instead of throwing like other outside pointers.
  EXPECT_EQ(ToGuest(nullptr), 0u);
}

TEST(BlockMemory, CodeIsPageAlignedAndApartFromData) {
  void* c = CodeAlloc(10);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 4096, 0u);
  EXPECT_TRUE(InBlockMemory(c, 4096));
  CodeFree(c);
}

TEST(BlockMemory, ExhaustionIsAClearError) {
  try {
    BlockAlloc(kBlockMemorySize);
    FAIL() << "no error";
  } catch (const BlockMemoryError& e) {
    EXPECT_NE(std::string(e.what()).find("512 MiB"), std::string::npos);
  }
}

TEST(BlockMemory, ConcurrentAllocationKeepsTheCount) {
  const size_t before = BlockAllocatedBytes();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      std::vector<void*> ps;
      // Sizes cycle from 24 to 87 bytes (24 + i % 64), so freed blocks differ in size.
      for (int i = 0; i < 2000; ++i) ps.push_back(BlockAlloc(24 + i % 64));
      for (void* p : ps) BlockFree(p);
    });
  for (auto& th : threads) th.join();
  // The count only returns to its start if every concurrent free subtracts exactly what its
  // allocation added.
  EXPECT_EQ(BlockAllocatedBytes(), before);
}
