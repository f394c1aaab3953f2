// Blocks that measure Boolean inputs over time: the length of pulses, operating time per TEP interval
// and per shift, a switch counter, counts of switch-ons and switch-offs, a debounce filter (vector
// blocks on the frame of vector_logic.h), and the controller timer, a plain on-delay.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/vector_logic.h"
#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kTOnSub = 4, kOnTimeSub = 5, kSOnTimeSub = 6, kLCntSub = 7, kCnt2Sub = 8,
                   kFltrSub = 21;       // category 18
constexpr uint16_t kCtrlTimerSub = 21;  // category 14
constexpr int32_t kTicksPerHour = 360000;

class TFBTOn : public TVectorBlock {
public:
  TFBTOn(uint8_t agr, uint16_t pos);
  kolt::TTickTimer BlockTimer = 0;
  void Initialize() override;
  void Serve() override;
};

// Operating time, output per shift and the switch counter: they run only on the middle level and
// count ticks per element beside the field value.
class TOnTimeBase : public TVectorBlock {
public:
  TOnTimeBase(uint8_t agr, uint16_t pos, uint16_t subType, const kolt::TFieldInfoFull* templates);
  kolt::TTickTimer BlockTimer = 0;
  uint32_t LastSeen = 0;

  void Initialize() override;
  void InitTepField(int i) override;
};

class TFBOnTime : public TOnTimeBase {
public:
  TFBOnTime(uint8_t agr, uint16_t pos, uint16_t subType = kOnTimeSub);
  void Serve() override;

protected:
  // The ticks the whole value stands for: a TEP interval, or an hour for the output per shift.
  virtual double FullScale() const;
};

class TFBSOnTime : public TFBOnTime {
public:
  TFBSOnTime(uint8_t agr, uint16_t pos);

protected:
  double FullScale() const override { return kTicksPerHour; }
};

class TFBLCnt : public TOnTimeBase {
public:
  TFBLCnt(uint8_t agr, uint16_t pos);
  void Initialize() override;
  void InitTepField(int i) override;
  void Serve() override;
};

class TFBCnt2 : public TVectorBlock {
public:
  TFBCnt2(uint8_t agr, uint16_t pos);
  void Initialize() override;

protected:
  void ServeElement(int e) override;
};

class TFBFltr : public TVectorBlock {
public:
  TFBFltr(uint8_t agr, uint16_t pos);
  void Initialize() override;
  std::string FieldValueText(int i, const void* value) override;

protected:
  void ServeElement(int e) override;
};

class TFBCtrlTimer : public kolt::TFB {
public:
  TFBCtrlTimer(uint8_t agr, uint16_t pos);
  uint8_t XT = 0;              // 1
  uint8_t Active = 0;          // 2
  int32_t Delay = 1;           // 3
  kolt::TTickTimer Timer = 0;  // 0: idle

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  void UnpackCommand(int i) override;
  void Initialize() override;
  void Serve() override;
};

}  // namespace blocks
