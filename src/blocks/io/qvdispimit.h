// TFBDispImit (10.13), the dispatcher imitator: it stands in for a real dispatcher in a project that
// imitates the plant. Its points keep the settings they had under the real dispatcher, and it answers
// the questions about the dispatcher's identity with the values of the one it replaces, so that the
// controller simulation matches its points with those of the real project. No exchange of its own.
#pragma once

#include <cstdint>

#include "kolt/io/qvfbio.h"

namespace blocks {

constexpr uint16_t kDispImitSub = 13;

class TFBDispImit : public kolt::TFBIODisp {
public:
  TFBDispImit(uint8_t agr, uint16_t pos);

  int16_t DispKind = 0;  // 14: answered as the dispatcher's address
  int16_t DispType = 0;  // 15: answered as the dispatcher's type

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void PreServe() override;

  int DispatcherPort() override { return DispKind; }
  int DispatcherKind() override { return DispType; }
  // Only what the point holds now is offered.
  void FillTypeList(kolt::TChoiceList& list, kolt::TFBIOBoard* board) override;
  void FillProp1List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void FillProp2List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  // The point keeps the count it had under the real dispatcher.
  int BoardChannels(kolt::TFBIOBoard* board) override { return board ? board->Channels : 0; }
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }
  bool HasSpeed() override { return true; }
};

}  // namespace blocks
