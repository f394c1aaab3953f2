// TQue, a queue of 32-bit values with a capacity fixed at construction, also indexable and sortable by
// exchanges (the plant families order basins with it), and WordToHex, the four lower-case hexadecimal
// digits of a word for a serial protocol.
//
// Positions run from 1: position 1 holds the newest element, position Count() the oldest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace blocks {

class TQue {
public:
  explicit TQue(uint8_t capacity);

  // Puts value at position 1, the others one position up; a full queue is an assertion failure and
  // stays as it was.
  void Put(int32_t value);
  // Takes the oldest element; an empty queue is a range error and stays as it was.
  int32_t Get();
  uint8_t Count() const { return count_; }
  uint8_t MaxCount() const { return fMaxCount; }
  // Forgets the elements; positions above the count keep their stale values.
  void Clear() { count_ = 0; }
  // Swaps the elements at positions a and b, both in 1..MaxCount().
  void Exchange(int a, int b);
  // The element at position i in 1..MaxCount() (above the count: the stale value left there).
  int32_t Elem(int i) const;

private:
  uint8_t count_ = 0;
  uint8_t fMaxCount = 0;
  std::vector<int32_t> items_;  // position p at index p - 1
};

// Hexadecimal digits of bits 12-15, 8-11, 4-7 and 0-3 of value.
void WordToHex(uint16_t value, std::string& text);

}  // namespace blocks
