/*
 * Implements the slot bit set as two parallel word arrays, holding one value bit and one free bit
 * per slot. AllocSlot looks for a free bit and grows both arrays by one word when none is left.
 * Every indexed access checks the slot against the capacity first.
 */
#include "common/flags.h"

#include <bit>
#include <string>

namespace common {

namespace {
constexpr int kMaxBytes = 0x7FFFFFF;
}

// Capacity is always a multiple of 32, so any slot below it has a word in both arrays.
void TFlags::CheckSlot(int slot) const {
  if (slot < 0 || slot >= capacity_)
    throw EBitsError("List index out of bounds (" + std::to_string(slot) + ")");
}

int TFlags::AllocSlot(bool initial) {
  int slot = -1;
  for (size_t w = 0; w < free_.size(); ++w) {
    if (free_[w] != 0) {
      // For example, a free word of 0b1000 at word 1 gives slot 32 + 3 = 35.
      slot = static_cast<int>(w * 32 + std::countr_zero(free_[w]));
      break;
    }
  }
  if (slot < 0) {
    // With no free bit, the new word's first slot equals the old capacity; for example, 64, with
    // capacity growing to 96.
    slot = capacity_;
    SetCapacity(capacity_ + 32);
  }
  Put(slot, initial);
  SetFree(slot, false);
  return slot;
}

bool TFlags::Get(int slot) const {
  CheckSlot(slot);
  return (values_[slot / 32] >> (slot % 32)) & 1u;
}

void TFlags::Put(int slot, bool value) {
  CheckSlot(slot);
  const uint32_t bit = 1u << (slot % 32);
  if (value)
    values_[slot / 32] |= bit;
  else
    values_[slot / 32] &= ~bit;
}

bool TFlags::IsFree(int slot) const {
  CheckSlot(slot);
  return (free_[slot / 32] >> (slot % 32)) & 1u;
}

void TFlags::SetFree(int slot, bool free) {
  CheckSlot(slot);
  const uint32_t bit = 1u << (slot % 32);
  if (free)
    free_[slot / 32] |= bit;
  else
    free_[slot / 32] &= ~bit;
}

void TFlags::ClearAll() {
  for (auto& w : values_) w = 0;
}

void TFlags::SetAll() {
  for (auto& w : values_) w = ~0u;
}

bool TFlags::AnyUsedSet() const {
  // SetAll also sets the bits of free slots; they mark nobody.
  for (size_t w = 0; w < values_.size(); ++w)
    if (values_[w] & ~free_[w]) return true;
  return false;
}

void TFlags::SetCapacity(int bits) {
  // A negative count would wrap the size; it is as much out of bounds as a huge one.
  const int64_t bytes = bits < 0 ? -1 : 4 * ((static_cast<int64_t>(bits) + 31) / 32);
  if (bytes == static_cast<int64_t>(values_.size()) * 4) return;
  if (bytes < 0 || bytes > kMaxBytes)
    throw EListError("TFlafs capacity out of bounds (" + std::to_string(bits) + ")");
  const size_t words = static_cast<size_t>(bytes / 4);
  values_.resize(words, 0u);
  // Shrinking drops whole words, slots in use included; added words have every slot free.
  free_.resize(words, ~0u);
  capacity_ = static_cast<int>(bytes * 8);
}

}  // namespace common
