// The calculator text editor that every calculator form embeds: the memo with the word rule, Tab and
// double-click inserting a field reference picked in the block tree, find, the text limit, the record's
// flags, and the compile of the owning block with the error span selected.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace kolt {
class TFB;
class TDevice;
struct TRefInfo;
}  // namespace kolt
namespace calc {
class TCalc;
}
namespace pel {
class UiServices;
}

namespace forms {

// The memo: Tab and a double-click ask for a reference, Ctrl+F for find; words follow the word rule.
class TCalcMemo : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TCalcMemo(QWidget* parent = nullptr);
  bool AcceptsEnter = true;
  std::function<void()> OnInsertRef;
  std::function<void()> OnFind;
  // Selects the word around the cursor by the word rule.
  void SelectWord();

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;
};

// Find: downwards, without case or whole-word options.
class TCalcFindDialog : public QDialog {
  Q_OBJECT
public:
  explicit TCalcFindDialog(QWidget* parent = nullptr);
  QLineEdit* Text() const { return edit_; }
  std::function<void(const QString&)> OnFind;

private:
  QLineEdit* edit_;
};

class TCalcFrame : public QWidget {
  Q_OBJECT
public:
  explicit TCalcFrame(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TCalcFrame() override;

  // Binds the record; without an owner the detail window's block and controller are used.
  void Bind(bool help, calc::TCalc* calc, kolt::TFB* owner = nullptr);
  bool CompileDisabled() const;
  // The memo's text and the area mode into the record.
  void StoreText();
  // Compiles the owning block; true on success and when compiling is off (a beep with showErrors).
  bool Compile(bool showErrors);
  // Closes the find dialog; owning forms call it on hide, close and destroy.
  void Leave();
  void RefreshEnabling();
  // Inserts a reference at the selection (Tab, double-click).
  void InsertReference();
  void ShowFind();
  // One find step from the end of the selection; false (and a beep) without a match.
  bool FindNext(const QString& what);

  TCalcMemo* Memo() const { return memo_; }
  QGroupBox* Flags() const { return gbFlags_; }
  QCheckBox* OnlineBox() const { return cbOnline_; }
  QCheckBox* RelativeBox() const { return cbRelative_; }
  QCheckBox* NoExecBox() const { return cbNoExec_; }
  QComboBox* AreaMode() const { return cbAreaMode_; }
  QPushButton* HelpButton() const { return btnHelp_; }
  TCalcFindDialog* FindDialog() const { return find_; }
  calc::TCalc* Calc() const { return calc_; }
  kolt::TFB* Owner() const { return owner_; }
  kolt::TDevice* Device() const { return dev_; }
  bool Help() const { return help_; }
  pel::UiServices& Ui() const { return ui_; }

  // Called after every refresh of the enabling.
  std::function<void()> OnStateChanged;
  // The block tree: the path preselected on entry, the chosen one on exit; false when cancelled.
  std::function<bool(std::string& path, const kolt::TRefInfo& info)> PickPath;

private:
  void MemoChanged();
  void FlagClicked(QCheckBox* box, uint8_t bit);
  void TimerTimer();
  // A name as the compiler resolves it for the owning block: its reference, or 0.
  uint32_t ResolveName(const std::string& utf8);

  pel::UiServices& ui_;
  TCalcMemo* memo_;
  QGroupBox* gbFlags_;
  QCheckBox *cbOnline_, *cbRelative_, *cbNoExec_;
  QComboBox* cbAreaMode_;
  QPushButton* btnHelp_;
  TCalcFindDialog* find_;
  QTimer timer_;
  calc::TCalc* calc_ = nullptr;
  kolt::TFB* owner_ = nullptr;
  kolt::TDevice* dev_ = nullptr;
  bool help_ = false;
  bool running_ = false;
  bool binding_ = false;
  bool asking_ = false;
  int lastLength_ = 0;
};

}  // namespace forms
