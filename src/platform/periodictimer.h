// A periodic timer the scan thread waits on: the first expiry at once, then one every period. Expiries
// that pass unobserved are counted, not queued as separate wake-ups, so a late waiter does not race.
#pragma once

#include <cstdint>

namespace platform {

class PeriodicTimer {
public:
  PeriodicTimer() = default;
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Creates the timer and arms it; false when the system refuses (errno set).
  bool Start(int periodMs);
  // Waits for the next expiry, at most ms; true when the timer expired.
  bool Wait(int ms);
  // Disarms and closes the timer; false when disarming failed.
  bool Stop();
  bool Active() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

}  // namespace platform
