// A wake-up for threads that wait on sockets: once signalled, every wait that includes it returns at
// once until it is reset. Closing a socket wakes nobody, so threads that wait on one are stopped by
// signalling this and joining them.
#pragma once

namespace platform {

enum class WaitResult { Ready, Woken, TimedOut, Failed };

class WakeEvent {
public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Signal();
  void Reset();
  bool Signalled() const;
  // Waits for the event alone, at most ms (negative: without limit).
  WaitResult Wait(int ms) const;

  int Handle() const { return fd_; }

private:
  int fd_ = -1;
};

// Waits until the descriptor is readable (events: POLLIN) or writable (POLLOUT), the wake event (if
// any) is signalled, or ms pass (negative: without limit). A hang-up or error on the descriptor counts
// as ready: the next read or write tells what happened. Woken wins over Ready.
WaitResult WaitForHandle(int fd, bool forWrite, int ms, const WakeEvent* wake);

}  // namespace platform
