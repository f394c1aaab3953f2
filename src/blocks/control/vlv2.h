// TVLV2: the gate valve ULU. A motor-operated valve with two limit switches and, for the kinds with two
// outputs, two torque switches. It times the departure from a limit switch and the full travel,
// treats a torque trip as an end of travel, rolls back and retries a close that stalls on the closing
// torque, moves a Bernard actuator to its safe position, and can stop trusting a sticking limit switch.
// Without sensors it simulates its limit switches from the travel model.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/ulu.h"

namespace blocks {

constexpr uint16_t kVlv2Sub = 2, kVlv2AliasSub = 19;

class TVLV2 : public TUlu {
public:
  TVLV2(uint8_t agr, uint16_t pos);

  uint8_t& KV0 = Feedback0;       // closed limit switch, from S0 or the model
  uint8_t& KV1 = Feedback1;       // open limit switch, from S1 or the model
  uint16_t TKB = 0;               // 23: ticks until the limit switch was left
  int32_t TOff = 200;             // 20: control time to leave a limit switch
  uint8_t Ena1KB = 0;             // 21
  uint8_t EnaRclk0 = 0;           // 22: roll-back after a failed close, per cent of CTm
  uint16_t TMB = 500;             // 24: control time to reach the safe position (Bernard)
  uint8_t AutoBaseSt = 0;         // 25
  const uint8_t* AMS0 = nullptr;  // closing torque
  const uint8_t* AMS1 = nullptr;  // opening torque
  uint32_t RollbackUntil = 0;     // Tmr reading at which the running roll-back ends; 0 = none
  uint32_t RollbackTime = 0;
  uint16_t RollbackCount = 0;
  uint8_t Holding = 0;  // a Bernard actuator is moving to its safe position
  uint8_t PrevAlarm = 0;

  static constexpr uint32_t kSimTrustSet = 0x2816E0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  int RefCount() override { return 11; }
  void InitRefsPtr(kolt::TDevice* dev) override;
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  uint8_t FieldStatus(int i) override;
  void CommandNames(int variant, std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;

  void LeaveStart() override;
  void ApplySimulation() override;
  void SetStable(uint8_t state, uint8_t switching) override;
  void ResetSwitching() override;
  void OnStartMode() override;
  void SetMode(uint8_t m) override;
  void SetAlarm(uint8_t n) override;

  void HoldBase();
  void HandleTorque(bool on, uint8_t side, uint8_t alarm);

protected:
  int64_t TravelSpeed(bool towardsOne) override;

private:
  bool HasTorqueSwitches() const;
  bool CloseRunning() const { return SSF && GS; }
  void ServeSwitching(bool a0, bool a1);
  void ServeOpening(int64_t t);
  void ServeClosing(int64_t t, bool a0);
  void DistrustStuckSwitch();
};

}  // namespace blocks
