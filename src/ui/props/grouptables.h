// The rules of the group tables, which edit names, categories, places of execution, settings, alarms
// and references of many blocks at once: the columns a block type gets, the texts of the fixed
// columns, and the number format of real cells. The caller holds the project lock over live blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TFB;
class TAgr;
class TProject;
}  // namespace kolt

namespace props {

// A block's type as the type lists carry it: (BaseType << 16) | SubType.
uint32_t FBTypeId(const kolt::TFB* fb);

// A field or reference column: its name and its number in the block.
struct GroupColumn {
  std::string name;
  int number = 0;
  bool operator==(const GroupColumn&) const = default;
};

// The settings columns (alarms false) or the alarm columns of the blocks of the type among the objects:
// the qualifying fields of the first block of the type that every other block of the type has under
// the same number and name. A settings field qualifies when the block lets it be edited and, while
// nothing runs (access level 4), the designer may edit it; an alarm field by its access kind.
std::vector<GroupColumn> FieldColumns(const std::vector<kolt::TFB*>& objects, uint32_t typeId, bool alarms);
// The reference columns of the type: every reference of the first block whose requirement kind is not
// 11 ("Неиспользуемая") that every other block of the type has under the same number and name.
std::vector<GroupColumn> RefColumns(const std::vector<kolt::TFB*>& objects, uint32_t typeId);

// A real cell: fixed point, three decimals, "." and no grouping ("####0.000").
std::string FixedPointText(double v);

// The fixed columns: the object's controller name (empty for a controller) and its aggregate's name
// (empty for controllers and aggregates).
std::string ObjectDevName(kolt::TProject& prj, kolt::TFB* fb);
std::string ObjectAgrName(kolt::TProject& prj, kolt::TFB* fb);
// The aggregate a block sits in; null for controllers and aggregates.
kolt::TAgr* BlockAgr(kolt::TProject& prj, kolt::TFB* fb);

// The category cell: the entry of the aggregate's list at the block's category byte, the first entry
// when the byte is beyond the list; empty without an aggregate.
std::string CategoryText(const kolt::TAgr* agr, int category);
// The category byte a chosen text stands for (its first entry in the list), or -1 for none.
int CategoryIndex(const kolt::TAgr* agr, const std::string& text);

// The execution level 0-3 of an object (bit 0: only on the middle level, bit 1: only on the lower
// level) and whether its cell is red: an efficient-link object that keeps neither level flag.
int ExecLevel(const kolt::TFB* fb);
bool ExecLevelWarning(const kolt::TFB* fb);

}  // namespace props
