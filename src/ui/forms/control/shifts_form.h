// The work-shifts block's form: the project's table of work shifts, edited in place. A new shift that
// shares a moment with an existing one (other than an end) is refused.
#pragma once

#include <QDialog>
#include <string>

#include "kolt/time/qvshiftlist.h"

class QListWidget;
class QTimeEdit;
class QPushButton;

namespace pel {
class UiServices;
}

namespace forms {

extern const char* const kShiftsOverlapText;

// A time of day in whole milliseconds (0 .. one day less 1 ms) of a date-time.
int64_t ShiftTimeMs(double t);
// Whether two shifts share a moment other than an end. A shift is the arc from its start to its end on
// the day's circle; equal ends cover the whole day.
bool ShiftsOverlap(const kolt::TShiftRec& a, const kolt::TShiftRec& b);
// "от hh:mm:ss до hh:mm:ss".
std::string ShiftLine(const kolt::TShiftRec& r);

class TShiftsForm : public QDialog {
  Q_OBJECT
public:
  explicit TShiftsForm(pel::UiServices& ui, QWidget* parent = nullptr);

  QListWidget* List() const { return lbShiftList; }
  QTimeEdit* BeginEdit() const { return dtpBeginShift; }
  QTimeEdit* EndEdit() const { return dtpEndShift; }
  QPushButton* AddButton() const { return btnAdd; }
  QPushButton* DeleteButton() const { return btnDelite; }

  void FormShow();
  void lbShiftListClick();
  void btnAddClick();
  void btnDeliteClick();

protected:
  void showEvent(QShowEvent* e) override;

private:
  void Fill();
  pel::UiServices& ui_;
  QListWidget* lbShiftList;
  QTimeEdit *dtpBeginShift, *dtpEndShift;
  QPushButton *btnAdd, *btnDelite;
};

}  // namespace forms
