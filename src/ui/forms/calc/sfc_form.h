// The SFC step's form: the action calculator, the conditions in a grid and the two manager references;
// and the condition editor "Условие шага" opened from a condition's row.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "ui/forms/calc/sfc_conditions.h"
#include "ui/forms/fbprops.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace pel {
class TTabListGrid;
class TabListGridView;
}  // namespace pel
namespace kolt {
struct TRefInfo;
}
namespace calc {
struct TSfcCondition;
}

namespace forms {

class TCalcFrame;

class TOneStepForm : public QDialog {
  Q_OBJECT
public:
  // Condition k of the step (first and last said by the caller), its target reference in `ref`.
  TOneStepForm(pel::UiServices& ui, calc::TFBSfc* step, int k, bool first, bool last, uint32_t& ref,
               QWidget* parent = nullptr);
  ~TOneStepForm() override;

  TCalcFrame* Frame() const { return frame_; }
  QButtonGroup* Mode() const { return rgMode_; }
  QSpinBox* Timeout() const { return ceCTm_; }
  QComboBox* GoOn() const { return cbGoOn_; }
  QLineEdit* Step() const { return cbStep_; }
  // The kind chosen: refused kinds go back to "На шаг" with their message.
  void ModeClick(int kind);
  bool CompileClick();
  void StepButtonClick();
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void ApplyKindRules();
  void ShowStep();
  pel::UiServices& ui_;
  calc::TFBSfc* step_;
  int k_;
  bool first_, last_;
  uint32_t& ref_;
  TCalcFrame* frame_;
  QButtonGroup* rgMode_;
  QSpinBox* ceCTm_;
  QComboBox* cbGoOn_;
  QLineEdit* cbStep_;
};

class TSFCForm : public QWidget {
  Q_OBJECT
public:
  explicit TSFCForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TSFCForm() override;

  void LoadStep(kolt::TFB* step);
  enum Col { cStep, cMode, cCtm, cGoOn, cCalc, kColCount };
  TSfcConditionList& List() const { return *list_; }
  pel::TTabListGrid& Grid() const { return *grid_; }
  TCalcFrame* Action() const { return frame_; }
  QLineEdit* Manager(int which) const { return which == 1 ? cbSFCMgr_ : cbSubMgr_; }
  std::string CellText(int row, int col) const;
  bool SetCellText(int row, int col, const std::string& text);
  bool CellEditable(int row, int col) const;
  void AddRow();
  void DeleteRows(const std::vector<int>& rows);
  void PickTarget(int row);
  void PickManager(int which);
  // Opens the condition editor for a row (modal).
  void EditCondition(int row);
  bool CompileClick();
  void Refresh();
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;
  // Runs the condition editor (modal by default); tests drive it in place.
  std::function<void(TOneStepForm& form)> RunStepForm;

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void Show(const EditResult& r);
  void RefreshEnabling();
  void WidenCalc();
  pel::UiServices& ui_;
  calc::TFBSfc* step_ = nullptr;
  kolt::TDevice* dev_ = nullptr;
  std::unique_ptr<TSfcConditionList> list_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;
  TCalcFrame* frame_;
  QLineEdit *cbSFCMgr_, *cbSubMgr_;
  QPushButton *btnComp_, *btnCompress_;
  bool widened_ = false;
};

class TSFCProps : public TFbProps {
  Q_OBJECT
public:
  explicit TSFCProps(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TSFCProps() override;
  TSFCForm* Step() const { return form_; }

private:
  TSFCForm* form_;
};

}  // namespace forms
