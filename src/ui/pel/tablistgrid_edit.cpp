// In-place editing in the editable grid, one cell through the clipboard, and the group edit.
#include <algorithm>
#include <memory>

#include "ui/pel/csv.h"
#include "ui/pel/forms.h"
#include "ui/pel/tablistgrid.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"
#include "vante/scope_exit.h"

namespace pel {

// Mode 2 sets openForced_, which makes GetEditText open the drop-down or button dialog even for
// columns without coEditAutoOpen. Mode 1 sets openNoAuto_, which blocks that automatic open. Mode
// 0 changes neither flag.
void TTabListGrid::OpenEditor(int mode) {
  if (!host_) return;
  bool& flag = mode == 2 ? openForced_ : openNoAuto_;
  if (mode != 0) flag = true;
  // Both flags are cleared as soon as ShowEditor returns, so they affect only the GetEditText call
  // made while the editor is being shown.
  vante::ScopeExit reset([&] {
    openNoAuto_ = false;
    openForced_ = false;
  });
  host_->ShowEditor();
}

bool TTabListGrid::CanEditShow() {
  if (!Editing()) return false;
  // The handler can refuse editing by clearing allow before the column itself is asked.
  if (OnShowEditor) {
    bool allow = true;
    OnShowEditor(col_, row_, allow);
    if (!allow) return false;
  }
  const int obj = GetCurrentObjIndex();
  TColumnData* c = ColumnAtGridCol(col_);
  if (obj < 0 || !c) return false;
  // An exception from the column's own check is shown to the user and counts as "not editable"
  // instead of escaping into the grid.
  try {
    return c->CanEdit(obj);
  } catch (const std::exception& e) {
    Ui().ShowException(e);
    return false;
  }
}

TInplaceEditStyle TTabListGrid::GetEditStyle(int col, int row) {
  TColumnData* c = ColumnAtGridCol(col);
  ZUL_ASSERT(c != nullptr);
  const int obj = RowToObj(row);
  ZUL_ASSERT(obj >= 0);
  TInplaceEditStyle style = TInplaceEditStyle::ieSimple;
  TCellDataType type = c->DataType;
  c->GetEditStyle(obj, style, type);
  // Cached so GetEditText and EditCancelled know whether the current cell uses a button dialog or
  // a pick list.
  editStyle_ = style;
  return style;
}

std::string TTabListGrid::GetEditText(int col, int row) {
  TColumnData* c = ColumnAtGridCol(col);
  ZUL_ASSERT(c != nullptr);
  const int obj = RowToObj(row);
  const std::string text = obj >= 0 ? c->GetCellText(obj) : std::string();
  // The editor text is read again while an edit-button action runs. startText_ is left alone then,
  // so EditCancelled can still restore the value from before the dialog.
  if (!inEditButton_) startText_ = text;
  const bool autoOpen = (c->Options & coEditAutoOpen) || openForced_;
  if (autoOpen && !openNoAuto_ && !inEditButton_ && host_) {
    if (editStyle_ == TInplaceEditStyle::ieEllipsis)
      host_->PostEditButton();
    else if (editStyle_ == TInplaceEditStyle::iePickList)
      host_->PostDropDown();
  }
  return text;
}

void TTabListGrid::SetEditText(int col, int row, const std::string& text) {
  // A modal error box takes the focus, and the view may hand the same text back once more.
  if (cancelling_ || committing_) return;
  committing_ = true;
  vante::ScopeExit done([&] { committing_ = false; });
  TColumnData* c = ColumnAtGridCol(col);
  ZUL_ASSERT(c != nullptr);
  const int obj = RowToObj(row);
  if (obj < 0) return;
  const std::string old = c->GetCellText(obj);
  if (!c->SetEditText(obj, text)) return;  // refused: nothing to undo
  // The new text is read back from the column rather than taken from the argument, so the undo
  // entry holds what the column actually stored.
  undo_.Add(0, obj, c->GetCellText(obj), old, c);
  // During an edit-button action, EditButtonClick decides about OnModified itself.
  if (!inEditButton_ && OnModified) OnModified();
}

void TTabListGrid::EditButtonClick() {
  TColumnData* c = ColumnAtGridCol(col_);
  ZUL_ASSERT(c != nullptr);
  const int obj = GetCurrentObjIndex();
  if (obj < 0) return;
  inEditButton_ = true;
  vante::ScopeExit done([&] { inEditButton_ = false; });
  const std::string old = c->GetCellText(obj);
  // The in-place editor is hidden while the column's button action runs. For columns without
  // coEditAutoClose it is shown again afterwards with the caret at the end.
  if (host_) host_->HideEditor();
  c->EditButtonClick(obj);
  if (c->Options & coEditAutoClose) {
    const std::string now = c->GetCellText(obj);
    // Auto-closing columns commit right here. The undo entry is added even when the text did not
    // change.
    undo_.Add(0, obj, now, old, c);
    if (OnModified) OnModified();
    InvalidateCell(obj, c->Index(), RowLine(row_));
  } else if (host_) {
    host_->ShowEditor();
    host_->CaretToEnd();
  }
}

void TTabListGrid::EditCancelled() {
  // A simple text edit stores nothing until SetEditText, so only button and pick-list cells need
  // their value restored.
  if (editStyle_ == TInplaceEditStyle::ieSimple) return;
  TColumnData* c = ColumnAtGridCol(col_);
  const int obj = GetCurrentObjIndex();
  if (!c || obj < 0) return;
  // The dialog or the list may have changed the value already: the starting text goes back.
  if (c->GetCellText(obj) != startText_) c->SetEditText(obj, startText_);
  InvalidateCell(obj, c->Index(), RowLine(row_));
}

void TTabListGrid::CopyCell() {
  const int obj = GetCurrentObjIndex();
  TColumnData* c = ColumnAtGridCol(col_);
  if (obj < 0 || !c) return;
  Ui().SetClipboardText(c->GetCellText(obj));
}

void TTabListGrid::PasteIntoCell() {
  if (GetCurrentObjIndex() < 0 || !host_) return;
  // Mode 1 opens the editor without auto-opening a drop-down or dialog, so the paste lands in
  // plain editor text.
  OpenEditor(1);
  // ShowEditor may leave the editor closed; nothing is pasted then.
  if (host_->EditorOpen()) host_->PasteIntoEditor();
}

void TTabListGrid::ChangeAllVisible() {
  if (cancelling_ || order_.empty()) return;
  ZUL_ASSERT(popupColumn_ >= 0 && popupColumn_ < columns_.Count());
  TColumnData& c = columns_[popupColumn_];
  // Once per visible object (a multi-line object has several rows).
  std::vector<int> editable;
  for (int obj : order_)
    if (c.CanEdit(obj)) editable.push_back(obj);
  if (editable.empty()) {
    Ui().Ask(MsgKind::Error, "Все видимые значения в этой колонке нельзя изменять", mbCancel);
    return;
  }
  std::vector<std::string> history;
  std::unique_ptr<vante::IniStore> ini;
  std::string section = "GroupValue";
  try {
    if (OnGetHistoryIni) OnGetHistoryIni(&c, ini, section);
    // Any failure while getting or reading the history store is swallowed. The dialog then opens
    // without suggestions.
    if (ini) ReadStringsFromIni(*ini, section, "GroupValueHistory", history);
  } catch (const std::exception&) {
    history.clear();
  }
  // The most recently used value is offered as the default.
  std::string value = history.empty() ? std::string() : history.front();
  if (!AskGroupValue(Ui(), history, value, "Новое значение: " + c.Caption)) return;
  // The chosen value moves to the front without duplicates, and the list is capped at 10. Example:
  // {a,b,c} with b chosen becomes {b,a,c}.
  std::erase(history, value);
  history.insert(history.begin(), value);
  if (history.size() > 10) history.resize(10);
  if (ini) {
    WriteStringsToIni(*ini, section, "GroupValueHistory", &history);
    ini->Flush();
  }
  // The flag is forced on for the loop and restored on any exit. An exception stops the loop at
  // that object, but objects changed before it keep their new values and undo entries.
  const bool raise = c.EditErrorsToCaller;
  c.EditErrorsToCaller = true;
  vante::ScopeExit restore([&] { c.EditErrorsToCaller = raise; });
  bool changed = false;
  try {
    for (int obj : editable) {
      const std::string old = c.GetCellText(obj);
      if (!c.SetEditText(obj, value)) continue;
      undo_.Add(0, obj, c.GetCellText(obj), old, &c);
      changed = true;
    }
  } catch (const std::exception& e) {
    Ui().ShowException(e);
  }
  // Repainting and OnModified happen only if at least one object accepted the value.
  if (!changed) return;
  InvalidateAll();
  if (OnModified) OnModified();
}

}  // namespace pel
