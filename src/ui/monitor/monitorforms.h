// The three monitor windows: the table window (the reference list with values and comments, also the
// detail window of every monitor type), the archive window (a record per row, a column per reference)
// and the list window (the lines of a list monitor).
#pragma once

#include <functional>
#include <memory>

#include "blocks/monitor/monitors.h"
#include "ui/monitor/monitor_refs.h"
#include "ui/monitor/monitorform.h"
#include "ui/pel/listgrid.h"
#include "ui/pel/tablistgrid.h"

class QAction;
class QMenu;
class QPlainTextEdit;

namespace pel {
class ListGridView;
class TabListGridView;
class TPageHelper;
class TTabListGrid;
}  // namespace pel

namespace monitorui {

class TGUIMonitorForm : public TMonitorForm {
  Q_OBJECT
public:
  TGUIMonitorForm(pel::UiServices& ui, blocks::TFBGUIMon* block, kolt::TDevice* dev,
                  QWidget* parent = nullptr);
  ~TGUIMonitorForm() override;
  void HandleMessage(blocks::MonitorPost& post) override;
  pel::TTabListGrid& Grid() { return *grid_; }
  pel::TabListGridView* View() const { return view_; }
  pel::TPageHelper& PageHelper() { return *pageHelper_; }
  QMenu* PopupMenu() const { return menu_; }
  // The menu's items by their place in the menu (tests and the shortcuts).
  enum MenuItem {
    miInsertRow,
    miDeleteAll,
    miHex,
    miIdent,
    miFieldProps,
    miCopyRows,
    miCopyToFile,
    miCopyToExcel,
    miPasteAll,
    miPasteFromFile,
    miAddField,
    miAddBlockFields,
    miAddAlarms,
    miAddStates,
    miAddDispatcher,
    miAddChannels,
    miAddRefs,
    kMenuItemCount
  };
  QAction* Item(MenuItem i) const { return items_[i]; }
  // Runs an item as the menu does: brought up to date first, errors shown; false when it was hidden
  // or disabled.
  bool RunItem(MenuItem i);
  // Brings the items up to date for the current row (the menu does it as it opens).
  void PrepareMenu();

  // The block-tree picker (the window's controller current); tests replace it. Answers false when
  // the user cancelled.
  std::function<bool(uint32_t& ref)> PickRef;
  // The field-kind chooser of "Добавить поля ФБ"; tests replace it.
  std::function<uint32_t()> SelectTypes;

  // Adds the fields of fb whose access kinds are in the mask after the current row; warns of those
  // already listed.
  void AddFieldsOf(kolt::TFB* fb, uint32_t mask);
  // The row count follows the block's reference count; for an archive monitor adding and deleting
  // rows follow the project's run state.
  void Reload();
  void UpdateRowEditing();

private:
  void BuildColumns();
  void BuildMenu();
  int CurrentRow() const;
  void SetCurrentRow(int row);
  // Picks a block (field part dropped); nullptr after a beep.
  kolt::TFB* PickBlock();
  // Runs an addition after the current row inside one grid update, then warns of the skipped names.
  void AddGroup(kolt::TFB* fb, bool channels, const std::function<void(TFieldAdder&)>& fill);
  bool IsArchive() const;

  pel::UiServices& ui_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
  std::unique_ptr<pel::TPageHelper> pageHelper_;
  QMenu* menu_ = nullptr;
  QAction* items_[kMenuItemCount] = {};
  KindMasks masks_;
  int editRow_ = -1;  // the row whose Value is being edited
};

class TArchMonitorForm : public TMonitorForm {
  Q_OBJECT
public:
  TArchMonitorForm(pel::UiServices& ui, blocks::TArchiveMonitor* block, kolt::TDevice* dev,
                   QWidget* parent = nullptr);
  ~TArchMonitorForm() override;
  void HandleMessage(blocks::MonitorPost& post) override;
  pel::TListGrid& Grid() { return grid_; }
  pel::TabListGridView* View() const { return view_; }
  pel::TPageHelper& PageHelper() { return *pageHelper_; }
  // Keeps a value column per reference, captioned with the reference's text.
  void BuildColumns();
  QMenu* PopupMenu() const { return menu_; }  // monitor_arch_menu.cpp
  int CurrentColumn() const;                  // 0: the time column; -1: no current cell
  bool CanShowFieldProps() const;

private:
  void BuildMenu();
  uint32_t ColumnRef(int column) const;
  // The records the store holds now, read under the project lock.
  int RecordCount() const;
  blocks::TArchiveMonitor* arch_;
  pel::TTabListGrid grid_;
  pel::TabListGridView* view_;
  std::unique_ptr<pel::TPageHelper> pageHelper_;
  QMenu* menu_ = nullptr;
  QAction *hexItem_ = nullptr, *identItem_ = nullptr, *propItem_ = nullptr, *excelItem_ = nullptr;
};

class TListMonitorForm : public TMonitorForm {
  Q_OBJECT
public:
  TListMonitorForm(blocks::TFBGUIMon* block, kolt::TDevice* dev, QWidget* parent = nullptr);
  void HandleMessage(blocks::MonitorPost& post) override;
  QPlainTextEdit* Memo() const { return memo_; }

private:
  QPlainTextEdit* memo_;
};

// The time of an archive record: ticks of 1/100 s as a date-time from day 0, and its text as the time
// column shows it, "hh:nn:ss.zzz" with the date part dropped.
double ArchiveTime(uint32_t ticks);
std::string ArchiveTimeText(uint32_t ticks);

}  // namespace monitorui
