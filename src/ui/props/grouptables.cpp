/*
 * Builds the column lists and fixed-column texts of the group tables. FieldColumns and RefColumns
 * keep only the blocks of the chosen type. They take the candidate columns from the first of those
 * blocks, then drop each column that some later block lacks under the same number and name. The
 * name and category helpers turn a block's controller and aggregate slots into texts, and give
 * empty results where the block has no controller or aggregate.
 */
#include "ui/props/grouptables.h"

#include <algorithm>
#include <cstdio>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace props {

using kolt::TFB;

// Example: BaseType 3 and SubType 5 give 0x00030005.
uint32_t FBTypeId(const TFB* fb) { return (uint32_t(fb->BaseType) << 16) | fb->SubType; }

namespace {

// Skips null entries and blocks of other types, and asserts when none remain, so both column
// builders can take front() of the result.
std::vector<TFB*> OfType(const std::vector<TFB*>& objects, uint32_t typeId) {
  std::vector<TFB*> out;
  for (TFB* fb : objects)
    if (fb && FBTypeId(fb) == typeId) out.push_back(fb);
  ZUL_ASSERT_MSG(!out.empty(), "Нет ФБ выбранного типа");
  return out;
}

// Alarm columns depend only on the access kind's alarm flag. Settings columns need the block's own
// edit permission and, at access level 4, the designer-edit flag as well.
bool FieldQualifies(TFB* fb, int i, bool alarms) {
  const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
  ZUL_ASSERT(d != nullptr);
  const uint32_t flags = kolt::AccessKindFlags(d->AccessKind);
  if (alarms) return (flags & kolt::akAlarms) != 0;
  if (!fb->CanEditField(i)) return false;
  return kolt::AccessLevel.load() != 4 || (flags & kolt::akDesignerEdits) != 0;
}

}  // namespace

std::vector<GroupColumn> FieldColumns(const std::vector<TFB*>& objects, uint32_t typeId, bool alarms) {
  const std::vector<TFB*> blocks = OfType(objects, typeId);
  std::vector<GroupColumn> cols;
  TFB* first = blocks.front();
  // Field numbers run from 1 to NFields inclusive.
  for (int i = 1; i <= first->NFields; ++i)
    if (FieldQualifies(first, i, alarms)) cols.push_back({first->FieldInfoByIndex(i)->Name, i});
  for (size_t k = 1; k < blocks.size(); ++k) {
    TFB* fb = blocks[k];
    std::erase_if(cols, [fb](const GroupColumn& c) {
      // A number beyond the later block's field count drops the column without asking for its
      // info.
      const kolt::TFieldInfoFull* d = c.number <= fb->NFields ? fb->FieldInfoByIndex(c.number) : nullptr;
      return !d || d->Name != c.name;
    });
  }
  return cols;
}

std::vector<GroupColumn> RefColumns(const std::vector<TFB*>& objects, uint32_t typeId) {
  const std::vector<TFB*> blocks = OfType(objects, typeId);
  std::vector<GroupColumn> cols;
  TFB* first = blocks.front();
  for (int n = 1; n <= first->RefCount(); ++n) {
    const kolt::TRefInfo* r = first->RefInfoByIndex(n);
    ZUL_ASSERT(r != nullptr);
    // References of requirement kind 11 never get a column.
    if (r->ReqKind != 11) cols.push_back({r->Name, n});
  }
  for (size_t k = 1; k < blocks.size(); ++k) {
    TFB* fb = blocks[k];
    std::erase_if(cols, [fb](const GroupColumn& c) {
      if (c.number > fb->RefCount()) return true;
      const kolt::TRefInfo* r = fb->RefInfoByIndex(c.number);
      ZUL_ASSERT(r != nullptr);
      return r->Name != c.name;
    });
  }
  return cols;
}

std::string FixedPointText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

kolt::TAgr* BlockAgr(kolt::TProject& prj, TFB* fb) {
  // Gives null for a null block, a block with the controller reference, a controller or an
  // aggregate; otherwise the project looks the aggregate up.
  if (!fb || fb->AgrIndex == kolt::kRefDevice || fb->BaseType == kolt::catController || kolt::IsAggregate(fb))
    return nullptr;
  return prj.GetAgr(fb);
}

std::string ObjectDevName(kolt::TProject& prj, TFB* fb) {
  if (!fb || fb->AgrIndex == kolt::kRefDevice) return {};
  // A slot outside 1..kMaxDevices, or an empty slot, gives an empty name instead of an indexed
  // read.
  if (fb->DevIndex < 1 || fb->DevIndex > kolt::kMaxDevices || !prj.Devices[fb->DevIndex]) return {};
  return prj.Devices[fb->DevIndex]->Name;
}

std::string ObjectAgrName(kolt::TProject& prj, TFB* fb) {
  const kolt::TAgr* agr = BlockAgr(prj, fb);
  return agr ? agr->Name : std::string();
}

std::string CategoryText(const kolt::TAgr* agr, int category) {
  if (!agr || agr->Groups.empty()) return {};
  // Example: with groups {A, B}, category 1 gives B, while category 5 or -1 gives A.
  return category >= 0 && size_t(category) < agr->Groups.size() ? agr->Groups[size_t(category)]
                                                                : agr->Groups.front();
}

int CategoryIndex(const kolt::TAgr* agr, const std::string& text) {
  if (!agr) return -1;
  const auto it = std::find(agr->Groups.begin(), agr->Groups.end(), text);
  // When a text appears more than once in the list, its first index is returned.
  return it == agr->Groups.end() ? -1 : int(it - agr->Groups.begin());
}

int ExecLevel(const TFB* fb) {
  // Example: only the middle-level flag gives 1, only the lower-level flag gives 2, and both give
  // 3.
  return ((fb->Flags & kolt::fbOnlySU) ? 1 : 0) + ((fb->Flags & kolt::fbOnlyNU) ? 2 : 0);
}

bool ExecLevelWarning(const TFB* fb) { return (fb->Flags & kolt::fbComplex) && ExecLevel(fb) == 0; }

}  // namespace props
