// TIvcI: the valve imitator. It takes the control outputs of a valve controller as inputs and plays the
// valve with its electric actuator: the position in ADC codes with noise, limit, path and "on"
// switches, torque switches, a thermal relay and duty-cycle alarms, backlash at a start and coasting
// after a stop, a quick return to a safe position, and a stone in the travel that brakes the valve.
// Each simulated output can be forced off or on or made to chatter.
//
// TIvcLim: the six coefficients of a regulating valve's diagnostic zones, a vector of singles that the
// valve reads through its LimVect reference instead of its own fields.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kIvcISub = 18;   // category 1
constexpr uint16_t kIvcLimSub = 5;  // category 21

class TIvcI : public kolt::TFB {
public:
  // The simulated outputs, in field and reference order (fields 29-42, references 5-18).
  enum Out { S0, S1, S2, WS0, WS1, AMS, TS, OS, MS, AMS0, AMS1, LS, RS, AL, kOuts };
  // Output modes.
  enum : uint8_t { omNormal = 0, omOff = 1, omOn = 2, omChatter = 3 };

  TIvcI(uint8_t agr, uint16_t pos);

  // --- fields ---
  uint16_t TM = 6300, TMB = 0, FB0 = 655, FB100 = 64881, WSC = 0, WSO = 0, SafePos = 655, SW = 0, Gap = 0;
  uint16_t Dev = 0, MaxTemp = 0, MaxOver = 32, MaxOnTime = 80, MinPeriod = 1000;
  uint16_t FBScan = 11, KBScan = 1, InpScan = 3, KBOff = 0, AMSOff = 0;
  uint8_t OutTyp = 1;
  uint8_t Close = 0, Open = 0, Quick = 1, Cmd = 0, State = 0;
  int32_t SimPos = 0;  // shown as a smallint
  int32_t SimFB = 0;
  uint16_t FB = 655;
  uint8_t OutVal[kOuts] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};  // 29-42
  uint16_t CurTemp = 0, CurOver = 0, CurOnTime = 0;
  int32_t CurPeriod = 0;
  uint8_t FBMode = 0;
  uint8_t OutMode[kOuts] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, omOff, omOn, omOff};  // 48-61
  uint16_t Stone = 0, StoneKind = 5;
  float FBProc = 0, FBMin = 0, FBMax = 100;

  // --- state ---
  struct Cell {
    uint8_t* Target = nullptr;
    uint8_t Phase = 0;  // chatter: 1 shows the old value once more, 2 the new again
    uint8_t WasAbove = 0;
  };
  Cell Cells[kOuts];
  // The safe-position window and the stone zone: cells without a reference or a mode of their own.
  uint8_t InSafe = 0, SafeWasAbove = 0, InStone = 0;
  const uint8_t* CloseIn = nullptr;
  const uint8_t* OpenIn = nullptr;
  const uint8_t* QuickIn = nullptr;
  void* FBRef = nullptr;
  uint8_t FBIsWord = 0;
  kolt::TTickTimer ModelTmr = 0, RunTmr = 0, FbOutTmr = 0, KbOutTmr = 0, InpTmr = 0, DutyTmr = 0;
  int32_t Backlash = 0;  // ticks still to take up, or after a stop the coasting still allowed in codes
  int32_t TravelRef = 0;
  int32_t CoastRef = 0;
  uint8_t Motion = 0;  // 0 none, 1 opening, 2 closing
  int32_t RunTicks = 0;
  uint8_t StartCount = 0;
  int32_t TempRest = 0;
  int32_t CloseOver = 0, OpenOver = 0;
  uint8_t LastClose = 0, LastOpen = 0, LastCmd = 0;
  uint8_t QuickNow = 1;
  uint8_t HalfTick = 0;
  uint16_t StoneCount = 0;
  uint8_t FirstDone = 0;

  void CalcDerivedSettings();
  void SetSimPos(int32_t ticks);
  int32_t CodeToTicks(int32_t code) const;
  int32_t TicksToCode(int32_t ticks) const;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int) override {}
  int RefCount() override { return 18; }
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

private:
  int64_t Span() const { return int64_t(FB100) - int64_t(FB0); }
  bool SingleInput() const { return OutTyp != 1 && OutTyp != 2 && OutTyp != 5; }
  bool SafeAboveMiddle() const { return (int64_t(FB0) + FB100) / 2 < SafePos; }
  float Percent(int64_t code) const;
  void StageInputs();
  void StageMotion(uint32_t elapsed);
  void StageOutputs(bool position, bool switches);
  void UpdateTorque(int32_t p, int32_t a);
  uint16_t ReadFBRef() const;
  void WriteFBRef();
  // The window of a threshold: hysteresis KBOff around it, entered from the side the position came.
  bool Window(int64_t t, bool on, uint8_t& wasAbove) const;
  uint8_t ApplyMode(int k, uint8_t raw);
  void WriteOutputs();
};

class TIvcLim : public kolt::TFBPrimVect {
public:
  TIvcLim(uint8_t agr, uint16_t pos);
  float Coef(int k) { return *static_cast<float*>(ElemAddr(k)); }

  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void SetNRefs(int n) override;
};

}  // namespace blocks
