// The three monitor windows: the table window (the reference list with values and comments, also the
// detail window of every monitor type), the archive window (a record per row, a column per reference)
// and the list window (the lines of a list monitor).
#pragma once

#include <memory>

#include "blocks/monitor/monitors.h"
#include "ui/monitor/monitorform.h"
#include "ui/pel/listgrid.h"
#include "ui/pel/tablistgrid.h"

class QAction;
class QMenu;
class QPlainTextEdit;

namespace pel {
class ListGridView;
}

namespace monitorui {

class TGUIMonitorForm : public TMonitorForm {
  Q_OBJECT
public:
  TGUIMonitorForm(pel::UiServices& ui, blocks::TFBGUIMon* block, kolt::TDevice* dev,
                  QWidget* parent = nullptr);
  ~TGUIMonitorForm() override;
  void HandleMessage(blocks::MonitorPost& post) override;
  pel::TListGrid& Grid() { return grid_; }
  pel::ListGridView* View() const { return view_; }
  QMenu* PopupMenu() const { return menu_; }
  // Adds the fields of fb whose access kinds are in the mask after the current row; warns of those
  // already listed.
  void AddFieldsOf(kolt::TFB* fb, uint32_t mask);

private:
  void BuildMenu();
  int CurrentRow() const;
  pel::UiServices& ui_;
  pel::TListGrid grid_;
  pel::ListGridView* view_;
  QMenu* menu_;
};

class TArchMonitorForm : public TMonitorForm {
  Q_OBJECT
public:
  TArchMonitorForm(pel::UiServices& ui, blocks::TArchiveMonitor* block, kolt::TDevice* dev,
                   QWidget* parent = nullptr);
  ~TArchMonitorForm() override;
  void HandleMessage(blocks::MonitorPost& post) override;
  pel::TListGrid& Grid() { return grid_; }
  pel::ListGridView* View() const { return view_; }
  // Keeps a value column per reference, captioned with the reference's text.
  void BuildColumns();
  QMenu* PopupMenu() const { return menu_; }  // monitor_arch_menu.cpp
  int CurrentColumn() const;                  // 0: the time column; -1: no current cell
  bool CanShowFieldProps() const;

private:
  void BuildMenu();
  uint32_t ColumnRef(int column) const;
  blocks::TArchiveMonitor* arch_;
  pel::TTabListGrid grid_;
  pel::ListGridView* view_;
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

// The time of day of an archive record: ticks of 1/100 s as "hh:nn:ss.zzz", the date part dropped.
std::string ArchiveTimeText(uint32_t ticks);

}  // namespace monitorui
