// TIServo: the follow-up servo. It positions an actuator with a "less" and a "more" output so that a
// feedback measured in ADC codes reaches the setpoint: pulses proportional to the remaining distance,
// a dead band, supervision of the time to reach the band, of the pulse count and of a pulse that
// moves nothing, a local mode in which the setpoint follows the feedback, and a simulated feedback.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/dofb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kIServoSub = 7;  // category 1

class TIServo : public TDoFB {
public:
  TIServo(uint8_t agr, uint16_t pos);

  uint8_t UseShim = 0;  // 7: each pulse ends after its length, then a settling pause
  uint16_t ADMin = 0, ADMax = 65535;
  float XBmin = 0, XBmax = 100;
  int32_t TM = 1000, TZH = 2000, TMAX = 5000;
  float DB = 0;
  uint16_t IDB = 0;
  float Corr = 0;
  int16_t ICorr = 0;
  uint16_t CntBH = 3;
  int32_t TXT = 300;
  float SP = 0;
  uint16_t ISP = 0;
  float XT = 0;
  uint16_t IXT = 0, IXTPred = 0;
  uint8_t GS = 0, LocMode = 0, AL_NOUP = 0, AL_NODOWN = 0, AL_TMO = 0;  // 26-30

  const void* AIXT = nullptr;
  uint8_t AIXTType = 0;  // the data type of the feedback field
  const uint8_t* LSKey = nullptr;
  float LastSP = 0;
  float Scale = 1;  // physical units per code
  uint16_t LastISP = 0;
  kolt::TTickTimer MoveTmr = 0, PulseTmr = 0, SimTmr = 0, XferTmr = 0;
  int32_t PulseLen = 0;
  int32_t FbPeriod = 100;
  uint8_t MoveWanted = 0, Settling = 0;
  uint16_t PulseCnt = 0, SimStep = 1, SimPos = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 4; }
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  uint8_t FieldStatus(int i) override;
  void CommandNames(int variant, std::string& text) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitFieldState(int i) override;
  void SetFieldValue(int i, const void* value) override;

  void CodesFromPhysical();
  void PhysicalFromCodes();
  // The length of a pulse over a distance of d codes, in ticks.
  int32_t PulseLength(int64_t d) const;

private:
  // An empty range (ADMin = ADMax, XBmin = XBmax) is widened by one before the scale is taken.
  void UpdateScale();
  uint16_t CodeOf(float physical) const;
  void ClearAlarms() { AL_NOUP = AL_NODOWN = AL_TMO = 0; }
  void StartPulse(int64_t d);
  void StopPulse();
  void ReadFeedback();
};

}  // namespace blocks
