// The property forms of calculator blocks around the editor frame: the analogue calculator's (limits
// and the result XT) and the one of every other calculator (with the template of an instance).
#pragma once

#include <QTimer>
#include <QWidget>

#include "ui/forms/calc/calc_frame.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace calc {
class TFBCalc;
}

namespace forms {

// Compression of the memo's text (the compress buttons of every calculator form).
void CompressMemo(QPlainTextEdit* memo);
// Whether a block's calculator holds a statement program (the frame's help flag).
bool HoldsStatements(const kolt::TFB* fb);

class TACVForm : public QWidget {
  Q_OBJECT
public:
  // The analogue calculator (5.2); kolt::DetailFB unless given.
  explicit TACVForm(pel::UiServices& ui, kolt::TFB* fb = nullptr, QWidget* parent = nullptr);
  ~TACVForm() override;

  TCalcFrame* Frame() const { return frame_; }
  QLineEdit* Limit(int k) const { return limits_[k]; }  // 0 BLL, 1 BL, 2 BH, 3 BHH
  QLineEdit* XT() const { return edtXT_; }
  QPushButton* CheckButton() const { return btnCompile_; }
  QPushButton* CompressButton() const { return btnCompress_; }
  QPushButton* FindButton() const { return btnFind_; }
  // Whether XT shows grey (the calculator not compiled at the last look).
  bool XTGrey() const { return grey_; }
  void TimerTimer();
  // The check button: the limits into the block (a limit that is not a number is shown as the
  // parser's error and nothing is compiled), then the compile with messages.
  bool CheckClick();
  // The limits into the block; a limit that does not parse keeps the block's value. False then.
  bool StoreLimits(std::string* error);

protected:
  void closeEvent(QCloseEvent* e) override;

private:
  void RefreshButtons();
  pel::UiServices& ui_;
  kolt::TFB* fb_;
  TCalcFrame* frame_;
  QLineEdit* limits_[4];
  QLineEdit* edtXT_;
  QPushButton *btnCompile_, *btnCompress_, *btnFind_;
  QTimer timer_;
  double lastXT_ = 0;
  bool grey_ = true;
  bool destroying_ = false;
};

class TDCVForm : public QWidget {
  Q_OBJECT
public:
  explicit TDCVForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TDCVForm() override;

  void LoadFB(kolt::TFB* fb);
  TCalcFrame* Frame() const { return frame_; }
  QGroupBox* ClassGroup() const { return gbClass_; }
  QLineEdit* ClassEdit() const { return cbClass_; }
  QPushButton* CheckButton() const { return btnCompile_; }
  QPushButton* CompressButton() const { return btnCompress_; }
  QPushButton* FindButton() const { return btnFind_; }
  // The template of an instance: the block tree for reference 1, or cleared (Delete, Backspace,
  // Escape); the instance then follows the new template.
  void ClassButtonClick();
  void ClearClass();
  // The reference picker (the block tree by default).
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;

protected:
  void hideEvent(QHideEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void RefreshButtons();
  void ClassChanged();
  pel::UiServices& ui_;
  kolt::TFB* fb_ = nullptr;
  TCalcFrame* frame_;
  QGroupBox* gbClass_;
  QLineEdit* cbClass_;
  QPushButton *btnClassPick_, *btnCompile_, *btnCompress_, *btnFind_;
  QWidget* buttonRow_;
};

}  // namespace forms
