// TSimAP: the analogue sensor simulator. It adds Gaussian noise and an offset to a noise-free value,
// turns the result into the 16-bit code of its range and writes it into an analogue channel, typically
// the input of an analogue point while a project is simulated.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/apoint.h"
#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kSimAPSub = 12;  // category 3

class TSimAP : public kolt::TFB, public TAnalogValueOwner {
public:
  TSimAP(uint8_t agr, uint16_t pos);
  ~TSimAP() override;

  float XT = 0;            // 1
  float Out = 0;           // 2
  uint16_t wOut = 0;       // 3
  uint16_t ADMin = 0;      // 4
  uint16_t ADMax = 65535;  // 5
  float XBmin = 0;         // 6
  float XBmax = 100;       // 7
  float XBL = 0;           // 8
  float XBH = 100;         // 9
  uint32_t EU = 0;         // 10, string handle
  uint32_t FltFmt = 0;     // 11
  float E = 0;             // 12
  float Dev = 0;           // 13
  uint16_t Tinq = 10;      // 14
  float Scale = 1;
  uint8_t Unsigned = 0;
  uint16_t* Output = nullptr;  // a word or smallint field
  kolt::TTickTimer Timer = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  uint8_t FieldKindCode(int i) override;
  kolt::TAVRec AVRec() override;
};

}  // namespace blocks
