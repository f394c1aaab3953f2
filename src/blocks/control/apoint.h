// Analogue points. TAPoint is their shared base: the range, the red and yellow limits, the display
// format, the six alarm flags, the settings check and the mapping of codes to physical values; it is
// never registered by itself. TIAPoint is the point of the lower level: it averages 16-bit ADC codes
// over fixed windows, applies a dead band, hysteresis and one of three filters, and simulates an
// input when asked; the middle level runs the same steps when the project runs there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kIAPointSub = 6;  // category 3

// Analogue blocks give their value record (value, range, limits, units, format) for copying between
// them; the record is built from the block's own fields.
class TAnalogValueOwner {
public:
  virtual ~TAnalogValueOwner() = default;
  virtual kolt::TAVRec AVRec() = 0;
};

// The range of codes of the input/output board a reference leads to (through a vector that designates
// channels by its element references), and the two findings when [adMin, adMax] leaves it.
void CheckBoardRange(kolt::TFB* fb, kolt::TDevice* dev, uint32_t ref, uint16_t adMin, uint16_t adMax,
                     std::string& text);

// A single shown through the block's display format (Windows-1251 mask bytes).
std::string FormatByMask(uint32_t maskHandle, float v);

class TAPoint : public kolt::TFBCmd, public TAnalogValueOwner {
public:
  TAPoint(uint8_t agr, uint16_t pos);
  ~TAPoint() override;

  float XI = 0;                 // 2
  float XT = 0;                 // 3
  float DXT = 0;                // 4
  uint16_t ADMin = 0;           // 5
  uint16_t ADMax = 65535;       // 6
  float XBmin = 0;              // 7
  float XBmax = 100;            // 8
  float XBLL = 0;               // 9
  float XBL = 0;                // 10
  float XBH = 100;              // 11
  float XBHH = 100;             // 12
  float XdBH = 0;               // 13
  uint32_t EU = 0;              // 14, string handle
  uint32_t FltFmt = 0;          // 15
  uint8_t XAL = 0;              // 16
  uint8_t XAH = 0;              // 17
  uint8_t XALL = 0;             // 18
  uint8_t XAHH = 0;             // 19
  uint8_t XADH = 0;             // 20
  uint8_t XALINT = 0;           // 21
  const void* AIACP = nullptr;  // the code's cell: byte, word or smallint (AIACPType)
  uint8_t AIACPType = 0;
  uint8_t Unsigned = 0;  // reference 1 designates a byte or word field
  float Scale = 1;
  const uint8_t* IlAlm = nullptr;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  bool IsTepField(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 2; }
  uint8_t FieldStatus(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  uint8_t FieldKindCode(int i) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitFieldState(int i) override;
  void CommandNames(int variant, std::string& text) override;
  kolt::TAVRec AVRec() override;

  // x limited to the range between XBmin and XBmax.
  float ClampToRange(float x) const;
  void ArchiveXIXT();
  // The shared settings check; an invertible range may have XBmin above XBmax.
  void CheckPoint(bool invertible, std::string& text);
  // The code the input cell holds now (signed codes offset by 32768); the cell must be resolved.
  uint16_t ReadCode() const;

protected:
  static constexpr int kAPointFieldCount = 21;
};

class TIAPoint : public TAPoint {
public:
  TIAPoint(uint8_t agr, uint16_t pos);

  uint16_t ACP = 0;        // 22
  uint16_t ACPf = 0;       // 23
  int16_t dACPf = 0;       // 24
  uint16_t ACPf2 = 0;      // 25
  float XTep = 0;          // 26
  uint16_t wBL = 0;        // 27
  uint16_t wBLL = 0;       // 28
  uint16_t wBH = 0;        // 29
  uint16_t wBHH = 0;       // 30
  uint16_t wDBL = 0;       // 31
  uint16_t wDBH = 0;       // 32
  int32_t TimH = 100;      // 33
  int32_t Tim1H = 100;     // 34
  float fDBL = 0;          // 35
  int32_t TArj = 6000;     // 36
  float XSim = 0;          // 37
  float SimF = 0.0001f;    // 38
  uint8_t Sim = 0;         // 39
  uint16_t SimACP = 0;     // 40
  uint8_t FilterType = 0;  // 41
  uint16_t MidPts = 0;     // 42
  uint16_t Pong = 0;       // 43
  float TepSum = 0;        // 44
  uint16_t wSimF = 65535;  // 45
  float fHist = 0;         // 46
  uint16_t wHist = 0;      // 47

  // Private state.
  std::vector<int32_t> Ring, Sorted;
  int32_t Filled = 0;
  int64_t FirstOrderSum = 0;
  uint16_t RingPos = 0;  // the first-order filter keeps its last output code here
  kolt::TTickTimer FilterTmr = 0, SampleTmr = 0, AvgTmr = 0, TepTmr = 0, ArcTmr = 0, SimTmr = 0;
  uint32_t SampleSum = 0, AvgSum = 0;
  uint16_t SampleCount = 0, AvgCount = 0;
  uint8_t AllClear = 0;
  float TepCnt = 0;
  uint16_t LastPong = 0;
  uint16_t SimStep = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void UnpackCommand(int i) override;
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void InitTepField(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  uint8_t FieldKindCode(int i) override;
  void InitFieldState(int i) override;
  // An edit of a physical setting derives the codes again, an edit of a code the physical values; a
  // SimF whose filter word would not fit is refused before anything is stored.
  void SetFieldValue(int i, const void* value) override;

  // Repairs an empty range and computes the scale.
  void ComputeScale();
  double CodeToPhys(double c) const { return (c - ADMin) * Scale + XBmin; }
  uint16_t PhysToCode(double x) const;
  // The delta forms use the magnitude of the scale: an inverted range has a negative scale.
  uint16_t DeltaPhysToCode(double x) const;
  double DeltaCodeToPhys(double d) const;
  void RecalcCodes();
  void RecalcPhys();
  void SimFToWord();
  void ClearAlarms();
  void SetAlarm(uint8_t& flag, bool value);
  void EmptyFilterHistory();
  bool Simulating() const;

private:
  void ServeAveraging();
  void ServeFilter();
};

}  // namespace blocks
