// The optimal blend search both blend libraries share. Some portions' volumes vary within bounds; the
// objective is the squared distance of the blend's moduli from the tech card's targets in units of the
// allowed deviations, plus penalties for oxides outside the card's bounds and for shares outside their
// ranges. A deterministic pattern search with a fixed budget of evaluations picks the volumes.
#pragma once

#include <cstddef>
#include <vector>

#include "blocks/plant/blend/blend_mix.h"

namespace blocks {

struct BlendComponent {
  MixPortion portion;   // its volume is the start (varying) or the fixed volume
  bool varies = false;  // the volume is chosen within [minVolume, maxVolume]
  float minVolume = 0, maxVolume = 0;
  bool shareBound = false;  // its share of the blend's volume must lie within [minShare, maxShare]
  float minShare = 0, maxShare = 0;
};

// Codes of the libraries' calculations.
enum : unsigned char { kBlendOk = 0, kBlendNothing = 1, kBlendBadCall = 2, kBlendOutOfBounds = 4 };

constexpr int kBlendEvaluationBudget = 4000;

struct BlendOptimum {
  unsigned char code = kBlendNothing;
  std::vector<float> volumes;  // one per component, chosen or fixed
  MixOutcome mix;
  float totalVolume = 0;
  float objective = 0;
};

// `card`: 20 singles (lower bounds, upper bounds, target moduli, deviations) or nil.
BlendOptimum OptimizeBlend(const std::vector<BlendComponent>& comps, const float* card);

// The objective of one mix (without share penalties) and whether it holds every bound and deviation.
double BlendObjective(const MixOutcome& mix, const float* card, bool& holds);

}  // namespace blocks
