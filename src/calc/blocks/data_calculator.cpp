#include "calc/blocks/data_calculator.h"

#include <algorithm>

#include "calc/compiler/project_compiler.h"
#include "calc/front/calc_binding.h"
#include "calc/front/qvcomp.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace calc {

TFBDataCalc::TFBDataCalc(uint8_t agr, uint16_t pos) : TFBData(agr, pos) {
  SubType = kDataCalcSub;
  Flags |= kolt::fbReinitRefsOnNU;
  ResizeTargets(0);
  Calc.BorrowParams(TargetTable(), 0);
}

TFBDataCalc::~TFBDataCalc() {
  Refs.clear();
  Calc.Clear();  // the table is the container's: the record only forgets it
}

void TFBDataCalc::SetRefCount(int n) {
  ZUL_ASSERT(n >= 0 && n <= kMaxParamNumber);
  Refs.resize(size_t(n), 0);
  ResizeTargets(n);
  Calc.BorrowParams(TargetTable(), n);
}

void TFBDataCalc::FieldCountChanged(int n) {
  const int old = OwnFieldCount;
  // A parameter table holds 254 entries: a 255th field has no reference (its compile fails anyway).
  const int want = FieldRefIndex(std::min(n, kMaxParamNumber));
  const int count = RefCount();
  if (count < want || (count > want && want != 0 && Calc.Params)) SetRefCount(want);
  // New fields start without a reference: the slots they take held parameters named in the text.
  for (int i = old + 1; i <= n; ++i) {
    const int r = FieldRefIndex(i);
    if (r < 1 || r > RefCount()) continue;
    Refs[size_t(r - 1)] = 0;
    Targets[r - 1] = 0;
  }
}

void* TFBDataCalc::FieldByIndex(int i) {
  if (i < 1 || i > OwnFieldCount) return TFBData::FieldByIndex(i);
  const int r = FieldRefIndex(i);
  // A whole-block reference leaves the field its own cell (binding puts the block's address there).
  if (r >= 1 && r <= RefCount() && kolt::RefField(Refs[size_t(r - 1)]) != 0) {
    if (!Bound) Targets[r - 1] = platform::ToGuest(GetRefTarget(r));
    if (Targets[r - 1] != 0) return platform::FromGuest(Targets[r - 1]);
  }
  return &Values[i - 1];
}

void TFBDataCalc::InitRefsPtr(kolt::TDevice* dev) {
  // The targets are the parameter table from entry 1; entry 0, the result, stays nil.
  BindCalcParams(Calc, dev, Refs, nullptr);
  const int count = RefCount();
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const int r = FieldRefIndex(i);
    if (r < 1 || r > count) continue;
    const uint32_t ref = Refs[size_t(r - 1)];
    if (ref == 0) continue;
    if (kolt::RefField(ref) != 0) {
      kolt::TFB* target = Targets[r - 1] != 0 && dev ? dev->GetFBByRef(ref) : nullptr;
      // The cell still holds a value of the old type: it is cleared under that type first.
      if (target && AdoptsReferencedTypes()) SetFieldType(i, uint8_t(target->FieldType(kolt::RefField(ref))));
    } else if (Infos[size_t(i - 1)].DataType == kolt::dtBlock) {
      // A type-8 field bound to a whole block holds that block's address, as a value of its type.
      Values[i - 1] = Targets[r - 1];
    }
  }
  Bound = 1;
  if (GetCalc() == &Calc) Calc.Link();
}

kolt::TRefInfo* TFBDataCalc::FieldRefInfo(int i, int r, bool realKinds) {
  const kolt::TFieldInfoFull* d = FieldInfoByIndex(i);
  ZUL_ASSERT(d != nullptr);
  if (refInfos_.size() < size_t(r)) refInfos_.resize(size_t(r));
  kolt::TRefInfo& info = refInfos_[size_t(r - 1)];
  info.Name = d->Name;
  info.Comment = d->Comment;
  info.Kind = !realKinds && kolt::AccessLevel.load() == 4 ? 15 : RefKindOfDataType(d->DataType);
  const uint32_t f = kolt::AccessKindFlags(d->AccessKind);
  // A block cannot be required writable: such a reference stays optional read-only.
  info.ReqKind = (f & (kolt::akChangedByAny | kolt::akChangedBySelf)) && info.Kind != 1 ? 6 : 0;
  info.ReqCategory = info.ReqType = 0;
  info.Check = nullptr;
  return &info;
}

kolt::TRefInfo* TFBDataCalc::RefInfoByIndex(int r) {
  if (r < 1 || r > RefCount()) return nullptr;
  const int i = r - FirstRefOffset() + FirstFieldOffset();
  if (i >= 1 && i <= OwnFieldCount) return FieldRefInfo(i, r, false);
  // The record's descriptors are constants the slot hands out as the kernel's mutable pointer type;
  // nobody writes through it.
  return const_cast<kolt::TRefInfo*>(Calc.ParamRefInfo(r, Refs.data()));
}

void TFBDataCalc::LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) { LoadCalcExtra(Calc, s, streamFlags); }

void TFBDataCalc::SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) { SaveCalcExtra(Calc, s, streamFlags); }

void TFBDataCalc::ExportText(int n, std::string& text) {
  TFBData::ExportText(n, text);
  text = kolt::JoinLines(text, Calc.Text.ToUtf8());
}

void TFBDataCalc::CheckSettings(std::string& text) {
  TFBData::CheckSettings(text);
  // An instance runs its template's code: the template is checked.
  if (!(BaseType == kolt::catData && SubType == 29))
    text = kolt::JoinLines(text, ProjectCompiler().CheckFB(this));
  std::string clashes;
  kolt::CheckFieldNameClashes(this, clashes);
  text = kolt::JoinLines(text, clashes);
}

bool TFBDataCalc::HasExtra() { return CalcFitsOnline(Calc, *this); }

void TFBDataCalc::AddTargetDefines(std::vector<std::string>& defines) { AddProcNameLines(Calc, defines); }

bool TFBDataCalc::ExecutesHere() {
  kolt::TDevice* dev = MyDevice();
  return (dev && dev->RunsOnSU()) || !(Flags & kolt::fbOnlyNU);
}

void TFBDataCalc::CheckProgramMode() { CheckCalcMode(Calc, rmProgram, *this, "TFBDataCalc.Initialize"); }

void TFBDataCalc::Initialize() {
  TFBData::Initialize();
  CheckProgramMode();
}

void TFBDataCalc::Serve() {
  if (ExecutesHere()) ExecuteCalc(Calc, *this, "TFBDataCalc.Serve Calc Exec");
  TFBData::Serve();
}

}  // namespace calc
