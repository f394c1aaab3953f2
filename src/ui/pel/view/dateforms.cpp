/*
 * Date input widgets for filter dialogs. PelDateEdit pairs a masked line edit with a button that
 * pops up a calendar, and can check the text when focus leaves. DateTimeFilterForm lays out two
 * checkable bounds, each with a date edit and a time edit, and reads and writes them through the
 * dialog state: st_.edits holds the from-date, from-time, to-date and to-time, and st_.checks the
 * two bound boxes and one extra box.
 */
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDate>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/pel/forms.h"
#include "ui/pel/view/qt_forms.h"

namespace pel {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// Unfilled places of a mask read as blanks.
std::string MaskedText(const QLineEdit* e) {
  QString t = e->displayText();
  t.replace(QLatin1Char('_'), QLatin1Char(' '));
  return S(t);
}
}  // namespace

// ---- date edit ----

PelDateEdit::PelDateEdit(UiServices& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  edit_ = new QLineEdit;
  edit_->setInputMask(QStringLiteral("99.99.9999;_"));
  // Sized to one character more than a full date, plus 12 pixels for frame and padding.
  edit_->setFixedWidth(edit_->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 12);
  edit_->installEventFilter(this);
  button_ = new QToolButton;
  button_->setText(QStringLiteral("..."));
  button_->setFocusPolicy(Qt::NoFocus);
  connect(button_, &QToolButton::clicked, this, [this] { PopupCalendar(); });
  row->addWidget(edit_);
  row->addWidget(button_);
  setFocusProxy(edit_);
}

std::string PelDateEdit::Text() const { return MaskedText(edit_); }
void PelDateEdit::SetText(const std::string& text) { edit_->setText(Q(text)); }

bool PelDateEdit::eventFilter(QObject* watched, QEvent* event) {
  // Checked only when leaving the line edit itself, and only while enabled, so a disabled bound is
  // never rejected.
  if (watched == edit_ && event->type() == QEvent::FocusOut && CheckOnExit && isEnabled()) {
    const std::string msg = DateEditError(Text());
    if (!msg.empty()) {
      ui_.Ask(MsgKind::Error, msg, mbOk);
      // Focus is put back on the edit until the date is valid. The event still reaches the base
      // class.
      edit_->setFocus();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PelDateEdit::PopupCalendar() {
  // The calendar in Russian, on the date of the text when it is one.
  auto* popup = new QFrame(this, Qt::Popup);
  // The popup frees itself when closed by a click or by clicking outside.
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::Box);
  auto* cal = new QCalendarWidget(popup);
  cal->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  cal->setGridVisible(true);
  const QDate d = QDate::fromString(edit_->text(), QStringLiteral("dd.MM.yyyy"));
  // Text that is not a complete date leaves the calendar on its default date.
  if (d.isValid()) cal->setSelectedDate(d);
  connect(cal, &QCalendarWidget::clicked, popup, [this, popup](const QDate& date) {
    edit_->setText(date.toString(QStringLiteral("dd.MM.yyyy")));
    popup->close();
  });
  auto* l = new QVBoxLayout(popup);
  l->setContentsMargins(1, 1, 1, 1);
  l->addWidget(cal);
  // Opened just below this widget's left edge.
  popup->move(mapToGlobal(QPoint(0, height())));
  popup->show();
}

// ---- date range form ----

DateTimeFilterForm::DateTimeFilterForm(DialogState& state, UiServices& ui, QWidget* parent)
    : PelForm(state, ui, parent) {
  const bool dateOnly = st_.form == "TDateFilterForm";
  // Ensures the four text slots exist even when the state came with fewer.
  st_.edits.resize(4);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(st_.labels.empty() ? QString() : Q(st_.labels[0])));
  auto* grid = new QGridLayout;
  grid->setColumnStretch(3, 1);
  for (int i = 0; i < 2; ++i) {
    checks_[i] = MakeCheck(i);
    dates_[i] = new PelDateEdit(ui_);
    dates_[i]->SetText(st_.edits[i * 2]);
    times_[i] = new QLineEdit;
    times_[i]->setInputMask(QStringLiteral("99:99:99;_"));
    times_[i]->setText(Q(st_.edits[i * 2 + 1]));
    times_[i]->setFixedWidth(times_[i]->fontMetrics().horizontalAdvance(QStringLiteral("00:00:000")) + 12);
    times_[i]->setVisible(!dateOnly);
    grid->addWidget(checks_[i], i, 0);
    grid->addWidget(dates_[i], i, 1);
    grid->addWidget(times_[i], i, 2);
    // A bound's box enables its edits.
    auto enable = [this, i](bool on) {
      dates_[i]->setEnabled(on);
      times_[i]->setEnabled(on);
    };
    // Sets the initial state before connecting, so an unchecked bound starts disabled.
    enable(checks_[i]->isChecked());
    connect(checks_[i], &QCheckBox::toggled, this, enable);
  }
  layout->addLayout(grid);
  checks_[2] = MakeCheck(2);
  layout->addWidget(checks_[2]);
  layout->addSpacing(6);
  layout->addLayout(MakeButtons(0));
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void DateTimeFilterForm::Store() {
  for (int i = 0; i < 3; ++i)
    if (i < static_cast<int>(st_.checks.size())) st_.checks[i].checked = checks_[i]->isChecked();
  for (int i = 0; i < 2; ++i) {
    st_.edits[i * 2] = dates_[i]->Text();
    st_.edits[i * 2 + 1] = MaskedText(times_[i]);
  }
}

}  // namespace pel
