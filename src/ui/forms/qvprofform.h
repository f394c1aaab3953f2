// The profiler window "Профайлер": the run-time cost of every block and of the scan's fixed activities
// while the designer runs the project, in percent of all or per scan, started, stopped and refreshed
// here. It reads and resets the kernel's profile only under the project lock.
#pragma once

#include <memory>

#include "ui/props/profiler.h"
#include "ui/props/view/qvformutil.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace forms {

class TProfForm : public props::TPropsForm {
public:
  enum Col {
    cDev,
    cAgr,
    cName,
    cTime,
    cMaxTime,
    cWriteLow,
    cReadLow,
    cArchive,
    cWriteHigh,
    cWriteImit,
    kColCount
  };

  explicit TProfForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TProfForm() override;

  QPushButton *btnStart, *btnStop;
  QLabel* lblScans;
  QGroupBox* rgShow;
  QRadioButton *rbPercent, *rbAverage;
  QTimer* Timer;
  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* GridView() const { return view_; }
  const props::TProfileView& Profile() const { return profile_; }
  bool Percent() const { return percent_; }
  // The text of a cell of entry `entry` (tests and the export).
  std::string CellText(int entry, Col col) const;

  void UpdateControls();
  void btnStartClick();
  void btnStopClick();
  void TimerTimer();
  void rgShowClick(bool percent);
  void GridItemDblClick(int entry);
  // Computes the totals anew and reloads the grid.
  void Refresh();

private:
  void BuildColumns();
  void Reload();
  pel::UiServices& ui_;
  kolt::TProject* prj_;
  props::TProfileView profile_;
  bool percent_ = true;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
};

}  // namespace forms
