/*
 * An eventfd counter serves as the wake event, and WaitForHandle polls a socket together with it.
 */
#include "platform/wakeevent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
  const uint64_t one = 1;
  // A full counter is already signalled; nothing else can fail here.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

// Reading a non-zero counter sets it to 0. On a zero counter the non-blocking read fails and
// leaves it as it is.
void WakeEvent::Reset() {
  uint64_t v = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &v, sizeof v);
}

bool WakeEvent::Signalled() const { return Wait(0) == WaitResult::Woken; }

WaitResult WakeEvent::Wait(int ms) const {
  // The descriptor polls readable while the counter is above zero.
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return WaitResult::Failed;
  return r == 0 ? WaitResult::TimedOut : WaitResult::Woken;
}

WaitResult WaitForHandle(int fd, bool forWrite, int ms, const WakeEvent* wake) {
  if (fd < 0) return WaitResult::Failed;
  // With no wake event, the second entry is left out by passing a count of 1.
  pollfd p[2] = {{fd, short(forWrite ? POLLOUT : POLLIN), 0}, {wake ? wake->Handle() : -1, POLLIN, 0}};
  int r;
  do {
    r = ::poll(p, wake ? 2 : 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return WaitResult::Failed;
  if (r == 0) return WaitResult::TimedOut;
  // This is checked before Ready, so a signalled event wins even when the socket is also ready.
  if (wake && (p[1].revents & POLLIN)) return WaitResult::Woken;
  return WaitResult::Ready;
}

}  // namespace platform
