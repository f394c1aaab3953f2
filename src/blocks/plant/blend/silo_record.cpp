/*
 * Names and byte-level access for the 85-byte basin record. The name table lists all 21 singles in
 * enum order, so a SiloValue indexes it directly. Lookup by name walks only the twenty named
 * values, so "RESERV" is never found. Singles are moved in and out of the bytes little-endian by
 * shifting, whatever the host's byte order, and the run copies go through Get and Set one value at
 * a time.
 */
#include "blocks/plant/blend/silo_record.h"

#include <cstring>

namespace blocks {

const std::array<SiloValue, 20> kNamedSiloValues = {
    SiloValue::Volume,  SiloValue::MinVolume, SiloValue::AvailableVolume,
    SiloValue::Density, SiloValue::Humidity,  SiloValue::WetMass,
    SiloValue::DryMass, SiloValue::Ca,        SiloValue::Si,
    SiloValue::Al,      SiloValue::Mg,        SiloValue::K,
    SiloValue::S,       SiloValue::Fe,        SiloValue::Kh,
    SiloValue::P,       SiloValue::N,         SiloValue::MinCriterion,
    SiloValue::MinX,    SiloValue::MaxX,
};

namespace {
// Indexed by SiloValue, so the order must match the enum, including RESERV at index 3, or names
// and offsets fall out of step.
const char* const kNames[kSiloRunSingles] = {
    "Volume",
    "MinVolume",
    "AvailableVolume",
    "RESERV",
    "Density",
    "Humidity",
    "WetMass",
    "DryMass",
    "Ca",
    "Si",
    "Al",
    "Mg",
    "K",
    "S",
    "Fe",
    "Kh",
    "P",
    "N",
    "MinCriterion",
    "MinX",
    "MaxX",
};

// Folds only ASCII a-z; every other byte must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

// A value past the table gives an empty name instead of reading beyond it.
const char* SiloValueName(SiloValue v) { return size_t(v) < kSiloRunSingles ? kNames[size_t(v)] : ""; }

std::optional<SiloValue> SiloValueByName(std::string_view name) {
  // Only kNamedSiloValues is walked, which is what keeps RESERV unreachable; for example "density"
  // returns SiloValue::Density.
  for (SiloValue v : kNamedSiloValues)
    if (SameIgnoringCase(name, kNames[size_t(v)])) return v;
  return std::nullopt;
}

float LoadSingleLE(const uint8_t* p) {
  const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

void StoreSingleLE(uint8_t* p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}

// run must hold 21 floats; run[i] maps to offset 1 + 4 * i, so run[4] (Density) lands in bytes 17
// to 20.
void TSiloRecord::LoadRun(const float* run) {
  for (size_t i = 0; i < kSiloRunSingles; ++i) Set(SiloValue(i), run[i]);
}

void TSiloRecord::StoreRun(float* run) const {
  for (size_t i = 0; i < kSiloRunSingles; ++i) run[i] = Get(SiloValue(i));
}

// The pointer points into rec.bytes and is not aligned for a float, so read it through
// LoadSingleLE rather than as a float.
uint8_t* SiloInfoFieldByName(TSiloRecord& rec, std::string_view name) {
  const auto v = SiloValueByName(name);
  return v ? rec.bytes.data() + SiloValueOffset(*v) : nullptr;
}

}  // namespace blocks
