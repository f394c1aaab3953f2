/*
 * Builds the error dialog and the message log window. TErrorsDlg is filled with a text and an
 * ErrorDialogState, shown modally by ShowErrorsDialog through ShowModalKeepOnTop, and read back as
 * an ErrorDialogAnswer once exec has returned. Its controls are placed by hand in Relayout, which
 * runs again after each Fill and each resize. TErrorsForm polls the error log once a second and
 * appends the entries that are newer than last_, and its check box writes the shared
 * StopOnEachError switch directly.
 */
#include "ui/props/view/qverrorsform.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"

namespace props {

namespace {
// Converts with the explicit length, so the whole string is taken, embedded zero bytes included.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }
// Pixel sizes shared by the hand-made layout in Relayout.
constexpr int kMargin = 8, kButtonHeight = 25, kCheckHeight = 17;
}  // namespace

TErrorsDlg::TErrorsDlg(QWidget* parent) : TPropsForm(parent) {
  setObjectName("ErrorsDlg");
  setWindowTitle(QStringLiteral("Ошибка"));
  resize(451, 223);
  Image = new QLabel(this);
  Image->setObjectName("Image");
  Image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  lblMsg = new QLabel(this);
  lblMsg->setObjectName("lblMsg");
  lblMsg->setWordWrap(true);
  lblMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblMsg->setTextInteractionFlags(Qt::TextSelectableByMouse);
  btnCont = new QPushButton(QStringLiteral("Продолжить"), this);
  btnCont->setObjectName("btnCont");
  btnCont->setToolTip(QStringLiteral("Продолжить выполнение"));
  btnCont->setDefault(true);
  btnStop = new QPushButton(QStringLiteral("Остановить"), this);
  btnStop->setObjectName("btnStop");
  btnStop->setAutoDefault(false);
  cbIgnore = new QCheckBox(QStringLiteral("О&станавливаться при каждом сообщении"), this);
  cbIgnore->setObjectName("cbIgnore");
  // Enter, Escape and the frame all continue; only the stop button stops.
  connect(btnCont, &QPushButton::clicked, this, &QDialog::accept);
  // done(2) gives result code 2, which differs from Accepted (1) and Rejected (0); Answer tests
  // for exactly this value.
  connect(btnStop, &QPushButton::clicked, this, [this] { done(2); });
  // Places the controls for the initial 451x223 size, before any resize event has arrived.
  Relayout();
}

TErrorsDlg::~TErrorsDlg() = default;

// Relayout must run after the box's visibility is set, because a hidden box hands its height to
// the message.
void TErrorsDlg::Fill(const std::string& text, const ErrorDialogState& state) {
  lblMsg->setText(Q(text));
  cbIgnore->setChecked(state.boxChecked);
  cbIgnore->setVisible(state.boxVisible);
  btnStop->setEnabled(state.stopEnabled);
  btnStop->setVisible(state.stopVisible);
  btnCont->setText(Q(state.continueCaption));
  Relayout();
}

// Only the stop button can produce result 2, so accept, Escape and closing the frame all read as
// "continue"; the second field is the box state as the user left it.
ErrorDialogAnswer TErrorsDlg::Answer() const { return {result() == 2, cbIgnore->isChecked()}; }

void TErrorsDlg::resizeEvent(QResizeEvent* e) {
  TPropsForm::resizeEvent(e);
  Relayout();
}

// The check box sits just above the buttons; the message takes the room above it, and the box's own
// room too while the box is hidden.
void TErrorsDlg::Relayout() {
  // Worked example at 451x223: buttonsTop = 223-8-25 = 190, stop at x = 343, continue at x = 235,
  // textLeft = 48, checkTop = 167; the message ends at 162 with the box shown and at 184 with it
  // hidden.
  const int w = width(), h = height();
  const int buttonsTop = h - kMargin - kButtonHeight;
  const int bw = 100;
  btnStop->setGeometry(w - kMargin - bw, buttonsTop, bw, kButtonHeight);
  btnCont->setGeometry(w - 2 * kMargin - 2 * bw, buttonsTop, bw, kButtonHeight);
  const int textLeft = kMargin + 32 + kMargin;
  const int checkTop = buttonsTop - 6 - kCheckHeight;
  cbIgnore->setGeometry(textLeft, checkTop, w - textLeft - kMargin, kCheckHeight);
  Image->setGeometry(kMargin, kMargin, 32, 32);
  // isVisibleTo(this) rather than isVisible, so the result is right even before the dialog itself
  // is shown, as in the constructor and in Fill.
  const int bottom = cbIgnore->isVisibleTo(this) ? checkTop - 5 : checkTop + kCheckHeight;
  lblMsg->setGeometry(textLeft, kMargin, w - textLeft - kMargin, bottom - kMargin);
}

ErrorDialogAnswer ShowErrorsDialog(const std::string& text, const ErrorDialogState& state) {
  // The dialog lives on the stack until Answer has been read; its parent is whatever window is
  // active.
  TErrorsDlg dlg(QApplication::activeWindow());
  dlg.Fill(text, state);
  ShowModalKeepOnTop(&dlg);
  return dlg.Answer();
}

TErrorsForm::TErrorsForm(QWidget* parent) : QWidget(parent) {
  setObjectName("ErrorsForm");
  setWindowTitle(QStringLiteral("Сообщения"));
  auto* box = new QGroupBox(this);
  auto* row = new QHBoxLayout(box);
  btnClear = new QPushButton(QStringLiteral("&Очистить"), box);
  btnClear->setObjectName("btnClear");
  cbStop = new QCheckBox(QStringLiteral("О&станавливаться при каждом сообщении"), box);
  cbStop->setObjectName("cbStop");
  row->addWidget(btnClear);
  row->addWidget(cbStop);
  row->addStretch(1);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box);
  layout->addWidget(Memo, 1);
  Timer = new QTimer(this);
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
  connect(cbStop, &QCheckBox::clicked, this, [this] { cbStopClick(); });
  // The box shows the switch as it was at creation.
  cbStop->setChecked(kolt::StopOnEachError.load() != 0);
  // The box is usable only when ProgramKind is 1; otherwise it is shown but disabled.
  cbStop->setEnabled(kolt::ProgramKind.load() == 1);
  // With last_ still zero, the entries already in the log appear at once instead of on the first
  // timer tick, one second later.
  for (const std::string& line : ErrorMessagesAfter(last_)) Memo->appendPlainText(Q(line));
  Timer->start();
}

TErrorsForm::~TErrorsForm() { MarkControlDestroying(this); }

void TErrorsForm::TimerTimer() {
  // The timer can fire while this form or a parent is closing; nothing is touched then.
  if (IsControlDestroying(this)) return;
  const std::vector<std::string> lines = ErrorMessagesAfter(last_);
  // An idle tick leaves the scroll position alone, so the user can read older lines.
  if (lines.empty()) return;
  for (const std::string& line : lines) Memo->appendPlainText(Q(line));
  // After new lines arrive, the view jumps to the bottom to show the newest.
  Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
}

void TErrorsForm::btnClearClick() {
  // Empties the shared log itself, not only the memo.
  ClearErrorMessages();
  Memo->clear();
}

// Writes the global switch at once; the box reads it back only when a new form is created.
void TErrorsForm::cbStopClick() { kolt::StopOnEachError = cbStop->isChecked() ? 1 : 0; }

}  // namespace props
