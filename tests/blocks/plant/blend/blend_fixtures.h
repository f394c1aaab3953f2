// Basin records and runs for the blend library tests.
#pragma once

#include <array>
#include <vector>

#include "blocks/plant/blend/basin_history.h"
#include "blocks/plant/blend/silo_record.h"

namespace blend_test {

struct Basin {
  float volume, density, humidity;
  blocks::Oxides ox;
};

// Four slurries around a raw mix: a limestone-rich one, a clay-rich one and two in between.
inline const std::vector<Basin>& Basins() {
  static const std::vector<Basin> b = {
      {120, 1.62f, 36, {46.5f, 11.0f, 2.6f, 1.1f, 0.5f, 0.3f, 1.8f}},
      {80, 1.58f, 38, {38.0f, 16.5f, 4.4f, 1.4f, 0.7f, 0.4f, 3.1f}},
      {60, 1.60f, 37, {43.0f, 13.2f, 3.2f, 1.2f, 0.6f, 0.3f, 2.2f}},
      {40, 1.65f, 35, {44.5f, 12.4f, 3.0f, 1.0f, 0.5f, 0.2f, 2.0f}},
  };
  return b;
}

inline blocks::TSiloRecord Record(const Basin& b, uint8_t useMode) {
  blocks::TSiloRecord r;
  r.SetUseMode(useMode);
  r.Set(blocks::SiloValue::Volume, b.volume);
  r.Set(blocks::SiloValue::Density, b.density);
  r.Set(blocks::SiloValue::Humidity, b.humidity);
  for (size_t j = 0; j < blocks::kOxideCount; ++j)
    r.Set(blocks::SiloValue(size_t(blocks::SiloValue::Ca) + j), b.ox[j]);
  r.Set(blocks::SiloValue::RESERV, 7.5f);  // carried, never read by the libraries
  return r;
}

// The history rule over the same portions: each moves its whole volume.
inline blocks::TBasInfo HistoryMix(const std::vector<Basin>& basins) {
  blocks::TBasInfos h;
  for (const Basin& b : basins) {
    blocks::TBasInfo& e = h.Add();
    e.StartVolume = b.volume;
    e.Density = b.density;
    e.Humidity = b.humidity;
    e.Oxide = b.ox;
  }
  h.ComputeMix();
  return h.Mix();
}

// A tech card: bounds around the mixes of Basins(), moduli targets and deviations.
inline std::array<float, 20> Card(float kh, float p, float n, float devKh, float devP, float devN) {
  return {40, 10, 2, 0.5f,  0.1f, 0.05f, 1.0f,  // lower bounds
          47, 17, 5, 2.0f,  1.0f, 0.6f,  3.5f,  // upper bounds
          kh, p,  n, devKh, devP, devN};
}

}  // namespace blend_test
