// The settings window of the follow-up servo: every setting in one column, taken back when the window
// closes (the codes derived from the physical values), and the code range copied from the feedback's
// analogue board.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kolt {
class TFB;
class TDevice;
class TFBIOFlt;
}  // namespace kolt

namespace pel {
class UiServices;
}

namespace forms {

class TIServoForm : public QDialog {
  Q_OBJECT
public:
  // Edits kolt::DetailFB in kolt::DetailDevice (both asserted).
  explicit TIServoForm(pel::UiServices& ui, QWidget* parent = nullptr);
  void FormCreate();
  // Converts and checks every edit first; on a bad one the message names the field, nothing is stored
  // and false is answered.
  bool FormDestroy();
  void btnSetADClick();

  QLineEdit* Edit(const char* name) const;
  QCheckBox* chkUseShim;
  QGroupBox* rgSign;
  QRadioButton *rbInt, *rbWord;
  QPushButton* btnSetAD;

protected:
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  pel::UiServices& ui_;
  kolt::TFB* fb_;
  kolt::TDevice* dev_;
  kolt::TFBIOFlt* board_ = nullptr;
  bool stored_ = false;
};

}  // namespace forms
