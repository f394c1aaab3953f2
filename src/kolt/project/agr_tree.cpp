// The aggregate's place among master aggregates, its positions as the controller edits them, and the
// names the sequence blocks ask for.
#include <algorithm>

#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

void TAgr::SetParent(uint16_t master) {
  TProject* prj = CurrentProject();
  // Nothing changes, MasterAgr included, until the project has assigned GlobalIds.
  if (!prj || prj->HighestGlobalId == 0) return;
  auto asAgr = [prj](uint16_t id) -> TAgr* {
    TFB* fb = id ? prj->FindFBByGlobalId(id) : nullptr;
    return IsAggregate(fb) ? static_cast<TAgr*>(fb) : nullptr;
  };
  if (TAgr* old = asAgr(MasterAgr)) {
    auto it = std::find(old->Children.begin(), old->Children.end(), int(GlobalId));
    // The old master loses only the first occurrence of this GlobalId.
    if (it != old->Children.end()) old->Children.erase(it);
  }
  MasterAgr = master;
  if (TAgr* now = asAgr(master)) {
    // A GlobalId already in the list is not added twice.
    if (std::find(now->Children.begin(), now->Children.end(), int(GlobalId)) == now->Children.end())
      now->Children.push_back(GlobalId);
  }
}

// Trailing empty or SU-only positions are dropped. Example: [A, empty, B(SU-only)] gives 3, then
// 2, then 1, where A stops the scan and 1 is returned.
int TAgr::LowerLevelCount() const {
  if (Flags & fbOnlySU) return 0;
  int n = Count();
  while (n > 0) {
    const TFB* fb = FBAt(n);
    if (fb && !(fb->Flags & fbOnlySU)) break;
    --n;
  }
  return n;
}

bool TAgr::HasNameClash(const TAgr* other) const {
  ZUL_ASSERT(other != nullptr);
  for (int p = 1; p <= other->Count(); ++p)
    if (const TFB* fb = other->FBAt(p); fb && IndexOfFBName(fb->Name) != 0) return true;
  return false;
}

std::string TAgr::GetFBName(int pos) const {
  // The range check comes before the position, so even pos 0 raises for an aggregate above 255
  // positions.
  if (Count() > 255) throw vante::ERangeError();
  if (pos == 0) return "<Нет>";
  const TFB* fb = FBAt(pos);
  return fb ? fb->Name : std::string();
}

void TAgr::InsertPosition(int p) {
  ZUL_ASSERT(p >= 1 && p <= Count() + 1);
  // Later positions shift up by one; the FBIndex of the blocks in them is not updated here.
  positions_.insert(positions_.begin() + (p - 1), nullptr);
}

void TAgr::GrowTo(int n) {
  if (n > Count()) positions_.resize(size_t(n), nullptr);
}

void TAgr::RemovePosition(int p) {
  ZUL_ASSERT(p >= 1 && p <= Count());
  // Only an empty position may be removed; later positions shift down by one.
  ZUL_ASSERT(positions_[size_t(p - 1)] == nullptr);
  positions_.erase(positions_.begin() + (p - 1));
}

void TAgr::Renumber(int a) {
  // The aggregate and every block it holds get the new number.
  AgrIndex = uint16_t(a);
  for (TFB* fb : positions_)
    if (fb) fb->AgrIndex = uint16_t(a);
}

}  // namespace kolt
