// TDPoint: the discrete point. It reads one Boolean input, optionally inverts it, lets a change through
// only after it held for FilterTime ticks, and raises an alarm on the value the engineer chose, with
// the chosen importance. An operator may replace the input by a value of their own.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kDPointSub = 1;  // category 2

class TDPoint : public kolt::TFBCmd {
public:
  TDPoint(uint8_t agr, uint16_t pos);

  uint8_t XT = 0;           // 2
  uint8_t XI = 0;           // 3
  uint8_t Sim = 0;          // 4
  uint8_t XSim = 0;         // 5
  uint8_t AlarmIf = 0;      // 6: 0 never, 1 XI = 0, 2 XI = 1
  uint8_t Alarm = 0;        // 7
  uint8_t Inverse = 0;      // 8
  int32_t FilterTime = 10;  // 9
  uint8_t AlarmLevel = 0;   // 10
  const uint8_t* DI = nullptr;
  kolt::TTickTimer FilterTimer = 0;  // 0: not running

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;
  uint8_t FieldStatus(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  // A point without an input stays a manual point: a write of false into Sim is ignored.
  void SetFieldValue(int i, const void* value) override;

private:
  void UpdateAlarm();
};

}  // namespace blocks
