// Sorting and filtering of the grid's visible order.
#include <algorithm>

#include "ui/pel/filters.h"
#include "ui/pel/listgrid.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace pel {

// Counts each comparison; a tie on the sort column is settled by the previous sort column, if one
// is set, and 0 leaves the two objects tied.
int TListGrid::CompareForSort(int a, int b) {
  ++compareCount_;
  int r = sortColumn_->CompareObjects(a, b);
  if (r == 0 && prevSortColumn_) r = prevSortColumn_->CompareObjects(a, b);
  return r;
}

// Quicksort over positions; without goUnstableSort a tie is broken by the position against the middle
// position, so an order that is already sorted stays as it is, equal objects included.
void TListGrid::QuickSort(int left, int right) {
  const bool stable = !(OptionsEx & goUnstableSort);
  while (left < right) {
    int i = left, j = right;
    // pivot is the object, not the position: swaps may move it away from p, while stable ties
    // still compare positions against p.
    const int p = (left + right) / 2;
    const int pivot = order_[p];
    while (i <= j) {
      while (i <= right) {
        const int c = CompareForSort(order_[i], pivot);
        // The i <= right bound stops the scan at the end of the range, as j >= left does below.
        if (c < 0 || (stable && c == 0 && i < p))
          ++i;
        else
          break;
      }
      while (j >= left) {
        const int c = CompareForSort(order_[j], pivot);
        if (c > 0 || (stable && c == 0 && j > p))
          --j;
        else
          break;
      }
      if (i <= j) {
        if (i != j) std::swap(order_[i], order_[j]);
        ++i;
        --j;
      }
    }
    // Recursion goes into the left part only; the right part is handled by the loop with left = i.
    if (left < j) QuickSort(left, j);
    left = i;
  }
}

bool TListGrid::AskCanSort() {
  if (!OnCanSort || !sortColumn_) return true;
  TCanDoResult can = TCanDoResult::Yes;
  OnCanSort(*sortColumn_, can);
  if (can == TCanDoResult::Yes) return true;
  // A No from the handler calls vante::Abort; any answer other than Yes or No puts the question to
  // the user with the visible row count.
  if (can == TCanDoResult::No) vante::Abort();
  char count[32];
  std::snprintf(count, sizeof count, "%d", VisibleCount());
  std::string text = "Сортировка " + std::string(count) + " записей по колонке \"" + sortColumn_->Caption +
                     "\" может занять значительное время.\r\nВыполнить сортировку?";
  return Ui().Ask(MsgKind::Confirmation, text, mbYes | mbCancel) == mbYes;
}

void TListGrid::Sort(bool force) {
  if (!sortColumn_ || order_.empty()) return;
  if (!force && !AskCanSort()) {
    CancelSort(false);
    // After a refusal the initial sort column takes over unless it sorts asymmetrically;
    // ApplySort(true) forces it, so the question is not asked again.
    if (initialSortColumn_ && !(initialSortColumn_->Options & coAsymmetricSort)) {
      sortColumn_ = initialSortColumn_;
      ApplySort(true);
    }
    return;
  }
  QuickSort(0, static_cast<int>(order_.size()) - 1);
}

void TListGrid::ApplySort(bool force) {
  if (!sortColumn_ || order_.empty()) return;
  if (sortColumn_->Options & coInitialSort) {
    if (force) Refilter();  // mode 1 keeps no object order of its own
    if (order_.empty()) return;
    // natural holds in the column's default direction: descending flag clear and Ascending() true
    // gives true != false, so the refiltered order is kept; otherwise it is reversed, or sorted
    // for asymmetric columns.
    const bool natural = sortColumn_->Ascending() != ((sortColumn_->Options & coSortDescending) != 0);
    if (natural) return;
    if (sortColumn_->Options & coAsymmetricSort)
      Sort(force);
    else
      std::reverse(order_.begin(), order_.end());
    return;
  }
  Sort(force);
}

void TListGrid::SetSort(int columnIndex, bool ascending) {
  TColumnData* col = &columns_[columnIndex];
  const bool columnChanged = col != sortColumn_;
  if (columnChanged) {
    TColumnData* oldSort = sortColumn_;
    sortColumn_ = col;
    if (!AskCanSort()) {
      sortColumn_ = oldSort;
      return;
    }
    TColumnData* prev = oldSort;
    // Picking the column that CancelSort just dropped restores the previous column dropped with
    // it.
    if (col == cancelledSort_) {
      ZUL_ASSERT(prev == nullptr);
      prev = cancelledPrev_;
    }
    prevSortColumn_ = prev == col ? nullptr : prev;
  }
  cancelledSort_ = cancelledPrev_ = nullptr;
  const bool dirChanged = col->Ascending() != ascending;
  if (dirChanged) col->SetAscending(ascending);
  if (!columnChanged && !dirChanged) return;
  // Only the direction changed, so reversing replaces sorting; the guard ends the kept position if
  // ReloadMode throws, otherwise it is released and the position is ended once.
  if (!columnChanged) {
    BeginKeepPosition();
    vante::ScopeExit endKeep([&] { EndKeepPosition(); });
    std::reverse(order_.begin(), order_.end());
    ReloadMode(2, false);
    endKeep.Release();
    EndKeepPosition();
    return;
  }
  ReloadMode(1, true);
}

void TListGrid::CancelSort(bool reload) {
  TColumnData* former = sortColumn_;
  // Remembers both columns so that SetSort on the same column can restore them.
  cancelledSort_ = sortColumn_;
  cancelledPrev_ = prevSortColumn_;
  sortColumn_ = prevSortColumn_ = nullptr;
  if (reload) {
    Reload(true);
  } else if (former) {
    if (former->GridCol() >= 0) InvalidateColumn(former->Index(), true);
  }
}

// With no coInitialSort column, initialSortColumn_ is cleared and sortColumn_ is kept.
void TListGrid::ResetInitialSort() {
  initialSortColumn_ = nullptr;
  for (int i = 0; i < columns_.Count(); ++i) {
    if (columns_[i].Options & coInitialSort) {
      initialSortColumn_ = columns_.Items(i);
      sortColumn_ = initialSortColumn_;
      sortColumn_->SetAscending(!(sortColumn_->Options & coSortDescending));
      return;
    }
  }
}

// ---- filters ----

void TListGrid::FilterActiveChanged(TColumnData& column, bool active) {
  if (active) {
    if (std::find(activeFilters_.begin(), activeFilters_.end(), &column) == activeFilters_.end())
      activeFilters_.push_back(&column);
    // Under a filter lock only the list changes; otherwise the order is narrowed in place by
    // OnRefilter or by this filter alone, so objects already hidden stay hidden.
    if (filterLock_ > 0) return;
    BeginKeepPosition();
    vante::ScopeExit endKeep([&] { EndKeepPosition(); });
    if (OnRefilter) {
      OnRefilter(order_, false);
    } else {
      std::vector<int> kept;
      for (int obj : order_)
        if (column.FilterMatches(obj)) kept.push_back(obj);
      order_.swap(kept);
    }
    ReloadMode(2, false);
    endKeep.Release();
    EndKeepPosition();
  } else {
    std::erase(activeFilters_, &column);
    // Removing a filter can bring rows back, which needs a full reload.
    if (filterLock_ > 0 || destroying_ || column.Destroying()) return;
    Reload(true);
  }
}

void TListGrid::EndFilterUpdate() {
  ZUL_ASSERT(filterLock_ > 0);
  if (--filterLock_ == 0) Reload(true);
}

void TListGrid::ClearAllFilters() {
  BeginFilterUpdate();
  vante::ScopeExit endUpdate([&] { EndFilterUpdate(); });
  showOnlyMarked_ = hideMarked_ = false;
  // A copy is iterated so that changes to activeFilters_ during the loop do not disturb it; the
  // lock gathers the reloads into one at the end.
  const std::vector<TColumnData*> active = activeFilters_;
  for (auto it = active.rbegin(); it != active.rend(); ++it)
    if (TGridFilter* f = (*it)->ExistingFilter()) f->SetActive(false);
  activeFilters_.clear();
  endUpdate.Release();
  EndFilterUpdate();
}

bool TListGrid::IsFiltered() const { return !activeFilters_.empty() || showOnlyMarked_ || hideMarked_; }

void TListGrid::SetMarkedFilter(bool showOnly) {
  // Only one of the two mark flags is set at a time; with filters locked the reload waits for
  // EndFilterUpdate.
  if (!HasMarks()) vante::Abort();
  showOnlyMarked_ = showOnly;
  hideMarked_ = !showOnly;
  if (filterLock_ == 0) Reload(true);
}

void TListGrid::ShowAllRows() {
  if (!showOnlyMarked_ && !hideMarked_) return;
  showOnlyMarked_ = hideMarked_ = false;
  if (filterLock_ == 0) Reload(true);
}

}  // namespace pel
