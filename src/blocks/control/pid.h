// TPID: the analogue controller. Each scan it filters the controlled value PV, forms the setpoint SP
// (the operator's entry with trims, or a remote setpoint) and computes the manipulated value OP by an
// incremental PID law, or by a positional P/PD law with an operator freeze when the integral term is
// refused (AbsNol). It limits setpoint and output by value and rate, raises deviation, non-execution,
// actuator-wear and range alarms, and has five modes (tracking, manual, automatic, remote, hold) with
// bumpless transfers. A variable list of condition/value reference pairs can force a mode and an
// output. Stands on the operator-interface base: every mode change goes through its command path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/control/interf.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kPidSub = 3;  // category 1

struct PidMode {
  enum : uint8_t { Track = 0, Manual = 1, Auto = 2, Remote = 3, Hold = 4 };
};
extern const char* const kPidModeTexts[5];

class TPID : public TInterf {
public:
  TPID(uint8_t agr, uint16_t pos);

  // --- fields 5-92 ---
  uint16_t Sim = 0;  // 5: kept only
  uint8_t AbsNol = 0;
  float KP = 0, KPP = 0;
  int32_t TimeBase = 0;
  float TI = 0, TD = 0, TF_PID = 0, KFF = 0, Sigin = 0, Sigout = 0, Sigimp = 0, TAum = 0;
  uint16_t N = 0;
  float HRateSP = 0, LRateSP = 0, HRateOP = 0, LRateOP = 0;
  float HL_OP = 0, LL_OP = 0, HL_SP = 0, LL_SP = 0;
  float HAA = 0, LAA = 0, HDV = 0, LDV = 0, TDV = 0, HystV = 0, HDZ = 0, LDZ = 0, TDZ = 0, HystZ = 0,
        TFix = 0;
  uint8_t InvPid = 0, SP_Stat = 0, HLimSP = 0, LLimSP = 0, HLimOP = 0, LLimOP = 0, DisSPBal = 0, FBEnable = 0;
  uint8_t NotAuto = 0, SP_Track = 0, EnbTrack = 0, DisSL = 0, EnaRem = 0, EnAuto = 0;
  int32_t TimeBand = 0;
  float OP = 0, SP = 0, SL = 0, TrimIn = 0, TrimOut = 0, ER = 0, ERZ = 0;
  uint8_t Mode = 0, OldMode = 0;
  float PV = 0, FB_PID = 0, FF = 0, TS = 0, RemSP = 0, TrimSP = 0;
  uint8_t FFEnable = 0, FHiLimOP = 0, FLoLimOP = 0, FHiLimSP = 0, FLoLimSP = 0, RS = 0, LS = 0;
  uint8_t CAlarms = 0, HighAbs = 0, LowAbs = 0, HighDV = 0, LowDV = 0, HighDZ = 0, LowDZ = 0, TooSlow = 0;
  uint8_t F_Man = 0, F_Auto = 0, ManSel = 0;
  float EdVal = 0, XBMin = 0, XBMax = 0, EdValOP = 0;
  uint8_t FTiZero = 0, FTaumMax = 0;
  uint16_t TOL = 0;

  // --- state ---
  struct Pair {
    const uint8_t* Cond = nullptr;
    const float* Value = nullptr;
    uint8_t Mode = 0;
    uint8_t Priority = 0;
  };
  std::vector<Pair> Pairs;  // in evaluation order; references 13 + 2k and 14 + 2k
  float LastEdVal = 0, LastEdValOP = 0;
  uint8_t StartUp = 0;
  uint16_t StartCnt = 0;
  float AvgSwitch = 0;  // ticks between output moves, averaged over N moves
  float OutBase = 0;
  const float* AIXI = nullptr;
  const uint8_t* DIXI_NOK = nullptr;
  const float* AIFB = nullptr;
  const uint8_t* DIFB_NOK = nullptr;
  const float* AIFF = nullptr;
  const uint8_t* DIFF_NOK = nullptr;
  const float* AIRemSP = nullptr;
  const uint8_t* DIRemSP_NOK = nullptr;
  float* AOOutPut = nullptr;
  const float* AITrimSP = nullptr;
  const uint8_t* DIRS = nullptr;
  const uint8_t* DILS = nullptr;
  float PrevOP = 0, PrevSP = 0, PrevPV = 0, PrevFF = 0, PrevDPV = 0, PrevDOP = 0;
  float DOP = 0, DSP = 0, DPV = 0, DE = 0, DFF = 0, D2PV = 0, RawPV = 0;
  uint16_t SwitchCnt = 0;
  float BalSP = 0;
  uint8_t TrackReq = 0, ReturnMode = 0, SPStep = 0;
  kolt::TTickTimer SwitchTmr = 0, SampleTmr = 0, FixTmr = 0, DVTmr = 0, DZTmr = 0, OftenTmr = 0;

  int NPairs() const { return int(Pairs.size()); }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override;
  void Initialize() override;
  void Serve() override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override { text.clear(); }
  void SetRefCount(int n) override;
  uint8_t FieldStatus(int i) override;
  void CommandNames(int variant, std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

  void ReadInputs();
  void UpdateCommandMask();
  void ClearAlarms();

private:
  // TS, N and TimeBase as used: a value that is not above 0 acts as the Initialize default.
  float Ts() const { return TS > 0 ? TS : 1.0f; }
  uint16_t Avg() const { return N != 0 ? N : 1; }
  int32_t Base() const { return TimeBase > 0 ? TimeBase : 1; }
  // Switches mode through the command path with the argument the step gives.
  void ForceCommand(int32_t cmd, int arg);
  void EvaluatePairs();
  // Answers false when the scan ends inside the control step.
  bool ControlStep();
  void LimitAlarms(float value, float high, float low, float hyst, float time, kolt::TTickTimer& timer,
                   uint8_t& highFlag, uint8_t& lowFlag);
  void Tail();
};

}  // namespace blocks
