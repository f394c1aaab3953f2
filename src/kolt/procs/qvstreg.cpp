/*
 * Keeps the registry of ST procedure descriptors: each pairs a parameter list, whose entry 0
 * describes the procedure itself, with the targets and the table slot of its executor.
 * RegisterSTFunction needs the executor already in the procedure table, since it takes the slot
 * number from FindSTProcSlot. It checks result kind, name uniqueness and the register-passing rule
 * before storing the descriptor. Lookups by name and number search the stored descriptors and fall
 * back to optional hooks. The Check functions test an argument reference against a parameter
 * description on the current device, a per-thread setting.
 */
#include "kolt/procs/qvstreg.h"

#include <cstdio>
#include <memory>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

namespace {

// Created on first use, so registrations made during static initialization find the list ready;
// descriptors are owned here and pointers handed out stay valid until the test reset.
std::vector<std::unique_ptr<TSTProcDesc>>& Descs() {
  static std::vector<std::unique_ptr<TSTProcDesc>> list;
  return list;
}

// Each thread has its own current device; CheckSTParam and CheckSTFBParam assert that one was set
// on the calling thread.
thread_local TDevice* tCurrentDevice = nullptr;

[[noreturn]] void Refuse(const std::string& text) { vante::AssertFailed(text.c_str(), __FILE__, __LINE__); }

// A block parameter with neither a required category nor a required type accepts any block, and
// also an empty reference to one.
bool NoFilter(const TRefInfo& p) { return p.ReqCategory == 0 && p.ReqType == 0; }

}  // namespace

STRegHooks& STHooks() {
  static STRegHooks hooks;
  return hooks;
}

TDevice* CurrentDevice() { return tCurrentDevice; }
void SetCurrentDevice(TDevice* dev) { tCurrentDevice = dev; }

bool STTargetsOnLowerLevel(const std::string& targets) {
  const std::string lower = SplitTargetIds(targets, true);
  return !lower.empty() && lower != "/";
}

void RegisterSTFunction(TSTProcExec proc, const std::string& targets,
                        std::initializer_list<const TRefInfo*> params) {
  RegisterSTFunction(proc, targets, std::vector<const TRefInfo*>(params));
}

void RegisterSTFunction(TSTProcExec proc, const std::string& targets,
                        const std::vector<const TRefInfo*>& params) {
  // params[0] is the procedure itself: its Kind is the result kind and its Name the procedure's
  // name.
  ZUL_ASSERT(!params.empty() && params[0] != nullptr);
  const TRefInfo& self = *params[0];
  const uint8_t result = self.Kind;
  ZUL_ASSERT(result == 0 || result == 1 || result == 6 || result == 9 || result == 11 || result == 12);
  const bool onLower = STTargetsOnLowerLevel(targets);
  if (result == 1 && onLower)
    Refuse(FormatText("На НУ нельзя использовать ST-функцию %s, поскольку она выдаёт ФБ", self.Name.c_str()));
  // Names are compared with vante::SameText, and the fallback hook is asked too, so a name it
  // knows is refused as well.
  if (FindSTProcByName(self.Name, nullptr))
    Refuse(FormatText("Имя ST-процелуры %s уже зарегистрировано", self.Name.c_str()));
  const int number = FindSTProcSlot(proc, kSTProcSearchLimit);
  if (number < 0)
    Refuse(FormatText("Исполняющая процедура для %s не зарегистрирована при помощи RegisterSTProc",
                      self.Name.c_str()));

  // From the last parameter to the first. A real passed by value must not follow any of the last
  // three other parameters: the calling convention takes those from registers.
  bool realSeen = false;
  int passed = 0;
  // Example: for [self, x, r, a, b, c] with r of kind 11 in mode 1, c, b and a bring passed to 3
  // before r, so x is allowed; for [self, x, r, a], x comes with passed at 1 and is refused.
  for (size_t i = params.size(); i-- > 0;) {
    const TRefInfo* p = params[i];
    ZUL_ASSERT(p != nullptr);
    const uint8_t mode = p->ReqKind;
    // Entry 0 only gets its mode checked; the loop stops there.
    if (i == 0) {
      ZUL_ASSERT_MSG(mode == 0, "ST: entry 0 must have mode 0");
      break;
    }
    ZUL_ASSERT_MSG(p->Kind != 0, "ST: parameter kind 0");
    ZUL_ASSERT_MSG(mode == 0 || mode == 1 || mode == 4, "ST: parameter mode must be 0, 1 or 4");
    if (mode == 1)
      ZUL_ASSERT_MSG(p->Kind == 6 || p->Kind == 9 || p->Kind == 11 || p->Kind == 12,
                     "ST: mode 1 only with kinds 6, 9, 11, 12");
    if (mode == 4) {
      ZUL_ASSERT_MSG(p->Kind == 11, "ST: mode 4 only with kind 11");
      ZUL_ASSERT_MSG(!onLower, "ST: mode 4 only for procedures of the middle level");
    }
    if (p->Kind == 11 && mode == 1) {
      realSeen = true;
    } else {
      // At the first refusal params[i+1] is always the real parameter, because any other parameter
      // in between would have been refused first.
      if (realSeen && passed < 3)
        Refuse(FormatText(
            "Вещественный параметр %s в процедуре %s нужно передавать по ссылке или переставить в начало",
            params[i + 1]->Name.c_str(), self.Name.c_str()));
      ++passed;
    }
  }

  auto desc = std::make_unique<TSTProcDesc>();
  desc->Targets = targets;
  desc->ProcNumber = uint8_t(number);
  desc->Params = params;
  // The hook sees the finished descriptor before it is stored.
  if (STHooks().ConventionCheck) STHooks().ConventionCheck(*desc);
  Descs().push_back(std::move(desc));
}

void RegisterSTProcName(int number, const std::string& targets) {
  ZUL_ASSERT(number >= 0 && number < kSTProcCount);
  // One descriptor per number: a second call for the same number fails the assertion.
  ZUL_ASSERT(FindSTProcByIndex(number) == nullptr);
  // A descriptor without parameters has no name, so FindSTProcByName and ListSTProcs pass over it.
  auto desc = std::make_unique<TSTProcDesc>();
  desc->Targets = targets;
  desc->ProcNumber = uint8_t(number);
  Descs().push_back(std::move(desc));
}

const TSTProcDesc* FindSTProcByName(std::string_view name, TFB* fb) {
  for (const auto& d : Descs())
    if (!d->Params.empty() && vante::SameText(d->Params[0]->Name, name)) return d.get();
  // The hook is asked only when no stored descriptor has the name.
  if (STHooks().FindFallback) return STHooks().FindFallback(name, fb);
  return nullptr;
}

const TSTProcDesc* FindSTProcByIndex(int number) {
  if (number < 0 || number >= kSTProcCount) return nullptr;
  // The first descriptor with the number wins.
  for (const auto& d : Descs())
    if (d->ProcNumber == number) return d.get();
  return nullptr;
}

void ListSTProcs(std::vector<std::pair<std::string, const TSTProcDesc*>>& lines) {
  lines.clear();
  for (const auto& d : Descs()) {
    if (d->Params.empty() || d->Params[0]->Name.empty()) continue;
    // Each line is the name, a tab, and the comment of entry 0.
    lines.emplace_back(d->Params[0]->Name + "\t" + d->Params[0]->Comment, d.get());
  }
  if (STHooks().ListExtension) STHooks().ListExtension(lines);
}

bool CheckSTParamByHook(uint32_t ref, const TRefInfo& param, std::string& message) {
  if (!param.Check) return true;
  try {
    // A hook that throws counts as a refusal with a fixed message, so argument checking never lets
    // its exception out.
    return param.Check(ref, message);
  } catch (...) {
    message = "ошибка в реализации проверки параметра";
    return false;
  }
}

namespace {

// Kind 1: the argument must name a block, directly or through a block-valued field.
bool CheckBlockParam(TDevice* dev, uint32_t ref, const TRefInfo& param, std::string& message) {
  // An all-zero reference means the argument was left unset.
  if (RefAgr(ref) == 0 && RefPos(ref) == 0 && RefField(ref) == 0) {
    message = "параметр должен быть задан";
    return false;
  }
  TFB* fb = dev->GetFBByRef(ref);
  if (!fb) {
    message = "параметр указывает на несуществующий ФБ";
    return false;
  }
  const int f = RefField(ref);
  // A field reference passes only when the field holds a block (the block it names is checked
  // instead) or when it points at an element of a block vector that has no field description.
  if (f != 0) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(f);
    if (d && d->DataType == dtBlock) {
      const void* cell = fb->FieldByIndex(f);
      const uint32_t target = cell ? *static_cast<const uint32_t*>(cell) : 0;
      if (target == 0) {
        // An empty block field is accepted only when the parameter has no filter.
        if (NoFilter(param)) return CheckSTParamByHook(ref, param, message);
        message = "параметр указывает на пустое поле типа ФБ, а поле долждно быть назначено";
        return false;
      }
      try {
        fb = BlockFromCell(target);
      } catch (const vante::EZul& e) {
        message = e.what();
        return false;
      }
    } else if (auto* vect = dynamic_cast<TFBPrimVect*>(fb);
               !d && vect && fb->BaseType == catVector && vect->ElemType == dtBlock) {
      if (NoFilter(param)) return CheckSTParamByHook(ref, param, message);
      message = vect->ElemCount() == 0 ? "параметр указывает на элемент пуcтого вектора ФБ"
                                       : "параметр указывает за пределы вектора ФБ";
      return false;
    } else {
      message = "параметром должен быть ФБ, а не поле";
      return false;
    }
  }
  // Reached for a direct block reference and for the block a field points to.
  if (!FBMatchesFilter(fb, param.ReqCategory, param.ReqType)) {
    message = FormatText("параметром должен быть \"%s\", а не \"%s\"", param.Comment.c_str(),
                         FBTypeNameOf(fb).c_str());
    return false;
  }
  return CheckSTParamByHook(ref, param, message);
}

}  // namespace

bool CheckSTParam(uint32_t ref, const TRefInfo& param, std::string& message) {
  TDevice* dev = CurrentDevice();
  ZUL_ASSERT(dev != nullptr);
  try {
    if (param.Kind == 1) return CheckBlockParam(dev, ref, param, message);
    const TFieldInfoFull* d = dev->GetRefFieldInfo(ref);
    if (!d) {
      message = "параметр должен быть задан (сейчас - несуществующее поле)";
      return false;
    }
    // A character of a string is passed as a Byte by reference.
    const bool character = param.Kind == 7 && d->DataType == dtString;
    // Otherwise RefKindAccepts decides whether the field's data type fits the parameter kind.
    if (!character && !RefKindAccepts(param.Kind, d->DataType)) {
      // Guards the name table against a kind beyond its range.
      const char* kind = param.Kind < kRefKindCount ? kRefKindSingular[param.Kind] : "?";
      message = FormatText("параметром %s должно быть %s, а не %s", param.Name.c_str(),
                           vante::FoldCase(kind).c_str(), vante::FoldCase(DataTypeName(d->DataType)).c_str());
      return false;
    }
  } catch (const std::exception& e) {
    // A block operation that raises while being inspected: the argument is not usable.
    message = e.what();
    return false;
  }
  // The parameter's own check hook runs only after the type checks pass.
  return CheckSTParamByHook(ref, param, message);
}

bool CheckSTFBParam(uint32_t ref, std::string& message, const std::string& expected, uint16_t cls,
                    uint16_t type) {
  // The checks run in order: a field reference, an unset reference, a missing block, then the
  // filter; no check hook is consulted.
  if (RefField(ref) != 0) {
    message = FormatText("параметром должен быть %s, а не поле", expected.c_str());
    return false;
  }
  if (RefAgr(ref) == 0 && RefPos(ref) == 0) {
    message = FormatText("параметр должен быть задан (как %s)", expected.c_str());
    return false;
  }
  TDevice* dev = CurrentDevice();
  ZUL_ASSERT(dev != nullptr);
  TFB* fb = dev->GetFBByRef(ref);
  if (!fb) {
    message =
        FormatText("Параметр указывает на несуществующий ФБ, а должен указывать на с %s", expected.c_str());
    return false;
  }
  if (!FBMatchesFilter(fb, cls, type)) {
    message =
        FormatText("Параметром должен быть %s, а не \"%s\"", expected.c_str(), FBTypeNameOf(fb).c_str());
    return false;
  }
  return true;
}

void ResetSTRegistryForTests() {
  Descs().clear();
  // Hooks are cleared along with the descriptors, and every descriptor pointer handed out earlier
  // becomes invalid.
  STHooks() = STRegHooks{};
}

}  // namespace kolt
