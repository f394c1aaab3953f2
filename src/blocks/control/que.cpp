/*
 * Keeps up to fMaxCount values in items_, with the newest at index 0. Put shifts every stored
 * value up, one move per element, and Get takes index count − 1.
 */
#include "blocks/control/que.h"

#include <utility>

#include "vante/exceptions.h"

namespace blocks {

TQue::TQue(uint8_t capacity) : fMaxCount(capacity), items_(capacity, 0) {}

void TQue::Put(int32_t value) {
  ZUL_ASSERT_MSG(count_ < fMaxCount, "TQue.Put");
  for (int p = count_; p >= 1; --p) items_[size_t(p)] = items_[size_t(p - 1)];
  items_[0] = value;
  ++count_;
}

int32_t TQue::Get() {
  if (count_ == 0) throw vante::ERangeError();
  return items_[size_t(--count_)];
}

void TQue::Exchange(int a, int b) {
  // Positions are checked against the capacity, not against the count.
  ZUL_ASSERT_MSG(a >= 1 && a <= fMaxCount && b >= 1 && b <= fMaxCount, "TQue.Exchange");
  std::swap(items_[size_t(a - 1)], items_[size_t(b - 1)]);
}

int32_t TQue::Elem(int i) const {
  ZUL_ASSERT_MSG(i >= 1 && i <= fMaxCount, "TQue.Elem: index NOT in [1..fMaxCount]");
  return items_[size_t(i - 1)];
}

void WordToHex(uint16_t value, std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  text.assign(4, '0');
  // Example: 0x1A2F gives "1a2f", and 5 gives "0005".
  for (int k = 0; k < 4; ++k) text[size_t(k)] = kDigits[(value >> (12 - 4 * k)) & 0xF];
}

}  // namespace blocks
