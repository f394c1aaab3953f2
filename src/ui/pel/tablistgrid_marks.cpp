// Marking in the editable grid: a mark belongs to a whole object.
#include <algorithm>

#include "ui/pel/tablistgrid.h"
#include "vante/exceptions.h"

namespace pel {

// Every cell yields null.
ObjClass TTabListGrid::GetItemObj(int, int, int) const { return nullptr; }

// Marks belong to objects, so every row of a multi-line object reports the same state.
bool TTabListGrid::IsRowMarked(int row) const {
  const int obj = RowToObj(row);
  return obj >= 0 && marks_.IsObjectMarked(obj);
}

// Column and line are ignored. An index outside 0..n_-1 counts as unmarked.
bool TTabListGrid::IsMarked(int obj, int, int) const {
  return obj >= 0 && obj < n_ && marks_.IsObjectMarked(obj);
}

// With no marks at all, any current row matches; otherwise the current row must be marked.
bool TTabListGrid::CurrentMatchesMarks() const { return !HasMarks() || IsRowMarked(row_); }

// The column argument is dropped: the move keeps the current grid column and changes only the row.
void TTabListGrid::MoveToCell(int, int row) { TListGrid::MoveToCell(col_, row); }

bool TTabListGrid::SelectCell(int col, int row) {
  const int old = row_;
  if (!TListGrid::SelectCell(col, row)) return false;
  // anchor_ follows the current row except during a shift move, where it stays as the start of the
  // range.
  if (row_ != old && !inShiftMove_) anchor_ = row_;
  return true;
}

void TTabListGrid::ShowObj(int obj, int columnIndex, int line) {
  const int first = ObjToRow(obj, 0);
  if (first < 0) return;
  int gc = ColumnToGridCol(columnIndex);
  // A column that is not shown falls back to the current grid column.
  if (gc < 0) gc = col_;
  const int row = first + line;
  const bool wasOnScreen = IsObjOnScreen(obj, line, false);
  // The column is clamped to at least the first non-fixed column (or the last column if all are
  // fixed). Example: fixedCols_ 1, colCount_ 5, gc 0 gives column 1.
  TListGrid::MoveToCell(std::max(gc, std::min(fixedCols_, colCount_ - 1)), row);
  // The view scrolls only for an object that was off screen below the top; its first row then
  // becomes the top row.
  if (first > TopRow() && !wasOnScreen && view_ && view_->HasWindow()) view_->SetTopRow(first);
}

void TTabListGrid::RemoveMarksOfObject(int obj) {
  // Walking backwards keeps Delete from shifting entries that are still to be visited.
  for (int i = marks_.Count() - 1; i >= 0; --i)
    if (marks_.Obj(i) == obj) marks_.Delete(i);
}

// The corner shows whether marks exist: repainted when the first comes or the last goes.
void TTabListGrid::MarksChanged(bool hadMarks) {
  if (view_ && hadMarks != HasMarks()) view_->InvalidateCell(0, 0);
  NotifySelection();
}

void TTabListGrid::ToggleMarkCell(int col, int row) {
  (void)col;
  const int obj = RowToObj(row);
  if (obj < 0) return;
  const bool had = HasMarks();
  // Unmarking a row removes every mark of its object, wherever a drag put them.
  if (marks_.IsObjectMarked(obj)) {
    RemoveMarksOfObject(obj);
  } else {
    // A new mark records the first mapped column and the clicked row's line within its object.
    const int first = colMap_.empty() ? 0 : colMap_[0];
    marks_.Add(obj, first, RowLine(row));
  }
  if (view_) {
    view_->InvalidateCell(0, row);
    view_->InvalidateRows(row, row);
  }
  MarksChanged(had);
}

void TTabListGrid::SetRowMark(int row, bool value) {
  const int obj = RowToObj(row);
  // Returns early when the object is already in the requested state, so MarksChanged is not
  // triggered.
  if (obj < 0 || marks_.IsObjectMarked(obj) == value) return;
  const bool had = HasMarks();
  if (value)
    marks_.Add(obj, 0, 0);
  else
    RemoveMarksOfObject(obj);
  if (view_) view_->InvalidateCell(0, row);
  MarksChanged(had);
}

bool TTabListGrid::RowVisibleFully(int row) const {
  // Without a window, every row counts as fully visible.
  if (!view_ || !view_->HasWindow()) return true;
  const int top = TopRow();
  return row >= top && row < top + VisibleRows();
}

void TTabListGrid::BeginDragMark(int row) {
  dragLastRow_ = -1;
  // dragLastRow_ is reset even when no drag starts. A drag needs both marking options and a
  // non-fixed row.
  if (!(OptionsEx & goMarking) || !(OptionsEx & goMarkColumn) || row < fixedRows_) return;
  // The starting row sets the drag's direction: starting on an unmarked row marks rows, starting
  // on a marked row unmarks them.
  dragValue_ = !IsRowMarked(row);
  dragActive_ = true;
}

void TTabListGrid::EndDragMark() {
  dragActive_ = false;
  dragLastRow_ = -1;
}

void TTabListGrid::PressedCellChanged(int row, bool wasOnPressedCell) {
  ZUL_ASSERT(row >= 0);
  if (!dragActive_) return;
  // Example: last row 3, now row 7. Rows 3, 4, 5, 6, 7 are processed in turn; row 3 is already in
  // the drag's state, so it changes nothing.
  if (wasOnPressedCell && dragLastRow_ >= 0 && std::abs(row - dragLastRow_) >= 2) {
    // A fast move skipped rows: they are marked too, in order.
    const int dir = row > dragLastRow_ ? 1 : -1;
    for (int r = dragLastRow_;; r += dir) {
      DragMarkRow(r);
      if (r == row) break;
    }
  } else {
    DragMarkRow(row);
  }
  dragLastRow_ = row;
}

void TTabListGrid::DragMarkRow(int row) {
  const int obj = RowToObj(row);
  if (obj < 0) return;
  const int line = RowLine(row);
  const int column = colMap_.empty() ? 0 : colMap_[0];
  // The current row follows the drag only onto non-fixed, fully visible rows.
  if (row >= fixedRows_ && RowVisibleFully(row) && row != row_) TListGrid::MoveToCell(col_, row);
  const bool had = HasMarks();
  if (dragValue_) {
    // When marking, a line that already has a mark is skipped; another line of the same object
    // gets an entry of its own.
    if (marks_.IndexOfLine(obj, line) >= 0) return;
    marks_.Add(obj, column, line);
  } else {
    if (!marks_.IsObjectMarked(obj)) return;
    RemoveMarksOfObject(obj);
  }
  if (view_) view_->InvalidateCell(0, row);
  MarksChanged(had);
}

void TTabListGrid::MarkVisible() {
  HourglassGuard wait(Ui());
  const bool had = HasMarks();
  // Room is reserved for at least RowCount entries before the loop adds marks.
  marks_.SetCapacity(static_cast<size_t>(std::max(marks_.Count(), RowCount())));
  for (int obj : order_)
    if (!marks_.IsObjectMarked(obj)) marks_.Add(obj, 0, 0);
  InvalidateAll();
  if (view_ && !had) view_->InvalidateCell(0, 0);
  NotifySelection();
}

void TTabListGrid::UnmarkVisible() {
  HourglassGuard wait(Ui());
  const bool had = HasMarks();
  // With filters active, only marks of objects passing the filters are removed; marks on
  // filtered-out objects remain.
  if (!activeFilters_.empty()) {
    for (int i = marks_.Count() - 1; i >= 0; --i)
      if (PassesFilters(marks_.Obj(i))) marks_.Delete(i);
  } else {
    marks_.Clear();
  }
  InvalidateAll();
  if (view_ && had != HasMarks()) view_->InvalidateCell(0, 0);
  NotifySelection();
}

void TTabListGrid::InvertMarks() {
  HourglassGuard wait(Ui());
  std::vector<int> unmarked;
  // Inversion covers all n_ objects, not just the visible ones, and leaves one mark per object.
  for (int obj = 0; obj < n_; ++obj)
    if (!marks_.IsObjectMarked(obj)) unmarked.push_back(obj);
  marks_.Clear();
  marks_.SetCapacity(unmarked.size());
  for (int obj : unmarked) marks_.Add(obj, 0, 0);
  // When the view shows only marked objects or hides marked ones, the row set depends on the
  // marks, so it is reloaded unless filterLock_ is held.
  if ((showOnlyMarked_ || hideMarked_) && filterLock_ == 0) Reload(true);
  InvalidateAll();
  if (view_) view_->InvalidateCell(0, 0);
  NotifySelection();
}

}  // namespace pel
