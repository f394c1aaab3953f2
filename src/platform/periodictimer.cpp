/*
 * Runs a periodic timer on a Linux timerfd, whose descriptor fd_ is the only state. Start creates
 * and arms it, Wait polls it and reads away the count of expiries, and Stop disarms and closes it.
 * Start calls Stop first, so starting again replaces a running timer.
 */
#include "platform/periodictimer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

PeriodicTimer::~PeriodicTimer() { Stop(); }

bool PeriodicTimer::Start(int periodMs) {
  Stop();
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd_ < 0) return false;
  itimerspec timing{};
  timing.it_interval.tv_sec = periodMs / 1000;
  // For example, 1500 ms gives 1 s plus 500000000 ns. A period of 0 leaves the interval zero, so
  // only the first expiry comes.
  timing.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
  timing.it_value.tv_nsec = 1;  // due at once
  if (::timerfd_settime(fd_, 0, &timing, nullptr) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    errno = err;
    return false;
  }
  return true;
}

bool PeriodicTimer::Wait(int ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    // Each retry after a signal waits the full ms again.
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  uint64_t expiries = 0;
  return ::read(fd_, &expiries, sizeof expiries) == static_cast<ssize_t>(sizeof expiries);
}

bool PeriodicTimer::Stop() {
  if (fd_ < 0) return true;
  itimerspec off{};
  const bool ok = ::timerfd_settime(fd_, 0, &off, nullptr) == 0;
  ::close(fd_);
  fd_ = -1;
  return ok;
}

}  // namespace platform
