// The data calculator (18.23): a data container with a statement calculator over its own fields. A
// field either holds its own value or, through its reference, stands for a field of another block; the
// calculator reads and writes the fields by name.
//
// References 1 to the field count belong to the fields, the further ones are parameters the compiler
// made for names in the text. The container's resolved targets are the calculator's parameter table
// from entry 1 (the record borrows the block's table), so a resolved reference is at once the field's
// target and the calculator's parameter; entry 0, the result, stays nil.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calc/blocks/data_container.h"
#include "calc/front/calc.h"

namespace calc {

constexpr uint16_t kDataCalcSub = 23;  // 18.23

class TFBDataCalc : public TFBData {
public:
  TFBDataCalc(uint8_t agr, uint16_t pos);
  ~TFBDataCalc() override;

  TCalc Calc;

  void* FieldByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return Calc.ParamCount; }
  void SetRefCount(int n) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override;
  bool HasExtra() override;
  TCalc* GetCalc() override { return &Calc; }
  void AddTargetDefines(std::vector<std::string>& defines) override;
  void Initialize() override;
  void Serve() override;
  void FieldCountChanged(int n) override;
  // Field i's reference is reference i, and the text's parameters are described by what they hold
  // ("RO-поле", "RW-поле"): slots are not matched by name when a project loads.
  bool RefSlotsNamed() override { return false; }

protected:
  // Where the kernel says the block executes now: its controller runs on the middle level, or the block
  // is not flagged as executing on the lower level only.
  bool ExecutesHere();
  // A stored calculator of another kind than a statement program switches off, reported as the block's
  // error (the other blocks go on initialising).
  void CheckProgramMode();
  // The descriptor of reference r, which belongs to own field i; `realKinds` describes it by the field's
  // data type even in the designer's not-running mode.
  kolt::TRefInfo* FieldRefInfo(int i, int r, bool realKinds);
  // Binding: a field that stands for another block's field takes that field's data type. Instances
  // follow their template's descriptors instead.
  virtual bool AdoptsReferencedTypes() { return true; }

private:
  std::vector<kolt::TRefInfo> refInfos_;
};

}  // namespace calc
