/*
 * Edits the project's work-shift list in place. Each shift stores its start and end as date-time
 * doubles whose fractional part is the time of day. The free functions reduce such a time to whole
 * milliseconds within a day and compare two shifts as arcs on the day's circle, so shifts across
 * midnight compare correctly. The form lists the shifts and shows the selected one in two time
 * pickers. It adds the pickers' pair only if it overlaps no existing shift, deletes the selected
 * row, and calls the OnFBFormChanged hook after either change.
 */
#include "ui/forms/control/shifts_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kolt/base/qvbputil.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"

namespace forms {

const char* const kShiftsOverlapText =
    "Добавляемая смена пересекается по времени с одной или несколькими сменами.";

namespace {

// Milliseconds in one day; a time of day is stored as a fraction of this.
constexpr int64_t kDayMs = 86400000;

// Null when there is no current project; the constructor then disables both buttons.
kolt::TShiftList* ProjectShifts() {
  kolt::TProject* prj = kolt::CurrentProject();
  return prj ? prj->Shifts : nullptr;
}

std::string TimeText(double t) {
  // E.g. 0.75 of a day gives 64800000 ms, s = 64800, and the text "18:00:00".
  const int64_t s = ShiftTimeMs(t) / 1000;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return buf;
}

// The picker's time as a fraction of a day, e.g. 06:00:00 gives 0.25.
double PickerTime(const QTimeEdit* e) { return double(e->time().msecsSinceStartOfDay()) / double(kDayMs); }

QTime TimeOfShift(double t) { return QTime::fromMSecsSinceStartOfDay(int(ShiftTimeMs(t))); }

// The length of a shift's arc; equal ends cover the day.
int64_t ArcLength(int64_t start, int64_t end) {
  // Taking the remainder, adding a day and taking it again keeps the result non-negative. E.g.
  // start 22:00 and end 06:00 give -16 h, then 8 h. Equal ends give 0, which is read as a whole
  // day.
  const int64_t len = ((end - start) % kDayMs + kDayMs) % kDayMs;
  return len == 0 ? kDayMs : len;
}

}  // namespace

int64_t ShiftTimeMs(double t) {
  // Only the fraction counts, so the date is dropped. Rounding can reach a full day (a fraction
  // just below 1), and that wraps to 0.
  const int64_t ms = std::llround((t - std::floor(t)) * double(kDayMs));
  return ms >= kDayMs ? 0 : ms;
}

bool ShiftsOverlap(const kolt::TShiftRec& a, const kolt::TShiftRec& b) {
  const int64_t as = ShiftTimeMs(a.Start), bs = ShiftTimeMs(b.Start);
  const int64_t aLen = ArcLength(as, ShiftTimeMs(a.End)), bLen = ArcLength(bs, ShiftTimeMs(b.End));
  // Two open arcs meet exactly when one of them starts inside the other (or both start together).
  const int64_t bFromA = ((bs - as) % kDayMs + kDayMs) % kDayMs;
  const int64_t aFromB = ((as - bs) % kDayMs + kDayMs) % kDayMs;
  return bFromA < aLen || aFromB < bLen;
}

std::string ShiftLine(const kolt::TShiftRec& r) {
  return "от " + TimeText(r.Start) + " до " + TimeText(r.End);
}

TShiftsForm::TShiftsForm(pel::UiServices& ui, QWidget* parent) : QDialog(parent), ui_(ui) {
  setObjectName("ShiftsForm");
  setWindowTitle("Рабочие смены");
  auto* lay = new QVBoxLayout(this);
  auto* gb = new QGroupBox("Смены", this);
  auto* gl = new QGridLayout(gb);
  lbShiftList = new QListWidget(gb);
  lbShiftList->setObjectName("lbShiftList");
  dtpBeginShift = new QTimeEdit(gb);
  dtpEndShift = new QTimeEdit(gb);
  for (QTimeEdit* e : {dtpBeginShift, dtpEndShift}) e->setDisplayFormat("hh:mm:ss");
  dtpBeginShift->setObjectName("dtpBeginShift");
  dtpEndShift->setObjectName("dtpEndShift");
  btnAdd = new QPushButton("Добавить", gb);
  btnAdd->setObjectName("btnAdd");
  btnDelite = new QPushButton("Удалить", gb);
  btnDelite->setObjectName("btnDelite");
  gl->addWidget(lbShiftList, 0, 0, 5, 1);
  gl->addWidget(new QLabel("Начало смены:", gb), 0, 1);
  gl->addWidget(dtpBeginShift, 1, 1);
  gl->addWidget(new QLabel("Окончание смены:", gb), 2, 1);
  gl->addWidget(dtpEndShift, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnAdd);
  buttons->addWidget(btnDelite);
  gl->addLayout(buttons, 4, 1);
  gl->setColumnStretch(0, 1);
  lay->addWidget(gb);
  // Selecting a row copies that shift into the pickers.
  connect(lbShiftList, &QListWidget::currentRowChanged, this, [this] { lbShiftListClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnDelite, &QPushButton::clicked, this, [this] { btnDeliteClick(); });
  const bool hasList = ProjectShifts() != nullptr;
  btnAdd->setEnabled(hasList);
  btnDelite->setEnabled(hasList);
  resize(420, 260);
}

void TShiftsForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // FormShow runs on every show, so the list is reread each time the window appears.
  FormShow();
}

void TShiftsForm::Fill() {
  QStringList lines;
  if (kolt::TShiftList* list = ProjectShifts()) {
    kolt::ProjectLockGuard lock;
    for (int i = 0; i < list->Count(); ++i) {
      kolt::TShiftRec r;
      list->Get(i, r);
      lines << QString::fromStdString(ShiftLine(r));
    }
  }
  // Signals are blocked while the list is rebuilt, so clear and addItems do not call
  // lbShiftListClick on a half-filled list.
  const QSignalBlocker block(lbShiftList);
  lbShiftList->clear();
  lbShiftList->addItems(lines);
}

void TShiftsForm::FormShow() {
  Fill();
  if (lbShiftList->count() > 0) lbShiftList->setCurrentRow(0);
  // Also called with an empty list; with no current row it returns early and leaves the pickers as
  // they were.
  lbShiftListClick();
}

void TShiftsForm::lbShiftListClick() {
  kolt::TShiftList* list = ProjectShifts();
  const int row = lbShiftList->currentRow();
  if (!list || row < 0) return;
  kolt::TShiftRec r;
  {
    kolt::ProjectLockGuard lock;
    // The row is checked again under the lock, since the list may have shrunk after the widget was
    // filled.
    if (row >= list->Count()) return;
    list->Get(row, r);
  }
  dtpBeginShift->setTime(TimeOfShift(r.Start));
  dtpEndShift->setTime(TimeOfShift(r.End));
}

void TShiftsForm::btnAddClick() {
  kolt::TShiftList* list = ProjectShifts();
  if (!list) return;
  const kolt::TShiftRec added{PickerTime(dtpBeginShift), PickerTime(dtpEndShift)};
  bool overlaps = false;
  {
    kolt::ProjectLockGuard lock;
    // The overlap scan and the Add run under the same lock, so no other change can come between
    // the check and the insert.
    for (int i = 0; i < list->Count() && !overlaps; ++i) {
      kolt::TShiftRec r;
      list->Get(i, r);
      overlaps = ShiftsOverlap(r, added);
    }
    if (!overlaps) list->Add(added);
  }
  if (overlaps) {
    ui_.Ask(pel::MsgKind::Error, kShiftsOverlapText, pel::mbCancel);
    return;
  }
  // The previously selected row index is restored after the refill; the new shift does not become
  // selected by this.
  const int selected = lbShiftList->currentRow();
  Fill();
  lbShiftList->setCurrentRow(selected);
  if (auto& changed = kolt::Hooks().OnFBFormChanged) changed(this);
}

void TShiftsForm::btnDeliteClick() {
  kolt::TShiftList* list = ProjectShifts();
  const int row = lbShiftList->currentRow();
  if (!list || row < 0) return;
  {
    kolt::ProjectLockGuard lock;
    if (row >= list->Count()) return;
    // The scan keeps a pointer to the shift in force: it must not outlive the shift.
    if (kolt::TProject* prj = kolt::CurrentProject(); prj->CurrentShift == list->Item(row))
      prj->CurrentShift = nullptr;
    list->Delete(row);
  }
  // The widget row is removed directly instead of a refill. Selection stays on the same index or
  // moves to the new last row, e.g. deleting row 2 of 3 selects row 1.
  delete lbShiftList->takeItem(row);
  if (lbShiftList->count() > 0) lbShiftList->setCurrentRow(std::min(row, lbShiftList->count() - 1));
  if (auto& changed = kolt::Hooks().OnFBFormChanged) changed(this);
}

}  // namespace forms
