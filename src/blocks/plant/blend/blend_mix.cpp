/*
 * Computes each slurry portion's wet and dry mass and mixes portions. Volumes and masses add up,
 * moisture and density follow from the sums, and oxides are averaged weighted by dry mass before
 * the three moduli are derived.
 */
#include "blocks/plant/blend/blend_mix.h"

#include <cmath>

namespace blocks {

namespace {
// Positions in Oxides, whose order is Ca, Si, Al, Mg, K, S, Fe.
constexpr size_t kCa = 0, kSi = 1, kAl = 2, kFe = 6;
}

void PortionMasses(float volume, float density, float humidity, float& wet, float& dry) {
  wet = float(double(volume) * double(density));
  // Example: volume 10, density 1.5 and humidity 40 give wet 15 and dry 0.6 * 15 = 9.
  dry = float((1.0 - double(humidity) / 100.0) * double(wet));
}

MixOutcome MixPortions(const MixPortion* portions, size_t n) {
  MixOutcome out;
  double d = 0, w = 0, v = 0;
  std::array<double, kOxideCount> weighted{};
  for (size_t i = 0; i < n; ++i) {
    const MixPortion& p = portions[i];
    float wet, dry;
    PortionMasses(p.volume, p.density, p.humidity, wet, dry);
    d += dry;
    w += wet;
    v += p.volume;
    for (size_t j = 0; j < kOxideCount; ++j) weighted[j] += double(p.oxides[j]) * double(dry);
  }
  // With no wet mass or no volume, the outcome stays None with every value 0.
  if (w == 0 || v == 0) return out;
  out.volume = float(v);
  out.wetMass = float(w);
  out.dryMass = float(d);
  // Moisture is the water's share of the wet mass; for wet 15 and dry 9 it is 40.
  out.humidity = float((w - d) / w * 100.0);
  out.density = float(w / v);
  // Every portion all water: the oxides cannot be weighted, so only moisture and density are known.
  if (d == 0) {
    out.kind = MixOutcome::Humid;
    return out;
  }
  out.kind = MixOutcome::Full;
  for (size_t j = 0; j < kOxideCount; ++j) out.oxides[j] = float(weighted[j] / d);
  out.moduli = OxideModuli(out.oxides);
  return out;
}

Moduli OxideModuli(const Oxides& ox) {
  const double ca = ox[kCa], si = ox[kSi], al = ox[kAl], fe = ox[kFe];
  Moduli m{};
  // Example: Ca 40, Si 10, Al 4, Fe 2 give KH (40 - 6.6 - 0.7) / 28 ≈ 1.168, P 4 / 2 = 2 and N 10
  // / 6 ≈ 1.667.
  m[0] = std::fabs(si) <= 0.0001 ? 0.0f : float((ca - 1.65 * al - 0.35 * fe) / (2.8 * si));
  m[1] = std::fabs(fe) <= 0.0001 ? 0.0f : float(al / fe);
  m[2] = al + fe <= 0.0002 ? 0.0f : float(si / (al + fe));
  return m;
}

}  // namespace blocks
