// The editable list grid: the owner-data grid with a leading mark column, a fixed block of columns,
// in-place editing through the columns, row insertion and deletion, marking by mouse and keyboard, and
// copy and paste of row sets. This is the logic; the Qt view drives it through TabGridHost.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/pel/listgrid.h"

namespace pel {

// What the grid needs of its view beyond GridView: the in-place editor and a few queued calls.
class TabGridHost {
public:
  virtual ~TabGridHost() = default;
  virtual bool EditorOpen() const = 0;
  virtual void ShowEditor() = 0;       // opens the editor on the current cell (the grid supplies its text)
  virtual void HideEditor() = 0;       // closes it, handing its text back
  virtual void PostEditButton() = 0;   // runs EditButtonClick once the current event is done
  virtual void PostDropDown() = 0;     // drops the editor's pick list once the current event is done
  virtual void PasteIntoEditor() = 0;  // the editor inserts the clipboard text
  virtual void CaretToEnd() = 0;       // caret after the last character, nothing selected
  virtual void PostClampWidths() = 0;  // one coalesced ClampColumnWidths after the current event
  virtual int ClientWidth() const = 0;
};

// Keys of the editable grid and their modifiers.
enum class TabKey {
  Other,
  Shift,
  Space,
  Down,
  Up,
  PageDown,
  PageUp,
  Delete,
  Insert,
  Backspace,
  Enter,
  F3,
  C,
  V,
  R,
  F
};
enum : int { kmShift = 1, kmCtrl = 2, kmAlt = 4 };

// Items of the header popup, in menu order.
enum HeaderItem : int {
  hiSortAsc,
  hiSortDesc,
  hiSearch,
  hiFindNext,
  hiFilter,
  hiFilterOff,
  hiFixColumn,
  hiAutoWidth,
  hiChangeAll,
  kHeaderItemCount
};

struct MenuItemState {
  std::string caption;
  std::string shortcut;  // shown only; the grid's keys do the work
  bool visible = true;
  bool enabled = true;
};

// The format of an exchange kind: 0 "," and ".", 1 tab and ".", 2 ";" and ",", 3 "," and ".".
struct ExchangeFormat {
  int kind = 1;
  char separator = '\t';
  char decimal = '.';
};
ExchangeFormat ExchangeFormatOf(int kind);
// The four filters of the grid file dialogs, in kind order.
std::vector<FileFilter> GridFileFilters();

class TTabListGrid : public TListGrid {
public:
  TTabListGrid();
  ~TTabListGrid() override;

  void SetHost(TabGridHost* host) { host_ = host; }
  TabGridHost* Host() const { return host_; }

  // Properties.
  void SetOptionsEx(uint32_t value);
  void SetEditing(bool on);
  bool Editing() const { return (Options & goEditing) != 0; }
  int MarkCols() const { return leadingCols_; }
  int FixedCols() const { return fixedCols_; }
  int FixedColCount() const override { return fixedCols_; }
  void SetFixedCols(int n);
  void SetDefaultRowHeight(int h);
  double DefaultRowLines() const { return rowLines_; }
  void SetDefaultRowLines(double lines);
  int HeaderRowHeight() const { return headerHeight_; }
  // A header taller than one line (vertical captions); the font's next fit sets it back.
  void SetHeaderRowHeight(int h);
  bool Loading() const { return loading_; }
  void SetLoading(bool on) { loading_ = on; }

  // Events.
  std::function<void(int col, int row, bool& allowEdit)> OnShowEditor;
  std::function<void()> OnModified;
  std::function<void(bool& canAdd)> OnAddRow;
  std::function<void(std::vector<int>& objs, TCanDoResult& result)> OnCanDelete;
  std::function<void(const std::vector<int>& objs)> OnDelete;
  std::function<void(const std::vector<int>& objs)> OnAfterDelete;

  // Layout.
  void FitRowHeightsToFont();
  int MaxColumnWidth() const;
  void ClampColumnWidths();
  void ColWidthsChanged();  // the view changed widths
  void ColumnMoved(int fromGridCol, int toGridCol);
  void FixColumn(int gridCol);
  void AutoWidthColumn(int gridCol);

  // Header.
  std::string HeaderHint(int gridCol);
  std::string CornerHint() const { return StatusText(); }
  bool CheckFixedCellButton(int col, int row) const;
  void FixedCellClick(int col, int row);
  // The states of the header popup for a grid column (remembered as the popup column); empty when the
  // column shows nothing.
  std::vector<MenuItemState> HeaderPopupItems(int gridCol);
  void RunHeaderItem(int item);
  int PopupColumn() const { return popupColumn_; }

  // Keyboard: true when the grid took the key (the view does nothing more with it).
  bool KeyDown(TabKey key, int mods);
  bool HandleColumnKey(TColumnData& column, TabKey key, int mods);

  // Rows.
  void AddRow();
  void DeleteRows();

  // Marking.
  void ToggleMarkCell(int col, int row) override;
  bool IsRowMarked(int row) const override;
  bool IsMarked(int obj, int columnIndex, int line) const override;
  bool CurrentMatchesMarks() const override;
  ObjClass GetItemObj(int obj, int col, int line) const override;
  void MoveToCell(int col, int row) override;
  void ShowObj(int obj, int columnIndex, int line) override;
  bool SelectCell(int col, int row) override;
  void SetRowMark(int row, bool value);
  void MarkVisible();
  void UnmarkVisible();
  void InvertMarks();
  // Drag marking in the mark column: the press, each pressed row, the release.
  void BeginDragMark(int row);
  void PressedCellChanged(int row, bool wasOnPressedCell);
  void DragMarkRow(int row);
  void EndDragMark();
  bool DragMarking() const { return dragActive_; }
  int MarkAnchor() const { return anchor_; }

  // Editing.
  bool CanEditShow();
  TInplaceEditStyle GetEditStyle(int col, int row);
  std::string GetEditText(int col, int row);
  void SetEditText(int col, int row, const std::string& text);
  void EditButtonClick();
  void EditCancelled();
  void CopyCell();
  void PasteIntoCell();
  void ChangeAllVisible();
  bool Cancelling() const { return cancelling_; }
  void SetCancelling(bool on) { cancelling_ = on; }
  // Opens the editor as the keys do: mode 0 plain, 1 without the automatic opening, 2 forcing it.
  void OpenEditor(int mode);

  // Copy and paste of row sets.
  std::vector<std::string> GetVisibleRowsText(const ExchangeFormat& format);
  void CopyVisibleRows();
  void SaveVisibleRows(const std::string& fileName, int kind);
  void PasteRows();
  void PasteFromFile(const std::string& fileName, int kind);
  void PasteLines(int kind, const std::vector<std::string>& lines);
  // A cell's text in an exchange format (the kind's decimal separator in floats).
  std::string ExchangeText(TColumnData& column, int obj, const ExchangeFormat& format) const;

  // Settings.
  void LoadSettings(vante::IniStore& ini, const std::string& section, int mask) override;
  void SaveSettings(vante::IniStore& ini, const std::string& section, int mask) override;

private:
  struct PasteState;
  void ApplyMarkColumn(bool markColumn);
  void SetMarksOfObject(int obj, bool value);
  void RemoveMarksOfObject(int obj);
  void MarksChanged(bool hadMarks);
  bool RowVisibleFully(int row) const;
  std::string FormatRow(int obj, const ExchangeFormat& format);
  std::vector<std::string> SplitPasteLine(const std::string& line, const ExchangeFormat& format) const;
  bool MatchPasteColumns(PasteState& ps, const std::vector<std::string>& fields);
  void BuildKeyIndexes(PasteState& ps, const ExchangeFormat& format);
  int FindObjectByKeys(PasteState& ps, const std::vector<std::string>& fields);
  void AddKeysOfNewRow(PasteState& ps, int obj, const ExchangeFormat& format);
  bool ApplyPastedRow(PasteState& ps, int obj, const std::vector<std::string>& fields,
                      const ExchangeFormat& format);

  TabGridHost* host_ = nullptr;
  int fixedCols_ = 1;
  double rowLines_ = 1.0;
  int headerHeight_ = 18;
  bool loading_ = false;
  bool suppressClamp_ = false;
  int popupColumn_ = -1;
  // Marking.
  bool dragActive_ = false;
  bool dragValue_ = false;
  int dragLastRow_ = -1;
  int anchor_ = 0;
  bool rangeValue_ = false;
  bool inShiftMove_ = false;
  // Editing.
  TInplaceEditStyle editStyle_ = TInplaceEditStyle::ieSimple;
  std::string startText_;
  bool inEditButton_ = false;
  bool openNoAuto_ = false;  // Backspace, Alt+Enter or a paste
  bool openForced_ = false;  // Ctrl+Enter
  bool cancelling_ = false;  // Escape is being handled
  bool committing_ = false;  // a commit is running (a modal error box may cause another)
};

}  // namespace pel
