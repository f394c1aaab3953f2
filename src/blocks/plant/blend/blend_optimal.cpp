/*
 * Scores candidate volume sets and searches for the lowest score. Search::Evaluate puts the
 * volumes into the portions, mixes them, and adds share penalties to BlendObjective. OptimizeBlend
 * fixes or clamps each component, tries the given start and three more, then runs a coordinate
 * pattern search that halves its steps until every step vanishes or the evaluation budget runs
 * out. A final evaluation of the best volumes fills the reported mix and code.
 */
#include "blocks/plant/blend/blend_optimal.h"

#include <algorithm>
#include <cmath>

namespace blocks {

namespace {

// A bound broken costs far more than any distance from the targets, and more the further it is broken,
// so the search first gets inside the bounds and then closes on the targets.
constexpr double kBreachCost = 1e4;
// Any mix short of Full costs this much, more than a mix inside its bounds would.
constexpr double kNoBlendCost = 1e12;
constexpr double kTolerance = 1e-6;

double Breach(double value, double lo, double hi) {
  if (value < lo - kTolerance) return lo - value;
  if (value > hi + kTolerance) return value - hi;
  return 0;
}

struct Search {
  const std::vector<BlendComponent>& comps;
  const float* card;
  std::vector<MixPortion> portions;

  double Evaluate(const std::vector<float>& v, MixOutcome& mix, float& total, bool& holds) {
    double sum = 0;
    for (size_t i = 0; i < comps.size(); ++i) {
      portions[i].volume = v[i];
      sum += v[i];
    }
    total = float(sum);
    mix = MixPortions(portions.data(), portions.size());
    if (mix.kind != MixOutcome::Full) {
      // Without a card, a mix that is not Full still counts as holding; with a card it never does.
      holds = card == nullptr;
      return kNoBlendCost;
    }
    double f = BlendObjective(mix, card, holds);
    for (size_t i = 0; i < comps.size(); ++i) {
      const BlendComponent& c = comps[i];
      if (!c.shareBound) continue;
      // The share is this component's volume over the total, or 0 when the total is 0.
      const double b = Breach(sum > 0 ? v[i] / sum : 0.0, c.minShare, c.maxShare);
      if (b > 0) {
        holds = false;
        // Example: a breach of 0.05 adds 1e4 * 1.05² = 11025.
        f += kBreachCost * (1 + b) * (1 + b);
      }
    }
    return f;
  }
};

}  // namespace

// The card holds 20 singles: 0–6 are oxide lower bounds, 7–13 upper bounds, 14–16 target moduli
// and 17–19 allowed deviations. A modulus with deviation 0 or less is skipped. Example: target KH
// 0.9, deviation 0.02 and a blend KH of 0.93 give d = 1.5; that breaks the deviation and adds
// 2.25.
double BlendObjective(const MixOutcome& mix, const float* card, bool& holds) {
  holds = true;
  if (!card) return 0;
  double f = 0;
  for (size_t k = 0; k < 3; ++k) {
    const double dev = card[17 + k];
    if (dev <= 0) continue;
    const double d = (double(mix.moduli[k]) - card[14 + k]) / dev;
    if (std::fabs(d) > 1 + kTolerance) holds = false;
    f += d * d;
  }
  for (size_t j = 0; j < kOxideCount; ++j) {
    const double lo = card[j], hi = card[7 + j];
    if (lo == 0 && hi == 0) continue;  // an oxide the card does not bound
    const double b = Breach(mix.oxides[j], lo, hi);
    if (b > 0) {
      holds = false;
      f += kBreachCost * (1 + b) * (1 + b);
    }
  }
  return f;
}

BlendOptimum OptimizeBlend(const std::vector<BlendComponent>& comps, const float* card) {
  const size_t n = comps.size();
  Search s{comps, card, std::vector<MixPortion>(n)};
  std::vector<float> lo(n), hi(n), x(n);
  std::vector<size_t> vars;
  for (size_t i = 0; i < n; ++i) {
    const BlendComponent& c = comps[i];
    s.portions[i] = c.portion;
    // Fixed components keep their own volume. A varying one with an empty range is pinned at 0.
    if (!c.varies) {
      lo[i] = hi[i] = x[i] = c.portion.volume;
    } else if (c.maxVolume < c.minVolume) {
      lo[i] = hi[i] = x[i] = 0;  // an empty range takes nothing
    } else {
      lo[i] = c.minVolume;
      hi[i] = c.maxVolume;
      x[i] = std::clamp(c.portion.volume, lo[i], hi[i]);
      // Only components with a real range are searched; one with equal bounds stays at that
      // volume.
      if (hi[i] > lo[i]) vars.push_back(i);
    }
  }

  BlendOptimum out;
  bool holds = false;
  MixOutcome mix;
  float total = 0;
  // The holds flag set here is overwritten by the final evaluation.
  double best = s.Evaluate(x, mix, total, holds);
  int evals = 1;

  // Three more starts: every varying volume at its lower bound, its middle, its upper bound.
  for (int start = 0; start < 3 && !vars.empty(); ++start) {
    std::vector<float> y = x;
    for (size_t i : vars) y[i] = start == 0 ? lo[i] : start == 2 ? hi[i] : float((double(lo[i]) + hi[i]) / 2);
    bool h;
    MixOutcome m;
    float t;
    const double f = s.Evaluate(y, m, t, h);
    ++evals;
    // Only a strictly lower cost replaces the candidate, so on ties the earlier start wins.
    if (f < best) best = f, x = y;
  }

  std::vector<double> step(n, 0);
  // The first step is a quarter of the range; a range of 0 to 100 steps 25, then 12.5, and so on.
  for (size_t i : vars) step[i] = (double(hi[i]) - lo[i]) / 4;
  while (evals < kBlendEvaluationBudget) {
    bool improved = false, alive = false;
    for (size_t i : vars) {
      // A step counts as spent once it falls to 1e-6 of its range, or to 1e-6 for ranges under 1.
      // When every step is spent, alive stays false and the search stops.
      if (step[i] <= 1e-6 * std::max(1.0, double(hi[i]) - lo[i])) continue;
      alive = true;
      for (int dir : {1, -1}) {
        const float old = x[i];
        x[i] = float(std::clamp(double(old) + dir * step[i], double(lo[i]), double(hi[i])));
        // A move blocked by a bound costs no evaluation.
        if (x[i] == old) continue;
        bool h;
        MixOutcome m;
        float t;
        const double f = s.Evaluate(x, m, t, h);
        ++evals;
        if (f < best) {
          best = f;
          improved = true;
          // The first improving direction is kept, and the search moves to the next variable.
          break;
        }
        x[i] = old;
        if (evals >= kBlendEvaluationBudget) break;
      }
      if (evals >= kBlendEvaluationBudget) break;
    }
    if (!alive) break;
    // Steps halve only after a whole sweep finds no improvement.
    if (!improved)
      for (size_t i : vars) step[i] /= 2;
  }

  // The loop discards each candidate's mix, so the best volumes are evaluated once more to fill
  // the mix, total and holds.
  s.Evaluate(x, out.mix, out.totalVolume, holds);
  out.volumes = x;
  out.objective = out.mix.kind == MixOutcome::Full ? float(best) : 0.0f;
  // A Humid blend with a nonzero total still gets a code other than nothing: OK without a card,
  // out of bounds with one. Its objective is then 0.
  if (out.totalVolume == 0 || out.mix.kind == MixOutcome::None)
    out.code = kBlendNothing;
  else
    out.code = holds ? kBlendOk : kBlendOutOfBounds;
  return out;
}

}  // namespace blocks
