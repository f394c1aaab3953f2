// Runs a cleanup when the scope ends, whether it ends normally or by an exception; Release() keeps the
// cleanup from running once the work it guards has committed. A cleanup that raises passes its error on
// when the scope ends normally; while another exception unwinds the scope, that first error is the one
// that explains the failure, so the cleanup's own is dropped instead of ending the program.
#pragma once

#include <exception>
#include <utility>

namespace vante {

template <class F>
class ScopeExit {
public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() noexcept(false) {
    if (!armed_) return;
    if (std::uncaught_exceptions() > unwinding_) {
      try {
        f_();
      } catch (...) {}
    } else {
      f_();
    }
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void Release() { armed_ = false; }

private:
  F f_;
  int unwinding_ = std::uncaught_exceptions();
  bool armed_ = true;
};

}  // namespace vante
