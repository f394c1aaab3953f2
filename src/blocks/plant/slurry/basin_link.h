// What a raw slurry basin and its basin table complex share: the complex's fields and masks that the
// basins read and write (each mask holds basins' row bits, row i counted from 0 having bit 1 << i), the
// rows in order and the dose inputs of the dosing slots. The complex owns one and hands each row a
// pointer to it before the basins' first full serve.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace blocks {

class TRawSilo;

// Event bits of the complex's VIMs that basins raise.
enum BasinEvent : int {
  evChooseGB = 0,
  evGBOpenForSlurry = 1,
  evDoseDone = 2,
  evNoRoomForGrinding = 4,
  evOpenGBForSink = 11,
  evCloseGB = 12,
  evGBClosed = 13,
  evOpenFeed = 18,
  evCloseFeed = 19,
  evNextForFilling = 20,
  evChooseNextToLoad = 21,
};

struct TBasinLink {
  static constexpr int kMaxRows = 13;
  static constexpr int kDoseSlots = 13;

  // Fields of the complex.
  int32_t VIMs = 0;
  uint16_t AVBH = 0;
  uint16_t GBLoad = 0;  // the horizontal basin receiving the running dosing
  uint16_t SinkVBs = 0;
  uint16_t SinkCandidats = 0;
  int32_t Pumps = 0;
  float VMills = 0;
  int32_t nFillVBs = 0;
  uint8_t StatPumpGBA = 0;
  std::string ShiftStartDateTime;
  std::string ShiftEndDateTime;

  // Requests raised by basin commands, served by the complex.
  uint16_t OpenFeedRequests = 0;
  uint16_t CloseFeedRequests = 0;
  uint16_t NextFillRequests = 0;
  uint16_t GBSinkRequests = 0;
  uint16_t GBStopRequests = 0;
  uint16_t GBClosedMask = 0;

  uint16_t FillMask = 0;    // vertical basins whose inlet is open for filling
  uint16_t LoadingBit = 0;  // the vertical basin that has just started filling
  uint16_t ChosenGB = 0;    // the horizontal basin picked as receiver
  uint16_t SinkingVBs = 0;
  int SinkingCount = 0;
  uint16_t FillingGBs = 0;
  int FillingGBCount = 0;
  float SinkRateToGB = 0;   // m3/h of the vertical basins sinking
  float SinkRateToGBA = 0;  // m3/h of the horizontal basins sinking into the agitator
  uint32_t FullRepeatTicks = 0;
  bool ReadyVBsChanged = false;  // a basin's repair flag changed

  std::vector<TRawSilo*> Rows;  // row order
  // Slots 2, 3, ... hold the vertical basins in row order; slots 2-6 have dose inputs.
  std::array<TRawSilo*, kDoseSlots + 1> DoseSlots{};
  std::array<float*, kDoseSlots + 1> DoseInputs{};

  bool PumpsOn() const { return Pumps != 0; }
  void Raise(int event) { VIMs |= int32_t(1u << event); }
  static int Count(uint16_t mask);
  // The row whose bit is `bit`; nil when none or more than one bit.
  TRawSilo* RowOfBit(uint16_t bit) const;
};

}  // namespace blocks
