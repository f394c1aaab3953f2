// A first-in first-out queue of object pointers shared between threads: producers push, a consumer
// pops. One locked list with a moving head; consumed slots stay until the list fills up.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace vante {

// The abstract queue. Items are raw pointers; the queue never owns them except through Clear.
class TQueue {
public:
  using ChangeEvent = std::function<void(TQueue& sender)>;
  // Negative, zero or positive, like a three-way comparison.
  using Compare = std::function<int(const void* a, const void* b)>;

  virtual ~TQueue() = default;
  virtual void SetOnChange(ChangeEvent event) = 0;
  virtual int Count() = 0;
  virtual void* Peek() = 0;
  virtual void* Pop() = 0;
  virtual void Clear() = 0;
  virtual void* Remove(void* item) = 0;
  virtual void* ExtractMatch(const void* value, const Compare& compare) = 0;
  virtual int Push(void* item) = 0;
  virtual void InsertSorted(void* item, const Compare& compare) = 0;
  virtual bool IsEmpty() = 0;
};

// The locked queue over untyped items. Clear hands every remaining item to the disposal policy; a
// queue destroyed with items in it disposes nothing.
class ThreadQueueBase : public TQueue {
public:
  using Dispose = std::function<void(void* item)>;

  explicit ThreadQueueBase(Dispose dispose, size_t initialCapacity = 16);
  ~ThreadQueueBase() override = default;
  ThreadQueueBase(const ThreadQueueBase&) = delete;
  ThreadQueueBase& operator=(const ThreadQueueBase&) = delete;

  void SetOnChange(ChangeEvent event) override;
  int Count() override;
  void* Peek() override;
  void* Pop() override;
  void Clear() override;
  void* Remove(void* item) override;
  void* ExtractMatch(const void* value, const Compare& compare) override;
  int Push(void* item) override;
  void InsertSorted(void* item, const Compare& compare) override;
  bool IsEmpty() override;

  // The list's slots: the list is compacted only when it is full and items were consumed, and it grows
  // (doubling) only when it is full and nothing can be compacted.
  size_t Capacity();
  void SetCapacity(size_t capacity);  // never below the slots in use
  int Head();                         // consumed slots still in the list
  void SetDisposal(Dispose dispose);

private:
  void MakeRoomLocked(size_t& position);
  int PushLocked(void* item);
  void* TakeAtLocked(size_t index);
  void FireChange();

  std::recursive_mutex lock_;
  std::vector<void*> list_;
  size_t capacity_;
  size_t head_ = 0;
  ChangeEvent onChange_;
  Dispose dispose_;
};

// The typed queue; by default Clear deletes the items it drops.
template <class T>
class TThreadQueue : public ThreadQueueBase {
public:
  TThreadQueue() : ThreadQueueBase([](void* p) { delete static_cast<T*>(p); }) {}
  explicit TThreadQueue(Dispose dispose) : ThreadQueueBase(std::move(dispose)) {}

  T* PeekItem() { return static_cast<T*>(Peek()); }
  T* PopItem() { return static_cast<T*>(Pop()); }
};

}  // namespace vante
