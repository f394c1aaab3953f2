// AEThread, the worker thread of blocks whose exchanges take long: it calls its handler back to back
// while it is enabled and sleeps on a condition variable while it is not. Each call runs under the
// project lock with the main project current. An exception ends the loop and goes to the log.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "vante/winsys.h"

namespace blocks {

class AEThread : public vante::TThread {
public:
  explicit AEThread(std::function<void()> handler);
  ~AEThread() override;

  void SetEnabled(bool on);
  bool Enabled() const;
  // Asks the loop to end, wakes it and waits for it.
  void Stop();

protected:
  void Execute() override;

private:
  std::function<void()> handler_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool enabled_ = false;
  bool stopping_ = false;
};

}  // namespace blocks
