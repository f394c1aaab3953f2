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
  if (!(d > 0) || !std::isfinite(d))
    throw vante::EZul(std::string("Недопустимый делитель ") + name + " (" + std::to_string(d) + ")");
  return d;
}

void RaiseNarrowingError(int64_t v) {
  throw vante::ERangeError("Range check error (" + std::to_string(v) + ")");
}

}  // namespace blocks
