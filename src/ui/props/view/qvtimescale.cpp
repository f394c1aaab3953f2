/*
 * The "Ход времени" dialog. The slider position is turned into a proposed factor by
 * ProposedTimeScale and shown beside the factor the kernel now uses, with the simulated clock and
 * the local clock. A one-second timer and every slider change both run TimerTimer, which refreshes
 * the clocks every time but the status texts only when their value differs from the one last
 * shown. Apply and Reset set the factor at once through ApplyTimeScale under ProjectLockGuard, and
 * OK sets it after the dialog has returned; Cancel does not undo what Apply already set.
 */
#include "ui/props/view/qvtimescale.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "kolt/project/project_lock.h"
#include "kolt/time/qvtimer.h"
#include "ui/props/timescale.h"
#include "vante/datetime.h"

namespace props {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }

// Creates a named, aligned label owned by parent.
QLabel* Label(QWidget* parent, const char* name, const QString& text, Qt::Alignment align) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setAlignment(align);
  return l;
}
}  // namespace

void ApplyTimeScale(double factor) {
  // The guard holds the project lock only for the set call and releases it at the end of the
  // scope.
  kolt::ProjectLockGuard lock;
  // The factor is narrowed to float for the kernel.
  kolt::SetTimeScale(float(factor));
}

TTimeScaleForm::TTimeScaleForm(QWidget* parent) : TPropsForm(parent) {
  setObjectName("TimeScaleForm");
  setWindowTitle(QStringLiteral("Ход времени"));
  resize(500, 232);
  setMinimumSize(470, 220);
  lblSlow = Label(this, "lblSlow", QStringLiteral("Замедлить"), Qt::AlignLeft);
  lblNormal = Label(this, "lblNormal", QStringLiteral("Норма"), Qt::AlignHCenter);
  lblFast = Label(this, "lblFast", QStringLiteral("Ускорить"), Qt::AlignRight);
  TrackBar = new QSlider(Qt::Horizontal, this);
  TrackBar->setObjectName("TrackBar");
  // kTimeScaleMin and kTimeScaleMax are slider positions; TimeScalePosition and ProposedTimeScale
  // convert between positions and factors.
  TrackBar->setRange(kTimeScaleMin, kTimeScaleMax);
  TrackBar->setTickPosition(QSlider::TicksBelow);
  TrackBar->setTickInterval(20);
  TrackBar->setPageStep(10);
  Bevel = new QFrame(this);
  Bevel->setObjectName("Bevel");
  Bevel->setFrameShape(QFrame::VLine);
  Bevel->setFrameShadow(QFrame::Sunken);
  Bevel->setFixedHeight(14);
  lblCurrent = Label(this, "lblCurrent", QStringLiteral("Вы предлагаете"), Qt::AlignHCenter);
  lblCurStatus = Label(this, "lblCurStatus", {}, Qt::AlignHCenter);
  lblTrueNow = Label(this, "lblTrueNow", {}, Qt::AlignHCenter);
  lblSystem = Label(this, "lblSystem", QStringLiteral("Сейчас установлено"), Qt::AlignHCenter);
  lblStatus = Label(this, "lblStatus", {}, Qt::AlignHCenter);
  lblNowStr = Label(this, "lblNowStr", {}, Qt::AlignHCenter);
  QFont bold = lblCurStatus->font();
  bold.setBold(true);
  lblCurStatus->setFont(bold);
  lblStatus->setFont(bold);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  btnCancel->setObjectName("btnCancel");
  btnApply = new QPushButton(QStringLiteral("Применить"), this);
  btnApply->setObjectName("btnApply");
  btnReset = new QPushButton(QStringLiteral("Сброс"), this);
  btnReset->setObjectName("btnReset");
  // Only OK may be the default button, so Enter accepts the dialog.
  for (QPushButton* b : {btnCancel, btnApply, btnReset}) b->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  auto* legend = new QHBoxLayout;
  legend->addWidget(lblSlow, 1);
  legend->addWidget(lblNormal, 1);
  legend->addWidget(lblFast, 1);
  layout->addLayout(legend);
  layout->addWidget(TrackBar);
  layout->addWidget(Bevel, 0, Qt::AlignHCenter);
  auto* columns = new QGridLayout;
  columns->addWidget(lblCurrent, 0, 0);
  columns->addWidget(lblCurStatus, 1, 0);
  columns->addWidget(lblTrueNow, 2, 0);
  columns->addWidget(lblSystem, 0, 1);
  columns->addWidget(lblStatus, 1, 1);
  columns->addWidget(lblNowStr, 2, 1);
  layout->addLayout(columns);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnReset);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnApply);
  layout->addLayout(buttons);

  Timer = new QTimer(this);
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });

  // Set before valueChanged is connected, so setting the start position does not call TimerTimer
  // yet.
  TrackBar->setValue(TimeScalePosition(kolt::GetTimeScale()));
  connect(TrackBar, &QSlider::valueChanged, this, [this] { TimerTimer(); });
  Timer->start();
  // Fills the labels now instead of waiting for the first tick.
  TimerTimer();
}

TTimeScaleForm::~TTimeScaleForm() = default;

double TTimeScaleForm::ProposedScale() const { return ProposedTimeScale(TrackBar->value()); }

void TTimeScaleForm::TimerTimer() {
  // Skips the refresh once the dialog or a parent is being closed.
  if (IsControlDestroying(this)) return;
  lblNowStr->setText(Q(kolt::GetFBDateTimeText()));
  lblTrueNow->setText(Q(vante::FixedFormat::DateTime(kolt::GetLocalDateTime())));
  const float f = kolt::GetTimeScale();
  // current_ and proposed_ start at -1, so the first call normally writes both status labels.
  if (f != current_) {
    lblStatus->setText(Q(TimeScaleText(f)));
    current_ = f;
  }
  // The proposal is compared as a float with the value last shown, the same way the current factor
  // is.
  const float p = float(ProposedScale());
  if (p != proposed_) {
    lblCurStatus->setText(Q(TimeScaleText(p)));
    proposed_ = p;
  }
}

void TTimeScaleForm::btnApplyClick() {
  ApplyTimeScale(ProposedScale());
  TimerTimer();
}

void TTimeScaleForm::btnResetClick() {
  // Moving the slider to position 0 also runs TimerTimer through valueChanged if the value
  // changed; factor 0 then asks for real time.
  TrackBar->setValue(0);
  ApplyTimeScale(0);
  TimerTimer();
}

void ShowTimeScaleForm() {
  TTimeScaleForm form(QApplication::activeWindow());
  // Only OK applies here; a Cancel after Apply keeps the factor that was applied.
  if (ShowModalKeepOnTop(&form) == QDialog::Accepted) ApplyTimeScale(form.ProposedScale());
}

}  // namespace props
