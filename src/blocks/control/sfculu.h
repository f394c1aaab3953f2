// TSfcUlu: a ULU that follows an SFC sequence of its aggregate instead of sensors and outputs. It owns
// the sequence's manager record and watches four designated steps (stand, start-up, work, shut-down):
// the active one tells the ULU its state, and an operator's or the automatic mode's directive activates
// the start-up or the shut-down step. An internal failure is the sequence's interlock, so it jumps the
// sequence to its interlock step. DO0 and DO1 stay unresolved.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/ulu.h"
#include "calc/blocks/sfc_manager.h"

namespace blocks {

constexpr uint16_t kSfcUluSub = 13;

// What the sequence shows of the ULU's state.
struct SfcUluState {
  enum : uint8_t { Unknown = 0, Stand = 1, Pusk = 2, Work = 3, Shut = 4 };
};

class TSfcUlu : public TUlu {
public:
  TSfcUlu(uint8_t agr, uint16_t pos);

  calc::TSFCManager Mgr;   // fields 20-23 show its active step, interlock, running and log flags
  uint16_t StandStep = 0;  // positions of the four steps, from references 8-11
  uint16_t PuskStep = 0;
  uint16_t WorkStep = 0;
  uint16_t ShutStep = 0;
  uint8_t SfcState = SfcUluState::Unknown;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 11; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  std::string FieldValueText(int i, const void* value) override;
  void CheckSettings(std::string& text) override;
  void Initialize() override;
  void Serve() override;

  void LeaveStart() override;

private:
  // Steps 2-4 of a scan: the state the sequence shows, the directive, the ULU's state.
  void FollowSequence();
  bool StepActive(uint16_t pos) const { return pos != 0 && Mgr.CurStep == pos; }
};

// Registers the type's manager record with the calculator library, so that steps find it.
void RegisterSfcUluManager();

}  // namespace blocks
