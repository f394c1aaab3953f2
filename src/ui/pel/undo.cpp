#include "ui/pel/undo.h"

#include "ui/pel/listgrid.h"
#include "vante/exceptions.h"

namespace pel {

TListGridUndoStorage::TListGridUndoStorage(TListGrid* grid) : grid_(grid) { ZUL_ASSERT(grid != nullptr); }

void TListGridUndoStorage::Add(int kind, int obj, const std::string& newText, const std::string& oldText,
                               const TColumnData* column) {
  entries_.resize(position_);
  entries_.push_back(Entry{kind, obj, column ? column->Ident : std::string(), oldText, newText});
  position_ = static_cast<int>(entries_.size());
}

void TListGridUndoStorage::Clear() {
  entries_.clear();
  position_ = 0;
}

bool TListGridUndoStorage::CanUndo() const {
  ZUL_ASSERT(position_ <= Count());
  return position_ > 0;
}

bool TListGridUndoStorage::CanRedo() const {
  ZUL_ASSERT(position_ <= Count());
  return position_ < Count();
}

void TListGridUndoStorage::Undo() {
  ZUL_ASSERT(position_ > 0);
  Apply(entries_[position_ - 1], true);
  --position_;
}

void TListGridUndoStorage::Redo() {
  ZUL_ASSERT(position_ < Count());
  Apply(entries_[position_], false);
  ++position_;
}

// The cell may have changed since the edit (live values, other edits): then the history no longer
// describes the grid, so it is dropped and the user told, and nothing is written.
void TListGridUndoStorage::Apply(Entry& e, bool backwards) {
  ZUL_ASSERT_MSG(e.kind == 0, "reserved undo entry kind");
  TColumnData* col = grid_->FindColumn(e.ident);
  const std::string& expected = backwards ? e.newText : e.oldText;
  const std::string& target = backwards ? e.oldText : e.newText;
  if (!col || e.obj < 0 || e.obj >= grid_->ItemCount() || col->GetCellText(e.obj) != expected) {
    Clear();
    throw EGridError(
        "Значение ячейки изменилось после правки, отменить правку нельзя. История правок очищена.");
  }
  grid_->ShowObj(e.obj, col->GridCol() >= 0 ? col->GridCol() : grid_->Col(), 0);
  col->SetEditText(e.obj, target);
  // Keep what the cell shows now, so that the next step compares with it.
  (backwards ? e.oldText : e.newText) = col->GetCellText(e.obj);
  grid_->InvalidateCell(e.obj, col->Index(), 0);
}

}  // namespace pel
