// TPIDLow: the two-level PID controller, a small incremental PID for the lower-level controllers. It
// measures its own sample time, computes OP from PV, SP, an optional feedback and feed-forward, and
// can simulate its plant as a first-order lag with dead time. No modes, limits, alarms or output
// reference: the manipulated value stays in OP.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kPidLowSub = 15;  // category 1

class TPIDLow : public kolt::TFBCmd {
public:
  TPIDLow(uint8_t agr, uint16_t pos);

  uint8_t Sim = 0;  // 2
  float KP = 1.0f, TI = 10.0f, TD = 0.2f, KFF = 0;
  uint8_t TimeBase = 1;  // 7: unit of TI, see Unit()
  float Sigin = 0, Sigout = 0;
  uint8_t InvPID = 0;
  float SP = 0, PV = 0, FB_PID = 0, FF = 0, OP = 0;
  float TS = 0;  // 16: the measured sample time, ticks

  const float* PPV = nullptr;
  const float* PSP = nullptr;
  const float* PFB_PID = nullptr;
  const float* PFF = nullptr;
  float PrevOP = 0, PrevPV = 0, PrevFF = 0, PrevD1 = 0, PrevER = 0, PrevDOP = 0;
  float ER = 0, DER = 0, D1 = 0, D2 = 0, DFF = 0, DOP = 0;
  kolt::TTickTimer SampleTmr = 0;
  float U = 1.0f;
  int DeadSamples = 0;  // of the simulated plant at the last sample
  std::array<float, 501> Delay{};

  // The time unit of TI in ticks for a TimeBase value.
  static float Unit(uint8_t timeBase);

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int) override {}
  int RefCount() override { return 4; }
  void Serve() override;
  void CheckSettings(std::string& text) override { text.clear(); }
  kolt::TRefInfo* RefInfoByIndex(int r) override;

private:
  void ReadInputs();
};

}  // namespace blocks
