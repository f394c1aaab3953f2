// The data procedure (18.27): a data calculator that other calculators call like a routine, by the
// block's name; its fields are the formal parameters, each with a parameter kind. Its calculator runs
// only when called: routine 45 runs it nested in the caller's run of the emulated CPU, so recursion,
// direct or through other procedures, ends at the CPU's nesting limit with the procedure switched off.
//
// Every data procedure joins its project's list of data procedures; the kernel's routine registry
// finds them by name through the lookup hook installed here, and lists them in the calculator help.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calc/blocks/data_calculator.h"
#include "kolt/procs/qvstreg.h"

namespace calc {

constexpr uint16_t kDataProcSub = 27;     // 18.27
constexpr int kExecDataProcRoutine = 45;  // ExecProc

// Parameter kinds, one byte per field.
enum ParamKind : uint8_t {
  pkNone = 0,
  pkInput = 1,
  pkOutput = 2,
  pkInOut = 3,
  pkReference = 4,
  pkResult = 5
};
extern const char* const kParamKindNames[6];

class TFBDataProc : public TFBDataCalc {
public:
  TFBDataProc(uint8_t agr, uint16_t pos);
  ~TFBDataProc() override;

  std::string Kinds;  // byte i - 1: field i's kind; missing bytes are pkNone

  uint8_t Kind(int i) const {
    return i >= 1 && size_t(i) <= Kinds.size() ? uint8_t(Kinds[size_t(i - 1)]) : 0;
  }
  // The procedure descriptor, rebuilt from the fields: descriptor 0 the procedure (its result field's
  // kind, 0 without one), then one per parameter field in field order.
  const kolt::TSTProcDesc& Descriptor();
  void RebuildDescriptor();
  // The field a descriptor number stands for (0: the procedure without a result).
  int DescriptorField(int n) const { return n >= 0 && size_t(n) < map_.size() ? map_[size_t(n)] : 0; }

  void FieldCountChanged(int n) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void Initialize() override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override;
  bool HasExtra() override { return false; }  // never compiled online
  void Serve() override;
  void CollectWatchedFields(FieldSet& set, int& count) override;

private:
  kolt::TSTProcDesc desc_;
  std::vector<kolt::TRefInfo> infos_;  // the descriptor's records, rebuilt in place
  std::vector<uint8_t> map_;
};

// The project's data procedure of this name that a calculator in `fb` sees: on fb's controller, or on
// any controller (the first in list order) when fb runs only on the middle level or is nil.
TFBDataProc* FindDataProcedure(std::string_view name, kolt::TFB* fb);
// Routine 45 and the registry's two hooks (each must still be empty).
void RegisterDataProcedures();

}  // namespace calc
