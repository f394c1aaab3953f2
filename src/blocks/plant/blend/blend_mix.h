// The mix of slurry portions: the masses each portion brings, the blend's moisture and density, its
// oxides weighted by dry mass and the three moduli. The basin histories and both blend libraries use
// this one rule, so a library's mix always equals the history's.
#pragma once

#include <array>
#include <cstddef>

#include "blocks/plant/blend/silo_record.h"

namespace blocks {

using Oxides = std::array<float, kOxideCount>;  // Ca, Si, Al, Mg, K, S, Fe
using Moduli = std::array<float, 3>;            // KH, P, N

struct MixPortion {
  float volume = 0;  // moved volume, m3
  float density = 0;
  float humidity = 0;  // per cent
  Oxides oxides{};
};

struct MixOutcome {
  // None: no wet mass or no volume, nothing to mix. Humid: all the water and no dry mass, so only
  // moisture and density are known. Full: every value is set.
  enum Kind { None, Humid, Full } kind = None;
  float volume = 0, wetMass = 0, dryMass = 0, density = 0, humidity = 0;
  Oxides oxides{};
  Moduli moduli{};
};

// A portion's masses as singles: wet = volume * density, dry = (1 - humidity / 100) * wet.
void PortionMasses(float volume, float density, float humidity, float& wet, float& dry);

MixOutcome MixPortions(const MixPortion* portions, size_t n);

// KH, P and N of an oxide set (0 where the divisor vanishes).
Moduli OxideModuli(const Oxides& ox);

}  // namespace blocks
