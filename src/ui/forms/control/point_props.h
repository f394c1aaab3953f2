// The detail windows of the pulse generator and of the discrete point.
#pragma once

#include "ui/forms/fbprops.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace forms {

class TPlsProps : public TFbProps {
  Q_OBJECT
public:
  explicit TPlsProps(pel::UiServices& ui, QWidget* parent = nullptr);
  void TuningsShow(QObject* sender) override;
  void TuningsHide(QObject* sender) override;
  void StatusShow(QObject* sender) override;
  QLineEdit *EdtCntPrj, *edtTm0, *EdtTm1;
  QComboBox* CBStartImidiatly;
  QLineEdit *EdtState, *EdtCnt;
};

class TDPointProps : public TFbProps {
  Q_OBJECT
public:
  explicit TDPointProps(pel::UiServices& ui, QWidget* parent = nullptr);
  void StatusShow(QObject* sender) override;
  void SimulateShow(QObject* sender) override;
  void SimulateHide(QObject* sender) override;
  void cbxSimClick();
  QCheckBox *cbxXT, *cbxXI, *cbxAlarm;
  QCheckBox *cbxSim, *cbxXSim;

private:
  kolt::TFB* sim_;  // the block record the simulation page edits
};

}  // namespace forms
