// The settings window of the follow-up servo: every setting in one column, taken back when the window
// closes (the codes derived from the physical values), and the code range copied from the feedback's
// analogue board.
#pragma once

#include "ui/forms/control/settings_dialog.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace forms {

class TIServoForm : public TSettingsDialog {
  Q_OBJECT
public:
  // Edits kolt::DetailFB in kolt::DetailDevice (both asserted).
  explicit TIServoForm(pel::UiServices& ui, QWidget* parent = nullptr);
  void FormCreate();
  // Converts and checks every edit first; on a bad one the message names the field, nothing is stored
  // and false is answered.
  bool FormDestroy() override;
  void btnSetADClick();

  QLineEdit* Edit(const char* name) const;
  QCheckBox* chkUseShim;
  QGroupBox* rgSign;
  QRadioButton *rbInt, *rbWord;
  QPushButton* btnSetAD;
};

}  // namespace forms
