// TCalcUlu: a ULU whose mechanism logic is a calculator program instead of sensors and outputs. The
// program reads and writes the block's fields through its parameters (the block's references); it
// decides the local key, the readiness and the internal failure, and a value it writes into Command is
// taken as an operator command by the next scan. DO0 and DO1 stay unresolved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/control/ulu.h"
#include "calc/front/calc.h"

namespace blocks {

constexpr uint16_t kCalcUluSub = 16;

class TCalcUlu : public TUlu {
public:
  TCalcUlu(uint8_t agr, uint16_t pos);
  ~TCalcUlu() override;

  calc::TCalc Calc;
  uint8_t TempBool = 0;  // 25
  int16_t TempInt = 0;   // 26
  int32_t TempLong = 0;  // 27
  uint8_t LSValue = 0;   // 20: the base's LS points here
  uint8_t RSValue = 0;   // 21: RS
  uint8_t ALValue = 0;   // 22: AL_IN

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  bool HasExtra() override;
  int RefCount() override { return Calc.ParamCount; }
  void SetRefCount(int n) override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override;
  void AddTargetDefines(std::vector<std::string>& defines) override;
  calc::TCalc* GetCalc() override { return &Calc; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  bool RefSlotsNamed() override { return false; }
  void CommandNames(int variant, std::string& text) override;
  void Initialize() override;
  void Serve() override;

  void LeaveStart() override;
};

}  // namespace blocks
