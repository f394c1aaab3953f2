#include "apps/designer/core/history.h"

#include <algorithm>

namespace designer {

void TShowHistory::Push(uint16_t id) {
  const int n = int(ids_.size());
  const bool atNext = pos_ < n && ids_[size_t(pos_)] == id;
  if (pos_ > 0 && ids_[size_t(pos_ - 1)] == id) {
    // Shown again where it already stands: the way forward is kept only when it starts with it too.
    if (!atNext) ids_.resize(size_t(pos_));
    return;
  }
  if (!atNext) {
    ids_.resize(size_t(pos_));
    ids_.push_back(id);
  }
  ++pos_;
}

uint16_t TShowHistory::Back() {
  if (pos_ < 2) return 0;
  pos_ -= 2;
  return ids_[size_t(pos_)];
}

uint16_t TShowHistory::Forward() {
  if (pos_ >= int(ids_.size())) return 0;
  return ids_[size_t(pos_)];
}

void TShowHistory::Clear() {
  ids_.clear();
  pos_ = 0;
}

void TShowHistory::Forget(uint16_t id) {
  const int before = int(std::count(ids_.begin(), ids_.begin() + pos_, id));
  ids_.erase(std::remove(ids_.begin(), ids_.end(), id), ids_.end());
  pos_ -= before;
}

}  // namespace designer
