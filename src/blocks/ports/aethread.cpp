/*
 * Runs a handler repeatedly on its own thread while enabled and parks on a condition variable
 * otherwise. SetEnabled and Stop change the shared flags under lock_ and then notify, so a
 * sleeping loop re-checks them.
 */
#include "blocks/ports/aethread.h"

#include <exception>
#include <string>

#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "vante/log.h"

namespace blocks {

AEThread::AEThread(std::function<void()> handler) : handler_(std::move(handler)) {}

AEThread::~AEThread() { Stop(); }

void AEThread::SetEnabled(bool on) {
  {
    std::lock_guard<std::mutex> g(lock_);
    enabled_ = on;
  }
  wake_.notify_all();
}

bool AEThread::Enabled() const {
  std::lock_guard<std::mutex> g(lock_);
  return enabled_;
}

void AEThread::Stop() {
  Terminate();
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  WaitFinished(-1);
}

void AEThread::Execute() {
  kolt::SelectMainProject();
  try {
    for (;;) {
      {
        // The mutex is released before the handler runs, so SetEnabled and Enabled never wait for
        // a long exchange.
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [this] { return enabled_ || stopping_; });
        if (stopping_) return;
      }
      // The guard is scoped to one iteration, so the project lock is released between calls.
      kolt::ProjectLockGuard guard;
      handler_();
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("AEThread.Execute: ") + e.what(), 4);
  } catch (...) {
    vante::Log("AEThread.Execute: неизвестная ошибка", 4);
  }
}

}  // namespace blocks
