/*
 * Keeps the registry of the block types that own an SFC sequence, and runs one sequence's record.
 * An owner type registers its type triple with a function that answers its embedded record, and
 * FindSFCManager looks that up. InitRefsPtr binds the aggregate, the initial and interlock step
 * positions and the interlock value, and Initialize resets the run state. Serve then runs once per
 * scan: it activates the initial step on the first scan, jumps to the interlock step on a rising
 * interlock, or else applies the one operator command that PostCommand left pending. ActivateStep
 * makes every step change, under a per-thread nesting limit.
 */
#include "calc/blocks/sfc_manager.h"

#include <vector>

#include "calc/blocks/sfc_step.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

struct OwnerEntry {
  uint16_t base, sub, mod;
  TSFCManagerAccess access;
};

// A function-local static is built on first call, so it exists whenever an owner registers during
// start-up.
std::vector<OwnerEntry>& Owners() {
  static std::vector<OwnerEntry> owners;
  return owners;
}

// A subordinate sequence may be started by a step of another one; a cycle of them in the design would
// recurse without end.
constexpr int kMaxNesting = 32;
// Counts the ActivateStep calls in progress on this thread. A step's activation can start another
// sequence, which re-enters ActivateStep.
thread_local int tNesting = 0;

// The full name when a project is current, else only the block's own name.
std::string OwnerName(const kolt::TFB* owner) {
  kolt::TProject* prj = kolt::CurrentProject();
  return prj ? prj->GetFullFBName(owner, false) : owner->Name;
}

}  // namespace

// Registering the same triple again with the same function is ignored; a different function for it
// fails the assertion.
void RegisterSFCManagerOwner(uint16_t baseType, uint16_t subType, uint16_t modifier,
                             TSFCManagerAccess access) {
  ZUL_ASSERT(access != nullptr);
  for (const OwnerEntry& e : Owners()) {
    if (e.base != baseType || e.sub != subType || e.mod != modifier) continue;
    ZUL_ASSERT_MSG(e.access == access, "Тип владельца SFC-последовательности зарегистрирован дважды");
    return;
  }
  Owners().push_back({baseType, subType, modifier, access});
}

// Linear search, and the first matching entry wins. A nil block or an unregistered type gives nil.
TSFCManager* FindSFCManager(kolt::TFB* fb) {
  if (!fb) return nullptr;
  for (const OwnerEntry& e : Owners())
    if (e.base == fb->BaseType && e.sub == fb->SubType && e.mod == fb->Modifier) return e.access(fb);
  return nullptr;
}

void TSFCManager::Init(kolt::TFB* owner) {
  Owner = owner;
  InitStep = ILStep = 0;
  // Running starts at 1 until Initialize sets it from InitStep.
  Running = 1;
  Log = 0;
  SameScan = 0;
}

kolt::TRefInfo* TSFCManager::RefInfo(int n) {
  static kolt::TRefInfo infos[3] = {
      {1, "StartStep", "Начальный шаг SFC", kolt::catSfcStep, kSfcStepSub, 0, nullptr},
      {1, "ILStep", "Шаг SFC при срабатывании блокировок", kolt::catSfcStep, kSfcStepSub, 0, nullptr},
      {6, "ILCond", "Признак работы блокировки", 0, 0, 1, nullptr},
  };
  // Numbers 1-3 map to infos[0..2]; 0, negative numbers and 4 or more give nil.
  return n >= 1 && n <= 3 ? &infos[n - 1] : nullptr;
}

TFBSfc* TSFCManager::StepAt(int n) const {
  if (!Agr || n < 1 || n > kMaxSfcPosition) return nullptr;
  auto* step = dynamic_cast<TFBSfc*>(Agr->FBAt(n));
  // A block whose Mgr is another record, such as a step of a second sequence in the same
  // aggregate, counts as no step.
  return step && step->Mgr == this ? step : nullptr;
}

void TSFCManager::CheckStepRef(uint16_t step, const char* word, std::string& text) {
  // Step 0 means none, so it gives no finding.
  if (step == 0 || !Agr) return;
  kolt::TFB* fb = Agr->FBAt(step);
  const std::string name = fb ? fb->Name : std::string();
  auto* sfc = dynamic_cast<TFBSfc*>(fb);
  if (!sfc)
    text = kolt::JoinLines(text, kolt::FormatText("В %s %s шаг указывает на ФБ %s, не являющийся шагом SFC.",
                                                  OwnerName(Owner).c_str(), word, name.c_str()));
  else if (sfc->Mgr != this)
    text = kolt::JoinLines(
        text,
        kolt::FormatText("В %s %s шаг указывает на шаг %s, относящийся к другой SFC-последовательности.",
                         OwnerName(Owner).c_str(), word, name.c_str()));
}

void TSFCManager::CheckSettings(std::string& text) {
  CheckStepRef(InitStep, "начальный", text);
  CheckStepRef(ILStep, "блокировочный", text);
}

void TSFCManager::BindAggregate(kolt::TDevice* dev) {
  // Cleared first, so every early return leaves no aggregate bound.
  Agr = nullptr;
  ZUL_ASSERT(Owner != nullptr);
  ZUL_ASSERT(dev != nullptr && dev->BaseType == kolt::catController);
  if (kolt::IsAggregate(Owner)) {
    Agr = static_cast<kolt::TAgr*>(Owner);
    return;
  }
  // A block that is not placed (a type's test instance) owns no steps.
  if (Owner->AgrIndex < 1 || Owner->AgrIndex > kolt::kMaxAgrs) return;
  Agr = dev->Agrs[Owner->AgrIndex];
  ZUL_ASSERT_MSG(Agr != nullptr, "Нет агрегата владельца SFC-последовательности");
}

uint16_t TSFCManager::ResolveStepRef(kolt::TDevice* dev, int r) {
  ZUL_ASSERT(r >= 1 && r <= 255);
  const uint32_t ref = Owner->Ref(r);
  if (ref == 0) return 0;
  const uint8_t a = kolt::RefAgr(ref);
  // A nonzero aggregate index that differs from the bound aggregate raises, as does any nonzero
  // one when no aggregate is bound.
  if (a != 0 && (!Agr || a != Agr->AgrIndex))
    throw vante::EZul(kolt::FormatText("Ссылка %d на шаг SFC указывает в чужой агрегат", r));
  return dev->GetFBByRef(ref) ? kolt::RefPos(ref) : 0;
}

void TSFCManager::InitRefsPtr(kolt::TDevice* dev) {
  // Nothing stale is left when a reference raises.
  InitStep = ILStep = 0;
  ILCond = nullptr;
  // Binding must come first: ResolveStepRef compares each reference against Agr->AgrIndex.
  BindAggregate(dev);
  InitStep = ResolveStepRef(dev, 1);
  ILStep = ResolveStepRef(dev, 2);
  // When this is nil, Serve treats the interlock as constantly false.
  ILCond = static_cast<const uint8_t*>(Owner->GetRefValueAddr(3, dev));
}

void TSFCManager::ClearCommand() {
  CmdStep = 0;
  CmdTarget = 0;
  CmdCond = 0;
  CmdValue = 0;
}

void TSFCManager::Initialize() {
  CurStep = 0;
  ClearCommand();
  SameScan = 0;
  Started = 0;
  LastIL = 0;
  // Started is cleared, so the next Serve activates InitStep.
  Running = InitStep != 0 ? 1 : 0;
}

void TSFCManager::Refuse(int32_t value, const std::string& why) const {
  kolt::ShowError(kolt::FormatText("SFC-менеджер %s: команда 0x%08X отклонена: %s",
                                   Owner ? OwnerName(Owner).c_str() : "", uint32_t(value), why.c_str()));
}

// Example: 0x00050003 is a jump at step 3 to step 5. 0xC0020003 (negative as int32) is a
// suspension command for step 3, condition 2, value 1.
void TSFCManager::PostCommand(int32_t value) {
  if (value == 0) return;  // "no command"
  const uint32_t v = uint32_t(value);
  const uint16_t step = uint16_t(v & 0xFFFF);
  TFBSfc* s = StepAt(step);
  // Step 0 also lands here, because StepAt rejects positions below 1.
  if (!s) return Refuse(value, kolt::FormatText("%d - не шаг этой SFC-последовательности", step));
  if (v & kSfcSuspendCommand) {
    const uint32_t cond = (v >> 16) & 0x3FFF;
    if (cond < 1 || int(cond) > s->CondCount())
      return Refuse(value, kolt::FormatText("у шага %d нет условия %u", step, cond));
    ClearCommand();
    CmdStep = step;
    CmdCond = cond;
    CmdValue = (v & kSfcSuspendValue) ? 1 : 0;
    return;
  }
  const uint16_t target = uint16_t(v >> 16);
  // Target 0 is accepted: that jump deactivates every step.
  if (target != 0 && !StepAt(target))
    return Refuse(value, kolt::FormatText("%d - не шаг этой SFC-последовательности", target));
  ClearCommand();
  CmdStep = step;
  CmdTarget = target;
}

void TSFCManager::ApplyGoOnCommand() {
  if (CmdCond == 0) return;
  const uint16_t step = CmdStep;
  const uint32_t cond = CmdCond;
  const uint8_t value = CmdValue;
  // Cleared before the recheck, so a stale command is dropped rather than retried.
  ClearCommand();
  // The design may have changed since the command was checked.
  TFBSfc* s = StepAt(step);
  if (!s || int(cond) > s->CondCount()) return;
  uint8_t& goOn = s->Cond(int(cond)).GoOn;
  // The operator only switches between "Можно запретить" and "Можно разрешить".
  if (goOn == goMayForbid || goOn == goMayAllow) goOn = value ? goMayAllow : goMayForbid;
}

void TSFCManager::ActivateStep(int n) {
  // The target first: a bad one changes nothing.
  TFBSfc* target = nullptr;
  if (n != 0) {
    target = StepAt(n);
    if (!target)
      throw vante::EZul(kolt::FormatText("Позиция %d в %s не является шагом этой SFC-последовательности", n,
                                         Owner ? OwnerName(Owner).c_str() : ""));
  }
  // The depth check comes after the target check and before any change, so exceeding it leaves the
  // current step active.
  if (tNesting >= kMaxNesting)
    throw vante::EZul("Слишком глубокая вложенность SFC-последовательностей (циклическая ссылка SubMgr?)");
  ++tNesting;
  // Decrements the counter even when Deactivate or Activate raises.
  struct Unnest {
    ~Unnest() { --tNesting; }
  } unnest;
  if (TFBSfc* current = StepAt(CurStep); current && current->Active) current->Deactivate();
  Running = n != 0 ? 1 : 0;
  if (target) target->Activate();
  if (n != CurStep && Log) {
    std::string text =
        target ? "Активирован SFC шаг " + target->Name : std::string("Деактивированы все SFC шаги");
    // Serve sets SameScan to 1, so the first change in a scan is shown plainly and clears the
    // flag. Later changes in the same scan get the prefix.
    if (!SameScan)
      text = "На том  же скане " + text;
    else
      SameScan = 0;
    kolt::ShowError(text);
  }
  CurStep = uint16_t(n);
  Started = 1;
}

void TSFCManager::Serve() {
  SameScan = 1;
  if (!Started) {
    // ActivateStep sets Started itself; the line after it covers a sequence that is not running.
    if (Running) ActivateStep(InitStep);
    Started = 1;
  }
  if (!Running) return;
  const uint8_t il = ILCond && *ILCond != 0 ? 1 : 0;
  // Only the edge counts: an interlock that stays 1 over several scans triggers once. A pending
  // command waits for the next scan.
  const bool rising = il && !LastIL;
  LastIL = il;
  if (rising) {
    if (TFBSfc* current = StepAt(CurStep)) current->AL_IL = 1;
    if (ILStep != 0) ActivateStep(ILStep);
    return;
  }
  if (CmdStep != 0 && CmdCond == 0) {
    const uint16_t step = CmdStep, target = CmdTarget;
    ClearCommand();
    // A jump concerns the step the operator saw; one that was left meanwhile is discarded.
    if (step == CurStep && (target == 0 || StepAt(target))) ActivateStep(target);
    return;
  }
  ApplyGoOnCommand();
}

}  // namespace calc
