// The two blend libraries of the project, "blend_mixing" (used by the blend bridge) and "mixing" (used
// by the basin table complex). Each is a table of plain entries; callers "load" a library by asking
// its provider for the table. The default providers answer the built-in tables; a nil table is an
// absent library, a nil entry a missing export. Tests install providers of their own.
#pragma once

#include <cstdint>
#include <functional>

namespace blocks {

// ---- "blend_mixing": records in a call buffer of 26 x 85 bytes ----
// (buffer, number of argument records, tech card or nil) -> code; the blend goes into the record
// after the last argument.
using BlendEntry = uint8_t (*)(uint8_t* buffer, uint32_t count, const float* techCard);

struct BlendMixingTable {
  // Indexed by calculation type - 1: "MixBlend", "OptBlendCorrection", "OptFlowCorrection",
  // "OptFurneceCorrection".
  BlendEntry entries[4] = {};
};

const BlendMixingTable* BuiltinBlendMixing();
using BlendMixingProvider = std::function<const BlendMixingTable*()>;
// An empty provider restores the built-in one.
void SetBlendMixingProvider(BlendMixingProvider provider);
const BlendMixingTable* LoadBlendMixing();

uint8_t BlendMixBlend(uint8_t* buffer, uint32_t count, const float* techCard);
uint8_t BlendOptimal(uint8_t* buffer, uint32_t count, const float* techCard);

// ---- "mixing": the complex's chemistry runs through pointers ----
constexpr int kMixingPools = 13;  // rows whose runs the library is given
constexpr int kMixingRows = 9;    // rows that take part in a calculation

struct MixingTable {
  // The address of 13 run pointers (row 1 first); non-zero when accepted. The library keeps it.
  uint8_t (*PutPoolsPtr)(float* const* pools) = nullptr;
  uint8_t* (*GetBlendCompUseMode)() = nullptr;  // 9 use-mode bytes, rows 1 to 9
  float* (*GetBlendV)() = nullptr;              // 9 volumes, rows 1 to 9
  void (*PutTCardPtr)(const float* card) = nullptr;
  uint8_t (*MixBlend)(int32_t resultRow) = nullptr;  // 0-based row of the result
  uint8_t (*MixOptBlend)(int32_t resultRow) = nullptr;
};

const MixingTable* BuiltinMixing();
using MixingProvider = std::function<const MixingTable*()>;
void SetMixingProvider(MixingProvider provider);
const MixingTable* LoadMixing();

}  // namespace blocks
