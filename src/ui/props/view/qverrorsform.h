// The windows of the error display: the error dialog "Ошибка" that the display shows each text in
// (continue, or stop the run), and the message log window "Сообщения" that follows the log.
#pragma once

#include <cstdint>
#include <string>

#include "ui/props/errorlog.h"
#include "ui/props/view/qvformutil.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace props {

class TErrorsDlg : public TPropsForm {
public:
  explicit TErrorsDlg(QWidget* parent = nullptr);
  ~TErrorsDlg() override;

  // The text and the state of the controls, as the dialog's rules give them.
  void Fill(const std::string& text, const ErrorDialogState& state);
  // What the user answered (after the dialog closed).
  ErrorDialogAnswer Answer() const;

  QLabel *Image, *lblMsg;
  QPushButton *btnCont, *btnStop;
  QCheckBox* cbIgnore;

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  void Relayout();
};

// The presenter the error display is installed with: the dialog, modal, keeping the stay-on-top style.
ErrorDialogAnswer ShowErrorsDialog(const std::string& text, const ErrorDialogState& state);

class TErrorsForm : public QWidget {
public:
  explicit TErrorsForm(QWidget* parent = nullptr);
  ~TErrorsForm() override;

  QPushButton* btnClear;
  QCheckBox* cbStop;
  QPlainTextEdit* Memo;
  QTimer* Timer;

  // The timer's work: the log's entries the memo does not show yet, appended in order.
  void TimerTimer();
  void btnClearClick();
  void cbStopClick();

private:
  uint64_t last_ = 0;  // the newest entry shown
};

}  // namespace props
