// The calculator's blend routines (library "STBlendCalculate"): four blend calculations over a vector
// of basin blocks and a vector of their use modes, the switch of the calculation log, and a sort of two
// parallel vectors; and the helpers that copy a basin record to and from a block's same-named fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "blocks/plant/blend/blend_bridge.h"

namespace kolt {
class TFB;
class TDevice;
class TFBPrimVect;
}  // namespace kolt

namespace blocks {

// Registers the six routines (procedure numbers 71-76) and their descriptors.
void RegisterBlendRoutines();

// Codes of the blend routines besides the bridge's.
enum : uint8_t { kBlendRoutineBadBasin = 130, kBlendRoutineNoType = 135 };

bool InRange(double value, double lo, double hi);
// The address of the block's field of that name (case ignored) when its data type is `type`.
bool FindSingleField(kolt::TFB* fb, std::string_view name, uint8_t type, float*& address);
// The twenty named values between a record and the block's same-named single fields; false at the
// first name the block lacks (what was copied before stays copied).
bool CopyBlockToRecord(TSiloRecord* rec, kolt::TFB* fb);
bool CopyRecordToBlock(const TSiloRecord* rec, kolt::TFB* fb);
// The block a reference designates on a controller; nil for a reference to a field.
kolt::TFB* BlockByRefInController(uint32_t ref, kolt::TDevice* dev);

uint8_t FillCalcParamFromVectors(TCalcParam& params, kolt::TFB* compVector, kolt::TFBPrimVect* useModes,
                                 int& count, kolt::TFB* techCard);
uint8_t RunBlendFunction(uint8_t type, kolt::TFB* compVector, kolt::TFBPrimVect* useModes,
                         kolt::TFB* techCard);
bool SortVectors(kolt::TFBPrimVect* floats, kolt::TFBPrimVect* other, int n);
// The compile-time check of the component vector.
bool CheckCompVectorParam(uint32_t ref, std::string& message);
// A basin block as the routines need it: its message, "" when it fits.
std::string CheckBasinRecordFields(kolt::TFB* fb);

bool BlendDebugLogging();
void SetBlendDebugLogging(bool on);

}  // namespace blocks
