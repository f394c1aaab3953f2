/*
 * Rules behind the SQL writer window that touch the block but draw nothing: the keys the object
 * name accepts, and how references are set, appended and deleted, with each change announced to
 * the project.
 */
#include "ui/forms/data/sql_rules.h"

#include <algorithm>

#include "blocks/data/sql_writer_block.h"
#include "kolt/project/qvproject.h"

namespace forms {

const char* const kSqlTypeItems[2] = {"Вставка", "Вызов хранимой процедуры"};
const char* const kSqlCondItems[3] = {"По событию", "По времени", "По окончанию ТЭП интервала"};

bool SqlNameKeyAllowed(int key) {
  if (key == '\b') return true;
  return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z') ||
         key == '_' || key == '$' || key == '"';
}

void SetSqlRef(blocks::TSQLWriter* w, int n, uint32_t ref, kolt::TProject* prj) {
  // An out-of-range number or an unchanged value returns before anything is written or announced.
  if (n < 1 || n > w->RefCount() || w->Ref(n) == ref) return;
  w->Ref(n) = ref;
  if (prj) prj->RefChanged(w, n);
}

bool AddSqlParam(blocks::TSQLWriter* w, kolt::TProject* prj) {
  const int n = w->RefCount();
  if (n >= blocks::kSQLWriterMaxRefs) return false;
  w->SetRefCount(n + 1);
  if (prj) prj->RefChanged(w, n + 1);
  return true;
}

void DeleteSqlParams(blocks::TSQLWriter* w, std::vector<int> rows, kolt::TProject* prj) {
  // Example: 4 parameters and rows {2,0,2} become {0,2} after sort and unique, and are erased from
  // the back so index 0 still means the first; rows 1 and 3 survive as references 3 and 4,
  // references 5 and 6 are zeroed, and the count drops from 6 to 4.
  std::vector<uint32_t> params(w->Refs.begin() + 2, w->Refs.end());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (*it >= 0 && size_t(*it) < params.size()) params.erase(params.begin() + *it);
  const int before = w->RefCount();
  const int after = 2 + int(params.size());
  // Announce what changed while the references still exist, then shrink.
  for (int i = 0; i < int(params.size()); ++i) SetSqlRef(w, 3 + i, params[size_t(i)], prj);
  for (int n = after + 1; n <= before; ++n) SetSqlRef(w, n, 0, prj);
  w->SetRefCount(after);
}

}  // namespace forms
