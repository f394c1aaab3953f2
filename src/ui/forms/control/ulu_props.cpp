/*
 * Builds the property windows of the ULU block and of its derived blocks. TULUProps has a tunings
 * page (fixed combo boxes and edits, plus rows subclasses add through AddEdit and AddCheck), a
 * text status page, and a simulator page. The simulator page has a travel slider, on/off input
 * lamps with trust frames, a compact state frame and switching-time statistics. TuningsHide
 * converts and range-checks every text before writing any. SimulateShow starts a 100 ms timer;
 * subclasses override SliderRange, SliderMarks and SimTimerTimer, calling the base tick first.
 */
#include "ui/forms/control/ulu_props.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "blocks/control/abp.h"
#include "blocks/control/exec_place.h"
#include "blocks/control/motor.h"
#include "blocks/control/ulu.h"
#include "blocks/control/vlv2.h"
#include "kolt/block/field_value_names.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "ui/forms/calc/calc_frame.h"
#include "ui/forms/calc/calc_props.h"
#include "ui/forms/control/field_io.h"
#include "ui/forms/fbmenu.h"
#include "ui/forms/refsprop.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;

namespace {

QString S(const std::string& s) { return QString::fromStdString(s); }

// A sunken, centred label used for every state value in both state frames.
QLabel* Panel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFrameShape(QFrame::Panel);
  l->setFrameShadow(QFrame::Sunken);
  l->setAlignment(Qt::AlignCenter);
  l->setMinimumWidth(40);
  return l;
}

// Lists the field's value names in order, so an item's index equals the field value that
// TuningsShow and TuningsHide pass through currentIndex.
void FillNames(QComboBox* box, kolt::TFB* fb, int field) {
  box->clear();
  for (const auto& v : kolt::GetFieldValueNames(fb, field, false)) box->addItem(S(v.Name));
}

blocks::TUlu* AsUlu(kolt::TFB* fb) { return dynamic_cast<blocks::TUlu*>(fb); }

}  // namespace

// --- RxSlider ---

RxSlider::RxSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setMinimumHeight(48);
  setTickPosition(QSlider::NoTicks);
}

void RxSlider::SetMarks(std::vector<Mark> marks) {
  marks_ = std::move(marks);
  update();
}

// Reverse of the mark placement in paintEvent: x is measured from the groove start plus half a
// handle, over the span the handle's centre can travel.
int RxSlider::ValueAt(int x) const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  const int span = groove.width() - handle.width();
  return QStyle::sliderValueFromPosition(minimum(), maximum(), x - groove.x() - handle.width() / 2, span);
}

void RxSlider::paintEvent(QPaintEvent* e) {
  QSlider::paintEvent(e);
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  const int span = groove.width() - handle.width();
  QPainter p(this);
  const QFontMetrics fm(font());
  for (const Mark& m : marks_) {
    // Marks outside the slider's current range are skipped.
    if (m.pos < minimum() || m.pos > maximum()) continue;
    const int x =
        groove.x() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), m.pos, span);
    p.setPen(m.red ? Qt::red : palette().color(QPalette::WindowText));
    p.drawLine(x, height() - fm.height() - 6, x, height() - fm.height() - 2);
    const int w = fm.horizontalAdvance(m.text);
    // The label is centred on its tick but kept inside the widget; a label wider than the widget
    // starts at 0.
    const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w));
    p.drawText(left, height() - 2, m.text);
  }
}

// --- compact state frame ---

TUluStateFrame::TUluStateFrame(QWidget* parent) : QWidget(parent) {
  gbState = new QGroupBox(QString::fromUtf8("Состояние"), this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(gbState);
  auto* grid = new QGridLayout(gbState);
  const char* captions[5] = {"Mode", "SSF/GS", "SetDo", "Dir", "ADir"};
  QLabel** panels[5] = {&pnMode, &pnGo, &pnSetDo, &pnDir, &pnADir};
  const char* names[5] = {"pnMode", "pnGo", "pnSetDo", "pnDir", "pnADir"};
  for (int k = 0; k < 5; ++k) {
    grid->addWidget(new QLabel(QString::fromUtf8(captions[k]), gbState), 0, k, Qt::AlignCenter);
    *panels[k] = Panel(gbState, names[k]);
    grid->addWidget(*panels[k], 1, k);
  }
  pnMode->setMinimumWidth(90);
  QFont big = pnGo->font();
  big.setPointSize(big.pointSize() + 4);
  for (QLabel* l : {pnGo, pnSetDo, pnDir, pnADir}) l->setFont(big);
}

void TUluStateFrame::Bind(kolt::TFB* fb) {
  fb_ = fb;
  gbState->setVisible(fb != nullptr);
  // Every cached tag goes back to -1 so the next Refresh redraws the panels.
  for (int& t : tags_) t = -1;
  // The SetDo panel shows only when BlockExecutesHere is true for the block.
  if (fb) pnSetDo->setVisible(blocks::BlockExecutesHere(fb));
}

void TUluStateFrame::Refresh() {
  blocks::TUlu* u = AsUlu(fb_);
  if (!u) return;
  ProjectLockGuard lock;
  const int values[5] = {u->Mode, u->State, u->LastDir, u->Dir, u->ADir};
  QLabel* panels[5] = {pnMode, pnGo, pnSetDo, pnDir, pnADir};
  const ulu::Panel kinds[4] = {ulu::Panel::Go, ulu::Panel::SetDo, ulu::Panel::Dir, ulu::Panel::ADir};
  for (int k = 0; k < 5; ++k) {
    // A panel is redrawn only when its value differs from the one last shown.
    if (tags_[k] == values[k]) continue;
    tags_[k] = values[k];
    // The mode panel uses kUluModeTexts for values below 8 and is blank otherwise. The other four
    // panels use ulu::Glyph, whose kinds array is offset by one from panels.
    if (k == 0)
      panels[k]->setText(values[k] < 8 ? QString::fromUtf8(blocks::kUluModeTexts[values[k]]) : QString());
    else
      panels[k]->setText(ulu::Glyph(kinds[k - 1], values[k]));
  }
}

// --- text state frame ---

TUluHumanStateFrame::TUluHumanStateFrame(QWidget* parent) : QWidget(parent) {
  gbState = new QGroupBox(QString::fromUtf8("Состояние"), this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(gbState);
  auto* form = form_ = new QFormLayout(gbState);
  const char* captions[5] = {"Режим", "Состояние", "Команда на выходы", "Директива", "Директива  Авторежима"};
  QLabel** panels[5] = {&pnMode, &pnGo, &pnSetDo, &pnDir, &pnADir};
  const char* names[5] = {"pnMode", "pnGo", "pnSetDo", "pnDir", "pnADir"};
  for (int k = 0; k < 5; ++k) {
    *panels[k] = Panel(gbState, names[k]);
    (*panels[k])->setMinimumWidth(160);
    form->addRow(QString::fromUtf8(captions[k]), *panels[k]);
  }
  mmAlarms = new QPlainTextEdit(gbState);
  mmAlarms->setReadOnly(true);
  mmAlarms->setMaximumHeight(70);
  form->addRow(QString::fromUtf8("Ошибки"), mmAlarms);
}

void TUluHumanStateFrame::Bind(kolt::TFB* fb) {
  fb_ = fb;
  gbState->setVisible(fb != nullptr);
  if (!fb) return;
  ProjectLockGuard lock;
  SetSetDoVisible(blocks::BlockExecutesHere(fb));
  // The human texts are taken once, under the lock, and reused by every Refresh.
  texts_ = ulu::TakeHumanTexts(fb);
}

void TUluHumanStateFrame::SetSetDoVisible(bool on) { form_->setRowVisible(pnSetDo, on); }

void TUluHumanStateFrame::Refresh() {
  blocks::TUlu* u = AsUlu(fb_);
  if (!u) return;
  std::string alarms;
  QString go, setDo, dir, adir, mode;
  {
    ProjectLockGuard lock;
    go = S(ulu::HumanTexts::Pick(texts_.state, u->State));
    setDo = S(ulu::SetDoText(u->LastDir));
    dir = S(ulu::HumanTexts::Pick(texts_.dir, u->Dir));
    adir = S(ulu::HumanTexts::Pick(texts_.adir, u->ADir));
    mode = u->Mode < 8 ? QString::fromUtf8(blocks::kUluModeTexts[u->Mode]) : QString();
    u->AlarmText(alarms);
  }
  // goOverride, which the switch-over form's timer sets, replaces the state text when it is not
  // empty.
  if (!goOverride.isEmpty()) go = goOverride;
  // A label is set only when its text changes.
  auto put = [](QLabel* l, const QString& t) {
    if (l->text() != t) l->setText(t);
  };
  put(pnGo, go);
  put(pnSetDo, setDo);
  put(pnDir, dir);
  put(pnADir, adir);
  put(pnMode, mode);
  const QString a = S(alarms);
  if (mmAlarms->toPlainText() != a) mmAlarms->setPlainText(a);
}

// --- the common ULU form ---

TULUProps::TULUProps(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui, kAllPages & ~(PageBit(pgAlarms) | PageBit(pgControl)), parent) {
  // All pages except alarms and control are requested; the end of the constructor also hides those
  // two explicitly.
  setWindowTitle(S(FFB->FBCaption()));
  resize(640, 660);
  // "Настройки"
  auto* tun = new QVBoxLayout(Sheet(pgTunings));
  auto* cfg = new QGroupBox(QString::fromUtf8(" Конфигурация: "), Sheet(pgTunings));
  cfg->setObjectName("gbConfig");
  tun->addWidget(cfg);
  tun->addStretch(1);
  config_ = new QFormLayout(cfg);
  auto list = [&](QComboBox*& box, const char* name, const char* caption) {
    box = new QComboBox(cfg);
    box->setObjectName(name);
    config_->addRow(QString::fromUtf8(caption), box);
  };
  list(cbBaseSt, "cbBaseSt", "Базовое состояние (BaseSt)");
  list(cbILP, "cbILP", "Приоритетная блокировка (ILP)");
  list(cbOutTyp, "cbOutTyp", "Управление  (OutTyp)");
  list(cbBaseMode, "cbBaseMode", "Ограничения режима работы");
  edtImpulse = new QLineEdit(cfg);
  edtImpulse->setObjectName("edtImpulse");
  lblImpulse = new QLabel(cfg);
  lblImpulse->setObjectName("lblImpulse");
  lblImpulse->setWordWrap(true);
  // The impulse caption is a label widget so that TuningsShow and cbOutTypChange can set it from
  // the field comment.
  config_->addRow(lblImpulse, edtImpulse);
  edtCTm = new QLineEdit(cfg);
  edtCTm->setObjectName("edtCTm");
  config_->addRow(QString::fromUtf8("Контрольное время отработки директивы, дес.мс "), edtCTm);
  BindKeyFilter(edtImpulse, KeyFilter::Int);
  BindKeyFilter(edtCTm, KeyFilter::Int);
  // activated fires only on a user choice, not when TuningsShow calls setCurrentIndex.
  connect(cbOutTyp, &QComboBox::activated, this, [this] { cbOutTypChange(); });

  // "Состояние"
  auto* st = new QVBoxLayout(Sheet(pgStatus));
  HumanStateFrame = new TUluHumanStateFrame(Sheet(pgStatus));
  HumanStateFrame->setObjectName("HumanStateFrame");
  st->addWidget(HumanStateFrame);
  st->addStretch(1);

  // "Имитатор"
  QWidget* sim = Sheet(pgSimulate);
  auto* simLay = new QVBoxLayout(sim);
  auto* top = new QHBoxLayout;
  cbSim = new QCheckBox(QString::fromUtf8("Имитация включена"), sim);
  cbSim->setObjectName("cbSim");
  btnStupid = new QToolButton(sim);
  btnStupid->setObjectName("btnStupid");
  btnStupid->setText(QString::fromUtf8("Тормоз"));
  btnStupid->setCheckable(true);
  top->addWidget(cbSim);
  top->addStretch(1);
  top->addWidget(btnStupid);
  simLay->addLayout(top);
  rxSlider = new RxSlider(sim);
  rxSlider->setObjectName("RxSlider");
  simLay->addWidget(rxSlider);
  auto* mid = new QHBoxLayout;
  // A grid that AddOnOff appends rows to, so subclass lamps come after the base ones.
  simOnOff_ = new QWidget(sim);
  auto* onOff = new QGridLayout(simOnOff_);
  onOff->setContentsMargins(0, 0, 0, 0);
  mid->addWidget(simOnOff_);
  auto* right = new QVBoxLayout;
  StateFrame = new TUluStateFrame(sim);
  StateFrame->setObjectName("StateFrame");
  right->addWidget(StateFrame);
  auto* times = new QHBoxLayout;
  gbCurCTm = new QGroupBox(QString::fromUtf8("Тек. CTm"), sim);
  gbAvgCTm = new QGroupBox(QString::fromUtf8("Avg CTm"), sim);
  lblCurCTm = new QLabel("0", gbCurCTm);
  lblAvgCTm = new QLabel("0", gbAvgCTm);
  lblCurCTm->setObjectName("lblCurCTm");
  lblAvgCTm->setObjectName("lblAvgCTm");
  (new QVBoxLayout(gbCurCTm))->addWidget(lblCurCTm);
  (new QVBoxLayout(gbAvgCTm))->addWidget(lblAvgCTm);
  times->addWidget(gbCurCTm);
  times->addWidget(gbAvgCTm);
  right->addLayout(times);
  // Rows that subclasses add for their own timing statistics.
  simInfo_ = new QFormLayout;
  right->addLayout(simInfo_);
  auto* alarms = new QGroupBox(QString::fromUtf8("Алармы"), sim);
  mmState = new QPlainTextEdit(alarms);
  mmState->setObjectName("mmState");
  mmState->setReadOnly(true);
  mmState->setMaximumHeight(60);
  (new QVBoxLayout(alarms))->addWidget(mmState);
  right->addWidget(alarms);
  right->addStretch(1);
  mid->addLayout(right, 1);
  simLay->addLayout(mid, 1);
  lblS0 = AddOnOff("lblS0", "S0", trS0);
  lblS1 = AddOnOff("lblS1", "S1", trS1);
  lblLS = AddOnOff("lblLS", "LS", trLS);
  lblAL = AddOnOff("lblAL", "AL", trAL);
  lblRS = AddOnOff("lblRS", "RS", trRS);
  // The simulator ticks every 100 ms while its page is shown.
  SimTimer.setInterval(100);
  connect(&SimTimer, &QTimer::timeout, this, [this] {
    try {
      SimTimerTimer();
    } catch (...) {
      // A tick that fails leaves the page as it was; the next one tries again.
    }
  });
  connect(cbSim, &QCheckBox::clicked, this, [this] { cbSimClick(); });
  // Pressing or moving the slider only sets dragging, and the timer then copies the slider into
  // the block on each tick; release writes the final value once.
  connect(rxSlider, &QSlider::sliderPressed, this, [this] { RxSliderChange(); });
  connect(rxSlider, &QSlider::sliderMoved, this, [this] { RxSliderChange(); });
  connect(rxSlider, &QSlider::sliderReleased, this, [this] { RxSliderChanged(); });

  {
    ProjectLockGuard lock;
    // These field numbers match those read by TuningsShow and written by TuningsHide.
    FillNames(cbBaseSt, FFB, 4);
    FillNames(cbILP, FFB, 15);
    FillNames(cbOutTyp, FFB, 5);
    FillNames(cbBaseMode, FFB, 16);
  }
  HumanStateFrame->Bind(FFB);
  StateFrame->Bind(FFB);
  SetPageVisible(pgAlarms, false);
  SetPageVisible(pgControl, false);
  // Opens on the simulator page when it is visible, otherwise on tunings.
  SetActivePage(PageVisible(pgSimulate) ? pgSimulate : pgTunings);
}

// The simulator timer is stopped so it cannot tick while the form is being destroyed.
TULUProps::~TULUProps() { SimTimer.stop(); }

// Adds an integer-only edit to the configuration group and records its binding, so TuningsShow and
// TuningsHide handle it with no subclass code.
QLineEdit* TULUProps::AddEdit(const char* name, const char* caption, int field, FieldBind::Kind kind) {
  auto* e = new QLineEdit(config_->parentWidget());
  e->setObjectName(name);
  config_->addRow(QString::fromUtf8(caption), e);
  BindKeyFilter(e, KeyFilter::Int);
  binds_.push_back({e, field, kind});
  return e;
}

QCheckBox* TULUProps::AddCheck(const char* name, const char* caption, int field) {
  auto* c = new QCheckBox(QString::fromUtf8(caption), config_->parentWidget());
  c->setObjectName(name);
  config_->addRow(c);
  binds_.push_back({c, field, FieldBind::Check});
  return c;
}

// Appends a lamp row (caption, On/Off label, trust frame). Its cached value starts at -1 so the
// first ShowOnOff paints it.
QLabel* TULUProps::AddOnOff(const char* name, const char* caption, TTrustRefFrame*& trust) {
  auto* grid = static_cast<QGridLayout*>(simOnOff_->layout());
  const int row = grid->rowCount();
  auto* cap = new QLabel(QString::fromUtf8(caption), simOnOff_);
  auto* l = new QLabel("Off", simOnOff_);
  l->setObjectName(name);
  l->setAutoFillBackground(true);
  l->setMinimumWidth(30);
  trust = new TTrustRefFrame(simOnOff_);
  grid->addWidget(cap, row, 0);
  grid->addWidget(l, row, 1);
  grid->addWidget(trust, row, 2);
  onOff_.push_back({l, -1});
  return l;
}

bool TULUProps::ExecutesHere() { return blocks::BlockExecutesHere(FFB); }

// On the executing station a lamp shows for any set reference. Elsewhere it shows only for a
// reference in kTrustInput mode to an existing block without fbOnlyNU.
bool TULUProps::RefShown(int r) {
  if (r < 1 || r > FFB->RefCount()) return false;
  const uint32_t ref = FFB->Ref(r);
  if (ExecutesHere()) return ref != 0;
  if (FFB->GetRefMode(r) != blocks::kTrustInput || ref == 0 || !FDevice) return false;
  kolt::TFB* target = FDevice->GetFBByRef(ref);
  return target && (target->Flags & kolt::fbOnlyNU) == 0;
}

// Visibility is updated on every call; text and colour change only when value differs from the
// cached one. On has a red background; Off takes the form's window colour.
void TULUProps::ShowOnOff(QLabel* label, int ref, int value) {
  label->setVisible(RefShown(ref));
  for (auto& [l, last] : onOff_) {
    if (l != label) continue;
    if (last == value) return;
    last = value;
  }
  QPalette pal = label->palette();
  if (value) {
    label->setText("On");
    pal.setColor(QPalette::Window, Qt::red);
  } else {
    label->setText("Off");
    pal.setColor(QPalette::Window, palette().color(QPalette::Window));
  }
  label->setPalette(pal);
}

void TULUProps::StatusShow(QObject* sender) {
  TFbProps::StatusShow(sender);
  HumanStateFrame->Refresh();
}

void TULUProps::TuningsShow(QObject* sender) {
  // Timer-driven refreshes are ignored, so the user's unsaved edits are not overwritten every
  // tick.
  if (sender == &Timer()) return;
  ProjectLockGuard lock;
  kolt::TFB* w = FWorkFB;
  cbBaseSt->setCurrentIndex(int(ctl::FieldInt(w, 4)));
  cbOutTyp->setCurrentIndex(int(ctl::FieldInt(w, 5)));
  cbBaseMode->setCurrentIndex(int(ctl::FieldInt(w, 16)));
  cbILP->setCurrentIndex(int(ctl::FieldInt(w, 15)));
  edtCTm->setText(QString::number(ctl::FieldInt(w, 7)));
  edtImpulse->setText(QString::number(ctl::FieldInt(w, 6)));
  lblImpulse->setText(S(w->FieldComment(6)));
  // Each fixed widget is enabled only when its field may be edited.
  const std::pair<QWidget*, int> own[] = {{cbBaseSt, 4}, {cbOutTyp, 5}, {cbBaseMode, 16},
                                          {cbILP, 15},   {edtCTm, 7},   {edtImpulse, 6}};
  for (auto [c, f] : own) c->setEnabled(w->CanEditField(f));
  for (const FieldBind& b : binds_) {
    const int64_t v = ctl::FieldInt(w, b.field);
    if (b.kind == FieldBind::Check)
      static_cast<QCheckBox*>(b.w)->setChecked(v != 0);
    else if (b.kind == FieldBind::Hours)
      static_cast<QLineEdit*>(b.w)->setText(ulu::TCircleHours(int32_t(v)));
    else
      static_cast<QLineEdit*>(b.w)->setText(QString::number(v));
    b.w->setEnabled(w->CanEditField(b.field));
  }
}

void TULUProps::TuningsHide(QObject*) {
  // At access level 0 nothing is parsed or written.
  if (kolt::AccessLevel.load() == 0) return;
  // Every text converts first: a bad one writes nothing.
  const bool writeCtm = !edtCTm->isHidden();
  const int32_t ctm = writeCtm ? ctl::ParseInt(edtCTm->text()) : 0;
  const int32_t impulse = ctl::ParseInt(edtImpulse->text());
  std::vector<int64_t> values;
  // Hours fields need the field's current value, so the lock is taken before the bound rows are
  // converted.
  ProjectLockGuard lock;
  kolt::TFB* w = FWorkFB;
  for (const FieldBind& b : binds_) {
    if (b.kind == FieldBind::Check)
      values.push_back(static_cast<QCheckBox*>(b.w)->isChecked() ? 1 : 0);
    else if (b.kind == FieldBind::Hours)
      values.push_back(
          ulu::TCircleFromHours(static_cast<QLineEdit*>(b.w)->text(), int32_t(ctl::FieldInt(w, b.field))));
    else
      values.push_back(ctl::ParseInt(static_cast<QLineEdit*>(b.w)->text()));
  }
  // Every value is checked against its field before any write, so an ERangeError leaves the block
  // unchanged.
  if ((writeCtm && !ctl::FitsField(w, 7, ctm)) || !ctl::FitsField(w, 6, impulse)) throw vante::ERangeError();
  for (size_t k = 0; k < binds_.size(); ++k)
    if (!ctl::FitsField(w, binds_[k].field, values[k])) throw vante::ERangeError();
  // Only editable fields whose value differs are written.
  auto put = [w](int f, int64_t v) {
    if (w->CanEditField(f) && ctl::FieldInt(w, f) != v) ctl::SetFieldInt(w, f, v);
  };
  put(4, cbBaseSt->currentIndex());
  put(5, cbOutTyp->currentIndex());
  put(15, cbILP->currentIndex());
  put(16, cbBaseMode->currentIndex());
  if (writeCtm) put(7, ctm);
  put(6, impulse);
  for (size_t k = 0; k < binds_.size(); ++k) put(binds_[k].field, values[k]);
}

// The impulse caption depends on the output type. The chosen type is set on the block only for the
// FieldComment call and then restored, so the block keeps its type until TuningsHide. std::max
// turns index -1 (no item) into 0.
void TULUProps::cbOutTypChange() {
  blocks::TDoFB* w = dynamic_cast<blocks::TDoFB*>(FWorkFB);
  if (!w) return;
  std::string comment;
  {
    ProjectLockGuard lock;
    const uint8_t saved = w->OutTyp;
    w->OutTyp = uint8_t(std::max(0, cbOutTyp->currentIndex()));
    comment = w->FieldComment(6);
    w->OutTyp = saved;
  }
  lblImpulse->setText(S(comment));
}

ulu::Range TULUProps::SliderRange() {
  blocks::TUlu* u = AsUlu(FFB);
  // A block that is not a ULU gives the range for a CTm of 0.
  return ulu::UluSlider(u ? u->CTm : 0);
}

void TULUProps::SimulateShow(QObject* sender) {
  if (sender == &Timer()) return;
  blocks::TUlu* u = AsUlu(FFB);
  if (!u) return;
  ProjectLockGuard lock;
  // These reference numbers are the ones the timer's ShowOnOff calls pass for the same lamps.
  trS0->Setup(6, false);
  trS1->Setup(7, false);
  trAL->Setup(5, false);
  trRS->Setup(4, false);
  trLS->Setup(3, false);
  // Clearing every cached lamp value makes the first tick repaint all lamps.
  for (auto& [l, last] : onOff_) last = -1;
  stats.Reset(u->SSF);
  cbSim->setChecked((u->Sim & 1) != 0);
  const ulu::Range r = SliderRange();
  rxSlider->setRange(r.lo, r.hi);
  // Simulation can be switched only at access level 3 with field 2 editable; the slider is usable
  // only when the box is enabled and checked.
  cbSim->setEnabled(kolt::AccessLevel.load() == 3 && u->CanEditField(2));
  rxSlider->setEnabled(cbSim->isEnabled() && cbSim->isChecked());
  const bool here = ExecutesHere();
  // The slider and brake appear only on the executing station; elsewhere the timer skips the
  // travel step.
  rxSlider->setVisible(here);
  btnStupid->setVisible(here);
  brake = 1;
  SimTimer.start();
}

void TULUProps::SimulateHide(QObject*) { SimTimer.stop(); }

void TULUProps::cbSimClick() {
  blocks::TUlu* u = AsUlu(FFB);
  rxSlider->setEnabled(cbSim->isChecked());
  if (!u) return;
  ProjectLockGuard lock;
  // Bit 0 of Sim is the switch; the other bits are kept as they are.
  const int32_t sim = cbSim->isChecked() ? (u->Sim | 1) : (u->Sim & ~1);
  u->SetFieldValue(2, &sim);
}

void TULUProps::RxSliderChange() { dragging = true; }

void TULUProps::RxSliderChanged() {
  dragging = false;
  blocks::TUlu* u = AsUlu(FFB);
  if (!u) return;
  ProjectLockGuard lock;
  u->TravelPos = rxSlider->value();
}

std::vector<RxSlider::Mark> TULUProps::SliderMarks() {
  blocks::TUlu* u = AsUlu(FFB);
  return {{0, "0", false}, {u ? u->CTm : 0, "1", false}};
}

void TULUProps::SimTimerTimer() {
  // No tick runs while a modal window is open.
  if (QApplication::activeModalWidget()) return;
  blocks::TUlu* u = AsUlu(FFB);
  if (!u) return;
  ProjectLockGuard lock;
  // 1. the travel simulator
  if (!rxSlider->isHidden()) {
    brake = ulu::NextBrake(brake, btnStupid->isChecked());
    // While dragging, the slider drives the block. Otherwise a nonzero brake makes the slider
    // follow the block's TravelPos, and zero lets the slider's value drive it.
    if (dragging)
      u->TravelPos = rxSlider->value();
    else if (brake != 0)
      rxSlider->setValue(u->TravelPos);
    else
      u->TravelPos = rxSlider->value();
    // Marks are rebuilt every tick because the values they come from can change.
    rxSlider->SetMarks(SliderMarks());
  }
  // 2. a switching that ended
  const uint32_t elapsed = kolt::TimerElapsed(u->Tmr);
  stats.Tick(u->GS, u->SSF, elapsed);
  // 3. the present and the average time
  if ((u->Flags & kolt::fbOnlyNU) && !ExecutesHere()) {
    const bool running = kolt::TimerRunning(u->Tmr);
    if (running && !mirrorRunning_) kolt::StartTimer(mirror_);
    if (!running && mirrorRunning_) kolt::StopTimer(mirror_);
    mirrorRunning_ = running;
    lblCurCTm->setText(QString::number(kolt::TimerElapsed(mirror_) + 5));
  } else {
    lblCurCTm->setText(QString::number(elapsed));
  }
  lblAvgCTm->setText(QString::number(stats.average));
  // 4. the inputs
  ShowOnOff(lblS0, 6, u->Feedback0);
  ShowOnOff(lblS1, 7, u->Feedback1);
  // A null input pointer shows as Off.
  ShowOnOff(lblAL, 5, u->AL_IN ? *u->AL_IN : 0);
  ShowOnOff(lblRS, 4, u->RS ? *u->RS : 0);
  ShowOnOff(lblLS, 3, u->LS ? *u->LS : 0);
  // 5. trust, state and alarms
  for (TTrustRefFrame* t : {trS0, trS1, trLS, trAL, trRS}) t->UpdateTrust();
  StateFrame->Refresh();
  std::string alarms;
  u->AlarmText(alarms);
  if (mmState->toPlainText() != S(alarms)) mmState->setPlainText(S(alarms));
}

// --- calculator ULU ---

TCalcUluProps::TCalcUluProps(pel::UiServices& ui, QWidget* parent) : TULUProps(ui, parent) {
  // The calculator tab is visible only when the access level is not 0.
  tsCalc = new QWidget;
  tsCalc->setObjectName("tsCalc");
  const int at = Pages()->addTab(tsCalc, QString::fromUtf8("Калькулятор"));
  Pages()->setTabVisible(at, kolt::AccessLevel.load() != 0);
  dcv_ = new TDCVForm(ui);
  {
    ProjectLockGuard lock;
    // The block is loaded only when the frame holds no calculation yet.
    if (!dcv_->Frame()->Calc()) dcv_->LoadFB(FWorkFB);
  }
  EmbedFormInSheet(tsCalc, dcv_);
  // "Проверить" checks the pages without compiling.
  disconnect(CheckButton(), &QPushButton::clicked, this, nullptr);
  // While CheckClick runs, checking_ is set, so CommitPages skips storing and compiling the
  // calculation.
  connect(CheckButton(), &QPushButton::clicked, this, [this] {
    checking_ = true;
    try {
      CheckClick();
    } catch (const std::exception& e) {
      Ui().ShowException(e);
    }
    checking_ = false;
  });
  // The lambda remembers the previous tab; leaving the calculator tab stores its text.
  connect(Pages(), &QTabWidget::currentChanged, this, [this, last = -1](int index) mutable {
    if (last >= 0 && Pages()->widget(last) == tsCalc && index != last) tsCalcHide();
    last = index;
  });
}

TCalcUluProps::~TCalcUluProps() { delete dcv_; }

void TCalcUluProps::tsCalcHide() { dcv_->Frame()->StoreText(); }

void TCalcUluProps::CommitPages() {
  TULUProps::CommitPages();
  // While checking, or when compiling is disabled, committing stops after the base pages.
  if (checking_ || dcv_->Frame()->CompileDisabled()) return;
  tsCalcHide();
  // A failed compile keeps the window open: its errors were shown by the compile itself.
  if (!dcv_->Frame()->Compile(true)) {
    // The result is reset to 0 before vante::Abort, which keeps the window open.
    setResult(0);
    vante::Abort();
  }
}

// --- motor ---

TMotorProps::TMotorProps(pel::UiServices& ui, QWidget* parent) : TULUProps(ui, parent) {
  chkAutoBaseSt = AddCheck("chkAutoBaseSt", "Автоматический перевод в базовое состояние", 20);
}

// --- gate valve ---

TVLV2Props::TVLV2Props(pel::UiServices& ui, QWidget* parent) : TULUProps(ui, parent) {
  // The gate valve adds its extra fields and the WS0 and WS1 lamps, which the timer feeds from
  // references 10 and 11.
  edtTMB = AddEdit("edtTMB", "Контрольное время перевода в безопасное положение, дес.мс ", 24);
  edtToff = AddEdit("edtToff", "Контрольное время схода с КВ, дес.мс", 20);
  edtEnaRclk0 = AddEdit("edtEnaRclk0", "% отката при незакрытии", 22);
  chkEna1KB = AddCheck("chkEna1KB", "Автоустановка недоверия одному КВ", 21);
  chkAutoBaseSt = AddCheck("chkAutoBaseSt", "Автоматический перевод в базовое состояние", 25);
  lblWS0 = AddOnOff("lblWS0", "WS0", trWS0);
  lblWS1 = AddOnOff("lblWS1", "WS1", trWS1);
  lblCurTOff = new QLabel("0", Sheet(pgSimulate));
  lblAvgTOff = new QLabel("0", Sheet(pgSimulate));
  lblCurTOff->setObjectName("lblCurTOff");
  lblAvgTOff->setObjectName("lblAvgTOff");
  simInfo_->addRow(QString::fromUtf8("Текущий TOff"), lblCurTOff);
  simInfo_->addRow(QString::fromUtf8("Средний TOff"), lblAvgTOff);
}

ulu::Range TVLV2Props::SliderRange() {
  auto* v = dynamic_cast<blocks::TVLV2*>(FFB);
  return ulu::Vlv2Slider(v->CTm, v->TOff);
}

void TVLV2Props::SimulateShow(QObject* sender) {
  TULUProps::SimulateShow(sender);
  if (sender == &Timer()) return;
  ProjectLockGuard lock;
  trWS0->Setup(10, false);
  trWS1->Setup(11, false);
  toffStats.Reset(AsUlu(FFB)->SSF);
}

std::vector<RxSlider::Mark> TVLV2Props::SliderMarks() {
  auto* v = dynamic_cast<blocks::TVLV2*>(FFB);
  // Marks KV0 at half of TOff and KV1 at CTm less half of TOff, each red while its switch is set,
  // then the travel ends and a TOff mark at that distance from each end. E.g. CTm 1000 and TOff
  // 200 put KV0 at 100, KV1 at 900, and TOff at 200 and 800.
  return {{v->TOff / 2, QString::fromUtf8("КВ0"), v->KV0 != 0},
          {v->CTm - v->TOff / 2, QString::fromUtf8("КВ1"), v->KV1 != 0},
          {0, "0", false},
          {v->CTm, "1", false},
          {v->TOff, "TOff", false},
          {v->CTm - v->TOff, "TOff", false}};
}

void TVLV2Props::SimTimerTimer() {
  auto* v = dynamic_cast<blocks::TVLV2*>(FFB);
  // The previous SSF is read before the base tick passes the new SSF to stats.
  const int lastSSF = stats.lastSSF;
  TULUProps::SimTimerTimer();
  if (!v || QApplication::activeModalWidget()) return;
  ProjectLockGuard lock;
  // A quick return of a kind-5 output to the base state measures no leaving of a limit switch.
  const bool quickReturn = v->OutTyp == blocks::okBernard && v->SSF == v->BaseSt;
  // A TOff sample is taken only for a finished switching (GS 0) with SSF changed since the last
  // tick. toffStats gets the old SSF first and is moved to the current one on every tick.
  if (v->GS == 0 && v->SSF != lastSSF && !quickReturn) {
    toffStats.lastSSF = lastSSF;
    toffStats.Tick(0, v->SSF, v->TKB);
  }
  toffStats.lastSSF = v->SSF;
  lblCurTOff->setText(QString::number(v->TKB));
  lblAvgTOff->setText(QString::number(toffStats.average));
  const auto* s = v;
  ShowOnOff(lblWS0, 10, s->AMS0 ? *s->AMS0 : 0);
  ShowOnOff(lblWS1, 11, s->AMS1 ? *s->AMS1 : 0);
  trWS0->UpdateTrust();
  trWS1->UpdateTrust();
}

// --- switch-over ---

TABPProps::TABPProps(pel::UiServices& ui, QWidget* parent) : TULUProps(ui, parent) {
  chkPriorLU = AddCheck("chkPriorLU", "Приоритетное УЛУ", 20);
  chkOnOffSeq = AddCheck("chkOnOffSeq", "Прямая/обратная последовательность переключения УЛУ", 23);
  edtTCircle = AddEdit("edtTCircle", "Период регулярной работы обоих УЛУ (в часах)", 21, FieldBind::Hours);
  edtPriPrcnt = AddEdit("edtPriPrcnt", "% работы приоритетного УЛУ", 22);
  edtRegTime = AddEdit("edtRegTime", "Регламентная задержка при переключении, дес. мс", 24);
  edtTPair = AddEdit("edtTPair", "Допустимое время одновременой работы обоих УЛУ, дес. мс", 25);
  // The form's own frame gets the ABP title, and its SetDo row is hidden.
  HumanStateFrame->State()->setTitle("ABP");
  HumanStateFrame->SetSetDoVisible(false);
  auto* st = static_cast<QVBoxLayout*>(Sheet(pgStatus)->layout());
  Ulu1HumanStateFrame = new TUluHumanStateFrame(Sheet(pgStatus));
  Ulu2HumanStateFrame = new TUluHumanStateFrame(Sheet(pgStatus));
  Ulu1HumanStateFrame->setObjectName("Ulu1HumanStateFrame");
  Ulu2HumanStateFrame->setObjectName("Ulu2HumanStateFrame");
  auto* pair = new QHBoxLayout;
  pair->addWidget(Ulu1HumanStateFrame);
  pair->addWidget(Ulu2HumanStateFrame);
  // Index 1 places the pair of ULU frames under the ABP frame and above the stretch.
  st->insertLayout(1, pair);
  LU1Menu = new QMenu(this);
  LU2Menu = new QMenu(this);
  for (auto [frame, which] : {std::pair{Ulu1HumanStateFrame, 1}, {Ulu2HumanStateFrame, 2}}) {
    frame->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is rebuilt on each request; when no block is bound it stays empty and does not pop
    // up, and LUMenuPopup has already beeped.
    connect(frame, &QWidget::customContextMenuRequested, this, [this, frame, which](const QPoint& at) {
      LUMenuPopup(which);
      QMenu* m = which == 1 ? LU1Menu : LU2Menu;
      if (!m->isEmpty()) m->popup(frame->mapToGlobal(at));
    });
  }
  auto* abp = dynamic_cast<blocks::TABP*>(FFB);
  {
    ProjectLockGuard lock;
    // With a block that is not an ABP, both frames are bound to null and their groups are hidden.
    Ulu1HumanStateFrame->Bind(abp ? abp->LU1 : nullptr);
    Ulu2HumanStateFrame->Bind(abp ? abp->LU2 : nullptr);
  }
  Ulu1HumanStateFrame->State()->setTitle(QString::fromUtf8("УЛУ1"));
  Ulu2HumanStateFrame->State()->setTitle(QString::fromUtf8("УЛУ2"));
  // The switch-over has no simulator page, so it is hidden and the active page moves off it.
  SetPageVisible(pgSimulate, false);
  if (ActivePage() == pgSimulate) SetActivePage(pgTunings);
  // StatusTimerT runs only while the status page is active: StatusShow starts it, and the first
  // tick on another page stops it.
  StatusTimerT.setInterval(100);
  connect(&StatusTimerT, &QTimer::timeout, this, [this] { StatusTimer(); });
}

void TABPProps::StatusShow(QObject* sender) {
  TULUProps::StatusShow(sender);
  if (sender == &Timer()) return;
  auto title = [](TUluHumanStateFrame* f, const char* fallback) {
    kolt::TProject* prj = kolt::CurrentProject();
    // Each frame is titled with its block's full name, or with the fallback when it has no block
    // or there is no project.
    f->State()->setTitle(f->Block() && prj ? S(prj->GetFullFBName(f->Block(), false))
                                           : QString::fromUtf8(fallback));
  };
  title(Ulu1HumanStateFrame, "УЛУ1");
  title(Ulu2HumanStateFrame, "УЛУ2");
  StatusTimerT.start();
}

void TABPProps::StatusTimer() {
  if (ActivePage() != pgStatus) {
    StatusTimerT.stop();
    return;
  }
  auto* abp = dynamic_cast<blocks::TABP*>(FFB);
  {
    ProjectLockGuard lock;
    static const char* const phases[3] = {"Работа", "Пауза", "Переключение"};
    // With State 2 and SwapPhase 0..2, the ABP state panel shows that phase's text; otherwise
    // goOverride is empty and the normal text shows.
    HumanStateFrame->goOverride =
        abp && abp->State == 2 && abp->SwapPhase < 3 ? QString::fromUtf8(phases[abp->SwapPhase]) : QString();
  }
  HumanStateFrame->Refresh();
  Ulu1HumanStateFrame->Refresh();
  Ulu2HumanStateFrame->Refresh();
}

void TABPProps::LUMenuPopup(int which) {
  TUluHumanStateFrame* f = which == 1 ? Ulu1HumanStateFrame : Ulu2HumanStateFrame;
  QMenu* m = which == 1 ? LU1Menu : LU2Menu;
  m->clear();
  if (!f->Block()) {
    Ui().Beep();
    return;
  }
  BuildFBCommandMenu(m, f->Block(), Ui());
}

// --- motors with a starter ---

TMtr2Props::TMtr2Props(pel::UiServices& ui, bool three, QWidget* parent)
    : TULUProps(ui, parent), three_(three) {
  // The TAct field is 21 for the three-sensor motor, whose field 20 is the one-sensor option, and
  // 20 otherwise.
  edtTAct = AddEdit("edtTAct", "Контрольное время срабатывания пускателя", three ? 21 : 20);
  if (three) {
    chkOneFromTwo = AddCheck("chkOneFromTwo", "Использовать один (любой) датчик", 20);
    // trS2 and lblS2 exist only for the three-sensor motor; SimulateShow checks trS2 before using
    // it.
    lblS2 = AddOnOff("lblS2", "S2", trS2);
  }
  lblCurTAct = new QLabel("0", Sheet(pgSimulate));
  lblAvgTAct = new QLabel("0", Sheet(pgSimulate));
  lblCurTAct->setObjectName("lblCurTAct");
  lblAvgTAct->setObjectName("lblAvgTAct");
  simInfo_->addRow(QString::fromUtf8("Текущий TAct"), lblCurTAct);
  simInfo_->addRow(QString::fromUtf8("Средний TAct"), lblAvgTAct);
}

ulu::Range TMtr2Props::SliderRange() {
  auto* m = dynamic_cast<blocks::TMtr2*>(FFB);
  return ulu::MtrSlider(m->CTm, m->TAct);
}

void TMtr2Props::SimulateShow(QObject* sender) {
  TULUProps::SimulateShow(sender);
  if (sender == &Timer()) return;
  ProjectLockGuard lock;
  // Reference 5 is set up again here after the base SimulateShow.
  if (trS2) trS2->Setup(8, false);
  trAL->Setup(5, false);
  tactStats.Reset(AsUlu(FFB)->SSF);
}

std::vector<RxSlider::Mark> TMtr2Props::SliderMarks() {
  auto* m = dynamic_cast<blocks::TMtr2*>(FFB);
  const int half = m->TAct / 2;
  // Marks the contact threshold (red while MotorON), S2 half of TAct from the start or from the
  // end by ContactDir, and TAct half of TAct past the threshold in the ContactDir direction. E.g.
  // CTm 1000, TAct 100, threshold 300 and ContactDir 0 put S2 at 50 and TAct at 350.
  std::vector<RxSlider::Mark> marks{{m->ContactThreshold, QString::fromUtf8("ДОС "), m->MotorON != 0}};
  if (three_) {
    auto* m3 = static_cast<blocks::TMtr3*>(m);
    marks.push_back({m->ContactDir ? m->CTm - half : half, "S2", m3->InMode2 != 0});
  }
  marks.push_back({m->ContactThreshold + (m->ContactDir ? -half : half), "TAct", false});
  marks.push_back({0, "0", false});
  marks.push_back({m->CTm, "1", false});
  return marks;
}

void TMtr2Props::SimTimerTimer() {
  auto* m = dynamic_cast<blocks::TMtr2*>(FFB);
  const int lastSSF = stats.lastSSF;
  TULUProps::SimTimerTimer();
  if (!m || QApplication::activeModalWidget()) return;
  ProjectLockGuard lock;
  // As for the gate valve: a TAct sample only for a finished switching with SSF changed since the
  // last tick.
  if (m->GS == 0 && m->SSF != lastSSF) {
    tactStats.lastSSF = lastSSF;
    tactStats.Tick(0, m->SSF, m->TKB);
  }
  tactStats.lastSSF = m->SSF;
  lblCurTAct->setText(QString::number(m->TKB));
  lblAvgTAct->setText(QString::number(tactStats.average));
  if (three_) {
    auto* m3 = static_cast<blocks::TMtr3*>(m);
    ShowOnOff(lblS2, 8, m3->InMode2);
    trS2->UpdateTrust();
  }
}

}  // namespace forms
