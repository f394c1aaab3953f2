// TDoFB: the abstract base of blocks that drive one or two discrete outputs of a two-position
// mechanism (the ULU family, the follow-up servo, the pulse generator). It turns directives into
// writes of the Boolean fields its references 1 and 2 point to, by output kind, and times pulses and
// pauses with its own timer. Never registered as a type of its own.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

// Output kinds (OutTyp).
enum DoOutKind : uint8_t {
  okSolenoid = 0,   // DO0 is the state
  okTwoWithFb = 1,  // DO0/DO1, a reversal passes through a pause
  okPulseTwo = 2,   // DO0/DO1 as pulses
  okPulseOne = 3,   // DO0 as a pulse followed by a pause
  okOneWithFb = 4,  // DO0 as a pulse, dropped at once on a clear
  okBernard = 5,    // DO0/DO1 relative to the base state
};
extern const char* const kOutKindTexts[6];

// Directives.
enum DoDirective : uint8_t {
  ClrOuts = 0,
  Set_0 = 1,
  Set_1 = 2,
  Support_0 = 3,
  Support_1 = 4,
  SetBaseSt = 5,
  NotBaseSt = 6,
};

class TDoFB : public kolt::TFBCmd {
public:
  TDoFB(uint8_t agr, uint16_t pos);

  int32_t Sim = 0;      // 2: simulation kind; the ULUs keep flags and saved trust modes here
  uint8_t LastDir = 0;  // the last directive applied
  uint8_t ADir = 0;     // 3
  uint8_t* DO0 = nullptr;
  uint8_t* DO1 = nullptr;
  uint8_t BaseSt = 0;         // 4
  uint8_t OutTyp = 0;         // 5
  uint16_t ImpulsTime = 100;  // 6: ticks
  kolt::TTickTimer PulseTimer = 0;
  uint8_t PendingDir = 0;  // applied when the pulse timer runs out
  uint8_t HeldDir = 0;     // the last direction given to a kind-1 output

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  std::string FieldValueText(int i, const void* value) override;

  // Applies a directive to the outputs; callers read LastDir afterwards.
  void Drive(uint8_t directive);
  void Support(bool state) { Drive(state ? Support_1 : Support_0); }
  // Once per scan, before new directives: ends pulses and pauses.
  void ServicePulse();

protected:
  static constexpr int kDoFieldCount = 6;
  // "Выкл."/"Вкл." for 0 and 1, empty otherwise.
  static std::string OnOffText(const void* value);

private:
  void WriteBoth(uint8_t directive);
  bool PulseRunsWithin() const;
};

}  // namespace blocks
