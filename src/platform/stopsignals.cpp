/*
 * Turns the stop signals into readable events: Open blocks them in the calling thread and opens a
 * signalfd for the same set, and Wait polls that descriptor and reads one pending signal per call.
 */
#include "platform/stopsignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}
}  // namespace

StopSignals::~StopSignals() {
  if (fd_ >= 0) ::close(fd_);
}

bool StopSignals::Open() {
  // A second Open keeps the descriptor already open.
  if (fd_ >= 0) return true;
  const sigset_t set = StopSet();
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  return fd_ >= 0;
}

int StopSignals::Wait(int ms) {
  if (fd_ < 0) return 0;
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, ms);
  // A timeout and a failed or interrupted poll both answer 0.
  if (r <= 0) return 0;
  signalfd_siginfo info{};
  if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace platform
