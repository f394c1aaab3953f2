// TPls: the pulse generator. While its automatic directive ADir is on it drives its outputs through
// the discrete output driver as a train of phases: Tm0 ticks in state 0, Tm1 ticks in state 1, and so
// on, for CntPrj phases (ADir then drops by itself) or without end when CntPrj was 0 at the first
// scan. Owners that make pulse generators of their own bind ADir through ADirRef.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/dofb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kPlsSub = 3;  // category 2 (discrete)

class TPls : public TDoFB {
public:
  TPls(uint8_t agr, uint16_t pos);

  int32_t CntPrj = 0;            // 7: phases to run, 0 = endless
  int32_t Cnt = 0;               // 8: phases started
  int32_t Tm0 = 0;               // 9: ticks in state 0
  int32_t Tm1 = 0;               // 10: ticks in state 1
  uint8_t ShowStatus = 0;        // 11
  uint8_t Status = 0;            // 12
  uint8_t StartImmediately = 0;  // 13: ADir on switches to the other state at once
  uint8_t Out = 0;               // the state of the present phase
  uint8_t Infinite = 0;
  uint8_t LastADir = 0;
  kolt::TTickTimer PhaseTimer = 0;

  // The pointer bound to reference 3 (nil when unbound); an owner may bind it itself.
  const uint8_t*& ADirRef() { return adirRef_; }
  void Reset();

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int) override {}
  int RefCount() override { return 3; }
  void Initialize() override { Reset(); }
  void Serve() override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

private:
  const uint8_t* adirRef_ = nullptr;
};

}  // namespace blocks
