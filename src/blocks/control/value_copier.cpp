/*
 * Implements the copiers' reference layout, resolution and scan. SetRefCount sizes Refs and Items
 * together. RefInfoByIndex describes reference 1 as the general Boolean condition and each later
 * reference by its position within its item. InitRefsPtr turns every item into two addresses, a
 * shared data type and a copy size, and leaves kNoCopy where an end is missing, the types differ
 * or a set item condition does not resolve. Serve then copies, on each scan, every resolved item
 * whose conditions hold and whose two ends still match what InitRefsPtr saw.
 */
#include "blocks/control/value_copier.h"

#include <cstring>
#include <string>

#include "blocks/control/ref_guard.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t rkBoolean = 6, rkAnyField = 15;
constexpr uint8_t rqOptionalRO = 0, rqOptionalRW = 6;

TRefInfo gCondRef{rkBoolean, "Cond", "Условие копирования", 0, 0, rqOptionalRO, nullptr};
TRefInfo gItemCondRef{rkBoolean, "", "Условие копирования", 0, 0, rqOptionalRO, nullptr};
TRefInfo gSrcRef{rkAnyField, "", "Копируемое значение", 0, 0, rqOptionalRO, nullptr};
TRefInfo gDstRef{rkAnyField, "", "Куда копируем значение", 0, 0, rqOptionalRW, nullptr};

}  // namespace

// NFields is 0 because the copier has no fields of its own: all it does comes from its references,
// and count_ starts at 1, the general condition alone.
TValueCopier::TValueCopier(uint8_t agr, uint16_t pos, uint16_t subType, int arity)
    : TFB(agr, pos), arity_(arity) {
  BaseType = catMiddleLevel;
  SubType = subType;
  NFields = 0;
}

TValueCopier::~TValueCopier() {
  // Shrinking to the single condition reference also empties the item list; any exception is
  // reported instead of leaving the destructor.
  try {
    SetRefCount(1);
  } catch (const std::exception& e) {
    ReportDoneFault(e.what());
  }
}

void TValueCopier::SetRefCount(int n) {
  // Example for triples (arity 3): n = 7 passes because (7 - 1) % 3 = 0 and gives 2 items; n = 6
  // throws; n = 1 gives zero items.
  if (n < 1 || n > 255 || (n - 1) % arity_ != 0)
    throw vante::ERangeError("Недопустимое количество ссылок копировщика: " + std::to_string(n));
  count_ = n;
  Refs.resize(size_t(n), 0);
  Items.resize(size_t((n - 1) / arity_));
}

TRefInfo* TValueCopier::RefInfoByIndex(int r) {
  if (r < 1 || r > count_) return nullptr;
  if (r == 1) return &gCondRef;
  // Example for pairs: r = 2 gives 0, a source, and r = 3 gives 1, a destination. For triples r =
  // 4 gives 2, the item's own condition.
  switch ((r - 2) % arity_) {
    case 0: return &gSrcRef;
    case 1: return &gDstRef;
    default: return &gItemCondRef;
  }
}

void TValueCopier::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  dev_ = dev;
  Cond = static_cast<const uint8_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtBoolean}));
  for (int k = 1; k <= ItemCount(); ++k) {
    Item& it = Items[size_t(k - 1)];
    // Each item is reset first, so an item whose references no longer resolve does not keep
    // addresses from an earlier resolution.
    it = Item{};
    const uint32_t src = Ref(SrcRef(k)), dst = Ref(DstRef(k));
    // Only a field gives an address: a reference to a whole block copies nothing.
    const uint8_t srcType = RefFieldType(dev, src), dstType = RefFieldType(dev, dst);
    if (srcType != 0 && dstType != 0) {
      it.Src = GetRefFieldAddr(dev, src);
      it.Dst = GetRefFieldAddr(dev, dst);
    }
    // Only triples have an item condition. A set condition that fails to resolve marks CondBroken,
    // which stops the item from copying rather than letting it copy unconditionally.
    if (arity_ == 3 && Ref(CondRef(k)) != 0) {
      it.Cond = static_cast<const uint8_t*>(TypedRefFieldAddr(this, dev, Ref(CondRef(k)), {dtBoolean}));
      it.CondBroken = it.Cond == nullptr;
    }
    // Type and Size stay 0 (kNoCopy) for a missing end, differing types or a broken condition, and
    // Serve skips such items.
    if (!it.Src || !it.Dst || srcType != dstType || it.CondBroken) continue;
    it.Type = srcType;
    it.Size = srcType == dtString ? kCopyString : uint8_t(DataTypeSize(srcType));
  }
}

bool TValueCopier::StillThere(uint32_t ref, const void* addr, uint8_t type) const {
  TFB* target = dev_->GetFBByRef(ref);
  if (!target) return false;
  const TFieldInfoFull* d = target->FieldInfoByIndex(RefField(ref));
  // A board channel has no descriptor: its type is the board's and cannot change.
  const uint8_t now = d ? d->DataType : RefFieldType(dev_, ref);
  // Both the type and the address must match. A changed type or a moved field makes the item skip
  // this scan; it is not resolved again here.
  return now == type && target->FieldByIndex(RefField(ref)) == addr;
}

void TValueCopier::Serve() {
  // The general condition gates the whole list, and an unset one counts as true.
  if (Cond && !*Cond) return;
  for (int k = 1; k <= ItemCount(); ++k) {
    const Item& it = Items[size_t(k - 1)];
    if (it.Size == kNoCopy) continue;
    if (it.Cond && !*it.Cond) continue;
    // A field may change its type (and its place) while the references stand: copy only what still
    // matches what the item resolved with.
    if (!StillThere(Ref(SrcRef(k)), it.Src, it.Type) || !StillThere(Ref(DstRef(k)), it.Dst, it.Type))
      continue;
    switch (it.Size) {
      case 1:
      case 2:
      // Sizes 1, 2 and 4 cover the fixed-width types; a string goes through StrAssign on its
      // handle, and any other size stops on an assertion.
      case 4: std::memcpy(it.Dst, it.Src, it.Size); break;
      case kCopyString:
        StrAssign(*static_cast<uint32_t*>(it.Dst), *static_cast<const uint32_t*>(it.Src));
        break;
      default:
        vante::AssertFailed(("TFBCopy.Serve: размер " + std::to_string(it.Size)).c_str(), __FILE__, __LINE__);
    }
  }
}

}  // namespace blocks
