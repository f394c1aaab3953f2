// Three small blocks: the analogue setpoint generator TAsp (drives an analogue output towards its
// setpoint at a limited rate, or as a sawtooth), the discrete output setter TSetD (a set and a reset
// condition, latched or as pulses) and the derivative block TDerAP (the rate of change of a real value,
// watched against limits, with a simulated sine to test itself).
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kAspSub = 4;     // category 3
constexpr uint16_t kSetDSub = 6;    // category 2
constexpr uint16_t kDerAPSub = 10;  // category 3

class TAsp : public kolt::TFB {
public:
  TAsp(uint8_t agr, uint16_t pos);

  uint8_t Follow = 1;  // 1: false runs a sawtooth
  uint16_t SP = 0;     // 2
  uint16_t PV = 0;     // 3
  uint16_t ZH = 5;     // 4: codes per period
  uint16_t TZH = 150;  // 5: the period, ticks

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void Serve() override;

private:
  uint16_t* out_ = nullptr;
  bool unsignedOut_ = false;  // a word channel; a smallint one carries offset code
  kolt::TTickTimer timer_ = 0;
  bool reached_ = false;
};

class TSetD : public kolt::TFBCmd {
public:
  TSetD(uint8_t agr, uint16_t pos);

  int32_t TImp = 0;    // 2: pulse length in ticks, 0 latched
  uint8_t Status = 0;  // 3

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  int RefCount() override { return 3; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int) override {}
  void Initialize() override { Status = 0; }
  void Serve() override;

private:
  uint8_t* do1_ = nullptr;
  const uint8_t* set_ = nullptr;
  const uint8_t* reset_ = nullptr;
  kolt::TTickTimer timer_ = 0;
};

class TDerAP : public kolt::TFBCmd {
public:
  TDerAP(uint8_t agr, uint16_t pos);
  ~TDerAP() override;

  float XI = 0;           // 2: the derivative, units per second
  float XBMin = 0;        // 3
  float XBMax = 0;        // 4
  float XBL = 0;          // 5
  float XBH = 0;          // 6
  float XBLDiap = 0;      // 7: the value window in which the alarms are judged
  float XBHDiap = 0;      // 8
  int32_t Treg = 0;       // 9: ticks between computations
  uint8_t SumAlarms = 0;  // 10
  uint32_t EU = 0;        // 11, string handle
  uint32_t FltFmt = 0;    // 12
  uint8_t Sim = 0;        // 13
  float Ampl = 0;         // 14
  float Freq = 0;         // 15, Hz
  float Phase = 0;        // 16
  float Arg = 0;          // 17
  uint8_t XAH = 0;        // 18
  uint8_t XAL = 0;        // 19
  uint8_t XAHH = 0;       // 20
  uint8_t XALL = 0;       // 21
  float DerY = 0;         // 22

  float SimTime() const { return t_; }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int) override {}
  void Serve() override;

private:
  const float* in_ = nullptr;
  kolt::TTickTimer derTimer_ = 0, simTimer_ = 0;
  float t_ = 0;  // simulated time, seconds
  float prev_ = 0;
  bool computed_ = false;
};

}  // namespace blocks
