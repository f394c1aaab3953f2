// The execution-control window "Управление выполнением проекта": the controllers of the current
// project with their execution level, run switch, imitation permission, state and imitation links; the
// kernel's imitation switches; start and stop through the designer's hooks; and, on further pages, the
// group tables, the profiler and the message log. A 100 ms timer keeps it current.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kolt/ports/wsinit.h"
#include "ui/props/execcontrol.h"
#include "ui/props/view/qvformutil.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace kolt {
class TDevice;
}

namespace props {
class TErrorsForm;
}

namespace forms {

class TNamesForm;
class TPropsTableForm;
class TRefsForm;
class TProfForm;

class TImitForm : public props::TPropsForm {
public:
  enum Col { cDevice, cLevel, cTurnOff, cCanImit, cState, cReadH, cWriteH, cReadL, cWriteL, kColCount };
  static constexpr const char* kAutoAddress = "<Автомат>";

  // The machine's addresses (tests give their own).
  explicit TImitForm(pel::UiServices& ui, QWidget* parent = nullptr);
  TImitForm(pel::UiServices& ui, std::vector<kolt::TLocalAddress> addresses, QWidget* parent = nullptr);
  ~TImitForm() override;

  QTabWidget* PageControl;
  QWidget *MsgSheet, *ImitSheet, *NamesSheet, *PropsSheet, *AlarmsSheet, *RefSheet, *ProfSheet;
  QLabel* lblImitIP;
  QComboBox* cbImitIP;
  QCheckBox *chkImitMode, *chkWithoutLowLevel, *chkInPrjImit, *chkUseVelta;
  QPushButton *btnAuto, *btnStart, *btnStop, *btnOK;
  QGroupBox *gbStatus, *gbTime;
  QLabel *lblStatus, *lblTime;
  QTimer* Timer;
  TNamesForm* NamesForm = nullptr;
  TPropsTableForm *PropsForm = nullptr, *AlarmsForm = nullptr;
  TRefsForm* RefsForm = nullptr;
  TProfForm* ProfForm = nullptr;
  props::TErrorsForm* ErrorsForm = nullptr;

  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* GridView() const { return view_; }
  props::TExecControlModel& Model() { return model_; }
  const std::string& AutoAddress() const { return autoAddress_; }
  bool PageVisible(QWidget* sheet) const;
  // The text of a grid cell of controller row `row` (0-based).
  std::string CellText(int row, Col col) const;

  // The tick; fromTimer false: a call with no sender.
  void TimerTimer(bool fromTimer = false);
  void chkImitModeClick();
  void chkWithoutLowLevelClick();
  void chkInPrjImitClick();
  void chkUseVeltaClick();
  void cbImitIPChange();
  void btnStartClick();
  void btnStopClick();
  void btnAutoClick();
  void ProfSheetShow();

private:
  void Create();
  void BuildColumns();
  void FindPair(bool bind);
  void ComputeAutoAddress();
  void ApplyEnabling();
  void ColourCombo();
  uint32_t SwitchRef(int field) const;
  kolt::TDevice* DeviceOfRow(int row) const;
  bool CellEditable(int row, Col col) const;

  pel::UiServices& ui_;
  std::vector<kolt::TLocalAddress> addresses_;
  props::TExecControlModel model_;
  props::TExecControlModel::TickResult tick_;
  std::string autoAddress_;
  bool created_ = false;
  bool autoSelected_ = false;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
};

void ShowImitForm(pel::UiServices& ui);

}  // namespace forms
