/*
 * Converts between the time-scale slider and a speed factor on a logarithmic scale of 50 steps per
 * decade, so positions -100 to 100 span factors 0.01 to 100. It also writes the captions of a
 * factor, with the number trimmed to three significant digits.
 */
#include "ui/props/timescale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace props {

int TimeScalePosition(double factor) {
  // A non-positive factor (real time) is taken as 1, whose log10 is 0, so it lands at position 0.
  const double f = factor <= 0 ? 1.0 : factor;
  const double p = std::round(std::log10(f) * 50.0);
  return int(std::clamp(p, double(kTimeScaleMin), double(kTimeScaleMax)));
}

double ProposedTimeScale(int position) {
  const double a = std::pow(10.0, double(position) / 50.0);
  if (a >= 10) return std::nearbyint(a);
  if (a >= 1) return std::nearbyint(a * 10) / 10;
  // Below 1 the factor is the reciprocal of a rounded divisor; e.g. position -30 gives a = 0.251,
  // 10 / a = 39.8, rounded to 40, so 10 / 40 = 0.25.
  if (a >= 0.1) return 10 / std::nearbyint(10 / a);
  return 1 / std::nearbyint(1 / a);
}

std::string TimeScaleText(double factor) {
  if (factor <= 0) return "Естественное время";
  if (factor == 1) return "Норма";
  if (factor > 1) return "Ускорение в " + FactorNumberText(factor) + " раз";
  return "Замедление в " + FactorNumberText(1 / factor) + " раз";
}

std::string FactorNumberText(double x) {
  // Three significant digits first, then the fixed notation with three decimals.
  double r = x;
  if (x != 0 && std::isfinite(x)) {
    const int magnitude = int(std::floor(std::log10(std::fabs(x))));
    // e.g. x = 12.345: magnitude 1, scale 10, round(123.45) = 123, so r = 12.3, printed "12.300"
    // and trimmed to "12.3".
    const double scale = std::pow(10.0, 2 - magnitude);
    r = std::round(x * scale) / scale;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", r);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace props
