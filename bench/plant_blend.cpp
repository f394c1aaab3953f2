// The optimal blend of twelve basins with a tech card in the project's own blend library, beside plain
// C++ that runs the same search over plain arrays (same starts, steps, budget and arithmetic).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "blocks/plant/blend/blend_libraries.h"
#include "blocks/plant/blend/blend_optimal.h"
#include "blocks/plant/blend/silo_record.h"

namespace {

using blocks::SiloValue;

constexpr int kBasins = 12;

// Plain mirror of what FillBuffer writes into a silo record; the plain search lets only mode 1
// vary a basin's volume.
struct Basin {
  float volume, minV, availV, density, humidity;
  std::array<float, 7> ox;
  uint8_t mode;
};

// Twelve fixed basins: t runs from 0 to 1, so basin 11 has t = 1, volume 115, available 133 and
// ox[0] = 38. Basin 11 gets mode 3, basins 3 and 7 get mode 2, and the other nine get mode 1.
std::vector<Basin> Basins() {
  std::vector<Basin> b;
  for (int i = 0; i < kBasins; ++i) {
    const float t = float(i) / (kBasins - 1);  // limestone-rich .. clay-rich
    b.push_back({60 + 5.0f * float(i),
                 5,
                 100 + 3.0f * float(i),
                 1.55f + 0.01f * float(i % 4),
                 34 + float(i % 5),
                 {46.5f - 8.5f * t, 11 + 5.5f * t, 2.6f + 1.8f * t, 1.1f + 0.3f * t, 0.5f + 0.2f * t,
                  0.3f + 0.1f * t, 1.8f + 1.3f * t},
                 uint8_t(i == kBasins - 1 ? 3
                         : i % 4 == 3     ? 2
                                          : 1)});
  }
  return b;
}

// As Objective reads it: entries 0–6 are lower oxide bounds, 7–13 upper bounds, 14–16 targets for
// the three ratios and 17–19 their scales.
const std::array<float, 20> kCard = {40,   10,   2,    0.5f, 0.1f,  0.05f, 1.0f, 47,    17,   5,
                                     2.0f, 1.0f, 0.6f, 3.5f, 0.95f, 1.4f,  2.4f, 0.05f, 0.2f, 0.2f};

void FillBuffer(std::vector<uint8_t>& buf, const std::vector<Basin>& basins) {
  for (size_t i = 0; i < basins.size(); ++i) {
    blocks::TSiloRecord r;
    const Basin& b = basins[i];
    r.SetUseMode(b.mode);
    r.Set(SiloValue::Volume, b.volume);
    r.Set(SiloValue::MinVolume, b.minV);
    r.Set(SiloValue::AvailableVolume, b.availV);
    r.Set(SiloValue::Density, b.density);
    r.Set(SiloValue::Humidity, b.humidity);
    // The seven oxides are set by offsetting from SiloValue::Ca, which relies on their enum values
    // being consecutive.
    for (size_t j = 0; j < 7; ++j) r.Set(SiloValue(size_t(SiloValue::Ca) + j), b.ox[j]);
    r.Set(SiloValue::MaxX, 1);
    std::copy(r.bytes.begin(), r.bytes.end(), buf.begin() + long(i * blocks::kSiloRecordSize));
  }
}

void BM_OwnLibraryOptimalBlend12(benchmark::State& state) {
  const std::vector<Basin> basins = Basins();
  // Room for 26 records, of which only the first kBasins are filled and passed.
  std::vector<uint8_t> buf(26 * blocks::kSiloRecordSize);
  const blocks::BlendEntry opt = blocks::BuiltinBlendMixing()->entries[1];
  for (auto _ : state) {
    // Refilled in every iteration, so each call starts from the same input.
    FillBuffer(buf, basins);
    const uint8_t code = opt(buf.data(), kBasins, kCard.data());
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OwnLibraryOptimalBlend12)->Unit(benchmark::kMicrosecond);

// ---- the same search in plain C++ ----

struct Plain {
  const std::vector<Basin>& b;
  std::array<float, kBasins> wet{}, dry{};

  // Wet mass is volume times density, and dry mass is wet mass times (1 − humidity/100); for basin
  // 0 this gives 60·1.55 = 93 and 93·0.66 = 61.38. Oxides are averaged by dry mass, and any zero
  // total returns 1e12.
  double Objective(const float* v) {
    double d = 0, w = 0, vol = 0;
    double ox[7] = {};
    for (int i = 0; i < kBasins; ++i) {
      const float we = float(double(v[i]) * b[size_t(i)].density);
      const float dr = float((1.0 - b[size_t(i)].humidity / 100.0) * we);
      d += dr;
      w += we;
      vol += v[i];
      for (int j = 0; j < 7; ++j) ox[j] += double(b[size_t(i)].ox[size_t(j)]) * dr;
    }
    if (w == 0 || vol == 0 || d == 0) return 1e12;
    float o[7];
    for (int j = 0; j < 7; ++j) o[j] = float(ox[j] / d);
    // Each ratio is rounded through float and set to 0 when its denominator is within 1e-4 of zero
    // (2e-4 for the sum).
    const double m[3] = {
        std::fabs(o[1]) <= 0.0001 ? 0.0 : float((o[0] - 1.65 * o[2] - 0.35 * o[6]) / (2.8 * o[1])),
        std::fabs(o[6]) <= 0.0001 ? 0.0 : float(double(o[2]) / o[6]),
        double(o[2]) + o[6] <= 0.0002 ? 0.0 : float(double(o[1]) / (double(o[2]) + o[6]))};
    double f = 0;
    for (int k = 0; k < 3; ++k) {
      const double dd = (m[k] - kCard[size_t(14 + k)]) / kCard[size_t(17 + k)];
      f += dd * dd;
    }
    for (int j = 0; j < 7; ++j) {
      const double lo = kCard[size_t(j)], hi = kCard[size_t(7 + j)];
      const double br = o[j] < lo ? lo - o[j] : o[j] > hi ? o[j] - hi : 0;
      // Any breach costs at least 1e4, far more than the squared, scaled ratio deviations, so
      // staying in bounds dominates.
      if (br > 0) f += 1e4 * (1 + br) * (1 + br);
    }
    for (int i = 0; i < kBasins; ++i) {
      if (b[size_t(i)].mode != 1) continue;
      const double s = v[i] / vol;
      const double br = s < 0 ? -s : s > 1 ? s - 1 : 0;
      if (br > 0) f += 1e4 * (1 + br) * (1 + br);
    }
    return f;
  }
};

void BM_PlainOptimalBlend12(benchmark::State& state) {
  const std::vector<Basin> basins = Basins();
  for (auto _ : state) {
    Plain p{basins};
    float x[kBasins], lo[kBasins], hi[kBasins];
    double step[kBasins] = {};
    for (int i = 0; i < kBasins; ++i) {
      const Basin& b = basins[size_t(i)];
      // Only mode-1 basins get a range; the others have lo = hi = volume and are skipped by the
      // search loop's first test.
      const bool varies = b.mode == 1;
      lo[i] = varies ? b.minV : b.volume;
      hi[i] = varies ? b.availV : b.volume;
      x[i] = std::clamp(b.volume, lo[i], hi[i]);
      // Each step starts at a quarter of the range; for basin 0, (100 − 5)/4 = 23.75.
      step[i] = (double(hi[i]) - lo[i]) / 4;
    }
    double best = p.Objective(x);
    int evals = 1;
    // Three more starts, all at the lower bounds, all at the midpoints and all at the upper
    // bounds, each kept if it beats the current best.
    for (int start = 0; start < 3; ++start) {
      float y[kBasins];
      for (int i = 0; i < kBasins; ++i)
        y[i] = start == 0 ? lo[i] : start == 2 ? hi[i] : float((double(lo[i]) + hi[i]) / 2);
      const double f = p.Objective(y);
      ++evals;
      if (f < best) best = f, std::copy(y, y + kBasins, x);
    }
    // Coordinate search: each basin tries +step and then −step, keeps the first move that
    // improves, and undoes any other. A clamp that leaves x unchanged costs no evaluation. All
    // steps halve after a sweep without improvement.
    while (evals < blocks::kBlendEvaluationBudget) {
      bool improved = false, alive = false;
      for (int i = 0; i < kBasins && evals < blocks::kBlendEvaluationBudget; ++i) {
        // A coordinate drops out once its step is at most 1e-6 of its range (9.5e-5 for a range of
        // 95); when none is left, alive stays false and the search ends.
        if (hi[i] <= lo[i] || step[i] <= 1e-6 * std::max(1.0, double(hi[i]) - lo[i])) continue;
        alive = true;
        for (int dir : {1, -1}) {
          const float old = x[i];
          x[i] = float(std::clamp(double(old) + dir * step[i], double(lo[i]), double(hi[i])));
          if (x[i] == old) continue;
          const double f = p.Objective(x);
          ++evals;
          if (f < best) {
            best = f;
            improved = true;
            break;
          }
          x[i] = old;
        }
      }
      if (!alive) break;
      if (!improved)
        for (double& s : step) s /= 2;
    }
    benchmark::DoNotOptimize(best);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainOptimalBlend12)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
