// The property form of every port block: the port's settings and its sixth field, and a terminal that
// opens the port, sends text and shows what arrives. Further fields of a port are edited in the field
// table of the state page.
#pragma once

#include <QTimer>
#include <string>
#include <vector>

#include "ui/forms/fbprops.h"
#include "ui/forms/ports/port_rules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace kolt {
class TFBPort;
}

namespace forms {

class TFBGridForm;

class TPortForm : public TFbProps {
public:
  explicit TPortForm(pel::UiServices& ui, QWidget* parent = nullptr);
  // Writes the settings back and initializes the port.
  ~TPortForm() override;

  kolt::TFBPort* Port() const;

  // The buttons and the idle pass (50 ms while the form shows).
  void ConnectClick();
  void DisconnectClick();
  void SendClick();
  void ClearClick();
  void IdleTick();
  // Writes fields 2-5 and the sixth field back, then calls Initialize.
  void ApplyToBlock();

  QSpinBox *cePort, *ceBaud;
  QLineEdit* edtFmt;
  QCheckBox* cbImited;
  QLabel* lblParam;
  QComboBox* cbParamList;  // Boolean and byte fields
  QSpinBox* ceParam;       // the other integer fields
  QLineEdit* edtParam;     // strings and singles
  QComboBox* cbCRLF;
  QLineEdit* edtStatus;
  QComboBox* cbSendStr;
  QPlainTextEdit *meSend, *meReceive;
  QPushButton *btnConnect, *btnDisconnect, *btnSend, *btnClear;
  QTimer& IdleTimer() { return idle_; }
  const PortParamView& Param() const { return param_; }
  TFBGridForm* FieldsGrid() const { return fields_; }

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void AppendReceived(const std::string& utf8);
  PortParamView param_;
  std::vector<std::string> history_;
  TFBGridForm* fields_ = nullptr;
  QTimer idle_;
};

}  // namespace forms
