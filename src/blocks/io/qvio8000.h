// The rack dispatchers: the boards in the eight slots (0-7) of a controller rack, discrete boards
// (10.10), the 8024 analogue output board (10.11) and the 8017 analogue input board (10.12). The
// lower-level controller's run time does their exchange; here they offer their points' choices, fix
// the points' channel counts and ranges, and check the rack's configuration. A point's UnitNo is its
// slot.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/io/qvfbio.h"

namespace blocks {

constexpr uint16_t kDisp8000Sub = 10;
constexpr uint16_t kDisp8024Sub = 11;
constexpr uint16_t kDisp8017Sub = 12;
constexpr int kRackSlots = 8;

// One row of the discrete board table (the row number is a point's UnitType, 1-23).
struct T8000Rec {
  const char* Name;
  uint8_t Kind;  // 1 input, 2 output
  uint8_t Channels;
  bool Second;  // the second function of a board with both inputs and outputs
};
constexpr int k8000Rows = 23;
// Row 1-23; nil outside.
const T8000Rec* Board8000(int row);

class TFBDisp8000 : public kolt::TFBIODisp {
public:
  TFBDisp8000(uint8_t agr, uint16_t pos);

  void FillTypeList(kolt::TChoiceList& list, kolt::TFBIOBoard* board) override;
  void FillProp1List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  // Also sets the point's first channel number: a board of more than 16 channels is split in two
  // groups, channels 1-16 and 17 up.
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasPollPause(kolt::TFBIOBoard* board) override;
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }
  void CheckSettings(std::string& text) override;
};

class TFBDisp8024 : public kolt::TFBIODisp {
public:
  TFBDisp8024(uint8_t agr, uint16_t pos);

  void FillProp1List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }
  void CheckSettings(std::string& text) override;
};

class TFBDisp8017 : public kolt::TFBIODisp {
public:
  TFBDisp8017(uint8_t agr, uint16_t pos);

  void FillTypeList(kolt::TChoiceList& list, kolt::TFBIOBoard* board) override;
  void FillProp1List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void InitBoard(kolt::TFBIOBoard* board) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasPollPause(kolt::TFBIOBoard*) override { return true; }
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }
  void CheckSettings(std::string& text) override;
};

}  // namespace blocks
