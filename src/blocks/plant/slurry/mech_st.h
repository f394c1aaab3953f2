// TMechSt: a mill or pump whose run signal is followed and reported to the basin table complex. A
// running mill adds its output to the complex's total mill output and its bit to the mill set; a
// running pump adds its bit to the pump set and raises the complex's event bit 4. The seconds it ran
// are counted for the technical-economic indicators. Under simulation (the kernel's simulation switch
// and Sim non-zero) the commands set the run state instead of the signal.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kMechStBase = 2, kMechStSub = 4;

// The basin table complex (6.8) and the numbers of the fields a mechanism reports into.
constexpr uint16_t kBasComplexBase = 6, kBasComplexSub = 8;
constexpr int kComplexVIMs = 4;     // integer: event bits
constexpr int kComplexPumps = 10;   // integer: running mill pumps
constexpr int kComplexVMills = 11;  // single: total output of the running mills
constexpr int kComplexMills = 28;   // byte: running mills
constexpr int kComplexPumpEvent = 4;

class TMechSt : public kolt::TFBCmd {
public:
  TMechSt(uint8_t agr, uint16_t pos);

  uint16_t Sim = 0;      // 2
  uint8_t XT = 0;        // 3: running
  float VMill = 0;       // 4: output, m3/h
  int32_t SelfBit = 0;   // 5
  uint8_t Typ = 0;       // 6: 0 undefined, 1 mill, 2 pump
  float UseTime = 0;     // 7: seconds run in the indicator period
  uint8_t Reported = 0;  // the run state the complex last heard of

  // The complex that owns this block as its child binds itself here (and, for the agitator pump, the
  // run signal) without references.
  void BindComplex(kolt::TFB* complex) { complex_ = complex; }
  void BindSignal(const uint8_t* signal) { mechOn_ = signal; }
  kolt::TFB* Complex() const { return complex_; }
  bool Simulated() const;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 2; }
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void InitTepField(int i) override;
  void CommandNames(int variant, std::string& text) override;
  std::string FieldValueText(int, const void*) override { return {}; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;

private:
  void Report();
  const uint8_t* mechOn_ = nullptr;
  kolt::TFB* complex_ = nullptr;
};

}  // namespace blocks
