// The composite analogue point and the composite analogue output. The point is an analogue point that
// works in physical units: a first-order filter with a rate limit, level alarms with hold times and a
// periodic archive. The output turns a physical setpoint into a code and drives an analogue output
// channel towards it at a limited rate.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/apoint.h"
#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kSAPointSub = 9, kIAOutSub = 11;  // category 3

class TSAPoint : public TAPoint {
public:
  TSAPoint(uint8_t agr, uint16_t pos);

  float CfXI = 0;        // 22
  int32_t THold = 0;     // 23
  int32_t TReg = 500;    // 24
  int32_t TArj = 60000;  // 25
  float XSim = 0;        // 26
  kolt::TTickTimer ArcTmr = 0, RateHoldTmr = 0, LevelHoldTmr = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void UnpackCommand(int i) override;
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;

  void ComputeScale();

private:
  void SetFlag(uint8_t& flag, bool value);
  // The level hold: true once the hold timer (started if stopped) has reached THold.
  bool LevelHoldDone();
};

class TIAOut : public kolt::TFB {
public:
  TIAOut(uint8_t agr, uint16_t pos);

  uint16_t Cmd = 0;        // 1
  uint16_t Step = 0;       // 2
  uint16_t TM = 0;         // 3
  uint16_t ADMin = 0;      // 4
  uint16_t ADMax = 65535;  // 5
  float XBmin = 0;         // 6
  float XBmax = 0;         // 7
  float Scale = 1;
  const float* SP = nullptr;
  uint16_t* AO = nullptr;  // a word or smallint field
  uint8_t Unsigned = 0;
  kolt::TTickTimer RampTmr = 0;
  int32_t LastStep = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int) override {}
  int RefCount() override { return 2; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;

private:
  uint16_t OutputCode() const { return Unsigned ? *AO : uint16_t(*AO ^ 0x8000); }
  void RampBy(int64_t ticks);
};

}  // namespace blocks
