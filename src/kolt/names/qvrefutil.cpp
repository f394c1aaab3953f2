/*
 * Resolves a name written inside a block into a packed reference. It tries candidate spellings in
 * a fixed order against the controller, its global data blocks, the aggregate's shared data blocks
 * and the current project, and stops at the first that yields a nonzero reference. The number of
 * dots in the name picks the ladder of attempts. Each attempt goes through Found, which records
 * the text that succeeded and the reference. A companion check gathers the blocks whose fields a
 * block sees unqualified and reports every case-folded field name that two of them share; two
 * helpers give display texts for reference slots.
 */
#include "kolt/names/qvrefutil.h"

#include <algorithm>
#include <map>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

// Covers subtypes 1, 2, 14–20, 22, 23 and 27–30 of catData. The forwarding set below is a subset
// of this one, so every forwarding block is also shared.
bool IsSharedDataType(uint16_t b, uint16_t s) {
  return b == catData &&
         (s == 1 || s == 2 || (s >= 14 && s <= 20) || s == 22 || s == 23 || (s >= 27 && s <= 30));
}

bool IsForwardingDataType(uint16_t b, uint16_t s) {
  return b == catData && ((s >= 18 && s <= 20) || s == 22 || s == 23 || (s >= 27 && s <= 30));
}

namespace {

int DotCount(const std::string& s) { return int(std::count(s.begin(), s.end(), '.')); }

// Needs both a shared data subtype and a TFBSharing object with a nonzero flag; a block of another
// class gives false.
bool SharedInAgr(TFB* fb) {
  if (!fb || !IsSharedDataType(fb->BaseType, fb->SubType)) return false;
  const auto* sharing = dynamic_cast<const TFBSharing*>(fb);
  return sharing && sharing->SharedInAgr != 0;
}

// Positions run from 1 to Count inclusive, and the result keeps the aggregate's order.
std::vector<TFB*> AgrSharedBlocks(TAgr* agr) {
  std::vector<TFB*> out;
  for (int p = 1; p <= agr->Count(); ++p)
    if (TFB* fb = agr->FBAt(p); SharedInAgr(fb)) out.push_back(fb);
  return out;
}

// A lookup that found something remembers the text it succeeded with.
bool Found(uint32_t r, const std::string& text, std::string& fullName, uint32_t& ref) {
  // On 0 nothing is written, so ref and fullName keep the values the caller started them with.
  if (r == 0) return false;
  ref = r;
  fullName = text;
  return true;
}

bool TryDevField(TDevice* dev, const std::string& text, std::string& fullName, uint32_t& ref) {
  return Found(dev->ParseFieldRef(text), text, fullName, ref);
}

// A bare name as a field of the controller itself: a reference to the controller the block is on.
bool TryOwnDevField(TDevice* dev, const std::string& name, std::string& fullName, uint32_t& ref) {
  // Field 0 means no such field. A hit packs kRefDevice, block 0 and the field number.
  const int f = dev->FieldByName(name);
  return f != 0 && Found(PackRef(kRefDevice, 0, uint32_t(f)), name, fullName, ref);
}

bool TryPrjField(TFB* fb, const std::string& text, std::string& fullName, uint32_t& ref) {
  TProject* prj = CurrentProject();
  return prj && Found(prj->ParseFieldRef(text, fb), text, fullName, ref);
}

bool TryPrjBlock(TFB* fb, const std::string& text, std::string& fullName, uint32_t& ref) {
  TProject* prj = CurrentProject();
  if (!prj) return false;
  uint32_t r = 0;
  // EAbort is rethrown so that a user abort still stops the caller.
  try {
    r = prj->ParseFBRef(text, fb);
  } catch (const vante::EAbort&) {
    throw;
  } catch (const std::exception&) {
    r = 0;  // a name the project cannot parse is simply not found
  }
  return Found(r, text, fullName, ref);
}

bool TryDevBlock(TDevice* dev, const std::string& text, std::string& fullName, uint32_t& ref) {
  return Found(dev->ParseRef(text), text, fullName, ref);
}

}  // namespace

// The first global data block that has the field, in GlobalDataList order, wins. fullName is the
// controller's text for the data block's reference.
bool FindGlobalDataField(TDevice* dev, TFB* fb, const std::string& name, std::string& fullName,
                         uint32_t& ref) {
  for (TFB* data : dev->GlobalDataList) {
    ZUL_ASSERT(data != nullptr && IsSharedDataType(data->BaseType, data->SubType));
    ZUL_ASSERT(data->DevIndex == dev->DevIndex);
    const int f = data->FieldByName(name);
    if (f == 0) continue;
    ref = PackRef(data->AgrIndex, data->FBIndex, uint32_t(f));
    fullName = dev->RefToText(ref);
    if (IsForwardingDataType(data->BaseType, data->SubType) && size_t(f) <= data->Refs.size()) {
      // A lower-level block reads the forwarded field itself, not the middle-level copy.
      const uint32_t own = data->Refs[size_t(f - 1)];
      // Example: a forwarding block's field 3 with Refs[2] naming block X's field 5 becomes X
      // field 5 when the conditions below hold, while fullName keeps the data block's name.
      TFB* target = RefField(own) != 0 ? dev->GetFBByRef(own) : nullptr;
      if (target && FBRunsOnlyOnSU(data) && !FBRunsOnlyOnSU(fb) && !FBRunsOnlyOnSU(target) &&
          target->DevIndex == dev->DevIndex && target != dev)
        ref = PackRef(target->AgrIndex, target->FBIndex, RefField(own));
    }
    return true;
  }
  return false;
}

void ResolveFieldRef(TDevice* dev, TAgr* agr, TFB* fb, std::string& fullName, uint32_t& ref,
                     const std::string& name) {
  ZUL_ASSERT(dev != nullptr && agr != nullptr && fb != nullptr);
  ref = 0;
  fullName = name;
  const int dots = DotCount(name);
  // Bare name, in this order: a field of the block itself, global data, the aggregate's shared
  // blocks, a field of the controller, a project block, then a block in the own aggregate.
  if (dots == 0) {
    if (TryDevField(dev, dev->GetLocalFBName(fb) + "." + name, fullName, ref)) return;
    if (FindGlobalDataField(dev, fb, name, fullName, ref)) return;
    for (TFB* data : AgrSharedBlocks(agr))
      if (TryDevField(dev, dev->GetLocalFBName(data) + "." + name, fullName, ref)) return;
    if (TryOwnDevField(dev, name, fullName, ref)) return;
    TryPrjBlock(fb, name, fullName, ref);
    // Runs when the project found nothing, or found a reference whose aggregate part is 0; a hit
    // here overwrites that reference.
    if (RefAgr(ref) == 0) TryDevBlock(dev, agr->Name + "." + name, fullName, ref);
  } else if (dots == 1) {
    // The order here is block.field on the controller, in the project, as aggregate.block.field on
    // the controller, and finally the whole name as a project block.
    if (TryDevField(dev, name, fullName, ref)) return;
    if (TryPrjField(fb, name, fullName, ref)) return;
    if (TryDevField(dev, agr->Name + "." + name, fullName, ref)) return;
    TryPrjBlock(fb, name, fullName, ref);
  } else if (dots == 2) {
    TryDevField(dev, name, fullName, ref);
    // An aggregate.block.field name goes to the project only when the controller found nothing
    // with a nonzero aggregate part.
    if (RefAgr(ref) == 0) TryPrjField(fb, name, fullName, ref);
  } else {
    TryPrjField(fb, name, fullName, ref);
  }
}

// The project lookup comes first. A name with at most one dot is then tried on the controller, and
// a bare name as a block of the own aggregate.
void ResolveFieldRefByFullName(TDevice* dev, TAgr* agr, TFB* fb, std::string& fullName, uint32_t& ref,
                               const std::string& name) {
  ZUL_ASSERT(dev != nullptr && agr != nullptr);
  ref = 0;
  fullName = name;
  const int dots = DotCount(name);
  if (TryPrjBlock(fb, name, fullName, ref)) return;
  if (dots <= 1 && TryDevBlock(dev, name, fullName, ref)) return;
  if (dots == 0) TryDevBlock(dev, agr->Name + "." + name, fullName, ref);
}

// The first block that uses a folded name owns it, and each later use adds one line against that
// owner. The report is appended to, never cleared here. For example, G's field 2 "Temp" and fb's
// field 4 "temp" give "Имя поля 4 (temp) в fb совпадает с именем поля 2 (Temp) в G".
void FormatFieldNameClashes(const std::vector<TFB*>& blocks, std::string& report) {
  struct Seen {
    TFB* owner;
    int field;
    std::string name;
  };
  std::map<std::string, Seen> names;  // folded name
  std::vector<TFB*> done;
  for (TFB* fb : blocks) {
    // A block listed twice (global and shared in its aggregate) does not clash with itself.
    if (!fb || std::find(done.begin(), done.end(), fb) != done.end()) continue;
    done.push_back(fb);
    for (int i = 1; i <= fb->NFields; ++i) {
      const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
      if (!d || d->Name.empty()) continue;
      auto [it, added] = names.emplace(vante::FoldCase(d->Name), Seen{fb, i, d->Name});
      if (added) continue;
      const Seen& s = it->second;
      report = JoinLines(report, "Имя поля " + std::to_string(i) + " (" + d->Name + ") в " + DescribeFB(fb) +
                                     " совпадает с именем поля " + std::to_string(s.field) + " (" + s.name +
                                     ") в " + DescribeFB(s.owner));
    }
  }
}

// fb is left out of the earlier groups and added last, so its clashes are reported against the
// other blocks rather than the other way round.
void CheckFieldNameClashes(TFB* fb, std::string& report) {
  report.clear();
  ZUL_ASSERT(fb != nullptr && fb->GlobalId != 0);
  TProject* prj = CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  TDevice* dev = prj->GetDevice(fb);
  TAgr* agr = prj->GetAgr(fb);
  ZUL_ASSERT(dev != nullptr && agr != nullptr);
  std::vector<TFB*> list;
  for (TFB* g : dev->GlobalDataList)
    if (g != fb) list.push_back(g);
  list.push_back(dev);
  for (TFB* s : AgrSharedBlocks(agr))
    if (s != fb) list.push_back(s);
  list.push_back(fb);
  FormatFieldNameClashes(list, report);
}

// For example, a slot without a name at r = 3 gives "Ссылка 3".
std::string RefName(TFB* fb, int r) {
  const TRefInfo* info = fb->RefInfoByIndex(r);
  if (info && !info->Name.empty()) return info->Name;
  return "Ссылка " + std::to_string(r);
}

std::string RefComment(TFB* fb, int r) {
  const TRefInfo* info = fb->RefInfoByIndex(r);
  if (!info) return {};
  if (!info->Comment.empty()) return info->Comment;
  // A kind outside the table gives an empty comment.
  return info->Kind < kRefKindCount ? kRefKindSingular[info->Kind] : std::string();
}

}  // namespace kolt
