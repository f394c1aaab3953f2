// The millisecond clock the frame exchange and the command channel measure their limits on: the
// monotonic clock, or a hand-driven one in tests.
#pragma once

#include <cstdint>
#include <functional>

namespace kest {

using MsClock = std::function<int64_t()>;

int64_t MonotonicMs();

}  // namespace kest
