/*
 * Carries out the checked operations declared for the control blocks. Each one throws the
 * library's division or range error instead of giving an undefined or infinite result.
 */
#include "blocks/control/checked_math.h"

#include <cmath>
#include <string>

#include "calc/exec/exec.h"
#include "vante/exceptions.h"

namespace blocks {

int64_t CheckedDiv(int64_t a, int64_t b) {
  if (b == 0) throw vante::EZul(calc::kDivideText);
  return a / b;
}

double PositiveDivisor(double d, const char* name) {
  if (d == 0) throw vante::EZul(calc::kDivideText);
  // The negated comparison also rejects NaN; infinities are rejected by the finiteness test.
  if (!(d > 0) || !std::isfinite(d))
    throw vante::EZul(std::string("Недопустимый делитель ") + name + " (" + std::to_string(d) + ")");
  return d;
}

int64_t Round(double v) {
  // In the default rounding mode, halves go to the even neighbour: 2.5 gives 2.
  const double r = std::nearbyint(v);
  // 2^63 is the first double beyond the range; -2^63 itself fits.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw vante::ERangeError("Range check error (" + std::to_string(v) + ")");
  return int64_t(r);
}

void RaiseNarrowingError(int64_t v) {
  throw vante::ERangeError("Range check error (" + std::to_string(v) + ")");
}

}  // namespace blocks
