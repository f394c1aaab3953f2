// Structure editing of a controller: inserting, deleting and moving aggregates and blocks while every
// position, reference and stored value keeps pointing at the same object.
#include <functional>
#include <vector>

#include "kolt/block/fbstring.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {
// Positions in one aggregate run from 1 to this value; InsertEmptyAt refuses an insert into a full
// aggregate before any reference moves.
constexpr int kMaxPositions = 1023;
}

// Visits the controller first, then aggregate slots 1 to 63 in order, each aggregate followed by
// its occupied positions from 1 up. Empty slots and empty positions are skipped.
void TDevice::ForEachObject(const std::function<void(TFB*)>& fn) {
  fn(this);
  for (int a = 1; a <= kMaxAgrs; ++a) {
    TAgr* agr = Agrs[a];
    if (!agr) continue;
    fn(agr);
    for (int p = 1; p <= agr->Count(); ++p)
      if (TFB* fb = agr->FBAt(p)) fn(fb);
  }
}

void TDevice::ForEachRefEntry(const std::function<void(uint32_t&)>& fn) {
  ForEachObject([&fn](TFB* fb) {
    for (uint32_t& r : fb->Refs) fn(r);
  });
  for (TStoredValue& e : StoredValues) fn(e.Ref);
}

// AgrCount follows LastAgrIndex even without a current project. With one, the project frees its
// indexes, drops global references that lead nowhere and resolves every reference again.
void TDevice::RefreshAfterEdit() {
  TProject* prj = CurrentProject();
  AgrCount = uint16_t(LastAgrIndex());
  if (!prj) return;
  prj->FreeIndexes();
  prj->ClearDanglingGlobalRefs();
  prj->InitRefs();
}

void TDevice::InsertEmptyAt(int a, int p, TFB* arriving) {
  ZUL_ASSERT(a >= 1 && a <= kMaxAgrs && Agrs[a] != nullptr);
  TAgr* agr = Agrs[a];
  ZUL_ASSERT(p >= 1 && p <= agr->Count() + 1);
  // Checked before anything moves: a refused insert must leave the references as they were.
  ZUL_ASSERT_MSG(agr->Count() < kMaxPositions, "В агрегате не может быть больше 1023 позиций");
  // Blocks from the end down to p move up one position, and so does every reference into them.
  // Example: inserting at position 3 of aggregate 2 turns (2,3,field) into (2,4,field) and leaves
  // (2,2,field) alone.
  for (int q = agr->Count(); q >= p; --q)
    if (TFB* b = agr->FBAt(q)) ++b->FBIndex;
  auto shift = [a, p](uint32_t& r) {
    if (RefAgr(r) == a && RefPos(r) >= p) r = PackRef(a, RefPos(r) + 1u, RefField(r));
  };
  ForEachRefEntry(shift);
  // The arriving block is not yet reachable through ForEachRefEntry, so its own references are
  // shifted here; otherwise they would point one position too low.
  if (arriving)
    for (uint32_t& r : arriving->Refs) shift(r);
  agr->InsertPosition(p);
}

void TDevice::InsertFBAt(TFB* fb, int a, int p) {
  ZUL_ASSERT(fb != nullptr && fb->BaseType != catAggregate);
  InsertEmptyAt(a, p, fb);
  fb->AgrIndex = uint16_t(a);
  fb->FBIndex = uint16_t(p);
  Agrs[a]->PutFB(fb);
  // A block that already has field states and a GlobalId keeps its fields. A new block, or one
  // whose id was cleared, gets them initialised.
  if (fb->FieldStates.empty() || fb->GlobalId == 0) fb->InitFields();
  RefreshAfterEdit();
}

void TDevice::AddFB(TFB* fb) {
  ZUL_ASSERT(fb != nullptr && fb->BaseType != catAggregate);
  InsertFBAt(fb, fb->AgrIndex, fb->FBIndex);
}

TFB* TDevice::DetachFBAt(int a, int p) {
  ZUL_ASSERT(a >= 1 && a <= kMaxAgrs && Agrs[a] != nullptr);
  TAgr* agr = Agrs[a];
  ZUL_ASSERT(p >= 1 && p <= agr->Count());
  for (int q = 1; q <= agr->Count(); ++q)
    if (TFB* b = agr->FBAt(q)) ZUL_ASSERT(b->AgrIndex == a && b->FBIndex == q);
  for (int q = p + 1; q <= agr->Count(); ++q)
    if (TFB* b = agr->FBAt(q)) --b->FBIndex;
  // The block's own entries too, while it still sits in its position.
  ForEachRefEntry([a, p](uint32_t& r) {
    if (RefAgr(r) != a) return;
    if (RefPos(r) == p)
      r = 0;
    else if (RefPos(r) > p)
      r = PackRef(a, RefPos(r) - 1u, RefField(r));
  });
  TFB* fb = agr->TakeFB(p);
  for (TStoredValue& e : StoredValues)
    if (e.Ref == 0 && e.Type != 0) {
      if (e.Type == dtString) StrRelease(e.Value);
      e = TStoredValue{};
    }
  agr->RemovePosition(p);
  return fb;
}

void TDevice::DeleteFBAt(int a, int p) {
  TFB* fb = DetachFBAt(a, p);
  if (fb) {
    // The GlobalId leaves the project before the refresh, and the block is destroyed only after
    // references have been resolved again.
    if (TProject* prj = CurrentProject()) prj->RemoveGlobalId(fb->GlobalId);
    fb->GlobalId = 0;
  }
  RefreshAfterEdit();
  delete fb;
}

void TDevice::DeleteFB(TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  DeleteFBAt(fb->AgrIndex, fb->FBIndex);
}

void TDevice::MoveFB(TFB* fb, TFB* target) {
  ZUL_ASSERT(fb != nullptr && target != nullptr && fb != target);
  // The block always lands just before target. Moving forward in one aggregate, the detach moves
  // target down one: block at 2 and target at 5 end at 4 and 5, while block at 5 and target at 2
  // end at 2 and 3.
  const int a = target->AgrIndex, p = target->FBIndex;
  const uint16_t id = fb->GlobalId;
  const int fromA = fb->AgrIndex, fromP = fb->FBIndex;
  // References by position follow the block: they are held as GlobalId references meanwhile.
  std::vector<uint32_t*> following;
  // Only references to the block's own position are rewritten by GlobalId, which detaching and
  // inserting leave as is. Afterwards they get its new position.
  ForEachRefEntry([&](uint32_t& r) {
    if (RefAgr(r) == fromA && RefPos(r) == fromP) {
      r = PackRef(kRefByGlobalId, id, RefField(r));
      following.push_back(&r);
    }
  });
  DetachFBAt(fromA, fromP);
  int to = p;
  if (fromA == a && fromP < p) --to;
  fb->GlobalId = id;
  InsertFBAt(fb, a, to);
  for (uint32_t* r : following)
    if (RefAgr(*r) == kRefByGlobalId) *r = PackRef(fb->AgrIndex, fb->FBIndex, RefField(*r));
  RefreshAfterEdit();
}

void TDevice::ReplaceAgrRefs(int from, int to) {
  ForEachRefEntry([from, to](uint32_t& r) {
    // Replaces the low byte, where this code keeps the aggregate number, and keeps all other bits.
    if (RefAgr(r) == from) r = (r & ~0xFFu) | uint8_t(to);
  });
}

void TDevice::InsertAgr(TAgr* agr) {
  ZUL_ASSERT(agr != nullptr);
  const int n = agr->AgrIndex;
  ZUL_ASSERT(n >= 1 && n <= kMaxAgrs);
  ZUL_ASSERT_MSG(Agrs[kMaxAgrs] == nullptr, "В контроллере не может быть больше 63 агрегатов");
  for (int k = kMaxAgrs - 1; k >= n; --k) {
    Agrs[k + 1] = Agrs[k];
    Agrs[k] = nullptr;
    if (TAgr* moved = Agrs[k + 1]) moved->Renumber(k + 1);
  }
  ForEachRefEntry([n](uint32_t& r) {
    const int a = RefAgr(r);
    // References to aggregates n to 62 go up by one. References to 63 are left alone, since that
    // slot was asserted empty.
    if (a >= n && a < kMaxAgrs) r = (r & ~0xFFu) | uint8_t(a + 1);
  });
  PutAgr(agr);
  if (agr->GlobalId == 0) agr->InitFields();
  RefreshAfterEdit();
}

void TDevice::DeleteAgrAt(int n) {
  ZUL_ASSERT(n >= 1 && n <= kMaxAgrs && Agrs[n] != nullptr);
  TAgr* agr = Agrs[n];
  TProject* prj = CurrentProject();
  // Its child aggregates move under its own master.
  if (prj && prj->HighestGlobalId != 0) {
    for (int id : std::vector<int>(agr->Children)) {
      TFB* child = prj->FindFBByGlobalId(id);
      if (child && child->BaseType == catAggregate && child != agr)
        static_cast<TAgr*>(child)->SetParent(agr->MasterAgr);
    }
  }
  // References into the deleted aggregate become 0, and higher ones drop by one; for example,
  // deleting 3 turns 5 into 4. Empty-referenced stored values are then cleared as in DetachFBAt.
  ForEachRefEntry([n](uint32_t& r) {
    const int a = RefAgr(r);
    if (a == n)
      r = 0;
    else if (a > n && a <= kMaxAgrs)
      r = (r & ~0xFFu) | uint8_t(a - 1);
  });
  for (TStoredValue& e : StoredValues)
    if (e.Ref == 0 && e.Type != 0) {
      if (e.Type == dtString) StrRelease(e.Value);
      e = TStoredValue{};
    }
  Agrs[n] = nullptr;
  for (int k = n; k < kMaxAgrs; ++k) {
    Agrs[k] = Agrs[k + 1];
    Agrs[k + 1] = nullptr;
    if (Agrs[k]) Agrs[k]->Renumber(k);
  }
  // The aggregate and its blocks give up their GlobalIds before the refresh and are destroyed
  // after it.
  agr->SetParent(0);
  for (int p = 1; p <= agr->Count(); ++p)
    if (TFB* fb = agr->FBAt(p)) {
      if (prj) prj->RemoveGlobalId(fb->GlobalId);
      fb->GlobalId = 0;
    }
  if (prj) prj->RemoveGlobalId(agr->GlobalId);
  agr->GlobalId = 0;
  RefreshAfterEdit();
  delete agr;
}

void TDevice::DeleteAgr(TAgr* agr) {
  ZUL_ASSERT(agr != nullptr);
  DeleteAgrAt(agr->AgrIndex);
}

void TDevice::Renumber(int n) {
  // The controller's FBIndex carries its number as well as DevIndex. Its aggregates and blocks get
  // only the new DevIndex.
  FBIndex = uint16_t(n);
  DevIndex = uint16_t(n);
  for (int a = 1; a <= kMaxAgrs; ++a) {
    TAgr* agr = Agrs[a];
    if (!agr) continue;
    agr->DevIndex = uint16_t(n);
    for (int p = 1; p <= agr->Count(); ++p)
      if (TFB* fb = agr->FBAt(p)) fb->DevIndex = uint16_t(n);
  }
}

}  // namespace kolt
