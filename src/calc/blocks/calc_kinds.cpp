/*
 * Classifies blocks by BaseType and SubType: which hold statement programs, which carry a
 * calculator, which carry their own calculator text, and which are SFC steps. The sets build on
 * each other: IsCalculatorFB adds calculator subtypes 1, 2, 7, 8 and 9 to the statement programs,
 * HasOwnCalcText leaves out data subtype 29, and HasCalculator adds step subtype 1.
 */
#include "calc/blocks/calc_kinds.h"

#include "kolt/block/fb.h"

namespace calc {

namespace {

bool Is(const kolt::TFB* fb, uint16_t base, uint16_t sub) {
  return fb->BaseType == base && fb->SubType == sub;
}

bool CalculatorSubtype(uint16_t s) { return s == 1 || s == 2 || s == 7 || s == 8 || s == 9; }

}  // namespace

bool IsSTProgramFB(const kolt::TFB* fb) {
  const uint16_t s = fb->SubType;
  switch (fb->BaseType) {
    case kolt::catLowerLevel: return s == 16;
    case kolt::catCalculator: return s == 8 || s == 9;
    case kolt::catData: return s == 23 || (s >= 27 && s <= 30);
    case kolt::catArchitecture: return s == 3;
    default: return false;
  }
}

bool IsCalculatorFB(const kolt::TFB* fb) {
  if (fb->BaseType == kolt::catCalculator && CalculatorSubtype(fb->SubType)) return true;
  return IsSTProgramFB(fb);
}

bool HasOwnCalcText(const kolt::TFB* fb) {
  if (fb->BaseType == kolt::catCalculator && CalculatorSubtype(fb->SubType)) return true;
  return IsSTProgramFB(fb) && !Is(fb, kolt::catData, 29);
}

bool IsSFCStep(const kolt::TFB* fb) { return Is(fb, kolt::catSfcStep, 1); }

bool HasCalculator(const kolt::TFB* fb) {
  if (fb->BaseType == kolt::catSfcStep) return fb->SubType == 1;
  return IsCalculatorFB(fb);
}

}  // namespace calc
