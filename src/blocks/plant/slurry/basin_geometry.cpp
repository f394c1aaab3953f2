/*
 * Converts a basin's emptiness to slurry volume and back. Volume is the cylinder above the frustum
 * plus the whole cone, minus the tower. The reverse conversion bisects on VolumeAt. Prepare must
 * run first, since both conversions read Hc and Vcon.
 */
#include "blocks/plant/slurry/basin_geometry.h"

#include <cmath>

namespace blocks {

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// A diameter under 0.0001 counts as no cylinder, so a zero TowerDiam subtracts nothing.
long double Cyl(long double h, long double d) { return d < 0.0001L ? 0.0L : kPi * d * d * h / 4; }

}  // namespace

// The frustum formula pi*c/12*(a^2 + ab + b^2), written as (a+b)^2 - ab; for a = b = 2 and c = 1
// it gives pi/12*12 = pi, the same as a cylinder of diameter 2.
long double Frustum(long double a, long double b, long double c) {
  return kPi / 12 * c * ((a + b) * (a + b) - a * b);
}

void TBasinGeometry::Prepare() {
  Hc = float(static_cast<long double>(Hbas) - Ltube);
  Vcon = float(Frustum(D, DCon, Hc));
}

float TBasinGeometry::VolumeAt(float l) const {
  const long double h = static_cast<long double>(Ltube) - l;
  // h is the slurry height above the frustum's top.
  if (h >= 0) return float(Cyl(h, D) + Vcon - Cyl(h, TowerDiam));
  if (Hc > 0) return float(Frustum(D * (h + Hc) / Hc, DCon, h + Hc));
  return float(Cyl(h, D));
}

float TBasinGeometry::EmptinessAt(float v) const {
  const long double target = v < 0 ? 0.0L : static_cast<long double>(v);
  // The interval runs one metre past both ends so that emptinesses at the limits can still be
  // reached.
  long double lo = -1, hi = static_cast<long double>(Hbas) + 1, mid = 0;
  for (int round = 0; round < 30; ++round) {
    mid = (lo + hi) / 2;
    const long double at = VolumeAt(float(mid));
    if (std::fabs(target - at) < 0.0001L) break;
    // A larger emptiness holds less slurry.
    if (at <= target)
      hi = mid;
    else
      lo = mid;
  }
  return float(mid);
}

}  // namespace blocks
