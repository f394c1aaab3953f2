// The calendar dialog (month box, year spin, month grid with Monday first, time picker), the date-time
// edit with its "..." button, and the interval chooser with two such edits.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/server/calendar.h"

class QCalendarWidget;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QToolButton;

namespace vante {
class IniStore;
}

namespace pel {
class UiServices;
}

namespace serverui {

class TCalendarFrm : public QDialog {
public:
  TCalendarFrm(TCalendarModel& model, QWidget* parent = nullptr);

  QComboBox* MonthBox = nullptr;
  QSpinBox* YearEdit = nullptr;
  QTimeEdit* TimeEdit = nullptr;
  QCalendarWidget* Calendar = nullptr;
  QLabel* TimeTxt = nullptr;
  QPushButton* ChoiceBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

private:
  void Show();  // the controls from the model
  TCalendarModel& model_;
  bool showing_ = false;
};

// The dialog as the edits ask it (modal).
CalendarDialog CalendarDialogBox();

// The date-time edit: a masked line with a "..." button; `OnChange` carries each new value to its owner.
class TRoDBDTEdit : public QWidget {
public:
  explicit TRoDBDTEdit(int kind, QWidget* parent = nullptr, CalendarDialog dialog = CalendarDialogBox());

  TDateTimeEditModel& Model() { return model_; }
  void SetValue(TDateTime value);
  void SetEditFormat(const std::string& format);
  // Writes the text's value through `write`; raises EDateTimeEntry (nothing written) on a bad entry.
  void Post(const std::function<void(std::optional<TDateTime>)>& write);
  std::function<void(std::optional<TDateTime>)> OnChange;

  QLineEdit* Edit = nullptr;
  QToolButton* Button = nullptr;

private:
  void ApplyMask();
  void ShowText();
  TDateTimeEditModel model_;
  CalendarDialog dialog_;
};

class TFrm_ChoiceInterval : public QDialog {
public:
  explicit TFrm_ChoiceInterval(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TFrm_ChoiceInterval() override;
  // Keeps the window's position and size between runs in the store (the program's grid store), section
  // kPlacementSection: restored now, written each time the window closes. Without a stored placement the
  // window opens centred on the screen.
  void KeepPlacement(std::unique_ptr<vante::IniStore> store);
  static constexpr const char* kPlacementSection = "Placement\\Frm_ChoiceInterval";
  void SetStart(TDateTime v);
  void SetEnd(TDateTime v);
  TDateTime Start() const { return start_; }
  TDateTime End() const { return end_; }
  bool WithTime = false;

  TRoDBDTEdit* edt_StartDate = nullptr;
  TRoDBDTEdit* edt_EndDate = nullptr;
  QPushButton* Dtn_Choice = nullptr;
  QPushButton* Btn_Cancel = nullptr;

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void Choose();
  void SavePlacement();
  pel::UiServices& ui_;
  TDateTime start_ = 0, end_ = 0;
  std::unique_ptr<vante::IniStore> placement_;
  bool placed_ = false;  // a stored placement was applied, or the window was centred once
};

}  // namespace serverui
