/*
 * Implements the list grid's logic over owner objects 0..n_-1. SetItemCount and AppendItems load
 * per-object line counts, and ReloadMode runs Refilter and the sort into order_. RebuildRows then
 * turns order_ into grid rows: posOf_, and in multi-line mode rowObj_, rowLine_ and firstRow_.
 * Position queries such as CellToObj, RowToObj, ObjToRow and NearestRow read those tables, so a
 * change to order_ or to line counts is followed by RebuildRows, or by the append path's own
 * update, before they are used. The view is told of changes through view_ when one is set; without
 * a window, TopRow and VisibleRows treat the whole list as shown.
 */
#include "ui/pel/listgrid.h"

#include <algorithm>
#include <cstdio>

#include "ui/pel/filters.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace pel {

namespace {

// Fallback UI for a grid with neither its own nor a default UiServices: questions get Cancel when
// it is offered, else No, else Ok; text, file and font prompts return nothing; dialogs report
// Cancel; and display calls do nothing.
class NullUi : public UiServices {
public:
  using UiServices::Ask;
  int Ask(MsgKind, const std::string&, int buttons) override {
    // With mbNo and no mbCancel among the buttons the answer is mbNo; with neither, mbOk.
    return (buttons & mbCancel) ? mbCancel : (buttons & mbNo) ? mbNo : mbOk;
  }
  std::optional<std::string> AskText(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void ShowExceptionText(const std::string&) override {}
  void BeginWait() override {}
  void EndWait() override {}
  void SetClipboardText(const std::string&) override {}
  void Beep() override {}
  DialogResult RunDialog(DialogState&) override { return DialogResult::Cancel; }
  FileChoice ChooseFile(FileDialogKind, const std::string&, const std::vector<FileFilter>&,
                        const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  bool ChooseFont(TFontDesc&, const std::function<void(const TFontDesc&)>&) override { return false; }
  void OpenDocument(const std::string&) override {}
  std::string GetClipboardText() override { return {}; }
};

// Text measure used when no TextMetrics is set: width is 7 per CharCount unit and every text is 14
// high, so a text with CharCount 10 measures 70 by 14.
class CharMetrics : public TextMetrics {
public:
  int TextWidth(const std::string& text, const TextFont&) const override {
    return 7 * static_cast<int>(CharCount(text));
  }
  int TextHeight(const std::string&) const override { return 14; }
};

}  // namespace

// Starts with one grid column of the default width, matching colCount_'s initial value of 1.
TListGrid::TListGrid() : columns_(this), marks_(this), undo_(this) { widths_.assign(1, DefaultColWidth); }

TListGrid::~TListGrid() {
  // Set first so that Destroying() is already true while columns_ is cleared.
  destroying_ = true;
  columns_.Clear();
}

// Chooses the UI in order: the one given by SetUi, the one DefaultUiServices returns, then a
// shared NullUi.
UiServices& TListGrid::Ui() const {
  static NullUi none;
  if (ui_) return *ui_;
  if (UiServices* d = DefaultUiServices()) return *d;
  return none;
}

// The metrics set by SetMetrics, or the shared 7-by-14 character measure.
const TextMetrics& TListGrid::Metrics() const {
  static CharMetrics chars;
  return metrics_ ? *metrics_ : chars;
}

void TListGrid::SetFixedRows(int n) {
  // Only zero or one header row is allowed.
  ZUL_ASSERT_MSG(n == 0 || n == 1, "FixedRows must be 0 or 1");
  if (n == fixedRows_) return;
  fixedRows_ = n;
  // Rows are rebuilt first so RowCount is right; SetCurrent then tells the view of the current
  // cell, kept below the header (going from 0 to 1 fixed rows with row_ 0 gives row 1).
  RebuildRows();
  SetCurrent(col_, std::max(row_, fixedRows_), true);
}

int TListGrid::ColWidth(int gridCol) const {
  // Columns beyond the stored widths report DefaultColWidth.
  return gridCol >= 0 && gridCol < static_cast<int>(widths_.size()) ? widths_[gridCol] : DefaultColWidth;
}

void TListGrid::SetColWidth(int gridCol, int width) {
  if (gridCol < 0 || gridCol >= colCount_) return;
  // Grows the widths table to colCount_ first so the write below stays in range.
  widths_.resize(colCount_, DefaultColWidth);
  widths_[gridCol] = width;
  // The user sized a column: the column keeps the width.
  if (TColumnData* c = ColumnAtGridCol(gridCol)) c->width_ = width;
  if (view_) view_->ColWidthChanged(gridCol, width);
}

int TListGrid::VisibleRows() const {
  // With a window the view's count is used; without one every non-fixed row counts as visible. The
  // result is never below 1.
  if (view_ && view_->HasWindow()) return std::max(1, view_->VisibleRowCount());
  return std::max(1, RowCount() - fixedRows_);
}

int TListGrid::TopRow() const {
  // Without a window the list is taken as scrolled to its top.
  return view_ && view_->HasWindow() ? std::max(fixedRows_, view_->TopRow()) : fixedRows_;
}

// Builds the column map and rows, attaches extended column types, then throws EGridError for
// options and event combinations this grid does not accept.
void TListGrid::Loaded() {
  loaded_ = true;
  RebuildColumnMap();
  RebuildRows();
  for (int i = 0; i < columns_.Count(); ++i)
    if (TExtendedColumnType* t = columns_[i].ExtendedColumnType()) t->Attach(columns_[i]);
  // Range selection and row moving are never accepted; editing only when IsEditableGrid is set.
  if (Options & goRangeSelect) throw EGridError(Fmt("Invalid grid option %s", "goRangeSelect"));
  if (Options & goRowMoving) throw EGridError(Fmt("Invalid grid option %s", "goRowMoving"));
  if ((Options & goEditing) && !IsEditableGrid) throw EGridError(Fmt("Invalid grid option %s", "goEditing"));
  // OnIndexOfItem and one of OnItemObj/OnRecordObj must come together, since IndexOfItem maps the
  // data those events produce back to an index.
  if (OnIndexOfItem && !OnItemObj && !OnRecordObj)
    throw EGridError("If OnIndexOfItem is defined, OnItemObj or OnRecordObj must be also defined");
  if ((OnItemObj || OnRecordObj) && !OnIndexOfItem)
    throw EGridError("If OnItemObj or OnRecordObj is defined, OnIndexOfItem must be also defined");
}

// ---- rows ----

void TListGrid::RebuildRows() {
  // posOf_ maps each object to its position in order_; objects not in order_ keep -1.
  posOf_.assign(n_, -1);
  for (size_t i = 0; i < order_.size(); ++i) posOf_[order_[i]] = static_cast<int>(i);
  rowObj_.clear();
  rowLine_.clear();
  if (!multiLine_) {
    // Single-line: one row per visible object after the header, and at least one row so an empty
    // list still has a placeholder; 1 fixed row and 5 objects give 6 rows.
    rowCount_ = fixedRows_ + std::max<size_t>(1, order_.size());
  } else {
    // Header rows get object -1 and their own index as line number.
    for (int i = 0; i < fixedRows_; ++i) {
      rowObj_.push_back(-1);
      rowLine_.push_back(static_cast<uint16_t>(i));
    }
    firstRow_.assign(n_, -1);
    for (int obj : order_) {
      firstRow_[obj] = static_cast<int>(rowObj_.size());
      for (int l = 0; l < LinesOf(obj); ++l) {
        rowObj_.push_back(obj);
        rowLine_.push_back(static_cast<uint16_t>(l));
      }
    }
    // An empty list still gets one placeholder row with object -1.
    if (order_.empty()) {
      rowObj_.push_back(-1);
      rowLine_.push_back(0);
    }
    rowCount_ = rowObj_.size();
  }
  // Clamps the current cell into the new grid: past the end goes to the last row, above the data
  // to the first data row, and the column into leadingCols_..colCount_-1.
  if (row_ >= RowCount()) row_ = RowCount() - 1;
  if (row_ < fixedRows_) row_ = fixedRows_;
  if (col_ >= colCount_) col_ = colCount_ - 1;
  if (col_ < leadingCols_) col_ = std::min(leadingCols_, colCount_ - 1);
  if (view_) view_->GridReset();
}

int TListGrid::LinesOf(int obj) const {
  // An object has one line unless multi-line mode holds a count for it.
  return multiLine_ && obj >= 0 && obj < static_cast<int>(lines_.size()) ? lines_[obj] : 1;
}

int TListGrid::FirstRowOf(int obj) const {
  // Hidden or out-of-range objects have no row (-1).
  if (obj < 0 || obj >= static_cast<int>(posOf_.size()) || posOf_[obj] < 0) return -1;
  // Single-line rows follow the header in visible order: position 4 with one fixed row is row 5.
  if (!multiLine_) return fixedRows_ + posOf_[obj];
  return obj < static_cast<int>(firstRow_.size()) ? firstRow_[obj] : -1;
}

// Converts a grid cell in place: col becomes the index in columns_ and row the line within the
// object, and the object index is returned. For a leading column or a row outside the data, col
// stays as given, the result is -1 and row becomes 0, as it also does on the empty placeholder
// row.
int TListGrid::CellToObj(int& col, int& row) const {
  ZUL_ASSERT(col >= 0 && col < colCount_);
  int obj = -1;
  if (col >= leadingCols_ && row >= fixedRows_ && row < RowCount()) {
    const int dc = col - leadingCols_;
    // With one leading column and colMap_ {2,0}, grid column 1 gives column 2; data columns past
    // colMap_ keep their offset.
    col = dc < static_cast<int>(colMap_.size()) ? colMap_[dc] : dc;
    obj = RowToObj(row);
  }
  row = obj >= 0 ? RowLine(row) : 0;
  return obj;
}

int TListGrid::RowToObj(int row) const {
  // Multi-line rows are looked up in rowObj_; single-line rows index order_ after the header.
  if (multiLine_) return row >= 0 && row < static_cast<int>(rowObj_.size()) ? rowObj_[row] : -1;
  const int p = row - fixedRows_;
  return p >= 0 && p < static_cast<int>(order_.size()) ? order_[p] : -1;
}

int TListGrid::RowLine(int row) const {
  return multiLine_ && row >= 0 && row < static_cast<int>(rowLine_.size()) ? rowLine_[row] : 0;
}

// The grid row of a line of obj, or -1 when the list is empty or obj is hidden; line is not
// checked against the object's line count.
int TListGrid::ObjToRow(int obj, int line) const {
  if (order_.empty()) return -1;
  ZUL_ASSERT(obj >= 0 && obj < n_);
  const int r = FirstRowOf(obj);
  return r < 0 ? -1 : r + line;
}

// For a hidden object, a binary search finds the first visible object that does not sort before
// it. It compares by the sort column, then the previous sort column, or else by object index, and
// returns that object's first row.
int TListGrid::NearestRow(int obj) const {
  if (order_.empty()) return -1;
  if (const int r = FirstRowOf(obj); r >= 0) return r;
  auto before = [&](int a, int b) {  // a sorts before b
    int c = 0;
    if (sortColumn_) {
      c = sortColumn_->CompareObjects(a, b);
      if (c == 0 && prevSortColumn_) c = prevSortColumn_->CompareObjects(a, b);
    } else {
      c = a < b ? -1 : (a > b ? 1 : 0);
    }
    return c < 0;
  };
  // lo ends on the first position whose object is not before obj, or on the last position if all
  // are before it; for order_ {2,5,9} without a sort column, obj 6 gives position 2, object 9.
  int lo = 0, hi = static_cast<int>(order_.size()) - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (before(order_[mid], obj))
      lo = mid + 1;
    else
      hi = mid;
  }
  const int r = FirstRowOf(order_[lo]);
  ZUL_ASSERT(r >= fixedRows_);
  return r;
}

bool TListGrid::IsObjOnScreen(int obj, int line, bool partly) const {
  if (obj < 0 || obj >= n_) return false;
  const int r = FirstRowOf(obj);
  if (r < 0) return false;
  const int row = r + line;
  const int top = TopRow();
  int last = top + VisibleRows() - 1;
  // partly adds one row to the range when the view reports a partly shown row at the bottom.
  if (partly && view_ && view_->PartialRowVisible()) ++last;
  return row >= top && row <= last;
}

// The current cell's object, with col and line converted as in CellToObj.
int TListGrid::GetCurrentObj(int& col, int& line) const {
  col = col_;
  line = row_;
  return CellToObj(col, line);
}

int TListGrid::GetCurrentObjIndex() const { return RowToObj(row_); }

// Unlike SelectCell, this rejects leading columns, header rows and any cell of an empty list
// before asking OnItemSelect, and it never moves.
bool TListGrid::CanSelectCell(int col, int row) {
  if (order_.empty() || col < leadingCols_ || col >= colCount_ || row < fixedRows_ || row >= RowCount())
    return false;
  int c = col, l = row;
  const int obj = CellToObj(c, l);
  bool can = true;
  // OnItemSelect gets the column index and line, not the grid column and row.
  if (obj >= 0 && OnItemSelect) OnItemSelect(obj, c, l, can);
  return can;
}

// Accepts any cell inside the grid, but only data cells are offered to OnItemSelect. On success
// the cell moves and OnSelectionChanged fires, but the view is not told; MoveToCell does that.
bool TListGrid::SelectCell(int col, int row) {
  if (col < 0 || col >= colCount_ || row < 0 || row >= RowCount()) return false;
  int c = col, l = row;
  const int obj = CellToObj(c, l);
  bool can = true;
  if (obj >= 0 && OnItemSelect) OnItemSelect(obj, c, l, can);
  if (!can) return false;
  col_ = col;
  row_ = row;
  NotifySelection();
  return true;
}

// Sets the current cell without OnItemSelect or OnSelectionChanged.
void TListGrid::SetCurrent(int col, int row, bool notifyView) {
  col_ = col;
  row_ = row;
  if (notifyView && view_) view_->CurrentCellChanged(col, row);
}

void TListGrid::MoveToCell(int col, int row) {
  if (SelectCell(col, row) && view_) view_->CurrentCellChanged(col_, row_);
}

// Moves to a line of obj. If that line was off screen and the top row is above the object, it
// scrolls so the object's first row is at the top.
void TListGrid::ShowObj(int obj, int col, int line) {
  const int first = ObjToRow(obj, 0);
  if (first < 0) return;
  const bool wasOnScreen = IsObjOnScreen(obj, line, false);
  MoveToCell(col, first + line);
  if (!wasOnScreen && view_ && view_->HasWindow() && TopRow() < first) view_->SetTopRow(first);
}

void TListGrid::GoToCell(int obj, int columnIndex) {
  int gc = ColumnToGridCol(columnIndex);
  // A column that is not shown gives -1 from ColumnToGridCol, so the current grid column is kept.
  if (gc < leadingCols_) gc = col_;
  const int r = ObjToRow(obj, 0);
  // Calls this class's MoveToCell directly, not an override.
  if (r >= 0) TListGrid::MoveToCell(gc, r);
}

void TListGrid::NotifySelection() {
  if (OnSelectionChanged) OnSelectionChanged();
}

// ---- object count ----

void TListGrid::SetItemCount(int n) {
  // Resets the grid to n objects: clears undo, recomputes line counts and width from
  // OnGetItemMetric, resizes the marks and reloads with ReloadMode(0) without keeping the
  // position.
  ZUL_ASSERT(n >= 0);
  const int oldN = n_;
  undo_.Clear();
  multiLine_ = false;
  lines_.clear();
  if (OnGetItemMetric) {
    lines_.assign(n, 1);
    int maxX = 0;
    for (int i = 0; i < n; ++i) {
      uint16_t x = 0, y = 1;
      // Each object reports its width in data columns (x) and its line count (y, asserted
      // nonzero).
      OnGetItemMetric(i, x, y);
      ZUL_ASSERT(y != 0);
      lines_[i] = y;
      if (y > 1) multiLine_ = true;
      maxX = std::max<int>(maxX, x);
    }
    // The widest object sets the column count (widest x 4 with one leading column gives 5); if all
    // report 0 the count stays.
    if (maxX > 0) colCount_ = maxX + leadingCols_;
    // With every object on one line, the per-object table is dropped and rows stay single-line.
    if (!multiLine_) lines_.clear();
  }
  n_ = n;
  marks_.SetObjectCount(n);
  // Clears the saved position's grid so a pending EndKeepPosition finds its object again by its
  // data.
  saved_.grid = nullptr;
  RebuildColumnMap();
  ReloadMode(0, false);
  // When the list first gets objects and any are visible, the current cell must be selectable,
  // else an assertion fails.
  if (oldN == 0 && n != 0 && !CanSelectCell(col_, row_) && !order_.empty())
    vante::AssertFailed("Initial grid cell cannot be selected", __FILE__, __LINE__);
}

// Adds count objects at the end without a full reload. New objects that pass the filters are
// appended to order_ as they are, and their rows follow the existing ones.
void TListGrid::AppendItems(int count) {
  if (count <= 0) return;
  undo_.Clear();
  // If the last of at least two objects is current, the cursor follows to the new last row.
  const bool followTail = n_ >= 2 && GetCurrentObjIndex() == n_ - 1;
  const bool wasEmpty = order_.empty();
  // The first append with OnGetItemMetric set turns multi-line mode on, with every existing object
  // at one line.
  const bool switchesToMultiLine = OnGetItemMetric && !multiLine_;
  if (switchesToMultiLine) {
    multiLine_ = true;
    lines_.assign(n_, 1);
  }
  const int first = n_;
  const int oldRows = RowCount();
  marks_.SetObjectCount(n_ + count);
  if (multiLine_) {
    // The column count can only grow here, from the current data columns and the widest new
    // object.
    int maxX = colCount_ - leadingCols_;
    lines_.resize(first + count, 1);
    for (int i = first; i < first + count; ++i) {
      uint16_t x = 0, y = 1;
      if (OnGetItemMetric) OnGetItemMetric(i, x, y);
      ZUL_ASSERT(y != 0);
      lines_[i] = y;
      maxX = std::max<int>(maxX, x);
    }
    if (maxX + leadingCols_ != colCount_) {
      colCount_ = maxX + leadingCols_;
      RebuildColumnMap();
    }
  }
  n_ = first + count;
  posOf_.resize(n_, -1);
  // While only marked objects are shown, no new object joins the visible order.
  if (!showOnlyMarked_) {
    for (int i = first; i < n_; ++i)
      if (PassesFilters(i)) order_.push_back(i);
  }
  const bool anyVisible = !order_.empty();
  if ((wasEmpty && anyVisible) || switchesToMultiLine) {
    RebuildRows();  // the empty placeholder row goes; single-line rows have no per-row list to extend
  } else {
    // Rows are added at the end only.
    for (size_t i = 0; i < order_.size(); ++i) posOf_[order_[i]] = static_cast<int>(i);
    // Only objects with index first or later get new rows; earlier rows keep their places.
    if (multiLine_) {
      firstRow_.resize(n_, -1);
      for (size_t p = 0; p < order_.size(); ++p) {
        const int obj = order_[p];
        if (obj < first) continue;
        firstRow_[obj] = static_cast<int>(rowObj_.size());
        for (int l = 0; l < LinesOf(obj); ++l) {
          rowObj_.push_back(obj);
          rowLine_.push_back(static_cast<uint16_t>(l));
        }
      }
      ZUL_ASSERT(!rowObj_.empty());
      rowCount_ = rowObj_.size();
    } else {
      rowCount_ = fixedRows_ + std::max<size_t>(1, order_.size());
    }
    // The view hears only of added rows: 10 rows growing to 13 reports rows 10 to 12.
    if (RowCount() > oldRows && view_) view_->RowsAppended(oldRows, RowCount() - 1);
  }
  if (followTail) {
    const int last = RowCount() - 1;
    // Moves only if the last row holds an object, not the placeholder.
    if (RowToObj(last) >= 0) MoveToCell(col_, last);
  }
}

void TListGrid::ItemDeleted(int obj) {
  // The marks are adjusted first, then SetItemCount reloads with one object fewer and clears undo.
  ZUL_ASSERT(obj >= 0 && obj < n_);
  marks_.ObjectDeleted(obj);
  SetItemCount(n_ - 1);
}

void TListGrid::ItemsDeleted(const std::vector<int>& list) {
  ZUL_ASSERT(static_cast<int>(list.size()) <= n_);
  // As ItemDeleted, for a list of objects; the list may hold at most n_ entries.
  marks_.ObjectsDeleted(list);
  SetItemCount(n_ - static_cast<int>(list.size()));
}

void TListGrid::MarkedItemsDeleted() {
  if (!HasMarks()) return;
  // Counts marked objects before the marks and the marked class are cleared, then reloads with
  // that many fewer.
  int count = 0;
  for (int i = 0; i < n_; ++i)
    if (marks_.IsObjectMarked(i)) ++count;
  marks_.Clear();
  marks_.SetObjectCount(n_);
  markedClass_ = nullptr;
  SetItemCount(n_ - count);
}

// ---- visible order ----

bool TListGrid::PassesFilters(int obj) {
  // An object is shown only if OnFilterRecord allows it and every active column filter matches.
  if (OnFilterRecord) {
    bool show = true;
    OnFilterRecord(obj, show);
    if (!show) return false;
  }
  for (TColumnData* c : activeFilters_)
    if (!c->FilterMatches(obj)) return false;
  return true;
}

// Rebuilds order_. OnRefilter, if set, fills it alone and overrides every other filter; else
// OnFilterMarked decides marked filtering; else the marked flags and column filters apply; with no
// filter only showOnlyMarked_ is checked.
void TListGrid::Refilter() {
  order_.clear();
  if (OnRefilter) {
    OnRefilter(order_, true);
    for (int obj : order_) ZUL_ASSERT(obj >= 0 && obj < n_);
    return;
  }
  if ((showOnlyMarked_ || hideMarked_) && OnFilterMarked) {
    for (int i = 0; i < n_; ++i) {
      const bool marked = marks_.IsObjectMarked(i);
      // OnFilterMarked gets the default choice and may change it: with hideMarked_ an unmarked
      // object starts as shown.
      bool show = (showOnlyMarked_ && marked) || (hideMarked_ && !marked);
      OnFilterMarked(i, show);
      if (show && PassesFilters(i)) order_.push_back(i);
    }
    return;
  }
  // Marked objects are taken once each, in object order, by their per-object bit.
  if (hideMarked_ || !activeFilters_.empty() || OnFilterRecord) {
    for (int i = 0; i < n_; ++i) {
      const bool marked = marks_.IsObjectMarked(i);
      if (showOnlyMarked_ && !marked) continue;
      if (hideMarked_ && marked) continue;
      if (PassesFilters(i)) order_.push_back(i);
    }
    return;
  }
  // No filters: every object in object order, or only the marked ones.
  for (int i = 0; i < n_; ++i)
    if (!showOnlyMarked_ || marks_.IsObjectMarked(i)) order_.push_back(i);
}

// Mode 0 refilters then calls ApplySort(false); mode 1 calls ApplySort(true) on the current order;
// any other mode leaves order_ alone.
void TListGrid::ApplyOrder(int mode) {
  if (mode == 0) {
    Refilter();
    ApplySort(false);
  } else if (mode == 1) {
    ApplySort(true);
  }
}

void TListGrid::ReloadMode(int mode, bool keepPosition) {
  std::unique_ptr<HourglassGuard> wait;
  // Mode 2 runs without the hourglass.
  if (mode != 2) wait = std::make_unique<HourglassGuard>(Ui());
  if (keepPosition) BeginKeepPosition();
  // Ends a kept position if ApplyOrder or RebuildRows throws; on success it is released and
  // EndKeepPosition runs once, before OnRefresh and the repaint.
  vante::ScopeExit endKeep([&] {
    if (keepPosition) EndKeepPosition();
  });
  ApplyOrder(mode);
  RebuildRows();
  endKeep.Release();
  if (keepPosition) EndKeepPosition();
  if (OnRefresh) OnRefresh();
  InvalidateAll();
}

void TListGrid::RefreshVisible() {
  // Without OnRefreshVisible it only repaints. Otherwise the event runs once per object on the
  // visible rows, skipping consecutive rows of one multi-line object, and the end event fires even
  // if a call throws.
  if (!OnRefreshVisible) {
    InvalidateAll();
    return;
  }
  if (OnBeginRefreshVisible) OnBeginRefreshVisible();
  vante::ScopeExit endRefresh([&] {
    if (OnEndRefreshVisible) OnEndRefreshVisible();
  });
  const int top = TopRow();
  const int last = std::min(RowCount() - 1, top + VisibleRows() - 1);
  int prev = -1;
  for (int r = top; r <= last; ++r) {
    const int obj = RowToObj(r);
    if (obj >= 0 && obj != prev) OnRefreshVisible(obj);
    prev = obj;
  }
  endRefresh.Release();
  if (OnEndRefreshVisible) OnEndRefreshVisible();
}

void TListGrid::BeginKeepPosition() {
  // Nested calls count depth; only the outermost saves. It records the current object and its
  // distance from the top row, or the top row's object when the cell is off screen, plus its owner
  // data so it can be found again after renumbering.
  if (keepDepth_++ > 0) return;
  saved_ = SavedPos{};
  saved_.grid = this;
  saved_.obj = GetCurrentObjIndex();
  if (view_ && view_->HasWindow() && view_->CellOnScreen(col_, row_)) {
    saved_.onScreen = true;
    saved_.offset = std::max(0, (row_ - TopRow()) - RowLine(row_));
  } else {
    saved_.obj = RowToObj(TopRow());
    saved_.offset = 0;
  }
  if (saved_.obj >= 0 && saved_.obj < n_)
    saved_.data = GetRecordData(saved_.obj);
  else
    saved_.obj = -1;
}

void TListGrid::EndKeepPosition() {
  ZUL_ASSERT(keepDepth_ > 0);
  // Only the outermost call restores. The object is looked up by its data when the grid was reset
  // or the index is out of range; NearestRow gives its row or the next object's row in sort order.
  if (--keepDepth_ > 0) return;
  int obj = saved_.obj;
  if (obj >= 0 && (saved_.grid != this || obj >= n_)) obj = IndexOfItem(saved_.data);
  const int row = obj >= 0 ? NearestRow(obj) : -1;
  if (row < 0) {
    // No object to return to: the cursor goes to the first data row.
    SetCurrent(col_, fixedRows_, true);
    return;
  }
  // Already on the object, so nothing moves.
  if (row == row_ || (multiLine_ && RowToObj(row_) == obj)) return;
  const int visible = VisibleRows();
  int top;
  // A cell that was on screen comes back at the same distance from the top; otherwise the saved
  // top object is scrolled to the top without moving the cursor.
  if (saved_.onScreen) {
    SetCurrent(col_, row, true);
    top = std::max(fixedRows_, row - saved_.offset);
  } else {
    top = row;
  }
  // Keeps the last page full: with 20 rows, 5 visible and top 18, the top becomes 15.
  if (top + visible > RowCount()) top = std::max(fixedRows_, RowCount() - visible);
  if (view_ && view_->HasWindow()) view_->SetTopRow(top);
}

// Records the current object, its owner data and its distance from the top row (0 when off screen)
// for SetTopPos; formClass is left as it is.
void TListGrid::GetTopPos(TTopPos& top) const {
  top.grid = this;
  top.obj = GetCurrentObjIndex();
  top.key = top.obj >= 0 ? GetRecordData(top.obj) : 0;
  top.onScreen = view_ && view_->HasWindow() && view_->CellOnScreen(col_, row_);
  top.offset = top.onScreen ? std::max(0, row_ - TopRow()) : 0;
}

void TListGrid::SetTopPos(const TTopPos& top) {
  int obj = top.obj;
  // When the owner maps objects, the index is looked up from the key instead of taken from
  // top.obj.
  if (OnRecordObj || OnItemObj) obj = IndexOfItem(top.key);
  if (obj < 0 || obj >= n_) return;
  const int row = NearestRow(obj);
  if (row < 0) return;
  // SelectCell may refuse the row; the view is still told of whatever cell is current.
  SelectCell(col_, row);
  if (view_) view_->CurrentCellChanged(col_, row_);
  if (top.onScreen && view_ && view_->HasWindow()) {
    int t = std::max(fixedRows_, row - top.offset);
    if (t + VisibleRows() > RowCount()) t = std::max(fixedRows_, RowCount() - VisibleRows());
    view_->SetTopRow(t);
  }
}

void TListGrid::SetFont(const TFontDesc& font) {
  Font = font;
  if (view_) view_->FontChanged();
}

// ---- columns ----

void TListGrid::RebuildColumnMap() {
  // The order keeps its visible columns in place; columns that became visible go to the end.
  std::vector<int> order;
  // taken drops repeated entries, so each visible column appears once.
  std::vector<bool> taken(static_cast<size_t>(columns_.Count()), false);
  for (int i : colOrder_) {
    // Skips out-of-range, repeated and hidden indexes while keeping the given order.
    if (i < 0 || i >= columns_.Count() || taken[static_cast<size_t>(i)] || !columns_[i].Visible()) continue;
    taken[static_cast<size_t>(i)] = true;
    order.push_back(i);
  }
  for (int i = 0; i < columns_.Count(); ++i)
    if (!taken[static_cast<size_t>(i)] && columns_[i].Visible()) order.push_back(i);
  colOrder_ = std::move(order);
  colMap_.clear();
  // colMap_ holds at most as many columns as there are data grid columns: 4 visible columns with
  // colCount_ 3 and one leading column map only the first two.
  const int dataCols = colCount_ - leadingCols_;
  for (int i : colOrder_) {
    if (static_cast<int>(colMap_.size()) >= dataCols) break;
    colMap_.push_back(i);
  }
  widths_.resize(colCount_, DefaultColWidth);
}

// The order need not be complete: RebuildColumnMap drops bad entries and appends missing visible
// columns.
void TListGrid::SetColumnOrder(std::vector<int> order) {
  colOrder_ = std::move(order);
  RebuildColumnMap();
  ApplyColumnWidths();
  if (view_) view_->GridReset();
}

void TListGrid::ColumnsChanged() {
  // Renumbers columns, sizes the grid to the visible count, and drops sort and filter pointers to
  // columns no longer in the collection, so the grid keeps none pointing at a removed column.
  int shown = 0;
  for (int i = 0; i < columns_.Count(); ++i) {
    columns_[i].index_ = i;
    if (columns_[i].Visible()) ++shown;
  }
  // No visible column still gives leadingCols_ + 1 columns.
  colCount_ = leadingCols_ + std::max(1, shown);
  columns_.structureChanged_ = false;
  RebuildColumnMap();
  auto inCollection = [&](TColumnData* c) {
    for (int i = 0; i < columns_.Count(); ++i)
      if (columns_.Items(i) == c) return true;
    return false;
  };
  if (sortColumn_ && !inCollection(sortColumn_)) sortColumn_ = nullptr;
  if (prevSortColumn_ && !inCollection(prevSortColumn_)) prevSortColumn_ = nullptr;
  if (initialSortColumn_ && !inCollection(initialSortColumn_)) initialSortColumn_ = nullptr;
  if (cancelledSort_ && !inCollection(cancelledSort_)) cancelledSort_ = nullptr;
  if (cancelledPrev_ && !inCollection(cancelledPrev_)) cancelledPrev_ = nullptr;
  std::erase_if(activeFilters_, [&](TColumnData* c) { return !inCollection(c); });
  ApplyColumnWidths();
  if (col_ >= colCount_) col_ = colCount_ - 1;
  if (view_) view_->GridReset();
}

void TListGrid::SetColumnCount(int shown, int extra) {
  // Replaces all columns with shown + extra new ones; a shown of 0 or less keeps colCount_.
  if (shown > 0) colCount_ = shown + leadingCols_;
  columns_.BeginUpdate();
  columns_.Clear();
  for (int i = 0; i < shown + extra; ++i) columns_.Add();
  columns_.updating_--;
  columns_.structureChanged_ = false;
  RebuildColumnMap();
  ApplyColumnWidths();
  if (view_) view_->GridReset();
}

void TListGrid::ApplyColumnWidths() {
  // Copies each mapped column's width into its grid column and tells the view; leading columns
  // keep their widths.
  widths_.resize(colCount_, DefaultColWidth);
  for (size_t i = 0; i < colMap_.size(); ++i) {
    const int gc = leadingCols_ + static_cast<int>(i);
    widths_[gc] = columns_[colMap_[i]].Width();
    if (view_) view_->ColWidthChanged(gc, widths_[gc]);
  }
}

TColumnData* TListGrid::FindColumn(const std::string& ident) const {
  // Linear search by Ident; the first match wins, nullptr if none.
  for (int i = 0; i < columns_.Count(); ++i)
    if (columns_[i].Ident == ident) return columns_.Items(i);
  return nullptr;
}

int TListGrid::GridColToColumn(int gridCol) const {
  const int dc = gridCol - leadingCols_;
  // -1 for leading columns and grid columns past colMap_.
  return dc >= 0 && dc < static_cast<int>(colMap_.size()) ? colMap_[dc] : -1;
}

TColumnData* TListGrid::ColumnAtGridCol(int gridCol) const {
  const int i = GridColToColumn(gridCol);
  return i >= 0 ? columns_.Items(i) : nullptr;
}

int TListGrid::ColumnToGridCol(int columnIndex) const {
  // -1 for columns that are hidden or cut off by colCount_.
  for (size_t i = 0; i < colMap_.size(); ++i)
    if (colMap_[i] == columnIndex) return leadingCols_ + static_cast<int>(i);
  return -1;
}

// ---- owner objects ----

std::pair<ObjClass, TGridData> TListGrid::ItemOf(int obj, int col, int line) const {
  // Without events the object index is the data and the class is null; OnItemObj takes precedence
  // over OnRecordObj and can answer per cell.
  ZUL_ASSERT(obj >= 0 && obj < n_);
  ObjClass cls = nullptr;
  TGridData data = static_cast<TGridData>(obj);
  if (OnItemObj)
    OnItemObj(obj, col, line, cls, data);
  else if (OnRecordObj)
    OnRecordObj(obj, cls, data);
  return {cls, data};
}

TGridData TListGrid::GetItemData(int obj, int col, int line) const { return ItemOf(obj, col, line).second; }

ObjClass TListGrid::GetItemObj(int obj, int col, int line) const { return ItemOf(obj, col, line).first; }

TGridData TListGrid::GetRecordData(int obj) const {
  // Per-object data that ignores OnItemObj, so it is the same for every cell; it is the key that
  // IndexOfItem maps back.
  ZUL_ASSERT(obj >= 0 && obj < n_);
  ObjClass cls = nullptr;
  TGridData data = static_cast<TGridData>(obj);
  if (OnRecordObj) OnRecordObj(obj, cls, data);
  return data;
}

int TListGrid::IndexOfItem(TGridData data) const {
  // Without OnIndexOfItem the data is taken as the index; results outside 0..n_-1 give -1.
  const int64_t i = OnIndexOfItem ? OnIndexOfItem(data) : static_cast<int64_t>(data);
  return i >= 0 && i < n_ ? static_cast<int>(i) : -1;
}

// ---- repainting ----

void TListGrid::InvalidateAll() {
  if (view_) view_->InvalidateRows(0, RowCount() - 1);
}

void TListGrid::InvalidateObjLines(int obj, int firstLine, int lastLine) {
  if (!view_ || !view_->HasWindow() || obj < 0 || obj >= n_) return;
  const int first = FirstRowOf(obj);
  if (first < 0) return;
  const int lines = LinesOf(obj);
  // A negative or too large lastLine means the object's last line.
  if (lastLine < 0 || lastLine >= lines) lastLine = lines - 1;
  view_->InvalidateRows(first + firstLine, first + lastLine);
}

void TListGrid::InvalidateCell(int obj, int columnIndex, int line) {
  // Nothing is repainted for a hidden object or a column that is not shown.
  const int r = obj >= 0 && obj < n_ ? FirstRowOf(obj) : -1;
  const int gc = ColumnToGridCol(columnIndex);
  if (view_ && r >= 0 && gc >= 0) view_->InvalidateCell(gc, r + line);
}

void TListGrid::InvalidateGridCol(int gridCol) {
  if (view_) view_->InvalidateGridCol(gridCol, false);
}

void TListGrid::InvalidateColumn(int columnIndex, bool headerOnly) {
  ZUL_ASSERT(columnIndex >= 0 && columnIndex < columns_.Count());
  const int gc = ColumnToGridCol(columnIndex);
  if (view_ && gc >= 0) view_->InvalidateGridCol(gc, headerOnly);
}

// ---- counts ----

void TListGrid::GetCounts(int& total, int& visible, int& marked) const {
  total = n_;
  visible = VisibleCount();
  marked = marks_.Count();
}

std::string TListGrid::StatusText() const {
  char b[160];
  // The marked count is shown only when marking is enabled; snprintf cuts the text to fit the
  // 160-byte buffer.
  if (OptionsEx & goMarking)
    std::snprintf(b, sizeof b, "Всего объектов %d, видимо %d\n\rМаркировано %d", n_, VisibleCount(),
                  marks_.Count());
  else
    std::snprintf(b, sizeof b, "Всего объектов %d, видимо %d", n_, VisibleCount());
  return b;
}

// ---- input ----

void TListGrid::DblClick() {
  if ((OptionsEx & goEditDblClick) && (Options & goEditing)) return;  // the editable grid opens its editor
  if (!OnItemDblClick) return;
  // GetCurrentObj fills c and l; obj is -1 on a header, leading column or placeholder.
  int c, l;
  const int obj = GetCurrentObj(c, l);
  OnItemDblClick(obj, c, l);
}

void TListGrid::CtrlClick(int col, int row) {
  // Ctrl-click works only with marking on: it moves to the cell, which OnItemSelect may refuse,
  // then toggles that cell's mark.
  if (!(OptionsEx & goMarking)) return;
  MoveToCell(col, row);
  ToggleMarkCell(col, row);
}

void TListGrid::FocusGrid() {
  if (OnFocusRequest) OnFocusRequest();
}

bool TListGrid::KeyDown(GridKey key) {
  // Ctrl+Home and Ctrl+End are consumed only when the target row can be selected; Ctrl+U clears
  // the marks but still leaves the key to the view.
  switch (key) {
    case GridKey::Space:
      if (!(OptionsEx & goMarking)) return false;
      ToggleMarkCurrent();
      return true;
    case GridKey::F6: GoToNextMark(); return true;
    case GridKey::CtrlEnd:
      if (!CanSelectCell(col_, RowCount() - 1)) return false;
      MoveToCell(col_, RowCount() - 1);
      return true;
    case GridKey::CtrlHome:
      if (!CanSelectCell(col_, fixedRows_)) return false;
      MoveToCell(col_, fixedRows_);
      return true;
    case GridKey::CtrlU: ClearMarks(); return false;
    default: return false;
  }
}

// ---- hints ----

HintInfo TListGrid::CellHint(int col, int row) {
  HintInfo hint;
  // Outside the grid the hint is empty.
  if (col < 0 || col >= colCount_ || row < 0 || row >= RowCount()) return hint;
  int c = col, l = row;
  const int obj = CellToObj(c, l);
  try {
    // The column is taken only for data grid columns; c is already the column index after
    // CellToObj.
    TColumnData* column = c >= 0 && c < columns_.Count() && col >= leadingCols_ ? columns_.Items(c) : nullptr;
    // Sources in order: the column's OnItemHint for object cells, the grid's OnItemHint, then
    // GetCellHint.
    if (column && obj >= 0 && column->OnItemHint)
      column->OnItemHint(obj, l, hint);
    else if (OnItemHint)
      OnItemHint(obj, c, l, hint);
    else if (column)
      GetCellHint(*column, col, hint, obj, l);
  } catch (const std::exception& e) {
    // A failing hint source shows its message in angle brackets instead of throwing.
    hint.text = "<" + std::string(e.what()) + ">";
  }
  const size_t len = CharCount(hint.text);
  // Long hints stay longer: 60 characters give 60*50+2500 = 5500 ms, unless a timeout is already
  // set.
  if (len > 40 && hint.hideTimeoutMs == 0) hint.hideTimeoutMs = static_cast<int>(len) * 50 + 2500;
  return hint;
}

void TListGrid::GetCellHint(TColumnData& column, int col, HintInfo& hint, int obj, int line) {
  (void)col;
  (void)line;
  // Shows the cell text only when it does not fit; a MaxHintLines above 0 cuts it after that many
  // lines and adds "...".
  if (obj < 0) return;
  std::string text = column.GetCellText(obj);
  if (!column.TextDoesNotFit(text, obj)) return;
  if (MaxHintLines > 0) {
    size_t pos = 0;
    // With MaxHintLines 2 and text "a\nb\nc", pos ends after the second newline, giving
    // "a\nb\n...".
    for (int i = 0; i < MaxHintLines; ++i) {
      pos = text.find('\n', pos);
      if (pos == std::string::npos) break;
      ++pos;
    }
    if (pos != std::string::npos && pos < text.size()) text = text.substr(0, pos) + "...";
  }
  hint.text = text;
}

}  // namespace pel
