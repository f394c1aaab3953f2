// Back and Forward over the blocks shown in a project window. Entries are GlobalIds, resolved when
// used, so that a deleted block is never reached through a stale entry.
#pragma once

#include <cstdint>
#include <vector>

namespace designer {

class TShowHistory {
public:
  // Records a block that has just been shown.
  void Push(uint16_t id);
  // The block Back shows (the position steps back two, and showing it records it again), or 0 when
  // there is nowhere to go (the caller beeps).
  uint16_t Back();
  // The block Forward shows, or 0 (beep).
  uint16_t Forward();
  bool CanBack() const { return pos_ > 1; }
  bool CanForward() const { return pos_ < int(ids_.size()); }
  void Clear();
  // Drops every entry of the block; the position moves back by the entries dropped before it.
  void Forget(uint16_t id);

  int Position() const { return pos_; }
  const std::vector<uint16_t>& Entries() const { return ids_; }

private:
  std::vector<uint16_t> ids_;
  int pos_ = 0;  // entries up to and including the current one
};

}  // namespace designer
