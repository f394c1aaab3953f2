#include "vante/threadqueue.h"

#include <algorithm>

#include "vante/exceptions.h"

namespace vante {

ThreadQueueBase::ThreadQueueBase(Dispose dispose, size_t initialCapacity)
    : capacity_(std::max<size_t>(initialCapacity, 1)), dispose_(std::move(dispose)) {
  list_.reserve(capacity_);
}

void ThreadQueueBase::SetOnChange(ChangeEvent event) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  onChange_ = std::move(event);
}

void ThreadQueueBase::SetDisposal(Dispose dispose) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  dispose_ = std::move(dispose);
}

int ThreadQueueBase::Count() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return static_cast<int>(list_.size() - head_);
}

bool ThreadQueueBase::IsEmpty() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return head_ >= list_.size();
}

int ThreadQueueBase::Head() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return static_cast<int>(head_);
}

size_t ThreadQueueBase::Capacity() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return capacity_;
}

void ThreadQueueBase::SetCapacity(size_t capacity) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  capacity_ = std::max({capacity, list_.size(), size_t{1}});
  list_.reserve(capacity_);
}

void* ThreadQueueBase::Peek() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return head_ < list_.size() ? list_[head_] : nullptr;
}

void* ThreadQueueBase::Pop() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (head_ >= list_.size()) return nullptr;
  return list_[head_++];  // the slot keeps the pointer until compaction; the item is the caller's
}

void ThreadQueueBase::Clear() {
  std::unique_lock<std::recursive_mutex> g(lock_);
  while (head_ < list_.size()) {
    void* item = list_[head_++];
    if (dispose_) dispose_(item);
  }
}

void* ThreadQueueBase::TakeAtLocked(size_t index) {
  void* item = list_[index];
  if (index == head_)
    ++head_;
  else
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
  return item;
}

void* ThreadQueueBase::Remove(void* item) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (size_t i = head_; i < list_.size(); ++i)
    if (list_[i] == item) return TakeAtLocked(i);
  return nullptr;
}

void* ThreadQueueBase::ExtractMatch(const void* value, const Compare& compare) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (size_t i = head_; i < list_.size(); ++i)
    if (compare(list_[i], value) == 0) return TakeAtLocked(i);
  return nullptr;
}

// A full list first drops its consumed slots; a full list without any grows.
void ThreadQueueBase::MakeRoomLocked(size_t& position) {
  if (list_.size() < capacity_) return;
  if (head_ > 0) {
    list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(head_));
    position -= head_;
    head_ = 0;
    return;
  }
  capacity_ *= 2;
  list_.reserve(capacity_);
}

int ThreadQueueBase::PushLocked(void* item) {
  size_t end = list_.size();
  MakeRoomLocked(end);
  list_.push_back(item);
  return static_cast<int>(list_.size() - 1 - head_);
}

// The change handler runs after every hold of the lock is released, so that it may take locks of its
// own while other threads push.
void ThreadQueueBase::FireChange() {
  ChangeEvent event;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    event = onChange_;
  }
  if (event) event(*this);
}

int ThreadQueueBase::Push(void* item) {
  int index;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    index = PushLocked(item);
  }
  FireChange();
  return index;
}

void ThreadQueueBase::InsertSorted(void* item, const Compare& compare) {
  bool pushed = false;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // From the tail: the new item goes after the last item that is not greater than it.
    size_t position = head_;
    for (size_t i = list_.size(); i > head_; --i) {
      if (compare(list_[i - 1], item) < 1) {
        position = i;
        break;
      }
    }
    if (position == list_.size()) {
      PushLocked(item);
      pushed = true;
    } else if (position == head_ && head_ > 0) {
      list_[--head_] = item;  // reuse the consumed slot before the head
    } else {
      MakeRoomLocked(position);
      ZUL_ASSERT(position >= head_);
      list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(position), item);
    }
  }
  if (pushed) FireChange();
}

}  // namespace vante
