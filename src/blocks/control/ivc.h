// TIVC: the regulating valve ULU. An actuator with "open" and "close" outputs whose position an
// analogue sensor measures in ADC codes. Besides opening and closing fully it positions the valve at a
// setpoint with short pulses computed from the travel time TM, the coasting SW and the backlash Gap;
// it estimates the position from the sensor and a model of the drive, diagnoses limit switches,
// torque switches and the sensor with two decision tables over (zone, motion state), and can learn
// TM, SW, Gap, FB0 and FB100 by itself.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/ulu.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPrimVect;
class TFBIOBoard;
}  // namespace kolt

namespace blocks {

constexpr uint16_t kIvcSub = 17;  // category 1

class TIVC : public TUlu {
public:
  // ADir values: 0 close, 1 open, 2 regulate.
  static constexpr uint8_t kRegulate = 2;
  static constexpr uint32_t kSimTrustSet = 0xA56E0;

  TIVC(uint8_t agr, uint16_t pos);

  int32_t& TM = CTm;  // 7: travel time from 0 to 100 %, ticks
  uint8_t& KV0 = Feedback0;
  uint8_t& KV100 = Feedback1;
  uint16_t TLS = 0;  // 11, as a signed word: -1 backlash, -2 coasting, 0 standing, else the pulse's ticks
  uint16_t TMB = 500;
  int16_t LowSP = -1;
  uint16_t SPFB = 65535;
  uint16_t FB = 0;
  uint16_t TargetFB = 0;
  uint8_t RegLocked = 0;
  uint16_t FB0 = 6554, FB100 = 58982;
  int16_t SW = 262, Gap = 15;
  uint16_t wDB = 524, wTOff = 284, wDFB = 786, wDOff = 1572, wDOn = 786, wNoReg = 2620, wLim = 1572,
           wTSW = 92;
  uint8_t AutoBaseSt = 0, LockMode = 1;
  float DB = 1.0f, Prec = 1.0f, FBMin = 0.0f, FBMax = 100.0f;
  uint8_t AutoCorrect = 1;
  float SP = 0.0f, FBProc = 0.0f;
  float kToff = 3.5f, kDFb = 1.5f, kDoff = 3.0f, kDon = 1.5f, kNoReg = 5.0f, kLim = 3.0f;

  // --- state ---
  const void* SensorFB = nullptr;
  uint8_t SensorType = 0;                   // the data type the sensor is read as
  kolt::TFBIOBoard* SensorBoard = nullptr;  // the I/O board whose channel the sensor is, if any
  uint8_t BoardWasReady = 0;                // the board's started flag at the last scan
  const uint8_t* AMS0 = nullptr;
  const uint8_t* AMS1 = nullptr;
  uint8_t* DO2 = nullptr;
  kolt::TFBPrimVect* LimVect = nullptr;
  uint16_t Measured = 0, Model = 0, Reference = 0, SetpointCode = 65535, TravelStart = 0, LastChecked = 0;
  uint8_t Zone = 14, PrevZone = 14, MotionState = 0, PrevMotion = 0;
  int32_t PulseLen = 0;
  uint16_t LastPulse = 0;
  uint8_t Regulating = 0, FastReturn = 0, Resync = 0;
  uint8_t Pulsing = 0;  // a positioning pulse runs (a full travel is a switching without it)
  uint8_t PulseUp = 0;  // the direction of the running drive
  uint8_t LastUp = 2;   // the direction of the last pulse (2: none yet)
  uint8_t Coasted = 0;  // the valve coasted after its last pulse
  uint8_t StartClass = 0;
  uint16_t PulseEndFB = 0;
  uint8_t GapPending = 0;
  int32_t NotedPlan = 0;
  float LastEvalSP = 0;
  uint16_t LastTargetFB = 0;
  kolt::TTickTimer SampleTimer = 0, CoastTimer = 0, CorrectTimer = 0;
  struct Stat {
    float Avg = 0;
    int32_t N = 0;
    void Add(float x) { Avg += (x - Avg) / float(++N); }
  };
  Stat StTM, StSW, StGap, StFB0, StFB100, StCorr, StRereg;

  // --- TFB ---
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  void ForwardCommand(int i) override;
  int RefCount() override { return 14; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void CommandNames(int variant, std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  void SetFieldValue(int i, const void* value) override;

  // --- the family ---
  void AlarmText(std::string& text) override;
  void LeaveStart() override;
  void ApplySimulation() override { ApplySimulationModes(kSimTrustSet); }
  void SetStable(uint8_t state, uint8_t switching) override;
  void ResetSwitching() override;
  void StartSwitching(uint8_t target, bool force) override;
  void SetMode(uint8_t m) override;
  void ClearAlarms() override;
  void SetAlarm(uint8_t n) override;
  bool DirDiffers(uint8_t target) override;

  void DeriveSettings();
  void CheckSetpoint(bool forward);
  void SettleState(uint8_t outcome);
  void UpdateFastReturn();
  void DrivePulse(bool open, bool full);
  // Outcome and alarm of the decision tables at (zone, motion state).
  static uint8_t DirectionTable(int zone, int motion);
  static uint8_t AlarmTable(int zone, int motion);

private:
  int64_t Span() const { return int64_t(FB100) - int64_t(FB0); }
  int PositionClass(int64_t code) const;
  bool Driving() const;
  void Sample();
  void Learn(bool enough);
  void AutoCorrectSettings();
  void UpdateModel();
  void ReadPosition(bool first);
  void ClassifyZone();
  void AccountPulse();
  void Position();
  void FullTravel();
  void EndPulse();
  void Torque();
  void UpdateMotionState();
  void Decide();
};

}  // namespace blocks
