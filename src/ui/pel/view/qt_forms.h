// The grid's modal forms. Each binds its widgets to the dialog state that the logic filled; the logic
// validates and applies the state itself. Questions go through the UiServices that runs the form.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>

#include "ui/pel/ui_services.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QHBoxLayout;

namespace pel {

// A date text "dd.mm.yyyy" with a calendar; with CheckOnExit a bad text is reported when the edit loses
// the focus, and the focus stays.
class PelDateEdit : public QWidget {
public:
  explicit PelDateEdit(UiServices& ui, QWidget* parent = nullptr);
  std::string Text() const;  // blanks of the mask as blanks
  void SetText(const std::string& text);
  QLineEdit* Edit() const { return edit_; }
  QToolButton* Button() const { return button_; }
  bool CheckOnExit = false;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void PopupCalendar();
  UiServices& ui_;
  QLineEdit* edit_;
  QToolButton* button_;
};

class PelForm : public QDialog {
public:
  PelForm(DialogState& state, UiServices& ui, QWidget* parent);
  DialogResult Result() const { return result_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* AbortButton() const { return abort_; }
  void done(int r) override;

protected:
  // The widgets' values into the state (on every close, before validation on OK).
  virtual void Store() = 0;
  // OK (default; closes when the state's validation agrees), Cancel and, with a third name, Abort, from
  // the state's button names starting at `first`, right-aligned.
  QHBoxLayout* MakeButtons(size_t first);
  QCheckBox* MakeCheck(size_t i);  // check box i of the state (hidden when the state has none)
  QComboBox* MakeCombo(const char* name);
  DialogState& st_;
  UiServices& ui_;

private:
  void Ok();
  DialogResult result_ = DialogResult::Cancel;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* abort_ = nullptr;
};

// Two lists of values with "<<", ">>" and "<->"; also the set editor of field cells.
class EnumFilterForm : public PelForm {
public:
  EnumFilterForm(DialogState& state, UiServices& ui, QWidget* parent);
  QListWidget* List(int i) const { return lists_[i]; }
  QPushButton* ShowButton() const { return show_; }
  QPushButton* HideButton() const { return hide_; }
  QPushButton* SwapButton() const { return swap_; }
  QCheckBox* ShowEmptyBox() const { return empty_; }

protected:
  void Store() override;

private:
  void Fill();
  void Move(int from);
  QListWidget* lists_[2];
  QPushButton *show_, *hide_, *swap_;
  QCheckBox* empty_;
};

// One list of values chosen through the owner's lookup; Delete removes the selected one.
class LongEnumFilterForm : public PelForm {
public:
  LongEnumFilterForm(DialogState& state, UiServices& ui, QWidget* parent);
  QListWidget* List() const { return list_; }
  QPushButton* LookupButton() const { return lookup_; }
  QCheckBox* ShowEmptyBox() const { return empty_; }

protected:
  void Store() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Fill(int current);
  QListWidget* list_;
  QPushButton* lookup_;
  QCheckBox* empty_;
};

// A text with a history: the values-and-ranges form, the text form, the search form and the group
// value form differ in their labels, check boxes and buttons.
class ComboForm : public PelForm {
public:
  ComboForm(DialogState& state, UiServices& ui, QWidget* parent, const char* comboName);
  QComboBox* Combo() const { return combo_; }
  QCheckBox* Check(size_t i) const { return i < checks_.size() ? checks_[i] : nullptr; }

protected:
  void Store() override;

private:
  QComboBox* combo_;
  std::vector<QCheckBox*> checks_;
};

// A range of dates, with times unless the state's form is the date-only one.
class DateTimeFilterForm : public PelForm {
public:
  DateTimeFilterForm(DialogState& state, UiServices& ui, QWidget* parent);
  QCheckBox* Check(int i) const { return checks_[i]; }
  PelDateEdit* DateEdit(int i) const { return dates_[i]; }
  QLineEdit* TimeEdit(int i) const { return times_[i]; }

protected:
  void Store() override;

private:
  QCheckBox* checks_[3];
  PelDateEdit* dates_[2];
  QLineEdit* times_[2];
};

// The one-line text question (UiServices::AskText): tool-window border, centred on the screen.
class TAskStrForm : public QDialog {
public:
  explicit TAskStrForm(QWidget* parent = nullptr);
  // Shown above the edit; an empty prompt hides the label.
  void SetPrompt(const std::string& prompt);
  QLabel* lblPrompt;
  QLineEdit* edtStr;
  QPushButton* OK;
  QPushButton* btnCancel;
};

// The form for a state, by its form name; null for a name no form has.
std::unique_ptr<PelForm> MakePelForm(DialogState& state, UiServices& ui, QWidget* parent);

}  // namespace pel
