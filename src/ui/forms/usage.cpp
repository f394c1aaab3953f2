/*
 * Finds every reference in the current project that resolves to the target block and describes
 * each one as a UsageEntry, along with the names of the fields those references can point at. The
 * walk holds the project lock throughout. It visits each controller, its aggregates and their
 * blocks, all treated as TFB objects that hold references. Hits are gathered with a place key and
 * then stably sorted by field index and by that key.
 */
#include "ui/forms/usage.h"

#include <algorithm>
#include <tuple>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::TFB;

Usage BuildUsage(TFB* target, kolt::TDevice* targetDev) {
  ZUL_ASSERT(target != nullptr);
  Usage u;
  kolt::ProjectLockGuard lock;
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  const int nFields = target->NFields;
  // Index 0 is the block itself. Indices 1..nFields are its fields, and any channels follow. This
  // matches how fieldIndex is computed below.
  u.fieldNames.push_back("<ФБ>");
  for (int f = 1; f <= nFields; ++f) u.fieldNames.push_back(target->FieldName(f));
  int channels = 0;
  if (target->BaseType == kolt::catIoBoard) {
    // Capping the channels at 255 - nFields keeps the field numbers 256 - i above nFields. For
    // example, with nFields = 10 and 4 references, the channels are FieldName(255)..FieldName(252)
    // at indices 11..14.
    channels = std::min(target->GetNRefs(), 255 - nFields);
    for (int i = 1; i <= channels; ++i) u.fieldNames.push_back(target->FieldName(256 - i));
  }

  struct Found {
    UsageEntry e;
    std::tuple<int, int, int, int> key;  // place and reference number
  };
  std::vector<Found> found;
  auto scan = [&](kolt::TDevice* dev, TFB* obj) {
    if (!obj || obj->GlobalId == 0) return;  // an object without an identity cannot be found again
    // Takes the smaller of the declared count and the stored vector, so Ref(r) never reads past
    // Refs.
    const int n = std::min(obj->RefCount(), int(obj->Refs.size()));
    for (int r = 1; r <= n && r <= 255; ++r) {
      const uint32_t ref = obj->Ref(r);
      if (ref == 0 || dev->GetFBByRef(ref) != target) continue;
      const int f = kolt::RefField(ref);
      Found x;
      // The loop stops r at 255, so r fits the low byte. GlobalId << 8 is shifted back out by the
      // double-click handler of the usage form.
      x.e.entry = (uint32_t(obj->GlobalId) << 8) | uint32_t(r);
      // Maps channel fields back onto the fieldNames order. With nFields = 10, f = 255 gives 11,
      // which is the first channel name.
      x.e.fieldIndex = f <= nFields ? f : nFields + (256 - f);
      // References from another controller are prefixed with that controller's name and a dot.
      std::string who = dev == targetDev
                            ? dev->RefToText(kolt::PackRef(obj->AgrIndex, obj->FBIndex, 0))
                            : dev->Name + "." + dev->RefToText(kolt::PackRef(obj->AgrIndex, obj->FBIndex, 0));
      const kolt::TRefInfo* info = obj->RefInfoByIndex(r);
      // Falls back to the reference number when there is no descriptor or no name, for example
      // "B1[3]".
      x.e.refText = who + "[" + (info && !info->Name.empty() ? info->Name : std::to_string(r)) + "]";
      x.e.refComment = info ? info->Comment : std::string();
      x.e.hasRefInfo = info != nullptr;
      // Only real fields carry a comment. The block itself (f = 0) and channels leave it empty.
      if (f >= 1 && f <= nFields) x.e.fieldComment = target->FieldComment(f);
      x.key = {obj->DevIndex, obj->AgrIndex, obj->FBIndex, r};
      x.e.devIndex = obj->DevIndex;
      x.e.agrIndex = obj->AgrIndex;
      x.e.fbIndex = obj->FBIndex;
      x.e.refNo = r;
      found.push_back(std::move(x));
    }
  };
  for (int d = 1; d <= kolt::kMaxDevices; ++d) {
    kolt::TDevice* dev = prj->Devices[d];
    if (!dev) break;  // controllers are numbered without gaps
    // The controller and each aggregate are scanned as referencing objects before the blocks they
    // hold.
    scan(dev, dev);
    for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
      kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) continue;  // an empty slot: the aggregates after it count too
      scan(dev, agr);
      for (int p = 1; p <= agr->Count(); ++p) scan(dev, agr->FBAt(p));
    }
  }
  // Equal keys (an identity reported twice by the check) compare equal and keep their walk order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // The primary key is the field. Within a field the order is by controller, aggregate, block
    // and then reference number.
    return std::tie(a.e.fieldIndex, a.key) < std::tie(b.e.fieldIndex, b.key);
  });
  for (Found& x : found) u.entries.push_back(std::move(x.e));
  return u;
}

}  // namespace forms
