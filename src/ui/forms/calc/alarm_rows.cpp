/*
 * Maps grid rows onto the alarm modifier's 1-based reference list, where references 1 and 2 are
 * the vectors and the rows start after them. Each write takes the project lock, stores into Refs
 * and calls InitRefsPtr so the block re-resolves its references. Single-reference writes also
 * report through RefChanged. Out-of-range rows read as 0, and writes to them are ignored.
 */
#include "ui/forms/calc/alarm_rows.h"

#include <algorithm>

#include "calc/blocks/alarm_modifier.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/props/qvgridconvert.h"

namespace forms {

TAlarmRows::TAlarmRows(calc::TFBAlm* fb, kolt::TDevice* dev, kolt::TProject* prj)
    : fb_(fb), dev_(dev), prj_(prj) {}

// Five references give 3 rows; fewer than 2 give 0, not a negative count.
int TAlarmRows::Count() const { return std::max(fb_->GetNRefs() - 2, 0); }

uint32_t TAlarmRows::Ref(int row) const {
  const size_t r = size_t(RefOfRow(row));
  // Reference numbers are 1-based: row 0 is reference 3, stored at Refs[2].
  return row >= 0 && row < Count() && r <= fb_->Refs.size() ? fb_->Refs[r - 1] : 0;
}

std::string TAlarmRows::Text(int row) const { return dev_->RefToText(Ref(row)); }

void TAlarmRows::SetRef(int row, uint32_t ref) {
  const int r = RefOfRow(row);
  if (row < 0 || row >= Count() || size_t(r) > fb_->Refs.size()) return;
  kolt::ProjectLockGuard lock;
  fb_->Refs[size_t(r - 1)] = ref;
  fb_->InitRefsPtr(dev_);
  prj_->RefChanged(fb_, r);
}

uint32_t TAlarmRows::VectorRef(int which) const {
  return (which == 1 || which == 2) && fb_->Refs.size() >= size_t(which) ? fb_->Refs[size_t(which - 1)] : 0;
}

std::string TAlarmRows::VectorText(int which) const { return dev_->RefToText(VectorRef(which)); }

void TAlarmRows::SetVectorRef(int which, uint32_t ref) {
  if ((which != 1 && which != 2) || fb_->Refs.size() < size_t(which)) return;
  kolt::ProjectLockGuard lock;
  fb_->Refs[size_t(which - 1)] = ref;
  fb_->InitRefsPtr(dev_);
  prj_->RefChanged(fb_, which);
}

void TAlarmRows::Add() {
  kolt::ProjectLockGuard lock;
  fb_->SetNRefs(fb_->GetNRefs() + 1);
  fb_->InitRefsPtr(dev_);
}

void TAlarmRows::Delete(const std::vector<int>& rows) {
  std::vector<int> list;
  for (const int row : rows)
    if (row >= 0 && row < Count()) list.push_back(row + 2);  // 0-based reference numbers
  std::sort(list.begin(), list.end());
  // Sorted and deduplicated so a row marked twice is removed once. For example, 6 references and
  // rows {0, 0, 2} give {2, 4} and leave 4 references.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.empty()) return;
  kolt::ProjectLockGuard lock;
  const int n = fb_->GetNRefs();
  props::DeleteRefListItems(fb_, list, [](int) {});
  fb_->SetNRefs(n - int(list.size()));
  fb_->InitRefsPtr(dev_);
}

}  // namespace forms
