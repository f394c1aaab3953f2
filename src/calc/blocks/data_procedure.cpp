/*
 * Implements the data procedure: a data calculator kept in the project's DataProcedures list that
 * statement code calls by name. Each own field has a one-byte parameter kind in Kinds.
 * RebuildDescriptor turns those kinds into a procedure descriptor whose parameter pointers aim
 * into infos_, with map_ giving the field behind each parameter and entry 0 standing for the
 * procedure and its result. RegisterDataProcedures installs ExecDataProc and the compiler's lookup
 * and list hooks, which find procedures by folded name. The kinds are stored ahead of the
 * calculator in the extra data, and CheckSettings reports name clashes and unfit parameters.
 */
#include "calc/blocks/data_procedure.h"

#include <algorithm>

#include "calc/exec/routine_stubs.h"
#include "calc/front/qvcomp.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace calc {

using kolt::TFB;

// Indexed by a field's parameter kind, in exports and in messages.
const char* const kParamKindNames[6] = {"Нет", "Вход", "Выход", "Вход-вых", "Ссылка", "Результат"};

namespace {

const char* const kProcModule = "QVFBPSCV";  // both levels
// Access kinds that carry a field between levels; CheckSettings reports a parameter with any of
// them unless the procedure runs only on the SU.
constexpr uint32_t kTransferChannels = kolt::akSetpointChannel | kolt::akCommandChannel |
                                       kolt::akDirectiveValueChannel | kolt::akStatusChannel |
                                       kolt::akAlarmChannel;

// Names compare as the compiler compares them: Windows-1251, case folded.
std::string Key(std::string_view utf8) {
  // Example: "Proc" and "PROC" give the same key, so they name the same procedure.
  std::string key = vante::Utf8ToCp1251(utf8);
  for (char& c : key) c = char(vante::FoldCp1251(uint8_t(c)));
  return key;
}

// Returns a copy of the list, so callers iterate a snapshot; without a project the list is empty.
std::vector<TFBDataProc*> ProceduresOf(kolt::TProject* prj) {
  std::vector<TFBDataProc*> out;
  if (prj)
    for (TFB* fb : prj->DataProcedures) out.push_back(static_cast<TFBDataProc*>(fb));
  return out;
}

const kolt::TSTProcDesc* LookUp(std::string_view name, TFB* fb) {
  TFBDataProc* p = FindDataProcedure(name, fb);
  return p ? &p->Descriptor() : nullptr;
}

// Each line is "controller.name", a tab and the comment; the controller prefix is left out for
// procedures that run only on the SU.
void ListProcedures(std::vector<std::pair<std::string, const kolt::TSTProcDesc*>>& lines) {
  for (TFBDataProc* p : ProceduresOf(kolt::CurrentProject())) {
    std::string line;
    if (!kolt::FBRunsOnlyOnSU(p)) {
      kolt::TDevice* dev = p->MyDevice();
      line = (dev ? dev->Name : std::string()) + ".";
    }
    line += p->Name + "\t" + p->Comment;
    lines.emplace_back(std::move(line), &p->Descriptor());
  }
}

// Routine 45: the argument comes from a reference a file may have set to anything, so only a block of
// the project's list counts; a failure inside the procedure is the procedure's, and the caller goes on.
void ExecDataProc(platform::Cpu&) {
  // The argument's address is matched against each registered procedure's guest address, and the
  // last match wins. No match throws, while an error inside the procedure is only reported.
  const uint32_t at = CurrentRoutineCall().Address(1);
  TFBDataProc* proc = nullptr;
  for (TFBDataProc* p : ProceduresOf(kolt::CurrentProject()))
    if (platform::ToGuest(p) == at) proc = p;
  if (!proc) throw vante::EZul("ExecProc: параметр не является процедурой данных");
  try {
    proc->Calc.Execute();
  } catch (...) {
    kolt::ReportFbException("STExecDataProc Calc Exec. Калькулятор отключен до перекомпиляции.", proc);
  }
}

// The routine has no result and takes one argument: a block of the data category with the data
// procedure subtype.
const kolt::TRefInfo kExecProc{0, "ExecProc", "Выполнить процедуру данных", 0, 0, 0, nullptr};
const kolt::TRefInfo kDataProcArg{1, "DataProc", "Процедура данных", kolt::catData, kDataProcSub, 0, nullptr};

std::string Lower(const char* text) { return vante::FoldCase(text); }

}  // namespace

TFBDataProc* FindDataProcedure(std::string_view name, TFB* fb) {
  // A calculator that runs only on the middle level may call a procedure of any controller.
  const int dev = fb && !kolt::FBRunsOnlyOnSU(fb) ? fb->DevIndex : 0;
  const std::string key = Key(name);
  for (TFBDataProc* p : ProceduresOf(kolt::CurrentProject()))
    if ((dev == 0 || p->DevIndex == dev) && Key(p->Name) == key) return p;
  return nullptr;
}

void RegisterDataProcedures() {
  kolt::RegisterSTProc(ExecDataProc, kExecDataProcRoutine);
  kolt::RegisterSTFunction(ExecDataProc, kProcModule, {&kExecProc, &kDataProcArg});
  kolt::STRegHooks& hooks = kolt::STHooks();
  // Fails when the hooks are already set, so a second registration is caught.
  ZUL_ASSERT_MSG(!hooks.FindFallback && !hooks.ListExtension, "ST: the data procedure hooks are taken");
  hooks.FindFallback = LookUp;
  hooks.ListExtension = ListProcedures;
}

TFBDataProc::TFBDataProc(uint8_t agr, uint16_t pos) : TFBDataCalc(agr, pos) {
  SubType = kDataProcSub;
  // Without a current project the procedure is not listed; the destructor likewise removes it only
  // from the current project.
  if (kolt::TProject* prj = kolt::CurrentProject()) prj->DataProcedures.push_back(this);
}

TFBDataProc::~TFBDataProc() {
  if (kolt::TProject* prj = kolt::CurrentProject()) std::erase(prj->DataProcedures, this);
}

const kolt::TSTProcDesc& TFBDataProc::Descriptor() {
  // Names and kinds may have changed since binding: a lookup gets the block as it is now.
  RebuildDescriptor();
  return desc_;
}

void TFBDataProc::RebuildDescriptor() {
  // The first field of result kind becomes the result, and every other non-none field, a second
  // result included, adds a parameter; count starts at 1 for entry 0. Example: kinds input,
  // result, none, output give result 2 and count 3, with infos_ entries for field 2's type, field
  // 1 as pmInput and field 4 as pmOutput, so map_ is {2, 1, 4}.
  int result = 0;
  int count = 1;
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const uint8_t kind = Kind(i);
    ZUL_ASSERT(kind <= pkResult);
    if (kind == pkResult && result == 0)
      result = i;
    else if (kind != pkNone)
      ++count;
  }
  // Resized only when the count changes: a compile holds the records while it looks the name up again.
  infos_.resize(size_t(count));
  map_.assign(size_t(count), 0);
  kolt::TRefInfo& self = infos_[0];
  // Without a result field the procedure's own entry has kind 0.
  self.Kind = result ? RefKindOfDataType(FieldInfoByIndex(result)->DataType) : 0;
  self.Name = Name;
  self.Comment = Comment;
  self.ReqCategory = self.ReqType = self.ReqKind = 0;
  self.Check = nullptr;
  map_[0] = uint8_t(result);
  size_t k = 1;
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const uint8_t kind = Kind(i);
    if (kind == pkNone || i == result) continue;
    const kolt::TFieldInfoFull* d = FieldInfoByIndex(i);
    kolt::TRefInfo& p = infos_[k];
    p.Kind = RefKindOfDataType(d->DataType);
    p.Name = d->Name;
    p.Comment = d->Comment;
    p.ReqCategory = p.ReqType = 0;
    p.Check = nullptr;
    switch (kind) {
      case pkInput: p.ReqKind = pmInput; break;
      case pkInOut: p.ReqKind = pmInOut; break;
      case pkReference: p.ReqKind = pmByRef; break;
      default: p.ReqKind = pmOutput; break;  // an output, or a second result
    }
    map_[k] = uint8_t(i);
    ++k;
  }
  desc_.Targets = kProcModule;
  desc_.ProcNumber = kExecDataProcRoutine;
  desc_.Form = '-';
  desc_.Owner = this;
  desc_.Params.clear();
  // The pointers are taken after the resize, so they never point into storage that resize freed.
  for (const kolt::TRefInfo& p : infos_) desc_.Params.push_back(&p);
}

void TFBDataProc::FieldCountChanged(int n) {
  TFBDataCalc::FieldCountChanged(n);
  // Added fields start as none, and a shrink drops the kinds of the removed fields.
  Kinds.resize(size_t(n), char(pkNone));
}

void TFBDataProc::InitRefsPtr(kolt::TDevice* dev) {
  TFBDataCalc::InitRefsPtr(dev);
  RebuildDescriptor();
}

void TFBDataProc::Initialize() {
  TFBDataCalc::Initialize();
  RebuildDescriptor();
}

// Bypasses TFBDataCalc::Serve and only detects changes; the calculator runs when ExecDataProc
// calls it.
void TFBDataProc::Serve() { TFBData::Serve(); }

void TFBDataProc::CollectWatchedFields(FieldSet& set, int& count) {
  TFBDataCalc::CollectWatchedFields(set, count);
  // Parameters are written by the callers, not sent down.
  for (int i = 1; i <= OwnFieldCount; ++i) {
    if (!InSet(set, i) || Kind(i) == pkNone) continue;
    PutInSet(set, i, false);
    --count;
  }
}

// A word with the sizes of the kinds string and the calculator, the kinds (exactly one byte per field),
// the calculator.
void TFBDataProc::SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  // The kinds string has exactly one byte per own field, and the size word covers it, the
  // calculator and 2 more bytes.
  std::string kinds = std::string(size_t(OwnFieldCount), char(pkNone));
  for (int i = 1; i <= OwnFieldCount; ++i) kinds[size_t(i - 1)] = char(Kind(i));
  const uint32_t size = Calc.StoredSize(streamFlags) + uint32_t(kinds.size()) + 2;
  ZUL_ASSERT(size <= 0xFFFF);
  s.WriteWord(uint16_t(size));
  kolt::WriteStringCp1251(s, kinds);
  Calc.Store(s, streamFlags);
}

void TFBDataProc::LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  const uint16_t size = s.ReadWordValue();
  ZUL_ASSERT_MSG(size != 0, "Процедура данных без калькулятора");
  std::string kinds = kolt::ReadStringCp1251(s);
  // Every kind is checked before Kinds is replaced, so a bad byte throws and leaves the old kinds
  // in place.
  for (size_t k = 0; k < kinds.size(); ++k)
    if (uint8_t(kinds[k]) > pkResult)
      throw vante::EZul(kolt::FormatText("Неверный тип параметра %d поля %d", uint8_t(kinds[k]), int(k + 1)));
  kinds.resize(size_t(OwnFieldCount), char(pkNone));  // missing kinds are none, extra ones are dropped
  Kinds = std::move(kinds);
  Calc.Load(s, streamFlags);
}

void TFBDataProc::ExportText(int, std::string& text) {
  text.clear();
  for (int i = 1; i <= OwnFieldCount; ++i)
    text = kolt::JoinLines(text, ExportLine(i) + " Тип параметра=" + Quoted(kParamKindNames[Kind(i)]));
  // The calculator's text follows the field lines.
  text = kolt::JoinLines(text, Calc.Text.ToUtf8());
}

void TFBDataProc::CheckSettings(std::string& text) {
  TFBDataCalc::CheckSettings(text);
  auto add = [&text](const std::string& line) { text = kolt::JoinLines(text, line); };
  kolt::TProject* prj = kolt::CurrentProject();
  const std::string me = prj ? prj->GetFullFBName(this) : Name;
  const std::string self = kolt::DescribeFB(this);
  const bool onlySU = kolt::FBRunsOnlyOnSU(this);
  for (TFBDataProc* other : ProceduresOf(prj)) {
    if (other == this || Key(other->Name) != Key(Name)) continue;
    const char* why = nullptr;
    // The same folded name clashes when both procedures are on one controller, or when both run
    // only on the SU.
    if (other->DevIndex == DevIndex)
      why = "находятся в одном и том же контроллере";
    else if (onlySU && kolt::FBRunsOnlyOnSU(other))
      why = "выполняются ТОЛЬКО на СУ";
    if (why)
      add(kolt::FormatText("В %s имя процедуры СОВПАДАЕТ с %s. При этом обе процедуры %s.", me.c_str(),
                           prj->GetFullFBName(other).c_str(), why));
  }
  bool result = false, parameters = false;
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const uint8_t kind = Kind(i);
    if (kind == pkNone) continue;
    const kolt::TFieldInfoFull* d = FieldInfoByIndex(i);
    const char* field = d->Name.c_str();
    const std::string type = Lower(kolt::DataTypeName(d->DataType));
    if (!onlySU && (kolt::AccessKindFlags(d->AccessKind) & kTransferChannels))
      add(kolt::FormatText(
          "В процедуре данных %s обнаружено поле %s типа %s, передающееся на НУ или СУ. Такие "
          "поля нельзя использовать в качестве формальных параметров в процедурах данных.",
          self.c_str(), field, kolt::kAccessKindNames[d->AccessKind]));
    // Only a reference parameter may carry a reference.
    if (kind != pkReference && FieldRef(i) != 0)
      add(kolt::FormatText("В %s для параметра %s типа <%s> назначена ссылка.", self.c_str(), field,
                           kParamKindNames[kind]));
    // A result must be boolean to real and may appear once; inputs, outputs and in-outs allow
    // boolean to string. The default case is the reference kind, so a reference parameter is
    // always reported.
    switch (kind) {
      case pkResult:
        if (result)
          add(kolt::FormatText(
              "В %s может быть ТОЛЬКО ОДИН параметр-результат. Смените тип параметра для поля %s",
              self.c_str(), field));
        else if (d->DataType < kolt::dtBoolean || d->DataType > kolt::dtReal)
          add(kolt::FormatText("В %s параметр-результат не может быть типа %s", self.c_str(), type.c_str()));
        result = true;
        break;
      case pkInput:
      case pkOutput:
      case pkInOut:
        if (d->DataType < kolt::dtBoolean || d->DataType > kolt::dtString)
          add(kolt::FormatText("В %s параметр <%s> не может быть типа <%s>", self.c_str(),
                               Lower(kParamKindNames[kind]).c_str(), type.c_str()));
        break;
      default:
        add(kolt::FormatText("В %s параметры не должны быть типа <%s>. Замените на <%s>", self.c_str(),
                             Lower(kParamKindNames[pkReference]).c_str(),
                             Lower(kParamKindNames[pkInOut]).c_str()));
        break;
    }
    // Only non-reference kinds count as parameters, so a procedure whose parameters are all
    // references also gets the missing-parameters line.
    if (kind != pkReference) parameters = true;
  }
  if (!parameters) add(kolt::FormatText("В %s ДОЛЖНЫ быть параметры. Добавьте их.", self.c_str()));
}

}  // namespace calc
