// The stop signals of a program without a window (SIGINT, SIGTERM, SIGHUP, SIGQUIT): blocked in every
// thread and read from one descriptor on the main thread, so no handler runs in the middle of a scan.
#pragma once

namespace platform {

class StopSignals {
public:
  StopSignals() = default;
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks the signals in the calling thread (threads made later inherit the mask) and opens the
  // descriptor; call it before any other thread starts. False when the system refuses.
  bool Open();
  // Waits at most ms (negative: without limit); the signal's number, or 0 when none came.
  int Wait(int ms);
  // The descriptor, for a wait that includes other handles.
  int Handle() const { return fd_; }

private:
  int fd_ = -1;
};

}  // namespace platform
