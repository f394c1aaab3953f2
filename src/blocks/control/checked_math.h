// Integer arithmetic of the control blocks: products of ticks and codes are taken in 64 bits and
// narrowed by one checked step, and a zero divisor is an error of the block (the scan reports it and
// goes on) instead of a stopped process or a silent infinity.
#pragma once

#include <cstdint>
#include <limits>

namespace blocks {

// Truncating division; a zero divisor raises the calculator's division error.
int64_t CheckedDiv(int64_t a, int64_t b);

[[noreturn]] void RaiseNarrowingError(int64_t v);

// A real divisor that must be above 0: 0 raises the division error, a negative or non-finite one an
// error that names it. Answers the divisor.
double PositiveDivisor(double d, const char* name);

// Round to nearest with ties to even, the one rounding of real values to integers; a value that is not
// finite or lies beyond the 64-bit range raises the range error instead of giving an undefined result.
int64_t Round(double v);

// The value in T, or a range error when it does not fit.
template <class T>
T CheckedNarrow(int64_t v) {
  if (v < int64_t(std::numeric_limits<T>::min()) || v > int64_t(std::numeric_limits<T>::max()))
    RaiseNarrowingError(v);
  return T(v);
}

// A word that stops at its limits (elapsed-time fields that a long switching would overflow).
inline uint16_t SaturateWord(int64_t v) { return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : uint16_t(v); }

}  // namespace blocks
