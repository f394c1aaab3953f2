// TFBDataInp: an operator's entry of a value of a chosen data type. DataType names the type of XT;
// an entry shows in Edited for one scan, as the optional Enabled reference allows.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kDataInpSub = 8;  // category 16

class TFBDataInp : public kolt::TFB {
public:
  TFBDataInp(uint8_t agr, uint16_t pos);
  ~TFBDataInp() override;

  uint8_t DataType = kolt::dtReal;  // 1
  // 2: XT. A text lives in a cell of its own, so that a value of another type (a file may give the
  // type after the value) is never taken for a string handle.
  uint32_t XT = 0;
  uint32_t XTText = 0;
  uint8_t Edited = 0;  // 3
  const uint8_t* Enabled = nullptr;
  uint8_t Pending = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  void ForwardCommand(int i) override { UnpackCommand(i); }
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  // A new DataType drops the old value: a text is released and XT starts from 0.
  void SetFieldValue(int i, const void* value) override;

private:
  kolt::TFieldInfoFull xtInfo_;  // field 2, typed by this block's DataType
};

}  // namespace blocks
