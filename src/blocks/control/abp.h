// TABP: automatic transfer to the standby. It makes two ULUs of the same duty act as one mechanism:
// one works, the other stands in reserve; they swap on command or after a share of a regular period;
// the reserve comes in when the working one stops; both running together for long is an alarm. It is a
// ULU itself and drives no outputs: it writes the automatic directives of the two ULUs, which follow
// it while they are in Auto.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/ulu.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kAbpSub = 9;  // category 1
constexpr int32_t kChangeUlu = 9;

class TABP : public TUlu {
public:
  TABP(uint8_t agr, uint16_t pos);

  TUlu* LU1 = nullptr;
  TUlu* LU2 = nullptr;
  uint8_t SwapPhase = 0;  // 0 normal, 1 both as OnOffSeq says, 2 towards the target
  uint8_t PriorLU = 0;    // 20
  int32_t TCircle = 360000;
  uint8_t PriPrcnt = 50;
  uint8_t OnOffSeq = 1;  // 1: the reserve starts before the worker stops
  int32_t RegTime = 1000;
  kolt::TTickTimer PairTimer = 0;
  int32_t TPair = 5000;
  uint8_t ActiveLU = 0;
  uint8_t TargetLU = 0;
  kolt::TTickTimer CycleTimer = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 4; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void CommandNames(int variant, std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;

  void LeaveStart() override;
  void SetStable(uint8_t state, uint8_t switching) override;
  void SetAlarm(uint8_t n) override;
  void ResetSwitching() override;

private:
  static bool On(const TUlu* u) { return (u->SSF != 0) != (u->GS != 0); }
  static bool Busy(const TUlu* u) {
    return u->Mode == UluMode::Auto && (u->GS || (u->ADir != 0) != (u->SSF != 0));
  }
  void SetDirectives(uint8_t target);
  void ServeStates(bool a1, bool a2);
  bool SwapAllowed(bool a1, bool a2) const { return SSF && !GS && a1 && a2 && SwapPhase == 0; }
};

}  // namespace blocks
