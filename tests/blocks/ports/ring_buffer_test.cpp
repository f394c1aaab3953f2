/*
 * Checks the byte ring buffer. A ring set to size N holds N-1 bytes, and writes and reads move as
 * many bytes as fit. Order is kept across the wrap, and peeking leaves the contents in place.
 * Resize and Done both empty the ring. ReadAll drains exactly the Count it first reads, so every
 * use of it also checks that Read returns that many bytes.
 */
#include "blocks/ports/ring_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using blocks::TRingBuffer;

// Sizes the string to Count and expects Read to fill all of it; an empty ring gives an empty
// string.
std::string ReadAll(TRingBuffer& r) {
  std::string s(r.Count(), '\0');
  EXPECT_EQ(r.Read(s.data(), uint16_t(s.size())), s.size());
  return s;
}

TEST(RingBuffer, HoldsOneByteLessThanItsSize) {
  struct Case {
    uint16_t size, capacity;
  };
  // Each case pairs a size with what it holds, one byte less; sizes 0 and 1 hold nothing, and
  // 65535 is the top of the 16-bit size.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{5, 4}, Case{65535, 65534}}) {
    SCOPED_TRACE(c.size);
    TRingBuffer r;
    r.Init(c.size);
    // 70000 bytes is more than any 16-bit size, so the 65535-byte write always offers more than
    // fits.
    const std::string big(70000, 'x');
    EXPECT_EQ(r.Write(big.data(), 65535), c.capacity);
    EXPECT_EQ(r.Count(), c.capacity);
    EXPECT_EQ(r.Free(), 0);
    EXPECT_EQ(r.Write("y", 1), 0) << "a full ring takes nothing";
    EXPECT_EQ(ReadAll(r), big.substr(0, c.capacity));
    // Read with a null destination drops bytes without copying; on the drained ring it finds none
    // and returns 0.
    EXPECT_EQ(r.Read(nullptr, 10), 0);
  }
}

TEST(RingBuffer, KeepsOrderAcrossTheWrap) {
  TRingBuffer r;
  r.Init(8);  // capacity 7
  ASSERT_EQ(r.Write("abcde", 5), 5);
  ASSERT_EQ(r.Read(nullptr, 4), 4);     // dropped without a copy
  ASSERT_EQ(r.Write("fghijkl", 7), 6);  // e stays: six fit, wrapping
  EXPECT_EQ(r.Count(), 7);
  char peek[8] = {};
  // PeekCopy(dst, n, offset): offset 2 from the read position skips e and f, so the three bytes
  // are g h i.
  EXPECT_EQ(r.PeekCopy(peek, 3, 2), 3);
  EXPECT_STREQ(peek, "ghi");
  EXPECT_EQ(r.Count(), 7) << "peeking removes nothing";
  EXPECT_EQ(ReadAll(r), "efghijk");
}

TEST(RingBuffer, PeekPtrOnlyForBytesInOnePiece) {
  TRingBuffer r;
  r.Init(8);
  r.Write("abcdef", 6);
  r.Read(nullptr, 5);       // read position 5
  r.Write("ghijk", 5);      // f g h at 5-7, i j k wrapped to 0-2
  ASSERT_EQ(r.Count(), 6);  // f g h i j k
  const uint8_t* p = r.PeekPtr(0, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 3), "fgh");
  // Offset 1 for 3 bytes starts at position 6, and position 0 comes after 7, so no single pointer
  // covers it.
  EXPECT_EQ(r.PeekPtr(1, 3), nullptr) << "g h | i lies across the wrap";
  p = r.PeekPtr(3, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 3), "ijk");
  EXPECT_EQ(r.PeekPtr(3, 4), nullptr) << "fewer than n bytes follow";
  EXPECT_EQ(r.PeekPtr(6, 0), nullptr) << "offset at Count";
  char copy[6];
  // Offset 1 leaves five of the six bytes, so the copy stops at 5 and reports that count.
  EXPECT_EQ(r.PeekCopy(copy, 6, 1), 5) << "the copy takes what there is";
  EXPECT_EQ(std::string(copy, 5), "ghijk");
}

TEST(RingBuffer, ResizeEmpties) {
  TRingBuffer r;
  r.Init(4);
  r.Write("abc", 3);
  // Resizing to the same size still drops the three bytes held.
  r.Resize(4);
  EXPECT_EQ(r.Count(), 0);
  r.Write("ab", 2);
  // After Done the size is 0, so like Init(0) the ring takes nothing.
  r.Done();
  EXPECT_EQ(r.Size(), 0);
  EXPECT_EQ(r.Count(), 0);
  EXPECT_EQ(r.Write("a", 1), 0);
}

}  // namespace
