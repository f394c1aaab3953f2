// Blocks of the cement plant's pneumatic transport. TPKN supervises a two-chamber pump: it copies the
// valve and sensor signals, raises alarms on a stuck air-release valve or low line pressure, and lowers
// the dosing setpoint in steps of a tenth while the pump cannot keep up. TPKN1 runs the fill, pressurise
// and unload cycle of a single chamber as a phase machine, with a simulation of its own.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kPknSub = 8, kPkn1Sub = 12;  // category 1

class TPKN : public kolt::TFB {
public:
  static constexpr int kInputs = 11;
  TPKN(uint8_t agr, uint16_t pos);

  uint8_t PKNOk = 0;   // 1
  uint16_t Numer = 0;  // 2
  uint8_t In[kInputs] =
      {};  // 3-13: HV101, HV111, HV102, HV112, HV103, HV113, LSH10, LSH11, PSL10, PSL11, PSL12
  uint8_t AL_Low_PSL12 = 0;  // 14
  uint8_t AL_PKN1 = 0;       // 15
  uint8_t AL_PKN2 = 0;       // 16
  uint8_t AL_TooMuch = 0;    // 17
  float Corr = 0;            // 18
  int32_t WaitTime = 0;      // 19, ticks
  const uint8_t* InRef[kInputs] = {};
  const float* SPRef = nullptr;
  kolt::TTickTimer WaitTimer = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 12; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;
};

class TPKN1 : public kolt::TFBCmd {
public:
  // The valves in the order of fields 24-27 and references 5-8.
  enum Valve { CementIn = 0, CementOut = 1, AirIn = 2, AirOut = 3 };

  TPKN1(uint8_t agr, uint16_t pos);
  ~TPKN1() override;

  float PKNVolume = 1.5f;          // 2
  float CementQty = 0;             // 3
  float LWorkPressure = 4.0f;      // 4
  float HWorkPressure = 6.0f;      // 5
  uint8_t CycleMode = 1;           // 6
  uint8_t PSL = 0;                 // 7
  uint8_t PSH = 0;                 // 8
  uint8_t LSH = 0;                 // 9
  float Pressure = 0;              // 10
  float CementDensity = 0;         // 11
  uint8_t CurPhase = 0;            // 12
  uint8_t SmallPressure = 0;       // 13
  uint8_t HighPressure = 0;        // 14
  uint8_t LSHAlarm = 0;            // 15
  uint8_t PSHAlarm = 0;            // 16
  uint8_t PSLAlarm = 0;            // 17
  uint8_t CementInVlvAlarm = 0;    // 18
  int32_t MaxTEndLoading = 3000;   // 19, ms
  int32_t MaxTLoading = 0;         // 20, ms
  int32_t MaxTIncPressure = 3000;  // 21, ms
  int32_t MaxTUnloading = 1000;    // 22, ms
  uint16_t Sim = 0;                // 23
  uint8_t Valves[4] = {};          // 24-27: CementInValve, CementOutValve, AirInValve, AirOutValve

  const uint8_t* PSLRef = nullptr;         // 1
  const uint8_t* PSHRef = nullptr;         // 2
  const uint8_t* LSHRef = nullptr;         // 3
  const float* PressureRef = nullptr;      // 4
  uint8_t* ValveRef[4] = {};               // 5-8
  const uint8_t* LoadClosedRef = nullptr;  // 9
  const float* DensityRef = nullptr;       // 10
  uint8_t LoadClosed = 1;                  // the load valve reported closed (input 9)
  kolt::TTickTimer PhaseTimer = 0;
  uint8_t StopRequest = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 10; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;
  void InitTepField(int i) override;
  void CommandNames(int variant, std::string& text) override;
  // Slots without names: the loader keeps them where they stand.
  bool RefSlotsNamed() override { return false; }

  // The input step at the start of each pass: the simulated plant, or the references.
  virtual void ReadInputs();

private:
  // A valve is the block's own field in simulation, otherwise its output reference when it resolves.
  void SetValve(Valve v, bool open);
  bool Open(Valve v) const { return Valves[v] != 0; }
  int64_t Elapsed() const { return int64_t(kolt::TimerElapsed(PhaseTimer)); }
  void Stop();
  void ClearRefs();
};

}  // namespace blocks
