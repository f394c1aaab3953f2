// TAIntegr: the analogue value integrator. Values entered one at a time (laboratory results, manual
// readings) are accumulated into a weighted average and an integral, with a history of the last
// entries and whether each lay within the limits; commands show the history, roll back the last entry
// and clear everything. It runs only on the middle level.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/apoint.h"
#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kAIntegrSub = 7;  // category 3

class TAIntegr : public kolt::TFBCmd, public TAnalogValueOwner {
public:
  static constexpr int kHistory = 20;
  TAIntegr(uint8_t agr, uint16_t pos);
  ~TAIntegr() override;

  float XS = 0;           // 2
  float SXS = 0;          // 3
  float PXS = 0;          // 4
  uint8_t XAL = 0;        // 5
  uint8_t XAH = 0;        // 6
  float CfX = 0;          // 7
  float XBL = 0;          // 8
  float XBH = 0;          // 9
  uint8_t mFltr = 0;      // 10
  uint8_t VisHist = 0;    // 11
  uint16_t nAVS = 0;      // 12
  uint8_t Mode = 0;       // 13: 0 plain, 1 weighted, 2 weighted and filtered, 3 unit weights, 4 moving mean
  uint8_t Back = 0;       // 14
  uint8_t Clr = 0;        // 15
  uint16_t InitMask = 0;  // 16
  uint8_t AutoReset = 0;  // 17
  float CurAV = 0;        // 18
  float EdVal[kHistory] = {};   // fields 19, 21, ... 57
  uint8_t IsOk[kHistory] = {};  // fields 20, 22, ... 58
  // The record's two strings, taken from the source; no fields of their own.
  uint32_t EU = 0, FltFmt = 0;

  float W = 1;         // the weight of the last entry
  float Filtered = 0;  // the two-point filter of mode 2

  const void* XP = nullptr;  // a numeric field
  uint8_t XPType = 0;
  uint8_t* New = nullptr;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 3; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;
  void CommandNames(int variant, std::string& text) override;
  uint8_t FieldKindCode(int i) override;
  kolt::TAVRec AVRec() override;

  // The history entries in use: nAVS, at most the 20 there are.
  int HistoryLength() const { return nAVS < kHistory ? nAVS : kHistory; }

private:
  // The source's value and record, read before anything of the entry is written.
  void TakeSource();
  void NewEntry();
  void RollBack();
  void Clear();
  kolt::TDevice* dev_ = nullptr;
};

}  // namespace blocks
