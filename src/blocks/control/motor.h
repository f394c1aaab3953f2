// The motor ULUs: TMotor (one running feedback), TMtr2 (adds the starter's auxiliary contact, timed
// against its own control time) and TMtr3 (TMtr2 with two in-mode sensors, combined by either or
// both). Without their sensors all three take their feedback from the travel model.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/ulu.h"

namespace blocks {

constexpr uint16_t kMotorSub = 1, kMtr2Sub = 10, kMtr3Sub = 11;

// The motor's alarm texts for AlarmNo 0-5; the SFC-driven ULU shows them too.
extern const char* const kMotorAlarms[6];

// The design check of a block that returns to its base state by itself: only the solenoid and the
// Bernard kinds can; empty when the setting is sound.
std::string AutoBaseStCheck(kolt::TFB* fb, uint8_t autoBaseSt, uint8_t outTyp);

class TMotor : public TUlu {
public:
  TMotor(uint8_t agr, uint16_t pos);

  uint8_t& Running = Feedback1;  // from S1, or the model
  uint8_t AutoBaseSt = 0;        // 20

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  std::string FieldValueText(int i, const void* value) override;
  void CheckSettings(std::string& text) override;
  void Serve() override;

  void LeaveStart() override;
  void SetStable(uint8_t state, uint8_t switching) override;
  void ResetSwitching() override;
  void SetMode(uint8_t m) override;

  // Keeps a holding output for the single-output kinds (solenoid, Bernard).
  void HoldBase();
};

class TMtr2 : public TUlu {
public:
  TMtr2(uint8_t agr, uint16_t pos);

  uint8_t& MotorON = Feedback0;  // the starter contact, from S0 or the model
  uint8_t& InMode = Feedback1;   // the mechanism reached its working point, from S1 or the model
  uint16_t TKB = 0;              // starter time of the last switching
  int32_t TAct = 200;            // control time of the starter
  uint8_t ContactDir = 0;        // direction memo of the simulated contact
  int32_t ContactThreshold = 0;  // travel position at which the simulated contact closes

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  std::string FieldValueText(int i, const void* value) override;
  void Initialize() override;
  void Serve() override;

  void LeaveStart() override;
  void OnStartMode() override;

protected:
  // Field numbers of TAct, TKB and MotorON (TMtr3 puts OneFromTwo first).
  int firstOwnField_ = 20;
  // The in-mode feedback the switching waits for.
  virtual uint8_t InModeFeedback() const { return InMode; }
  // Called after the contact and the first in-mode feedback are updated.
  virtual void UpdateSecondInMode() {}
};

class TMtr3 : public TMtr2 {
public:
  TMtr3(uint8_t agr, uint16_t pos);

  uint8_t OneFromTwo = 0;  // 20: either sensor is enough
  uint8_t InMode2 = 0;     // from S2, or the model
  uint8_t InModeAll = 0;   // the combined in-mode feedback
  const uint8_t* S2 = nullptr;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  int RefCount() override { return 10; }
  void InitRefsPtr(kolt::TDevice* dev) override;

protected:
  uint8_t InModeFeedback() const override { return InModeAll; }
  void UpdateSecondInMode() override;
};

}  // namespace blocks
