// The 85-byte basin record that the blend libraries read and write: a use-mode byte and 21 singles,
// little-endian, no padding. It is read and written through accessors over the bytes, never through a
// packed struct, so that its layout is the same on every compiler and host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace blocks {

// The 21 singles of the record in their order; the value of each is its index in a basin's chemistry
// run (the record without its use-mode byte), and its byte offset in the record is 1 + 4 * index.
enum class SiloValue : uint8_t {
  Volume,
  MinVolume,
  AvailableVolume,
  RESERV,
  Density,
  Humidity,
  WetMass,
  DryMass,
  Ca,
  Si,
  Al,
  Mg,
  K,
  S,
  Fe,
  Kh,
  P,
  N,
  MinCriterion,
  MinX,
  MaxX,
};

constexpr size_t kSiloRecordSize = 85;
constexpr size_t kSiloRunSingles = 21;  // a chemistry run: Volume .. MaxX
constexpr size_t kOxideCount = 7;       // Ca, Si, Al, Mg, K, S, Fe
constexpr size_t kTechCardSingles = 20;

// Use modes of a record.
enum : uint8_t { kUseNotUsed = 0, kUseInUse = 1, kUseFull = 2, kUseCorrBas = 3 };

constexpr size_t SiloValueOffset(SiloValue v) { return 1 + 4 * size_t(v); }

// The twenty values that are addressable by name, in their order (all but RESERV).
extern const std::array<SiloValue, 20> kNamedSiloValues;
const char* SiloValueName(SiloValue v);  // "Volume", ..., "RESERV", ..., "MaxX"

// A name of the twenty (case ignored); nothing for "RESERV", "UseMode" or an unknown name.
std::optional<SiloValue> SiloValueByName(std::string_view name);

float LoadSingleLE(const uint8_t* p);
void StoreSingleLE(uint8_t* p, float v);

struct TSiloRecord {
  std::array<uint8_t, kSiloRecordSize> bytes{};

  uint8_t UseMode() const { return bytes[0]; }
  void SetUseMode(uint8_t m) { bytes[0] = m; }
  float Get(SiloValue v) const { return LoadSingleLE(bytes.data() + SiloValueOffset(v)); }
  void Set(SiloValue v, float x) { StoreSingleLE(bytes.data() + SiloValueOffset(v), x); }
  void Clear() { bytes.fill(0); }

  // The run of 21 singles <-> the record's singles (the use-mode byte is not in a run).
  void LoadRun(const float* run);
  void StoreRun(float* run) const;

  bool operator==(const TSiloRecord& o) const { return bytes == o.bytes; }
};

// The address of the named single inside the record, or nil (case ignored; "UseMode" and "RESERV" have
// no name here).
uint8_t* SiloInfoFieldByName(TSiloRecord& rec, std::string_view name);

}  // namespace blocks
