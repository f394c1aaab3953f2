// The owner-data list grid: owns no rows, shows objects 0..N-1 of its owner in its own visible order
// (filters, sort), asks the columns for every cell, and keeps marks, an undo history and layouts.
// This is the logic; a Qt view shows it through the GridView interface.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/pel/cells.h"
#include "ui/pel/column.h"
#include "ui/pel/gridfont.h"
#include "ui/pel/listgrid_marks.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/undo.h"

namespace vante {
class IniStore;
}

namespace pel {

enum TGridOption : uint32_t {
  goFixedVertLine = 1u << 0,
  goFixedHorzLine = 1u << 1,
  goVertLine = 1u << 2,
  goHorzLine = 1u << 3,
  goRangeSelect = 1u << 4,
  goDrawFocusSelected = 1u << 5,
  goRowSizing = 1u << 6,
  goColSizing = 1u << 7,
  goRowMoving = 1u << 8,
  goColMoving = 1u << 9,
  goEditing = 1u << 10,
};

enum TGridOptionEx : uint32_t {
  goRowAdding = 1u << 0,
  goRowDeleting = 1u << 1,
  goMarking = 1u << 2,
  goMarkColumn = 1u << 3,
  goCacheMarkData = 1u << 4,
  goEditDblClick = 1u << 5,
  goUnstableSort = 1u << 6,
};

enum class TCanDoResult { Yes = 0, No = 1, Ask = 2 };

// Where a page stands: the current object (its key and index), its distance from the top row, and
// whether it was on the screen. The form class lets pages of one kind follow each other.
struct TTopPos {
  std::string formClass;
  const void* grid = nullptr;
  TGridData key = 0;
  int obj = -1;
  int offset = 0;
  bool onScreen = false;
};

// Settings mask bits.
enum : int { gsWidths = 1, gsSort = 2, gsFilters = 4, gsSearchs = 8 };

// Keys the grid handles itself (the view passes them on first).
enum class GridKey { Space, F6, CtrlEnd, CtrlHome, CtrlU, Other };

class TListGrid {
public:
  TListGrid();
  virtual ~TListGrid();
  TListGrid(const TListGrid&) = delete;
  TListGrid& operator=(const TListGrid&) = delete;

  // Wiring.
  void SetView(GridView* view) { view_ = view; }
  GridView* View() const { return view_; }
  void SetUi(UiServices* ui) { ui_ = ui; }
  UiServices& Ui() const;
  void SetMetrics(const TextMetrics* m) { metrics_ = m; }
  const TextMetrics& Metrics() const;

  // Properties.
  TColumnsData& Columns() { return columns_; }
  const TColumnsData& Columns() const { return columns_; }
  uint32_t Options =
      goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goDrawFocusSelected | goColSizing;
  uint32_t OptionsEx = goMarking | goCacheMarkData;
  int DefaultRowHeight = 18;
  int DefaultColWidth = 64;
  int MaxHintLines = 0;
  bool IsEditableGrid = false;  // descendants that may edit set it
  TFontDesc Font = DefaultGridFont();
  uint32_t Color = 0xFFFFFF;       // background (0xRRGGBB); white is the window colour
  uint32_t FixedColor = 0xF0F0F0;  // fixed cells
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int n);
  int LeadingCols() const { return leadingCols_; }
  virtual int FixedColCount() const { return leadingCols_; }  // leading columns and fixed data columns
  int ColCount() const { return colCount_; }
  int RowCount() const { return static_cast<int>(rowCount_); }
  int ItemCount() const { return n_; }
  int Col() const { return col_; }
  int Row() const { return row_; }
  int ColWidth(int gridCol) const;
  void SetColWidth(int gridCol, int width);  // the user sized a column
  bool Destroying() const { return destroying_; }
  bool MultiLine() const { return multiLine_; }

  // Events.
  std::function<void(int obj, int col, int line, HintInfo& hint)> OnItemHint;
  std::function<void(int obj, int col, int line, bool& canSelect)> OnItemSelect;
  std::function<void(int obj, int col, int line)> OnItemDblClick;
  std::function<void(int obj, int col, int line, ObjClass& cls, TGridData& data)> OnItemObj;
  std::function<void(int obj, ObjClass& cls, TGridData& data)> OnRecordObj;
  std::function<int(TGridData data)> OnIndexOfItem;
  std::function<void(int obj, uint16_t& x, uint16_t& y)> OnGetItemMetric;
  std::function<void(std::vector<int>& list, bool full)> OnRefilter;
  std::function<void()> OnRefresh;
  std::function<void()> OnBeginRefreshVisible;
  std::function<void(int obj)> OnRefreshVisible;
  std::function<void()> OnEndRefreshVisible;
  std::function<void(TColumnData& col, TCellData& cur, std::vector<int>* marked)> OnShowLookupForm;
  std::function<void(int obj, bool& show)> OnFilterRecord;
  std::function<void(int obj, bool& show)> OnFilterMarked;
  std::function<void(TColumnData* col, std::unique_ptr<vante::IniStore>& ini, std::string& section)>
      OnGetHistoryIni;
  std::function<void(std::vector<TColumnData*>& keys)> OnSaveMarkDatas;
  std::function<void(std::vector<TColumnData*>& keys)> OnLoadMarkDatas;
  std::function<void(int obj, const std::vector<TColumnData*>& keys, TGridData data, TMarkData& md)>
      OnGetMarkCellDatas;
  std::function<void(const TMarkData& md)> OnSetMarkCellDatas;
  std::function<void(TColumnData& col, TCanDoResult& can)> OnCanSort;
  std::function<void()> OnSelectionChanged;  // every selection and every change of marks
  std::function<void()> OnFocusRequest;
  // The title of the window or page that shows the grid (the view sets it).
  std::function<std::string()> OnGetSheetTitle;

  // The configuration checks after the owner set everything up.
  void Loaded();

  // Object count.
  void SetItemCount(int n);
  void AppendItems(int count);
  void ItemDeleted(int obj);
  void ItemsDeleted(const std::vector<int>& list);
  void MarkedItemsDeleted();

  // Reloading.
  void Reload(bool keepPosition) { ReloadMode(0, keepPosition); }
  void ReloadMode(int mode, bool keepPosition);
  void RefreshVisible();
  void BeginKeepPosition();
  void EndKeepPosition();
  void GetTopPos(TTopPos& top) const;
  void SetTopPos(const TTopPos& top);
  void SetFont(const TFontDesc& font);

  // Positions.
  int GetCurrentObj(int& col, int& line) const;
  int GetCurrentObjIndex() const;
  int CellToObj(int& col, int& row) const;
  int RowToObj(int row) const;
  int RowLine(int row) const;
  int ObjToRow(int obj, int line) const;
  int NearestRow(int obj) const;
  bool IsObjOnScreen(int obj, int line, bool partly) const;
  void GoToCell(int obj, int columnIndex);
  virtual void MoveToCell(int col, int row);
  bool CanSelectCell(int col, int row);
  virtual bool SelectCell(int col, int row);  // the view asks before it moves; true when allowed
  virtual void ShowObj(int obj, int col, int line);
  int VisibleCount() const { return static_cast<int>(order_.size()); }
  const std::vector<int>& VisibleOrder() const { return order_; }

  // Columns.
  TColumnData* FindColumn(const std::string& ident) const;
  TColumnData* ColumnAtGridCol(int gridCol) const;
  int GridColToColumn(int gridCol) const;
  int ColumnToGridCol(int columnIndex) const;
  void ColumnsChanged();
  void ApplyColumnWidths();
  void SetColumnCount(int shown, int extra);
  // The column indexes in grid order after the leading columns: the one order of the columns.
  const std::vector<int>& ColumnOrder() const { return colOrder_; }
  void SetColumnOrder(std::vector<int> order);

  // Owner objects.
  TGridData GetItemData(int obj, int col, int line) const;
  virtual ObjClass GetItemObj(int obj, int col, int line) const;
  TGridData GetRecordData(int obj) const;
  int IndexOfItem(TGridData data) const;

  // Repainting.
  void InvalidateCell(int obj, int columnIndex, int line);
  void InvalidateObj(int obj) { InvalidateObjLines(obj, 0, -1); }
  void InvalidateObjLines(int obj, int firstLine, int lastLine);
  void InvalidateGridCol(int gridCol);
  void InvalidateColumn(int columnIndex, bool headerOnly);
  void InvalidateAll();

  // Counts.
  void GetCounts(int& total, int& visible, int& marked) const;
  std::string StatusText() const;

  // Input.
  void DblClick();
  bool KeyDown(GridKey key);  // true when consumed
  void CtrlClick(int col, int row);
  void FocusGrid();

  // Hints: the text for a cell ("" shows none) and how long it stays.
  HintInfo CellHint(int col, int row);
  virtual void GetCellHint(TColumnData& column, int col, HintInfo& hint, int obj, int line);

  // Filters.
  void FilterActiveChanged(TColumnData& column, bool active);
  void ClearAllFilters();
  void BeginFilterUpdate() { ++filterLock_; }
  void EndFilterUpdate();
  bool FilterLocked() const { return filterLock_ > 0; }
  bool IsFiltered() const;
  void SetMarkedFilter(bool showOnly);
  void ShowOnlyMarked() { SetMarkedFilter(true); }
  void HideMarked() { SetMarkedFilter(false); }
  void ShowAllRows();
  bool ShowingOnlyMarked() const { return showOnlyMarked_; }
  bool HidingMarked() const { return hideMarked_; }
  bool PassesFilters(int obj);

  // Sorting.
  TColumnData* SortColumn() const { return sortColumn_; }
  TColumnData* PrevSortColumn() const { return prevSortColumn_; }
  TColumnData* InitialSortColumn() const { return initialSortColumn_; }
  void SetSort(int columnIndex, bool ascending);
  void CancelSort(bool reload);
  void ResetInitialSort();
  void Sort(bool force);
  void ApplySort(bool force);
  bool AskCanSort();
  long long CompareCount() const { return compareCount_; }

  // Marks.
  TMarkList& Marks() { return marks_; }
  virtual void ToggleMarkCell(int col, int row);
  virtual bool IsRowMarked(int row) const;
  virtual bool IsMarked(int obj, int columnIndex, int line) const;
  virtual bool CurrentMatchesMarks() const;
  void ToggleMarkCurrent() { ToggleMarkCell(col_, row_); }
  void MarkItem(int obj, int columnIndex, int line);
  bool IsCellMarked(int col, int row) const;
  int MarkIndexAt(int col, int row) const;
  bool HasMarks() const { return marks_.Count() > 0; }
  int GetMarkCount() const { return marks_.Count(); }
  int GetMark(int i, int& columnIndex, int& line) const;
  void ClearMarks();
  void GoToNextMark();
  std::vector<TGridData> GetMarkDatas();
  ObjClass GetMarkedClass();
  void SetMarkedClass(ObjClass c) { markedClass_ = c; }
  void SaveMarksToStream(std::ostream& out);
  void SaveMarksToFile(const std::string& fileName);
  int LoadMarksFromStream(std::istream& in);
  void LoadMarksFromFile(const std::string& fileName);

  // Undo.
  TListGridUndoStorage& Undo() { return undo_; }

  // Settings.
  virtual void LoadSettings(vante::IniStore& ini, const std::string& section, int mask);
  virtual void SaveSettings(vante::IniStore& ini, const std::string& section, int mask);

  // Column events need these.
  void NotifySelection();

protected:
  friend class TColumnData;
  friend class TColumnsData;
  void Refilter();
  void RebuildRows();
  void RebuildColumnMap();
  void ApplyOrder(int mode);
  void QuickSort(int left, int right);
  int CompareForSort(int obj1, int obj2);
  int FirstRowOf(int obj) const;
  int LinesOf(int obj) const;
  // The class and owner object of a cell (OnItemObj, else OnRecordObj, else the index itself).
  std::pair<ObjClass, TGridData> ItemOf(int obj, int col, int line) const;
  void SetCurrent(int col, int row, bool notifyView);
  void SetColRowCount(int cols, int rows);
  int VisibleRows() const;
  int TopRow() const;
  void KeyColumns(std::vector<TColumnData*>& keys) const;
  std::string KeyText(TColumnData& col, const TCellData& cell) const;
  bool KeyTextToCell(TColumnData& col, const std::string& text, TCellData& cell) const;

  GridView* view_ = nullptr;
  UiServices* ui_ = nullptr;
  const TextMetrics* metrics_ = nullptr;
  TColumnsData columns_;
  int fixedRows_ = 0;
  int leadingCols_ = 0;
  int colCount_ = 1;
  size_t rowCount_ = 1;
  int n_ = 0;
  std::vector<int> order_;
  std::vector<int> posOf_;  // visible position of every object, -1 when hidden
  bool multiLine_ = false;
  std::vector<uint16_t> lines_;    // per object
  std::vector<int> rowObj_;        // per grid row
  std::vector<uint16_t> rowLine_;  // per grid row
  std::vector<int> firstRow_;      // multi-line: first grid row of every object, -1 when hidden
  std::vector<int> colMap_;
  std::vector<int> colOrder_;  // every visible column once, in grid order
  std::vector<int> widths_;    // per grid column
  int col_ = 0, row_ = 0;
  TColumnData* sortColumn_ = nullptr;
  TColumnData* prevSortColumn_ = nullptr;
  TColumnData* initialSortColumn_ = nullptr;
  TColumnData* cancelledSort_ = nullptr;
  TColumnData* cancelledPrev_ = nullptr;
  TMarkList marks_;
  ObjClass markedClass_ = nullptr;
  std::vector<TColumnData*> activeFilters_;
  int filterLock_ = 0;
  bool showOnlyMarked_ = false, hideMarked_ = false;
  int keepDepth_ = 0;
  struct SavedPos {
    const TListGrid* grid = nullptr;
    int obj = -1;
    TGridData data = 0;
    bool onScreen = false;
    int offset = 0;
  } saved_;
  TListGridUndoStorage undo_;
  long long compareCount_ = 0;
  int sortPivotPos_ = 0;
  int sortPivotObj_ = 0;
  bool destroying_ = false;
  bool loaded_ = false;
};

}  // namespace pel
