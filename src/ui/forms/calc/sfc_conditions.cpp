/*
 * Edits the conditions of an SFC step block as a list numbered from 1. Each setter checks its
 * index and value and refuses with an EditResult when either is out of range. On success it
 * changes the step under a ProjectLockGuard and then calls Changed, which reports the block and
 * runs OnChanged. A condition's target step is stored twice: in its Step and in the step's Refs[1
 * + k], which the project knows as reference 2 + k. Refs[0] and Refs[1] hold the two manager
 * references. Add and Delete rebuild the condition array through RearrangeConditions and then
 * re-initialise the project's references.
 */
#include "ui/forms/calc/sfc_conditions.h"

#include <algorithm>

#include "calc/blocks/sfc_step.h"
#include "calc/front/program_text.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"

namespace forms {

namespace {
// Each condition takes four fields after the step's own kSfcOwnFields, so condition k owns fields
// kSfcOwnFields + 4*(k-1) + 1 through kSfcOwnFields + 4*k.
constexpr int kFieldsPerCondition = 4;
}

TSfcConditionList::TSfcConditionList(calc::TFBSfc* step, kolt::TDevice* dev, kolt::TProject* prj)
    : step_(step), dev_(dev), prj_(prj) {}

void TSfcConditionList::Changed() const {
  TellBlockChanged(step_);
  if (OnChanged) OnChanged();
}

int TSfcConditionList::Count() const { return step_->CondCount(); }

// Only the first and last conditions may change kind; with a single condition, that one is both.
bool TSfcConditionList::KindEditable(int k) const { return k == 1 || k == Count(); }

EditResult TSfcConditionList::SetKind(int k, uint8_t kind) {
  if (k < 1 || k > Count() || kind > calc::ckDelayed || !KindEditable(k)) return EditResult::Refused("");
  if (kind == calc::ckRollback && k != 1)
    return EditResult::Refused("Условие отката должно быть первым условием");
  if (kind == calc::ckElse && k != Count())
    return EditResult::Refused("Условие <иначе> должно быть последним условием");
  kolt::ProjectLockGuard lock;
  calc::TSfcCondition& c = step_->Cond(k);
  c.Kind = kind;
  // Rollback and else conditions get goNever and else also loses its text; GoOnEditable then
  // refuses them, since it admits only ckToStep and ckDelayed.
  if (kind == calc::ckRollback || kind == calc::ckElse) c.GoOn = calc::goNever;
  if (kind == calc::ckElse) c.Calc.Text.clear();
  Changed();
  return {};
}

bool TSfcConditionList::GoOnEditable(int k) const {
  if (k < 1 || k > Count()) return false;
  const uint8_t kind = step_->Cond(k).Kind;
  return kind == calc::ckToStep || kind == calc::ckDelayed;
}

EditResult TSfcConditionList::SetGoOn(int k, uint8_t goOn) {
  if (!GoOnEditable(k) || goOn > calc::goMayAllow) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  step_->Cond(k).GoOn = goOn;
  Changed();
  return {};
}

EditResult TSfcConditionList::SetTimeout(int k, int64_t ticks) {
  // The tick count must fit the 32-bit Timeout, from 0 to 4294967295.
  if (k < 1 || k > Count() || ticks < 0 || ticks > int64_t(UINT32_MAX)) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  step_->Cond(k).Timeout = uint32_t(ticks);
  Changed();
  return {};
}

EditResult TSfcConditionList::SetText(int k, const std::string& utf8) {
  if (k < 1 || k > Count()) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  step_->Cond(k).Calc.Text = calc::CalcText::FromUtf8(utf8);
  Changed();
  return {};
}

std::string TSfcConditionList::StepText(int k) const {
  if (k < 1 || k > Count()) return {};
  const uint16_t pos = step_->Cond(k).Step;
  // Target 0 means the condition leads to no step.
  if (pos == 0) return "<None>";
  const kolt::TFB* fb = step_->Agr ? step_->Agr->FBAt(pos) : nullptr;
  // A stored target beyond the aggregate's members shows as its number.
  return fb ? fb->Name : std::to_string(pos);
}

EditResult TSfcConditionList::SetStepByName(int k, const std::string& name) {
  if (k < 1 || k > Count()) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  // An index below 0 is clamped to 0, and a step without an aggregate also gets 0; both store no
  // target.
  const int pos = step_->Agr ? std::max(step_->Agr->IndexOfFBName(name), 0) : 0;
  step_->Cond(k).Step = uint16_t(pos);
  // The reference slot is written only when Refs is long enough to hold condition k's entry at
  // index 1 + k.
  if (size_t(2 + k) <= step_->Refs.size())
    step_->Refs[size_t(1 + k)] = pos ? kolt::PackRef(step_->AgrIndex, uint32_t(pos), 0) : 0;
  Changed();
  return {};
}

EditResult TSfcConditionList::SetStepRef(int k, uint32_t ref) {
  if (k < 1 || k > Count() || size_t(2 + k) > step_->Refs.size()) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  kolt::TFB* fb = ref ? dev_->GetFBByRef(ref) : nullptr;
  // The target must be a block inside the step's own aggregate; FBIndex 0 is the aggregate itself
  // and is refused.
  if (!fb || fb->DevIndex != step_->DevIndex || fb->AgrIndex != step_->AgrIndex || fb->FBIndex == 0)
    return EditResult::Refused("Можно выбрать шаг только в своём агрегате.");
  step_->Refs[size_t(1 + k)] = kolt::PackRef(step_->AgrIndex, fb->FBIndex, 0);
  step_->Cond(k).Step = fb->FBIndex;
  prj_->RefChanged(step_, 2 + k);
  Changed();
  return {};
}

EditResult TSfcConditionList::ClearStep(int k) {
  if (k < 1 || k > Count()) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  step_->Cond(k).Step = 0;
  if (size_t(2 + k) <= step_->Refs.size()) {
    step_->Refs[size_t(1 + k)] = 0;
    prj_->RefChanged(step_, 2 + k);
  }
  Changed();
  return {};
}

EditResult TSfcConditionList::Add() {
  const int n = Count();
  if (n > 0 && step_->Cond(n).Kind == calc::ckElse)
    return EditResult::Refused("Нельзя добавлять условия после условия типа <иначе>");
  // Example: with n = 3 and no virtual fields, adding needs kSfcOwnFields + 16 ≤ 255, and 4 must
  // not exceed kMaxSfcConditions.
  if (calc::kSfcOwnFields + kFieldsPerCondition * (n + 1) + int(step_->VirtFields.size()) > 255 ||
      n + 1 > calc::kMaxSfcConditions)
    return EditResult::Refused("Нельзя добавлять слишком много условий");
  kolt::ProjectLockGuard lock;
  // keep lists conditions 1..n in their places, and the new count n + 1 appends one more condition
  // after them.
  std::vector<int> keep(static_cast<size_t>(n));
  for (int k = 1; k <= n; ++k) keep[size_t(k - 1)] = k;
  step_->RearrangeConditions(keep, n + 1);
  prj_->InitRefs();
  Changed();
  return {};
}

EditResult TSfcConditionList::Delete(std::vector<int> ks) {
  // Sorting and removing duplicates turns {3, 1, 3} into {1, 3}, so each condition is handled
  // once, and it lets binary_search work below.
  std::sort(ks.begin(), ks.end());
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  const int n = Count();
  if (ks.empty() || ks.front() < 1 || ks.back() > n) return EditResult::Refused("");
  // At least two conditions must remain; with 3 conditions, only one may be deleted.
  if (n - int(ks.size()) < 2) return EditResult::Refused("Нельзя удалять первые два условия");
  kolt::ProjectLockGuard lock;
  std::vector<int> keep;
  for (int k = 1; k <= n; ++k)
    if (!std::binary_search(ks.begin(), ks.end(), k)) keep.push_back(k);
  // Other blocks' references to the deleted conditions' fields go; those to later fields move down.
  for (auto it = ks.rbegin(); it != ks.rend(); ++it)
    for (int part = kFieldsPerCondition; part >= 1; --part)
      prj_->RefsOnFieldDeleted(step_, calc::kSfcOwnFields + kFieldsPerCondition * (*it - 1) + part, false);
  step_->RearrangeConditions(keep, int(keep.size()));
  prj_->InitRefs();
  Changed();
  return {};
}

EditResult TSfcConditionList::SetManagerRef(int which, uint32_t ref) {
  // which selects Refs[0] or Refs[1]; only reference 1, the SFC manager, is checked against the
  // own aggregate, and reference 2 is stored as given.
  if ((which != 1 && which != 2) || step_->Refs.size() < size_t(which)) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  if (which == 1) {
    kolt::TFB* fb = ref ? dev_->GetFBByRef(ref) : nullptr;
    const bool own = fb && fb->DevIndex == step_->DevIndex &&
                     (fb->AgrIndex == step_->AgrIndex || (fb->FBIndex == 0 && fb == step_->Agr));
    if (!own) return EditResult::Refused("Можно выбрать SFC-менеджер только в своём агрегате.");
  }
  step_->Refs[size_t(which - 1)] = ref;
  prj_->RefChanged(step_, which);
  Changed();
  return {};
}

void TSfcConditionList::ClearManagerRef(int which) {
  if ((which != 1 && which != 2) || step_->Refs.size() < size_t(which)) return;
  kolt::ProjectLockGuard lock;
  uint32_t ref = 0;
  // Without a reference the manager is the step's own aggregate when that aggregate runs a sequence.
  if (which == 1 && step_->Agr && step_->Agr->SubType == 2) ref = kolt::PackRef(step_->AgrIndex, 0, 0);
  step_->Refs[size_t(which - 1)] = ref;
  prj_->RefChanged(step_, which);
  Changed();
}

std::string TSfcConditionList::ManagerText(int which) const {
  if ((which != 1 && which != 2) || step_->Refs.size() < size_t(which)) return {};
  // The stored reference is shown as text by the device, with no separate check for 0.
  return dev_->RefToText(step_->Refs[size_t(which - 1)]);
}

}  // namespace forms
