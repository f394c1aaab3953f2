// Runs a cleanup when the scope ends, whether it ends normally or by an exception; Release() keeps the
// cleanup from running once the work it guards has committed.
#pragma once

#include <utility>

namespace vante {

template <class F>
class ScopeExit {
public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void Release() { armed_ = false; }

private:
  F f_;
  bool armed_ = true;
};

}  // namespace vante
