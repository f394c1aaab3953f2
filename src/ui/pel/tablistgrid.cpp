// The editable grid: properties, layout, header, keys, rows and stored settings.
#include "ui/pel/tablistgrid.h"

#include <algorithm>
#include <cmath>

#include "ui/pel/filters.h"
#include "ui/pel/search.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"
#include "vante/scope_exit.h"

namespace pel {

// A new grid is editable with marking on, one leading mark column and one data column. The mark
// column is as wide as a row is high, and one fixed row holds the header.
TTabListGrid::TTabListGrid() {
  IsEditableGrid = true;
  OptionsEx = goMarking | goMarkColumn | goCacheMarkData;
  Options |= goColMoving;
  leadingCols_ = 1;
  colCount_ = 2;
  widths_.assign(2, DefaultColWidth);
  widths_[0] = DefaultRowHeight;
  SetFixedRows(1);
}

TTabListGrid::~TTabListGrid() = default;

void TTabListGrid::SetOptionsEx(uint32_t value) {
  // Width clamping is held off while the options change the layout. The previous flag is restored
  // on exit, even on an exception, so nested calls keep the outer setting.
  const bool wasSuppressed = suppressClamp_;
  suppressClamp_ = true;
  vante::ScopeExit restore([&] { suppressClamp_ = wasSuppressed; });
  OptionsEx = value;
  ApplyMarkColumn((value & goMarkColumn) != 0);
}

void TTabListGrid::ApplyMarkColumn(bool markColumn) {
  // Adds or removes the leading mark column only when that changes the current state. The fixed
  // count and the current column shift by one so they still point at the same data column:
  // removing the mark column with col_ 1 gives col_ 0, clamped into [leadingCols_, colCount_ - 1].
  const int want = markColumn ? 1 : 0;
  if (leadingCols_ == want) return;
  leadingCols_ = want;
  if (loading_) return;  // the stored column count already holds the mark column
  if (markColumn) {
    ++colCount_;
    ++fixedCols_;
    widths_.insert(widths_.begin(), DefaultRowHeight);
  } else {
    --fixedCols_;
    --colCount_;
    if (!widths_.empty()) widths_.erase(widths_.begin());
  }
  col_ = std::clamp(col_ + (markColumn ? 1 : -1), leadingCols_, colCount_ - 1);
  RebuildColumnMap();
  ApplyColumnWidths();
  if (view_) view_->GridReset();
}

void TTabListGrid::SetEditing(bool on) {
  if (on)
    Options |= goEditing;
  else
    Options &= ~goEditing;
}

void TTabListGrid::SetFixedCols(int n) {
  // The fixed block always holds the mark column and, when data columns exist, leaves at least one
  // scrolling: with one mark column and four grid columns, n = 10 becomes 3. A current column
  // inside the block moves to the first scrolling column.
  fixedCols_ = std::clamp(n, leadingCols_, std::max(leadingCols_, colCount_ - 1));
  if (col_ < fixedCols_ && fixedCols_ < colCount_) col_ = fixedCols_;
  if (view_) view_->GridReset();
}

void TTabListGrid::SetDefaultRowHeight(int h) {
  DefaultRowHeight = h;
  if (leadingCols_ > 0) {
    // widths_ is grown to colCount_ first so that entry 0 exists; the mark column width follows
    // the row height.
    widths_.resize(colCount_, DefaultColWidth);
    widths_[0] = h;
    if (view_) view_->ColWidthChanged(0, h);
  }
}

void TTabListGrid::SetDefaultRowLines(double lines) {
  if (lines == rowLines_) return;
  rowLines_ = lines;
  // While loading, only the value is stored and no refit runs.
  if (!loading_) FitRowHeightsToFont();
}

void TTabListGrid::SetHeaderRowHeight(int h) {
  headerHeight_ = h;
  if (view_) view_->GridReset();
}

void TTabListGrid::FitRowHeightsToFont() {
  // The toolkit reports no internal leading: a zero one counts as 2.
  const int tm = Metrics().TextHeight("W");
  const int leading = 2;
  headerHeight_ = tm + leading;
  // Row height is the text height plus leading, times the line count, truncated: a text height of
  // 13 with 1.5 lines gives trunc(15 × 1.5) = 22. The header keeps a single line.
  SetDefaultRowHeight(static_cast<int>(std::trunc((tm + leading) * rowLines_)));
  if (view_) view_->GridReset();
}

// ---- widths ----

int TTabListGrid::MaxColumnWidth() const {
  // Without a host the width is effectively unbounded. Otherwise the cap is the client width less
  // 5 and less the fixed columns: a client of 600 with fixed widths 18 and 100 gives 477. The
  // result never goes below 5.
  int w = (host_ ? host_->ClientWidth() : 1 << 20) - 5;
  for (int c = 0; c < fixedCols_ && c < colCount_; ++c) w -= ColWidth(c);
  return std::max(5, w);
}

void TTabListGrid::ClampColumnWidths() {
  const bool wasSuppressed = suppressClamp_;
  suppressClamp_ = true;
  vante::ScopeExit restore([&] { suppressClamp_ = wasSuppressed; });
  // The mark column is reset to the row height, and the flag stops ColWidthsChanged from posting
  // another clamp while SetColWidth runs here.
  if (leadingCols_ > 0 && ColWidth(0) != DefaultRowHeight) SetDefaultRowHeight(DefaultRowHeight);
  if (!host_) return;
  const int max = MaxColumnWidth();
  for (int c = leadingCols_; c < colCount_; ++c)
    if (ColWidth(c) > max) SetColWidth(c, max);
}

void TTabListGrid::ColWidthsChanged() {
  // A width change from the view is not clamped in place; any one column that is too wide posts a
  // single coalesced clamp to run after the current event.
  if (suppressClamp_ || !host_ || loading_) return;
  const int max = MaxColumnWidth();
  for (int c = leadingCols_; c < colCount_; ++c) {
    if (ColWidth(c) > max) {
      host_->PostClampWidths();
      return;
    }
  }
}

void TTabListGrid::ColumnMoved(int fromGridCol, int toGridCol) {
  // Grid columns become indexes into colOrder_ by subtracting the mark column, and moves outside
  // that range are ignored. With order [3, 1, 2], moving 0 to 2 gives [1, 2, 3].
  const int from = fromGridCol - leadingCols_, to = toGridCol - leadingCols_;
  std::vector<int> order = colOrder_;
  if (from < 0 || to < 0 || from >= static_cast<int>(order.size()) || to >= static_cast<int>(order.size()))
    return;
  const int moved = order[static_cast<size_t>(from)];
  order.erase(order.begin() + from);
  order.insert(order.begin() + to, moved);
  SetColumnOrder(std::move(order));
}

void TTabListGrid::FixColumn(int gridCol) {
  if (gridCol < leadingCols_ || gridCol >= colCount_) return;
  // A fixed column is unfixed by shrinking the block and moving the column into the first
  // scrolling slot. A scrolling column is moved to just after the block, which then grows.
  // Example: with 3 fixed, fixing column 5 moves it to 3 and sets 4 fixed.
  if (gridCol < fixedCols_) {
    --fixedCols_;
    ColumnMoved(gridCol, fixedCols_);
  } else {
    ColumnMoved(gridCol, fixedCols_);
    ++fixedCols_;
  }
  // Keeps the current column out of the fixed block whenever a scrolling column exists.
  SetCurrent(std::max(col_, std::min(fixedCols_, colCount_ - 1)), row_, true);
  if (view_) view_->GridReset();
}

void TTabListGrid::AutoWidthColumn(int gridCol) {
  if (TColumnData* c = ColumnAtGridCol(gridCol)) c->AutoWidth(0);
}

// ---- header ----

namespace {
// Width of the sort arrow drawn in a header of the given row height, never negative.
int ArrowWidth(int rowHeight) { return std::max(0, rowHeight - 6); }
}  // namespace

std::string TTabListGrid::HeaderHint(int gridCol) {
  TColumnData* c = ColumnAtGridCol(gridCol);
  if (!c) return {};
  std::string hint = c->CaptionHint;
  if (hint.empty()) {
    int w = Metrics().TextWidth(c->Caption);
    // Without an explicit hint, the caption becomes the hint only when it does not fit. Its width,
    // plus the arrow and 6 pixels on the sorted column, is compared with the column width.
    if (c == sortColumn_) w += ArrowWidth(DefaultRowHeight) + 6;
    if (w > ColWidth(gridCol)) hint = c->Caption;
  }
  if (c->IsFiltered()) {
    const std::string f = "Фильтр: " + c->FilterDescription() + ".";
    // The filter description goes on its own line after any caption hint.
    hint = hint.empty() ? f : hint + "\r\n" + f;
  }
  return hint;
}

bool TTabListGrid::CheckFixedCellButton(int col, int row) const {
  // Mark column cells below the header act as buttons when marking is on. A data column acts as
  // one only in header row 0, only when fixed rows exist, and only when sorting is allowed.
  if (col < leadingCols_) return row >= fixedRows_ && (OptionsEx & goMarking);
  if (row != 0 || fixedRows_ == 0) return false;
  const TColumnData* c = ColumnAtGridCol(col);
  return c && !(c->Options & coDisableSort);
}

void TTabListGrid::FixedCellClick(int col, int row) {
  if (row != 0 || col < leadingCols_ || !CheckFixedCellButton(col, row)) return;
  TColumnData* c = ColumnAtGridCol(col);
  if (!c) return;
  // Clicking the sorted column reverses its order; any other column starts ascending unless it is
  // flagged to sort descending first.
  if (c == sortColumn_)
    SetSort(c->Index(), !c->Ascending());
  else
    SetSort(c->Index(), !(c->Options & coSortDescending));
}

std::vector<MenuItemState> TTabListGrid::HeaderPopupItems(int gridCol) {
  FocusGrid();
  TColumnData* c = ColumnAtGridCol(gridCol);
  if (!c) return {};
  // The popup remembers the column index rather than the grid column, so RunHeaderItem reaches the
  // same column after a move.
  popupColumn_ = c->Index();
  std::vector<MenuItemState> items(kHeaderItemCount);
  items[hiSortAsc] = {"Сортировать по &возрастанию", "", true, true};
  items[hiSortDesc] = {"Сортировать по &убыванию", "", true, true};
  items[hiSearch] = {"Поиск...", "Ctrl+F", true, true};
  items[hiFindNext] = {"Найти далее", "F3", true, true};
  items[hiFilter] = {"Фильтр...", "Ctrl+R", true, true};
  items[hiFilterOff] = {"Снять фильтр", "Ctrl+Alt+R", true, true};
  items[hiFixColumn] = {"Закрепить колонку", "", true, true};
  items[hiAutoWidth] = {"Автоподбор ширины", "", true, true};
  items[hiChangeAll] = {"Изменить все видимые...", "", true, true};
  const bool noSort = c->Options & coDisableSort;
  items[hiSortAsc].visible = items[hiSortDesc].visible = !noSort;
  // Each sort item is disabled when the column is already sorted that way.
  items[hiSortAsc].enabled = !(c == sortColumn_ && c->Ascending());
  items[hiSortDesc].enabled = !(c == sortColumn_ && !c->Ascending());
  const bool noSearch = c->Options & coDisableSearch;
  items[hiSearch].visible = items[hiSearch].enabled = !noSearch;
  items[hiFindNext].visible = !noSearch;
  items[hiFindNext].enabled = c->HasSearchText();
  const bool noFilter = c->Options & coDisableFilter;
  items[hiFilter].visible = items[hiFilter].enabled = !noFilter;
  items[hiFilterOff].visible = !noFilter;
  items[hiFilterOff].enabled = c->IsFiltered();
  if (gridCol < fixedCols_) {
    items[hiFixColumn].caption = "Открепить колонку";
  } else {
    // Fixing is allowed only while at least two columns scroll, so one still scrolls afterwards.
    items[hiFixColumn].enabled = colCount_ - fixedCols_ > 1;
  }
  items[hiChangeAll].visible = (c->Options & coEditEnable) != 0;
  items[hiChangeAll].enabled = Editing();
  return items;
}

void TTabListGrid::RunHeaderItem(int item) {
  // The remembered column is checked against the current column count before use.
  if (popupColumn_ < 0 || popupColumn_ >= columns_.Count()) return;
  TColumnData& c = columns_[popupColumn_];
  switch (item) {
    case hiSortAsc: SetSort(c.Index(), true); break;
    case hiSortDesc: SetSort(c.Index(), false); break;
    case hiSearch: c.ShowSearchDialog(""); break;
    case hiFindNext:
      // Find next runs only when a search text is stored.
      if (c.HasSearchText()) c.FindNext();
      break;
    case hiFilter: c.EditFilter(); break;
    case hiFilterOff:
      if (TGridFilter* f = c.ExistingFilter()) f->SetActive(false);
      break;
    case hiFixColumn: FixColumn(c.GridCol()); break;
    case hiAutoWidth: c.AutoWidth(0); break;
    case hiChangeAll: ChangeAllVisible(); break;
    default: break;
  }
}

// ---- keys ----

bool TTabListGrid::HandleColumnKey(TColumnData& c, TabKey key, int mods) {
  // Modifiers are compared for equality, so a key with an extra modifier is not taken here and
  // falls through to KeyDown.
  const bool noSearch = c.Options & coDisableSearch;
  const bool noFilter = c.Options & coDisableFilter;
  switch (key) {
    case TabKey::F3:
      if (mods != 0 || noSearch || !c.HasSearchText()) return false;
      c.FindNext();
      return true;
    case TabKey::Backspace:
      if (mods != 0) return false;
      OpenEditor(1);
      return true;
    case TabKey::Insert:
    case TabKey::V:
      // Shift+Insert and Ctrl+V paste only in editing mode and beep otherwise; either way the key
      // is taken.
      if ((key == TabKey::Insert && mods == kmShift) || (key == TabKey::V && mods == kmCtrl)) {
        if (Editing())
          PasteIntoCell();
        else
          Ui().Beep();
        return true;
      }
      if (key == TabKey::Insert && mods == kmCtrl) {
        CopyCell();
        return true;
      }
      return false;
    case TabKey::Enter:
      if (mods == kmAlt) {
        OpenEditor(1);
        return true;
      }
      if (mods == kmCtrl) {
        OpenEditor(2);
        return true;
      }
      return false;
    case TabKey::R:
      if (noFilter) return false;
      if (mods == kmCtrl) {
        c.EditFilter();
        return true;
      }
      // Ctrl+Alt+R switches off an existing filter and takes the key even when there is none.
      if (mods == (kmCtrl | kmAlt)) {
        if (TGridFilter* f = c.ExistingFilter()) f->SetActive(false);
        return true;
      }
      return false;
    case TabKey::F:
      if (mods != kmCtrl || noSearch) return false;
      c.ShowSearchDialog("");
      return true;
    case TabKey::C:
      if (mods != kmCtrl) return false;
      CopyCell();
      return true;
    default: return false;
  }
}

bool TTabListGrid::KeyDown(TabKey key, int mods) {
  // Column keys are tried first; keys they decline go on to the grid's own handling below.
  if (TColumnData* c = ColumnAtGridCol(col_))
    if (HandleColumnKey(*c, key, mods)) return true;
  const bool editorOpen = host_ && host_->EditorOpen();
  switch (key) {
    case TabKey::Shift:
      // Pressing Shift records the anchor row and the mark a range will set, which is the opposite
      // of the anchor's current mark. It returns false so the view still handles the key.
      anchor_ = row_;
      rangeValue_ = !IsRowMarked(row_);
      return false;
    case TabKey::Space:
      if (mods != 0 || !(OptionsEx & goMarking)) return false;
      ToggleMarkCell(col_, row_);
      return true;
    case TabKey::Down:
    case TabKey::Up:
    case TabKey::PageDown:
    case TabKey::PageUp: {
      if (mods == kmShift && (OptionsEx & goMarking)) {
        const int old = row_;
        const int page = VisibleRows();
        int target = key == TabKey::Down       ? old + 1
                     : key == TabKey::Up       ? old - 1
                     : key == TabKey::PageDown ? old + page
                                               : old - page;
        // The target is clamped to data rows; a refused or empty move leaves the marks unchanged.
        target = std::clamp(target, fixedRows_, RowCount() - 1);
        inShiftMove_ = true;
        {
          vante::ScopeExit endMove([&] { inShiftMove_ = false; });
          if (target != old) MoveToCell(col_, target);
        }
        const int now = row_;
        if (now == old) return true;
        // Walks from the old row to the new one. Rows moving away from the anchor take
        // rangeValue_, and rows passed on the way back toward it lose it, except the row landed
        // on. Example with anchor 5: Shift+Down from 5 to 6 marks 5 and 6, and Shift+Up back to 5
        // then unmarks 6 and keeps 5.
        const int dir = now > old ? 1 : -1;
        for (int r = old;; r += dir) {
          const bool closer = std::abs(r + dir - anchor_) < std::abs(r - anchor_);
          if (!closer)
            SetRowMark(r, rangeValue_);
          else if (r != now)
            SetRowMark(r, !rangeValue_);
          if (r == now) break;
        }
        return true;
      }
      // Down on the last row appends a row, but only beeps while the editor is open.
      if (key == TabKey::Down && mods == 0 && row_ == RowCount() - 1) {
        if (editorOpen)
          Ui().Beep();
        else
          AddRow();
        return true;
      }
      return false;
    }
    case TabKey::Delete:
      // Ctrl+Delete deletes rows, but beeps instead while the editor is open.
      if (mods != kmCtrl) return false;
      if (editorOpen)
        Ui().Beep();
      else
        DeleteRows();
      return true;
    default: return false;
  }
}

// ---- rows ----

void TTabListGrid::AddRow() {
  if (!(OptionsEx & goRowAdding) || !OnAddRow) return;
  // The editor is closed first so its text is handed back before the new row appears; OnAddRow may
  // veto the addition.
  if (host_) host_->HideEditor();
  bool canAdd = true;
  OnAddRow(canAdd);
  if (!canAdd) return;
  AppendItems(1);
  // Undo is cleared once the row is appended.
  undo_.Clear();
  MoveToCell(col_, RowCount() - 1);
  if (OnModified) OnModified();
}

void TTabListGrid::DeleteRows() {
  if (!(OptionsEx & goRowDeleting) || !OnDelete) return;
  if (host_) host_->HideEditor();
  std::vector<int> list;
  std::string question;
  if (HasMarks()) {
    // Each marked object once: a repeated entry would delete a neighbour.
    for (int i = 0; i < marks_.Count(); ++i) list.push_back(marks_.Obj(i));
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    question = list.size() == 1 ? "Удалить маркированную строку?" : "Удалить маркированные строки?";
  } else {
    const int cur = GetCurrentObjIndex();
    if (cur >= 0) list.push_back(cur);
    question = "Удалить текущую строку?";
  }
  // With no marks and no current object, there is nothing to delete.
  if (list.empty()) return;
  std::sort(list.begin(), list.end());
  // A copy of the marked list is kept so that a change made by the handler can be detected later.
  const std::vector<int> marked = HasMarks() ? list : std::vector<int>{};
  TCanDoResult answer = TCanDoResult::No;
  // OnCanDelete may change the list and set the answer, and an emptied list stops here. Without
  // the handler, editing mode asks the user; otherwise the grid beeps and the answer stays No, so
  // nothing is deleted.
  if (OnCanDelete) {
    OnCanDelete(list, answer);
    if (list.empty()) return;
  } else if (Editing()) {
    answer = TCanDoResult::Ask;
  } else {
    Ui().Beep();
  }
  if (answer == TCanDoResult::Ask)
    answer = Ui().Ask(MsgKind::Confirmation, question, mbOk | mbCancel) == mbOk ? TCanDoResult::Yes
                                                                                : TCanDoResult::No;
  if (answer != TCanDoResult::Yes) return;
  // Sorted and deduplicated again because the handler may have changed the list.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  const int cur = GetCurrentObjIndex();
  // When the current object survives, its position is kept across the deletion.
  const bool keep = std::find(list.begin(), list.end(), cur) == list.end();
  if (keep) BeginKeepPosition();
  {
    // If OnDelete throws, the kept position is still ended and OnAfterDelete is still called. On
    // success the guard is released, and both run after the grid has been told.
    vante::ScopeExit failed([&] {
      if (keep) EndKeepPosition();
      if (OnAfterDelete) OnAfterDelete(list);
    });
    OnDelete(list);
    failed.Release();
  }
  // The grid is told in the narrowest way: one item, the unchanged marked set, or a general list.
  if (list.size() == 1)
    ItemDeleted(list[0]);
  else if (!marked.empty() && list == marked)
    MarkedItemsDeleted();
  else
    ItemsDeleted(list);
  if (keep) EndKeepPosition();
  if (OnAfterDelete) OnAfterDelete(list);
  undo_.Clear();
  if (OnModified) OnModified();
}

// ---- settings ----

void TTabListGrid::SaveSettings(vante::IniStore& ini, const std::string& section, int mask) {
  if (mask & gsWidths) {
    std::string order;
    // Column order is stored as comma-separated column indexes, and the fixed count leaves out the
    // mark column so it loads the same with or without one.
    for (size_t i = 0; i < colOrder_.size(); ++i) {
      if (i) order += ",";
      order += std::to_string(colOrder_[i]);
    }
    ini.WriteString(section, "ColumnOrder", order);
    ini.WriteInteger(section, "FixedColCount", fixedCols_ - leadingCols_);
  }
  TListGrid::SaveSettings(ini, section, mask);
}

void TTabListGrid::LoadSettings(vante::IniStore& ini, const std::string& section, int mask) {
  if (mask & gsWidths) {
    // Only a non-empty stored order replaces the current one.
    const std::string stored = ini.ReadString(section, "ColumnOrder", "");
    if (!stored.empty()) {
      const size_t n = colOrder_.size();
      std::vector<int> order;
      std::vector<bool> taken(static_cast<size_t>(columns_.Count()), false);
      // Entries that are no column index of a visible column, or repeat one, are passed over.
      for (const std::string& part : SplitCommas(stored)) {
        int32_t i;
        if (!ParseInt32(part, i) || i < 0 || i >= columns_.Count()) continue;
        if (!columns_[i].Visible() || taken[static_cast<size_t>(i)]) continue;
        taken[static_cast<size_t>(i)] = true;
        order.push_back(i);
      }
      // The order is cut to the visible column count, then completed with unused visible columns
      // in index order: with four visible columns and "2,x,2,0" the order becomes [2, 0, 1, 3].
      if (order.size() > n) order.resize(n);
      for (int i = 0; i < columns_.Count() && order.size() < n; ++i)
        if (columns_[i].Visible() && !taken[static_cast<size_t>(i)]) order.push_back(i);
      SetColumnOrder(std::move(order));
    }
    const int fixedData = ini.ReadInteger(section, "FixedColCount", fixedCols_ - leadingCols_);
    // The stored count gets the mark column added back and is clamped the same way as in
    // SetFixedCols; the current count is the default.
    fixedCols_ = std::clamp(fixedData + leadingCols_, leadingCols_, std::max(leadingCols_, colCount_ - 1));
  }
  TListGrid::LoadSettings(ini, section, mask);
  // Loaded widths are the user's and are kept whole: a view that loads before it is shown or laid out has
  // no width of its own yet, so the cut to the view waits for its next resize while shown.
  if (leadingCols_ > 0 && ColWidth(0) != DefaultRowHeight) SetDefaultRowHeight(DefaultRowHeight);
  if (view_) view_->GridReset();
}

}  // namespace pel
