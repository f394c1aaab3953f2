#include "apps/designer/core/edit_rules.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/loading_device.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace designer {

namespace {

bool IsAgr(const kolt::TFB* fb) {
  return fb->BaseType == kolt::catAggregate && fb->AgrIndex != kolt::kRefDevice;
}
bool IsDevice(const kolt::TFB* fb) { return fb->BaseType == kolt::catController; }

// The block goes behind target (a block), or to the first position of target (its aggregate). The
// kernel's move puts a block in another's place, the other one behind it; references follow both.
void MoveBlock(kolt::TDevice* dev, kolt::TFB* fb, kolt::TFB* target) {
  using namespace kolt;
  if (!IsAgr(target)) {
    if (fb->AgrIndex == target->AgrIndex && fb->FBIndex == target->FBIndex + 1) return;
    dev->MoveFB(fb, target);
    dev->MoveFB(target, fb);
    return;
  }
  auto* agr = static_cast<TAgr*>(target);
  if (agr->Count() >= 1 && agr->FBAt(1) == fb) return;
  if (agr->Count() >= 1 && agr->FBAt(1)) {
    dev->MoveFB(fb, agr->FBAt(1));
    return;
  }
  // An empty first position or an empty aggregate: a placeholder of the block's own type holds the
  // place for the move and goes again; the GlobalId counter is put back after it.
  TProject* prj = CurrentProject();
  const uint16_t counter = prj->HighestGlobalId;
  const TFbClassRec* rec = FindFbClassOf(fb);
  ZUL_ASSERT(rec != nullptr);
  TFB* holder =
      CreateFbByType(dev, PackRef(uint32_t(agr->AgrIndex), 1, 0), rec->BaseType, rec->SubType, rec->Modifier);
  holder->InitRefArray();
  dev->InsertFBAt(holder, agr->AgrIndex, 1);
  dev->MoveFB(fb, holder);
  dev->DeleteFB(holder);
  prj->HighestGlobalId = counter;
}

// Aggregate `from` of the controller becomes the one behind slot `after` (0: number 1); the others
// keep their order, and every reference of the controller follows its aggregate.
void MoveAggregate(kolt::TDevice* dev, int from, int after) {
  using namespace kolt;
  std::vector<int> order;  // old numbers in their new order
  for (int n = 1; n <= kMaxAgrs; ++n)
    if (n != from) order.push_back(n);
  const auto at = after == 0 ? order.begin() : std::find(order.begin(), order.end(), after) + 1;
  order.insert(at, from);
  std::array<int, kMaxAgrs + 1> moved{};
  for (int k = 0; k < kMaxAgrs; ++k) moved[size_t(order[size_t(k)])] = k + 1;
  dev->ForEachRefEntry([&](uint32_t& r) {
    const int a = RefAgr(r);
    if (r != 0 && a >= 1 && a <= kMaxAgrs && moved[size_t(a)] != a)
      r = (r & ~0xFFu) | uint8_t(moved[size_t(a)]);
  });
  std::array<TAgr*, kMaxAgrs + 1> old{};
  for (int n = 1; n <= kMaxAgrs; ++n) {
    old[size_t(n)] = dev->Agrs[n];
    dev->Agrs[n] = nullptr;
  }
  for (int n = 1; n <= kMaxAgrs; ++n)
    if (TAgr* agr = old[size_t(n)]) {
      dev->Agrs[moved[size_t(n)]] = agr;
      agr->Renumber(moved[size_t(n)]);
    }
}

}  // namespace

std::string DeleteRefusal(kolt::TProject& prj, kolt::TFB* fb, const std::string& caption) {
  if (prj.CanDeleteFB(fb)) return {};
  return kolt::FormatText("ФБ %s можно удалить только вместе с агрегатом.", caption.c_str());
}

void DeleteObject(kolt::TProject& prj, kolt::TFB* fb) {
  kolt::ProjectScope scope(&prj);
  ZUL_ASSERT(!IsDevice(fb));
  kolt::TDevice* dev = prj.GetDevice(fb);
  if (IsAgr(fb))
    dev->DeleteAgr(static_cast<kolt::TAgr*>(fb));
  else
    dev->DeleteFB(fb);
}

std::string DeleteEmptyPosition(kolt::TDevice* dev, kolt::TAgr* agr, int pos) {
  if (pos <= agr->FixedCount()) return "Этот ФБ можно удалить только вместе с агрегатом.";
  dev->DeleteFBAt(agr->AgrIndex, pos);
  return {};
}

void DeleteEmptyAgrSlot(kolt::TDevice* dev, int n) {
  ZUL_ASSERT(n >= 1 && n <= kolt::kMaxAgrs && dev->Agrs[n] == nullptr);
  // The kernel closes a slot only by deleting what is in it: a placeholder fills it for the delete.
  auto* hole = static_cast<kolt::TAgr*>(
      kolt::CreateFbByType(dev, kolt::PackRef(uint32_t(n), 0, 0), kolt::catAggregate, 1, 0));
  dev->PutAgr(hole);
  dev->DeleteAgrAt(n);
}

void ClearAggregate(kolt::TDevice* dev, kolt::TAgr* agr) {
  // Built-in blocks belong to the aggregate: they go only with it.
  for (int p = agr->Count(); p > agr->FixedCount(); --p) dev->DeleteFBAt(agr->AgrIndex, p);
  agr->Libraries.clear();
}

std::string MoveBehind(kolt::TProject& prj, kolt::TFB* source, kolt::TFB* target) {
  kolt::ProjectScope scope(&prj);
  ZUL_ASSERT(source != nullptr && target != nullptr && !IsDevice(source));
  kolt::TDevice* dev = prj.GetDevice(source);
  if (prj.GetDevice(target) != dev) return "Перемещение в другой контроллер не реализовано.";
  if (source == target) return {};
  if (IsAgr(source)) {
    const int after = IsDevice(target) ? 0 : target->AgrIndex;
    MoveAggregate(dev, source->AgrIndex, after);
  } else {
    ZUL_ASSERT(!IsDevice(target));
    MoveBlock(dev, source, target);
  }
  dev->InitRefsInAllFB();
  return {};
}

bool DragMayStart(kolt::TProject& prj, kolt::TFB* fb) {
  if (kolt::ProjectRunning.load() || !fb) return false;
  if (IsDevice(fb) || IsAgr(fb) || fb->FBIndex > 255) return true;
  kolt::TAgr* agr = prj.GetAgr(fb);
  return !agr || fb->FBIndex > agr->FixedCount();
}

bool DropAccepted(kolt::TProject& prj, kolt::TFB* dragged, kolt::TFB* target) {
  if (!dragged || !target || dragged == target || IsDevice(dragged)) return false;
  if (prj.GetDevice(target) != prj.GetDevice(dragged)) return false;
  if (IsDevice(target) || IsAgr(target) || target->FBIndex > 255) return true;
  kolt::TAgr* agr = prj.GetAgr(target);
  const int c = agr ? agr->FixedCount() : 0;
  return c == 0 || target->FBIndex >= c;
}

kolt::TFB* RebuildBuiltIn(kolt::TProject& prj, kolt::TFB* fb) {
  using namespace kolt;
  ProjectScope scope(&prj);
  ZUL_ASSERT(fb != nullptr && !IsAgr(fb) && !IsDevice(fb));
  TDevice* dev = prj.GetDevice(fb);
  ZUL_ASSERT(dev != nullptr);
  LoadingDeviceScope loading(dev);
  TAgr* agr = prj.GetAgr(fb);
  ZUL_ASSERT(agr != nullptr);
  const TFbClassRec* rec = FindFbClassOf(agr);
  ZUL_ASSERT(rec != nullptr && rec->CreateProc != nullptr);
  const int pos = fb->FBIndex;
  std::unique_ptr<TFB> fresh(rec->CreateProc(int32_t(PackRef(agr->AgrIndex, 0, 0))));
  ZUL_ASSERT(fresh != nullptr);
  auto* temp = static_cast<TAgr*>(fresh.get());
  ZUL_ASSERT(pos >= 1 && pos <= temp->Count());
  TFB* made = temp->TakeFB(pos);
  ZUL_ASSERT(made != nullptr);
  fresh.reset();
  TFB* old = agr->TakeFB(pos);
  ZUL_ASSERT(old == fb);
  made->AgrIndex = uint8_t(agr->AgrIndex);
  made->FBIndex = uint16_t(pos);
  agr->PutFB(made);
  // It stands for the old block: references by GlobalId keep reaching it.
  made->GlobalId = old->GlobalId;
  delete old;
  made->InitFields();
  dev->InitRefsInAllFB();
  return made;
}

}  // namespace designer
