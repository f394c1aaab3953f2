// The calculator blocks: TFBCalc, the base of blocks that carry exactly one calculator whose parameters
// are the block's references, and its four types: the logical (5.1), analogue (5.2), multi-line (5.8)
// and architecture (19.3) calculators.
//
// The block lives in block memory with its calculator record; the record's parameter table holds guest
// addresses: entry 0 the block's own field 1, entry i + 1 what reference i resolves to. The references
// are created by the project compiler from the names in the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calc/front/calc.h"
#include "kolt/block/fb.h"

namespace calc {

constexpr uint16_t kLogicalCalcSub = 1;       // 5.1
constexpr uint16_t kAnalogCalcSub = 2;        // 5.2
constexpr uint16_t kMultiLineCalcSub = 8;     // 5.8
constexpr uint16_t kArchitectureCalcSub = 3;  // 19.3

class TFBCalc : public kolt::TFB {
public:
  TFBCalc(uint8_t agr, uint16_t pos);
  ~TFBCalc() override;

  TCalc Calc;

  void InitRefsPtr(kolt::TDevice* dev) override;
  bool HasExtra() override;
  int RefCount() override { return Calc.ParamCount; }
  void SetRefCount(int n) override;
  void Serve() override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override;
  void AddTargetDefines(std::vector<std::string>& defines) override;
  TCalc* GetCalc() override { return &Calc; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  bool RefSlotsNamed() override { return false; }

protected:
  // Where the kernel says the block executes now: its controller runs on the middle level, or the
  // block is not flagged as executing on the lower level only.
  bool ExecutesHere();
  // Runs the calculator there; a failure is reported for the block and leaves the calculator off.
  void RunCalc();
  // A stored calculator of another kind than the block's switches off and is reported as the
  // block's error (the other blocks go on initialising).
  void CheckMode(int allowed);
};

// 5.1: XT, the Boolean result.
class TDCV : public TFBCalc {
public:
  TDCV(uint8_t agr, uint16_t pos);
  uint8_t XT = 0;
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void Initialize() override;
};

// 5.2: XT, the Float result, with two lower and two upper limits and their alarms.
class TACV : public TFBCalc {
public:
  TACV(uint8_t agr, uint16_t pos);
  float XT = 0, XBLL = 0, XBL = 0, XBH = 0, XBHH = 0;
  uint8_t XALL = 0, XAL = 0, XAH = 0, XAHH = 0;
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void SetNRefs(int n) override;
  void Initialize() override;
  void Serve() override;
  uint8_t FieldKindCode(int i) override;
  // The alarms from XT: a result that compares unordered (NaN) sets the lower two and clears the upper.
  void CheckLimits();
};

// 5.8: a statement program; no fields of its own.
class TSCV : public TFBCalc {
public:
  TSCV(uint8_t agr, uint16_t pos);
  void Initialize() override;
};

// 19.3: a statement program that computes the controller's architecture outputs before the aggregates
// are served (in PreServe); its one field, WasInit, is the header's OK byte.
class TASCV : public TFBCalc {
public:
  TASCV(uint8_t agr, uint16_t pos);
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void Initialize() override;
  void PreServe() override;
  void Serve() override {}
};

// The text a new architecture calculator starts with.
extern const char* const kArchitectureCalcText;

}  // namespace calc
