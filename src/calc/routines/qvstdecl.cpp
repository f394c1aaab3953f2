// The declaration library of the middle level: aggregates found by the library they loaded (92), their
// blocks by name (93), and a block's references read, counted, set and added (94-97). References
// written from calculator text resolve at the next resolution of the project, never inside a run: the
// running calculators' tables must not change under them.
#include <cstdint>
#include <string>
#include <string_view>

#include "calc/exec/exec.h"
#include "calc/exec/routine_stubs.h"
#include "calc/front/calc.h"
#include "calc/routines/routine_support.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace calc::routines {

namespace {

using kolt::TFB;

const char* const kModule = "QVSTDecl/";
// AddRef refuses to grow a table that already holds this many entries.
constexpr int kMaxRefs = 255;

// String argument n, converted from Windows-1251 to UTF-8 so it can be compared with the UTF-8
// library names.
std::string TextArg(int n) { return vante::Cp1251ToUtf8(kolt::StrView(CurrentRoutineCall().Str(n))); }

// The result is the block's guest address, or 0 for nil.
void AnswerBlock(TFB* fb) { CurrentRoutineCall().SetResult(fb ? platform::ToGuest(fb) : 0); }

// A library file's name without folder and extension.
std::string_view LibraryName(std::string_view path) {
  // Both separators count, and only the last dot is cut: "dir\sub/pump.v2.lib" gives "pump.v2".
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(0, dot);
}

// Scans devices in project order, then each device's aggregates in order, and answers the first
// aggregate with any library whose bare name matches case-insensitively. Nil entries are skipped.
// No project or no match answers nil.
void GetLib(platform::Cpu&) {
  const std::string name = TextArg(1);
  kolt::TProject* prj = kolt::CurrentProject();
  if (prj)
    for (kolt::TDevice* dev : prj->Devices) {
      if (!dev) continue;
      for (kolt::TAgr* agr : dev->Agrs) {
        if (!agr) continue;
        for (const std::string& file : agr->Libraries)
          if (vante::SameText(LibraryName(file), name)) return AnswerBlock(agr);
      }
    }
  AnswerBlock(nullptr);
}

// The first argument must be an aggregate, otherwise EZul is thrown. The answer is the aggregate's
// block found under the UTF-8 name.
void GetFB(platform::Cpu&) {
  TFB* fb = BlockArg(1);
  if (!kolt::IsAggregate(fb)) throw vante::EZul("GetFB: " + kolt::DescribeFB(fb) + " не агрегат");
  AnswerBlock(static_cast<kolt::TAgr*>(fb)->FindFBByName(TextArg(2)));
}

// The block reference r of fb designates (the block holding the field, for a field reference).
TFB* Designated(TFB* fb, uint32_t ref) {
  kolt::TDevice* dev = fb->MyDevice();
  if (!dev || ref == 0) return nullptr;
  return dev->GetFBByRef(ref);
}

void GetRef(platform::Cpu&) {
  TFB* fb = BlockArg(1);
  const int r = CurrentRoutineCall().Int(2);
  // r is 1-based and must lie within both RefCount and the stored entries. Out of range, GetRef
  // answers nil rather than throwing, unlike SetRef.
  if (r < 1 || r > fb->RefCount() || size_t(r) > fb->Refs.size()) return AnswerBlock(nullptr);
  AnswerBlock(Designated(fb, fb->Refs[size_t(r - 1)]));
}

void NRefs(platform::Cpu&) { CurrentRoutineCall().SetResult(uint32_t(BlockArg(1)->RefCount())); }

// The entry that names target (and its field) as seen from fb: by aggregate and position on fb's
// controller, by GlobalId elsewhere.
uint32_t EntryFor(TFB* fb, TFB* target, int field) {
  // The field must fit 0..255, otherwise ERangeError is thrown. A target on another device is
  // named by GlobalId. The device itself uses the kRefDevice form. An aggregate uses its index
  // with position 0. Any other block uses its aggregate index and FBIndex.
  if (field < 0 || field > 255) throw vante::ERangeError();
  if (target->DevIndex != fb->DevIndex)
    return kolt::PackRef(kolt::kRefByGlobalId, target->GlobalId, uint32_t(field));
  if (target->AgrIndex == kolt::kRefDevice) return kolt::PackRef(kolt::kRefDevice, 0, uint32_t(field));
  if (kolt::IsAggregate(target)) return kolt::PackRef(target->AgrIndex, 0, uint32_t(field));
  return kolt::PackRef(target->AgrIndex, target->FBIndex, uint32_t(field));
}

// A block whose calculator is running on this thread keeps its table as it is.
void CheckNotRunning(TFB* fb, const char* routine) {
  TCalc* calc = fb->GetCalc();
  if (calc && OnRunChain(calc, calc->Params))
    throw vante::EZul(kolt::FormatText("%s: калькулятор %s выполняется, его ссылки менять нельзя", routine,
                                       kolt::DescribeFB(fb).c_str()));
}

// Only the table entry changes here. Marking the entry and setting RefsDirty lets the project
// resolve it later; without a current project, only the entry is written.
void WriteEntry(TFB* fb, int r, uint32_t entry) {
  fb->Ref(r) = entry;
  if (kolt::TProject* prj = kolt::CurrentProject()) {
    prj->MarkRefChanged(fb, r);
    prj->RefsDirty = 1;
  }
}

// The checks run before the write: index range, then building the entry (which can throw for the
// field), then the running check. Any failure therefore leaves the table unchanged.
void SetRef(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  TFB* fb = BlockArg(1);
  const int r = c.Int(2);
  if (r < 1 || r > fb->RefCount() || size_t(r) > fb->Refs.size())
    throw vante::EZul(kolt::FormatText("SetRef: у %s нет ссылки %d", kolt::DescribeFB(fb).c_str(), r));
  const uint32_t entry = EntryFor(fb, BlockArg(3), c.Int(4));
  CheckNotRunning(fb, "SetRef");
  WriteEntry(fb, r, entry);
}

// Returns without change when an equal entry already exists; otherwise it appends the new entry at
// position count + 1.
void AddRef(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  TFB* fb = BlockArg(1);
  TFB* target = BlockArg(2);
  const int field = c.Int(3);
  const uint32_t entry = EntryFor(fb, target, field);
  kolt::TDevice* dev = fb->MyDevice();
  // For a field reference, duplicates are found by comparing field addresses, so two entries
  // packed differently but naming the same field still match.
  const void* wanted = field >= 1 ? target->FieldByIndex(field) : nullptr;
  const int count = fb->RefCount();
  for (int r = 1; r <= count && size_t(r) <= fb->Refs.size(); ++r) {
    const uint32_t ref = fb->Refs[size_t(r - 1)];
    // Empty entries, and every entry of a block without a device, are never treated as duplicates.
    if (!dev || ref == 0) continue;
    try {
      // A whole-block reference duplicates one to the same block; an unresolved one duplicates nothing.
      if (field == 0 ? kolt::RefField(ref) == 0 && dev->GetFBByRef(ref) == target
                     : wanted && kolt::RefField(ref) != 0 && dev->ResolveRef(ref) == wanted)
        return;
    } catch (const vante::EZul&) {}
  }
  // The limit is checked only after the duplicate scan, so re-adding an existing reference to a
  // full table is not an error.
  if (count >= kMaxRefs)
    throw vante::EZul(kolt::FormatText("AddRef: у %s уже %d ссылок", kolt::DescribeFB(fb).c_str(), count));
  CheckNotRunning(fb, "AddRef");
  fb->SetRefCount(count + 1);
  // SetRefCount is trusted only after the count and the storage are read back. If either falls
  // short, the append is refused before anything is written.
  if (fb->RefCount() != count + 1 || fb->Refs.size() < size_t(count + 1))
    throw vante::EZul("AddRef: число ссылок " + kolt::DescribeFB(fb) + " не меняется");
  WriteEntry(fb, count + 1, entry);
}

const kolt::TRefInfo kGetLib{1, "GetLib", "Получить агрегат по имени библиотеки", 0, 0, 0, nullptr};
const kolt::TRefInfo kLibName{12, "LibName", "Имя библиотеки", 0, 0, 1, nullptr};
const kolt::TRefInfo kGetFB{1, "GetFB", "Получить ФБ агрегат по имени библиотеки", 0, 0, 0, nullptr};
const kolt::TRefInfo kAgr{1, "Agr", "Агрегат", kolt::catAggregate, 0, 0, nullptr};
const kolt::TRefInfo kFBName{12, "FBName", "Имя ФБ", 0, 0, 1, nullptr};
const kolt::TRefInfo kGetRef{1, "GetRef", "Получить ссылку", 0, 0, 0, nullptr};
const kolt::TRefInfo kFB{1, "FB", "ФБ", 0, 0, 0, nullptr};
const kolt::TRefInfo kRefIndex{9, "RefIndex", "Номер ссылки", 0, 0, 1, nullptr};
const kolt::TRefInfo kNRefs{9, "NRefs", "Получить количество ссылок", 0, 0, 0, nullptr};
const kolt::TRefInfo kSetRef{0, "SetRef", "Установить ссылку на ФБ", 0, 0, 0, nullptr};
const kolt::TRefInfo kRefFB{1, "RefFB", "ФБ ссылки", 0, 0, 0, nullptr};
const kolt::TRefInfo kFldIndex{9, "FldIndex", "Номер поля", 0, 0, 1, nullptr};
const kolt::TRefInfo kAddRef{0, "AddRef", "Добавить ссылку на ФБ в список ссылок", 0, 0, 0, nullptr};

}  // namespace

// Routine numbers 92 to 97. Each list starts with the routine's own description, followed by its
// arguments.
void RegisterDeclRoutines() {
  kolt::RegisterSTProc(GetLib, 92);
  kolt::RegisterSTProc(GetFB, 93);
  kolt::RegisterSTProc(GetRef, 94);
  kolt::RegisterSTProc(NRefs, 95);
  kolt::RegisterSTProc(SetRef, 96);
  kolt::RegisterSTProc(AddRef, 97);
  kolt::RegisterSTFunction(GetLib, kModule, {&kGetLib, &kLibName});
  kolt::RegisterSTFunction(GetFB, kModule, {&kGetFB, &kAgr, &kFBName});
  kolt::RegisterSTFunction(GetRef, kModule, {&kGetRef, &kFB, &kRefIndex});
  kolt::RegisterSTFunction(NRefs, kModule, {&kNRefs, &kFB});
  kolt::RegisterSTFunction(SetRef, kModule, {&kSetRef, &kFB, &kRefIndex, &kRefFB, &kFldIndex});
  kolt::RegisterSTFunction(AddRef, kModule, {&kAddRef, &kFB, &kRefFB, &kFldIndex});
}

}  // namespace calc::routines
