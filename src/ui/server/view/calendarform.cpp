/*
 * Qt views over the calendar and date-time models: a calendar dialog that edits a TCalendarModel,
 * a masked line edit whose button opens that dialog through a CalendarDialog callback, and a
 * two-edit interval dialog. In the calendar dialog, each control writes into the model and then
 * Show redraws every control from it, with showing_ blocking the signals that the redraw itself
 * fires. The edits report values through OnChange, which the interval dialog keeps in start_ and
 * end_, and Choose checks them with CheckInterval before accepting. The interval dialog can keep
 * its position and size in a store given to KeepPlacement, which is written on every hide.
 */
#include "ui/server/view/calendarform.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/pel/ui_services.h"
#include "ui/props/view/qvformutil.h"
#include "vante/inistore.h"

namespace serverui {

namespace {

QTime TimeOf(TDateTime v) {
  // Takes only the fraction of the day and scales it by kMSecsPerDay; for example, a value ending
  // in .5 gives half of it, noon. The cap at 86399999 keeps rounding from reaching the end of the
  // day, which QTime cannot hold.
  const int ms = int(std::lround((v - std::floor(v)) * vante::kMSecsPerDay));
  return QTime::fromMSecsSinceStartOfDay(std::min(ms, 86399999));
}

// The reverse of TimeOf for the time part only: the result is a fraction of a day, with no date
// part.
TDateTime TimeValue(const QTime& t) { return t.msecsSinceStartOfDay() / vante::kMSecsPerDay; }

// The line edit's mask of a format: digits where a token stands.
QString MaskOf(const std::string& format) {
  QString mask;
  for (char c : format) {
    const char u = char(std::toupper(static_cast<unsigned char>(c)));
    // Tokens are case-insensitive. Each token letter becomes a required digit '9', and every other
    // character is escaped so it shows literally. For example, "DD.MM.YYYY" gives
    // "99\.99\.9999;_", where ";_" makes '_' the blank character.
    if (u == 'D' || u == 'M' || u == 'Y' || u == 'H' || u == 'N' || u == 'S')
      mask += '9';
    else
      mask += QString("\\") + QChar(c);
  }
  return mask + ";_";
}

}  // namespace

TCalendarFrm::TCalendarFrm(TCalendarModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("CalendarFrm");
  setWindowTitle("Календарь");
  QFont f = font();
  f.setPixelSize(14);
  setFont(f);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  MonthBox = new QComboBox(this);
  for (const char* name : kMonthNames) MonthBox->addItem(QString::fromUtf8(name));
  YearEdit = new QSpinBox(this);
  YearEdit->setRange(kMinYear, kMaxYear);
  TimeEdit = new QTimeEdit(this);
  TimeEdit->setDisplayFormat("HH:mm:ss");
  top->addWidget(MonthBox, 1);
  top->addWidget(YearEdit);
  top->addWidget(TimeEdit);
  layout->addLayout(top);
  Calendar = new QCalendarWidget(this);
  Calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  Calendar->setFirstDayOfWeek(Qt::Monday);
  // The calendar's own navigation is hidden, so month and year change only through MonthBox and
  // YearEdit, which update the model and move the page.
  Calendar->setNavigationBarVisible(false);
  Calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  layout->addWidget(Calendar);
  TimeTxt = new QLabel(this);
  TimeTxt->setAlignment(Qt::AlignCenter);
  TimeTxt->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  layout->addWidget(TimeTxt);
  auto* buttons = new QHBoxLayout;
  ChoiceBtn = new QPushButton("&Выбрать", this);
  CancelBtn = new QPushButton("&Отмена", this);
  buttons->addStretch();
  buttons->addWidget(ChoiceBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  // The time editor appears only when the model asks for time.
  TimeEdit->setVisible(model_.ShowTime());

  // The box index is 0-based and the model's month is 1-based; -1, meaning no selection, is
  // ignored. showing_ keeps Show's own setCurrentIndex from being written back into the model.
  connect(MonthBox, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (showing_ || i < 0) return;
    model_.ChooseMonth(i + 1);
    Show();
  });
  connect(YearEdit, &QSpinBox::valueChanged, this, [this](int y) {
    if (showing_) return;
    model_.SetYear(y);
    Show();
  });
  connect(TimeEdit, &QTimeEdit::timeChanged, this, [this](const QTime& t) {
    if (showing_) return;
    model_.SetTimeOfDay(TimeValue(t));
    Show();
  });
  // A click sets the year, then the month, then the day, and Show redraws everything from what the
  // model then holds.
  connect(Calendar, &QCalendarWidget::clicked, this, [this](QDate d) {
    if (showing_) return;
    model_.SetYear(d.year());
    model_.ChooseMonth(d.month());
    model_.SetDay(d.day());
    Show();
  });
  // Activating a date accepts the dialog with the model as it stands.
  connect(Calendar, &QCalendarWidget::activated, this, [this](QDate) { accept(); });
  connect(ChoiceBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  Show();
}

// Pushes the model into every control. showing_ stays set for the whole pass, so the change
// signals these setters fire do not call back into the model.
void TCalendarFrm::Show() {
  showing_ = true;
  MonthBox->setCurrentIndex(model_.Month() - 1);
  YearEdit->setValue(model_.Year());
  TimeEdit->setTime(TimeOf(model_.TimeOfDay()));
  Calendar->setCurrentPage(model_.Year(), model_.Month());
  Calendar->setSelectedDate(QDate(model_.Year(), model_.Month(), model_.Day()));
  TimeTxt->setText(QString::fromStdString(model_.TimeText()));
  showing_ = false;
}

// The returned callback shows the dialog modally over the given model and returns true only on
// accept. The controls write into the model as they change, so callers rely on the bool to decide
// whether to use it.
CalendarDialog CalendarDialogBox() {
  return [](TCalendarModel& model) {
    TCalendarFrm frm(model);
    return props::ShowModalKeepOnTop(&frm) == QDialog::Accepted;
  };
}

TRoDBDTEdit::TRoDBDTEdit(int kind, QWidget* parent, CalendarDialog dialog)
    : QWidget(parent), model_(kind), dialog_(std::move(dialog)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Edit = new QLineEdit(this);
  Button = new QToolButton(this);
  Button->setText("...");
  layout->addWidget(Edit, 1);
  layout->addWidget(Button);
  ApplyMask();
  // textEdited fires only for user typing, not for the setText in ShowText, so values set by code
  // never reach OnChange from here.
  connect(Edit, &QLineEdit::textEdited, this, [this] {
    // A mask with no digit typed is an empty value.
    const QString text = Edit->text();
    // For example, a blank mask such as "__.__.____" has no digit and is passed on as empty.
    const bool typed = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    model_.EditText(typed ? text.toStdString() : std::string());
    if (OnChange) OnChange(model_.Value());
  });
  connect(Button, &QToolButton::clicked, this, [this] {
    // A read-only edit ignores the button, so the dialog never opens for it.
    if (Edit->isReadOnly()) return;
    model_.PressButton(dialog_);
    ShowText();
    if (OnChange) OnChange(model_.Value());
  });
}

void TRoDBDTEdit::ApplyMask() { Edit->setInputMask(MaskOf(model_.Format())); }

void TRoDBDTEdit::ShowText() { Edit->setText(QString::fromStdString(model_.Text())); }

void TRoDBDTEdit::SetValue(TDateTime value) {
  model_.SetValue(value);
  ShowText();
}

// The mask is replaced before the text is shown, so the text goes through the new mask.
void TRoDBDTEdit::SetEditFormat(const std::string& format) {
  model_.SetEditFormat(format);
  ApplyMask();
  ShowText();
}

void TRoDBDTEdit::Post(const std::function<void(std::optional<TDateTime>)>& write) { model_.Post(write); }

TFrm_ChoiceInterval::TFrm_ChoiceInterval(pel::UiServices& ui, QWidget* parent) : QDialog(parent), ui_(ui) {
  setObjectName("Frm_ChoiceInterval");
  setWindowTitle("Выбор временного интервала");
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("Начало периода", this), 0, 0);
  layout->addWidget(new QLabel("Конец периода", this), 0, 1);
  // Both edits use kIntervalFormat; their OnChange handlers below keep start_ and end_ current.
  edt_StartDate = new TRoDBDTEdit(3, this);
  edt_StartDate->SetEditFormat(kIntervalFormat);
  edt_EndDate = new TRoDBDTEdit(3, this);
  edt_EndDate->SetEditFormat(kIntervalFormat);
  layout->addWidget(edt_StartDate, 1, 0);
  layout->addWidget(edt_EndDate, 1, 1);
  auto* buttons = new QHBoxLayout;
  Dtn_Choice = new QPushButton("&Установить", this);
  Btn_Cancel = new QPushButton("&Отмена", this);
  buttons->addStretch();
  buttons->addWidget(Dtn_Choice);
  buttons->addWidget(Btn_Cancel);
  layout->addLayout(buttons, 2, 0, 1, 2);
  // An emptied edit stores 0 rather than keeping the last value.
  edt_StartDate->OnChange = [this](std::optional<TDateTime> v) { start_ = v.value_or(0); };
  edt_EndDate->OnChange = [this](std::optional<TDateTime> v) { end_ = v.value_or(0); };
  connect(Dtn_Choice, &QPushButton::clicked, this, [this] { Choose(); });
  connect(Btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFrm_ChoiceInterval::~TFrm_ChoiceInterval() {
  // Closing the program with the window open still keeps where it was.
  if (isVisible()) SavePlacement();
}

// Takes ownership of the store, and a null store turns placement keeping off. Unless both Left and
// Top are stored, placed_ stays false and showEvent centres the window.
void TFrm_ChoiceInterval::KeepPlacement(std::unique_ptr<vante::IniStore> store) {
  placement_ = std::move(store);
  if (!placement_) return;
  vante::IniStore& s = *placement_;
  if (!s.ValueExists(kPlacementSection, "Left") || !s.ValueExists(kPlacementSection, "Top")) return;
  const int width = s.ReadInteger(kPlacementSection, "Width", 0);
  const int height = s.ReadInteger(kPlacementSection, "Height", 0);
  // A damaged size keeps the window's own; the stored position is still used.
  if (width > 0 && height > 0) resize(width, height);
  // Both keys were checked to exist, so the current position only applies if a read fails.
  move(s.ReadInteger(kPlacementSection, "Left", x()), s.ReadInteger(kPlacementSection, "Top", y()));
  placed_ = true;
}

void TFrm_ChoiceInterval::SavePlacement() {
  if (!placement_) return;
  vante::IniStore& s = *placement_;
  s.WriteInteger(kPlacementSection, "Left", x());
  s.WriteInteger(kPlacementSection, "Top", y());
  s.WriteInteger(kPlacementSection, "Width", width());
  s.WriteInteger(kPlacementSection, "Height", height());
  // Flushes after every write, so each close reaches the store at once.
  s.Flush();
}

void TFrm_ChoiceInterval::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centres only once: placed_ is already true after a stored placement or an earlier centring.
  if (placed_) return;
  placed_ = true;
  // Uses the parent's screen when there is a parent, otherwise the primary screen; with no screen
  // the window stays where it is.
  const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect r = frameGeometry();
  r.moveCenter(screen->availableGeometry().center());
  move(r.topLeft());
}

void TFrm_ChoiceInterval::hideEvent(QHideEvent* e) {
  // Saves before the base hide on every hide, whether the dialog was accepted or rejected.
  SavePlacement();
  QDialog::hideEvent(e);
}

void TFrm_ChoiceInterval::SetStart(TDateTime v) {
  start_ = v;
  edt_StartDate->SetValue(v);
}

void TFrm_ChoiceInterval::SetEnd(TDateTime v) {
  end_ = v;
  edt_EndDate->SetValue(v);
}

void TFrm_ChoiceInterval::Choose() {
  // CheckInterval works on copies it may change. These replace start_ and end_ only when it
  // returns no error; otherwise the message is shown and the dialog stays open.
  TDateTime start = start_, end = end_;
  const std::string error = CheckInterval(start, end, WithTime);
  if (!error.empty()) {
    pel::AskOptions box;
    box.title = "Ошибка";
    ui_.Ask(pel::MsgKind::Error, error, pel::mbOk, box);
    return;
  }
  start_ = start;
  end_ = end;
  accept();
}

}  // namespace serverui
