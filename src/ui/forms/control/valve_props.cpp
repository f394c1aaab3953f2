/*
 * Property windows for a regulating valve block and its imitator, built on the ULU and generic
 * block forms. TUluParamShowFrame shows a learned statistic (average and count) that lives in the
 * block, and TUluParamTuneFrame adds an edit for a block field that can take that average.
 * TIVCProps adds tuning tabs, position panels and a test sequencer to the ULU form, and drives the
 * tunings, status and simulator pages from one timer chosen by refresh_. TIvcImitProps builds its
 * tunings grid from a table of fields, checks every value before writing any, and shows the
 * imitator's slider, inputs, outputs and mode lists on a 100 ms timer. Every read or write of
 * block fields runs under ProjectLockGuard; edits load from and write to the working copy FWorkFB,
 * while live values and statistics come from FFB.
 */
#include "ui/forms/control/valve_props.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "blocks/control/exec_place.h"
#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/field_value_names.h"
#include "kolt/files/fbrecord.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/random_source.h"
#include "ui/forms/control/field_io.h"
#include "ui/forms/refsprop.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString S(const std::string& s) { return QString::fromStdString(s); }

// A sunken, framed label for read-only values, at least 90 pixels wide; the name lets code find it
// by object name.
QLabel* Panel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFrameShape(QFrame::Panel);
  l->setFrameShadow(QFrame::Sunken);
  l->setMinimumWidth(90);
  return l;
}

// Maps an ADC code onto 0–100 % between fb0 and fb100: code 600, fb0 200, fb100 1000 gives 400 /
// 800 × 100 = 50. A span of zero or less gives 0 instead of dividing. Codes outside the span are
// not clamped, so they give values below 0 or above 100.
double Percent(int64_t code, int64_t fb0, int64_t fb100) {
  const int64_t span = fb100 - fb0;
  return span > 0 ? double(code - fb0) / double(span) * 100 : 0.0;
}

// `last` caches the value already drawn, so text and palette change only when the value changes.
// Callers start it at -1, which no value they pass equals, so the first call always draws. A
// non-zero value shows "On" on red; zero shows "Off" on the given palette's window colour.
void ShowOnOffLabel(QLabel* label, int value, int& last, const QPalette& window) {
  if (last == value) return;
  last = value;
  QPalette pal = label->palette();
  label->setText(value ? "On" : "Off");
  pal.setColor(QPalette::Window, value ? QColor(Qt::red) : window.color(QPalette::Window));
  label->setPalette(pal);
}

}  // namespace

// --- learned parameter frames ---

TUluParamShowFrame::TUluParamShowFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
  // row_ is shared with TUluParamTuneFrame, which inserts its own widgets into this row.
  row_ = new QHBoxLayout(this);
  edtExp = new QLineEdit(this);
  edtExp->setObjectName("edtExp");
  edtExp->setReadOnly(true);
  btnReset = new QPushButton(QString::fromUtf8("Сброс"), this);
  btnReset->setObjectName("btnReset");
  row_->addWidget(edtExp, 1);
  row_->addWidget(btnReset);
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
}

// Stores pointers into the block's statistics; nothing is read here, and Refresh and the reset do
// nothing until this has run. The reset button shows only when ProgramKind is 1 or 2.
void TUluParamShowFrame::Bind(float* average, int32_t* count) {
  avg_ = average;
  count_ = count;
  show();
  const uint8_t pk = kolt::ProgramKind.load();
  btnReset->setVisible(pk == 1 || pk == 2);
}

// Reads the average and count under the project lock. The text is set only when it differs, and
// reset is enabled only while the count is positive.
void TUluParamShowFrame::Refresh() {
  if (!count_) return;
  ProjectLockGuard lock;
  const QString t = valve::ExpText(*avg_, *count_);
  if (edtExp->text() != t) edtExp->setText(t);
  btnReset->setEnabled(*count_ > 0);
}

// Clearing both values under the lock restarts the learning from zero.
void TUluParamShowFrame::btnResetClick() {
  if (!count_) return;
  ProjectLockGuard lock;
  *count_ = 0;
  *avg_ = 0;
}

// Inserting the value edit at 0 and Set at 2 turns the row edtExp, btnReset into edtVal, edtExp,
// btnSet, btnReset.
TUluParamTuneFrame::TUluParamTuneFrame(pel::UiServices& ui, QWidget* parent)
    : TUluParamShowFrame(QString(), parent), ui_(ui) {
  edtVal = new QLineEdit(this);
  edtVal->setObjectName("edtVal");
  btnSet = new QPushButton(QString::fromUtf8("Задать "), this);
  btnSet->setObjectName("btnSet");
  btnSet->setToolTip(QString::fromUtf8("Задать вычисленное"));
  row_->insertWidget(0, edtVal, 1);
  row_->insertWidget(2, btnSet);
  // The filter below limits what can be typed into the value edit.
  edtVal->installEventFilter(this);
  connect(btnSet, &QPushButton::clicked, this, [this] { btnSetClick(); });
}

// Field 0 means no block field: the value edit hides and Set stays disabled. shown_ = INT64_MIN
// matches no stored value, so the next Refresh always writes the edit. Set and the expectation
// text show only when ProgramKind is 1 or 2. The frame takes its title from the field's comment,
// and only word, smallint and integer fields pass the assertion.
void TUluParamTuneFrame::Bind(kolt::TFB* fb, kolt::TFB* work, float* average, int32_t* count, int field) {
  TUluParamShowFrame::Bind(average, count);
  fb_ = fb;
  work_ = work;
  field_ = field;
  shown_ = INT64_MIN;
  const uint8_t pk = kolt::ProgramKind.load();
  btnSet->setVisible(pk == 1 || pk == 2);
  edtExp->setVisible(pk == 1 || pk == 2);
  if (field == 0) {
    edtVal->hide();
    btnSet->setEnabled(false);
    return;
  }
  ProjectLockGuard lock;
  const kolt::TFieldInfoFull* info = fb->FieldInfoByIndex(field);
  ZUL_ASSERT(info != nullptr);
  type_ = info->DataType;
  ZUL_ASSERT_MSG(type_ == kolt::dtWord || type_ == kolt::dtSmallint || type_ == kolt::dtInteger,
                 "a learned parameter is a word, smallint or integer field");
  setTitle(S(info->Comment));
}

// Set and Reset are enabled only when a field is bound, editable and the count is positive; this
// replaces the base rule for Reset. The edit is rewritten only when the working copy's value
// changes, so typed text stays while that value stays the same.
void TUluParamTuneFrame::Refresh() {
  if (!count_) return;
  ProjectLockGuard lock;
  const bool can = field_ != 0 && fb_->CanEditField(field_) && *count_ > 0;
  btnSet->setEnabled(can);
  btnReset->setEnabled(can);
  if (field_ == 0) return;
  edtVal->setReadOnly(!fb_->CanEditField(field_));
  const int64_t v = ctl::FieldInt(work_, field_);
  if (v != shown_) {
    shown_ = v;
    edtVal->setText(QString::number(v));
  }
  const QString t = valve::ExpText(*avg_, *count_);
  if (edtExp->text() != t) edtExp->setText(t);
}

// Writes the average, clamped to the field's type, into the live block. When the working copy is
// separate, it copies the value back from the live block, so both hold the same stored number.
// Resetting shown_ makes the next Refresh show it, replacing any typed text.
void TUluParamTuneFrame::btnSetClick() {
  if (field_ == 0 || !count_) return;
  ProjectLockGuard lock;
  const int32_t v = valve::ClampedAverage(*avg_, type_);
  ctl::SetFieldInt(fb_, field_, v);
  if (work_ != fb_) ctl::SetFieldInt(work_, field_, ctl::FieldInt(fb_, field_));
  shown_ = INT64_MIN;
}

// Unlike the base reset, the average restarts from the field's current live value, or from 0 when
// no field is bound.
void TUluParamTuneFrame::btnResetClick() {
  if (!count_) return;
  ProjectLockGuard lock;
  *count_ = 0;
  *avg_ = field_ ? float(ctl::FieldInt(fb_, field_)) : 0.0f;
}

// Used twice: TIVCProps::TuningsHide checks this value against the field's range before Commit
// writes it.
int32_t TUluParamTuneFrame::Pending() const { return ctl::ParseInt(edtVal->text()); }

// The text is parsed before the lock is taken. The working copy is written only when the value
// differs.
void TUluParamTuneFrame::Commit() {
  if (field_ == 0) return;
  const int32_t v = Pending();
  ProjectLockGuard lock;
  if (ctl::FieldInt(work_, field_) != v) ctl::SetFieldInt(work_, field_, v);
}

// Lets Backspace, keys that produce no text, "-" and single digits through. Any other typed
// character beeps and is swallowed.
bool TUluParamTuneFrame::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edtVal && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    const QString t = k->text();
    if (k->key() == Qt::Key_Backspace || t.isEmpty() || t == "-" || (t.size() == 1 && t[0].isDigit()))
      return false;
    ui_.Beep();
    return true;
  }
  return TUluParamShowFrame::eventFilter(watched, e);
}

// --- the regulating valve ---

TIVCProps::TIVCProps(pel::UiServices& ui, QWidget* parent) : TULUProps(ui, parent) {
  // FFB must be a TIVC; Valve() returns null otherwise.
  blocks::TIVC* v = Valve();
  ZUL_ASSERT(v != nullptr);
  edtCTm->hide();  // TM is set on its own frame
  // Hiding only the edit would leave its row label; setRowVisible hides the label and the field
  // together.
  static_cast<QFormLayout*>(edtCTm->parentWidget()->layout())->setRowVisible(edtCTm, false);
  auto* tun = static_cast<QVBoxLayout*>(Sheet(pgTunings)->layout());
  // The button order matters: index 0 starts test 1 (TM), 1 starts test 2, 2 starts test 3, and 3
  // stops.
  auto testRow = [this](QWidget* parentW) {
    auto* row = new QHBoxLayout;
    const char* captions[4] = {"Тест 0-100", "Тест 20-80", "Тест 40-50", "Стоп"};
    QPushButton* made[4];
    for (int k = 0; k < 4; ++k) {
      made[k] = new QPushButton(QString::fromUtf8(captions[k]), parentW);
      row->addWidget(made[k]);
    }
    connect(made[0], &QPushButton::clicked, this, [this] { btnTestTMClick(); });
    connect(made[1], &QPushButton::clicked, this, [this] { btnTestSWClick(); });
    connect(made[2], &QPushButton::clicked, this, [this] { btnTest10Click(); });
    connect(made[3], &QPushButton::clicked, this, [this] { btnStopClick(); });
    return std::pair{row, std::vector<QPushButton*>(made, made + 4)};
  };
  auto [row, buttons] = testRow(Sheet(pgTunings));
  btnTestTM = buttons[0];
  btnTestSW = buttons[1];
  btnTest10 = buttons[2];
  btnStop = buttons[3];
  btnTestTM->setObjectName("btnTestTM");
  btnTestSW->setObjectName("btnTestSW");
  btnTest10->setObjectName("btnTest10");
  btnStop->setObjectName("btnStop");
  // The buttons go to index 1 and the tabs to index 2 of the tunings sheet's vertical layout,
  // after what the base form put at index 0.
  tun->insertLayout(1, row);
  TunePages = new QTabWidget(Sheet(pgTunings));
  TunePages->setObjectName("TunePages");
  tun->insertWidget(2, TunePages, 1);
  // "Основное"
  auto* main = new QWidget;
  auto* mf = new QFormLayout(main);
  // Every edit made here gets the real-number key filter; edtTMB is bound again with the integer
  // filter below.
  auto edit = [this](QWidget* p, const char* name) {
    auto* e = new QLineEdit(p);
    e->setObjectName(name);
    BindKeyFilter(e, KeyFilter::Flt);
    return e;
  };
  edtDB = edit(main, "edtDB");
  edtPrec = edit(main, "edtPrec");
  edtTMB = edit(main, "edtTMB");
  BindKeyFilter(edtTMB, KeyFilter::Int);
  mf->addRow(QString::fromUtf8("Зона нечувствительности изм. уставки в %"), edtDB);
  mf->addRow(QString::fromUtf8("Точность датчика в %"), edtPrec);
  mf->addRow(QString::fromUtf8("Контр. время перевода в безопасное положение"), edtTMB);
  cbAutoCorrect = new QCheckBox(QString::fromUtf8("Автоматическая коррекция настроек"), main);
  cbAutoBaseSt = new QCheckBox(QString::fromUtf8("Автоматический перевод в базовое состояние"), main);
  cbLockMode = new QComboBox(main);
  cbLockMode->setObjectName("cbLockMode");
  mf->addRow(cbAutoCorrect);
  mf->addRow(cbAutoBaseSt);
  mf->addRow(cbLockMode);
  auto* units = new QGroupBox(QString::fromUtf8("Физ. единицы"), main);
  auto* uf = new QFormLayout(units);
  edtFBMin = edit(units, "edtFBMin");
  edtFBMax = edit(units, "edtFBMax");
  uf->addRow("Min", edtFBMin);
  uf->addRow("Max", edtFBMax);
  gbPause = new QGroupBox(QString::fromUtf8("Пауза в тестах"), main);
  edtPause = edit(gbPause, "edtPause");
  (new QVBoxLayout(gbPause))->addWidget(edtPause);
  auto* pair = new QHBoxLayout;
  pair->addWidget(units);
  pair->addWidget(gbPause);
  mf->addRow(pair);
  TunePages->addTab(main, QString::fromUtf8("Основное"));
  // "Автонастройки"
  auto* learned = new QWidget;
  auto* lv = new QVBoxLayout(learned);
  // The order tuneTM, tuneFB0, tuneFB100, tuneSW, tuneGap matches fields 7, 26, 27, 28, 29 in
  // TuningsShow and TuningsHide.
  TUluParamTuneFrame** frames[5] = {&tuneTM, &tuneFB0, &tuneFB100, &tuneSW, &tuneGap};
  const char* names[5] = {"tuneTM", "tuneFB0", "tuneFB100", "tuneSW", "tuneGap"};
  for (int k = 0; k < 5; ++k) {
    *frames[k] = new TUluParamTuneFrame(ui, learned);
    (*frames[k])->setObjectName(names[k]);
    lv->addWidget(*frames[k]);
  }
  lv->addStretch(1);
  TunePages->addTab(learned, QString::fromUtf8("Автонастройки"));
  // "Коэффициенты"
  auto* coeffs = new QWidget;
  auto* cg = new QGridLayout(coeffs);
  // Six group boxes in a 3 × 2 grid (row k / 2, column k % 2). Box k edits field 47 + k, and its
  // label shows the derived value at the same index in TuningsShow.
  const char* knames[6] = {"edTkoff", "edTkdfb", "edtkDoff", "edTkDon", "edTkNoReg", "edTkLim"};
  for (int k = 0; k < 6; ++k) {
    gbK[k] = new QGroupBox(coeffs);
    auto* h = new QHBoxLayout(gbK[k]);
    edK[k] = edit(gbK[k], knames[k]);
    lblK[k] = new QLabel(gbK[k]);
    h->addWidget(edK[k]);
    h->addWidget(lblK[k], 1);
    cg->addWidget(gbK[k], k / 2, k % 2);
  }
  TunePages->addTab(coeffs, QString::fromUtf8("Коэффициенты"));
  TunePages->setCurrentIndex(0);

  // "Состояние": the position.
  auto* pos = new QGroupBox(QString::fromUtf8("Положение"), Sheet(pgStatus));
  auto* pf = new QFormLayout(pos);
  pnSP = Panel(pos, "pnSP");
  pnPos = Panel(pos, "pnPos");
  pnTLS = Panel(pos, "pnTLS");
  pnPulseLen = Panel(pos, "pnPulseLen");
  pnTarget = Panel(pos, "pnTarget");
  pf->addRow(QString::fromUtf8("Уставка"), pnSP);
  pf->addRow(QString::fromUtf8("Позиция"), pnPos);
  pf->addRow(QString::fromUtf8("Таймер отработки"), pnTLS);
  pf->addRow(QString::fromUtf8("Время отработки"), pnPulseLen);
  pf->addRow(QString::fromUtf8("Цель перемещения"), pnTarget);
  static_cast<QVBoxLayout*>(Sheet(pgStatus)->layout())->insertWidget(1, pos);

  // "Имитатор"
  lblAMS0 = AddOnOff("lblAMS0", "AMS0", trAMS0);
  lblAMS1 = AddOnOff("lblAMS1", "AMS1", trAMS1);
  // The FB trust frame is still created, but its On/Off label is hidden; lblFB shows the position
  // instead.
  QLabel* fbDummy = AddOnOff("lblFBTrust", "FB", trFB);
  fbDummy->hide();
  lblFB = new QLabel(Sheet(pgSimulate));
  lblFB->setObjectName("lblFB");
  lblTargetFB = new QLabel(Sheet(pgSimulate));
  lblTargetFB->setObjectName("lblTargetFB");
  simInfo_->addRow(QString::fromUtf8("Позиция"), lblFB);
  simInfo_->addRow(QString::fromUtf8("Цель"), lblTargetFB);
  auto* spRow = new QHBoxLayout;
  edSP = new QLineEdit(Sheet(pgSimulate));
  edSP->setObjectName("edSP");
  BindKeyFilter(edSP, KeyFilter::Flt);
  btnSP = new QPushButton(QString::fromUtf8("Задать"), Sheet(pgSimulate));
  btnSP->setObjectName("btnSP");
  spRow->addWidget(edSP);
  spRow->addWidget(btnSP);
  simInfo_->addRow(QString::fromUtf8("Уставка"), spRow);
  showCorr = new TUluParamShowFrame(QString::fromUtf8("Коррекция в тиках таймера"), Sheet(pgSimulate));
  showRereg = new TUluParamShowFrame(QString::fromUtf8("Доводка в кодах АЦП"), Sheet(pgSimulate));
  showCorr->setObjectName("showCorr");
  showRereg->setObjectName("showRereg");
  simInfo_->addRow(showCorr);
  simInfo_->addRow(showRereg);
  gbCurCTm->setTitle(QString::fromUtf8("Таймер"));
  gbAvgCTm->setTitle(QString::fromUtf8("Время"));
  // The Set button and Enter in the edit both write the setpoint.
  connect(btnSP, &QPushButton::clicked, this, [this] { edSPChange(); });
  connect(edSP, &QLineEdit::returnPressed, this, [this] { edSPChange(); });

  // One timer for the page that shows.
  disconnect(&SimTimer, nullptr, this, nullptr);
  connect(&SimTimer, &QTimer::timeout, this, [this] {
    try {
      switch (refresh_) {
        case Refresh::Tunings: TuningsRefresh(); break;
        case Refresh::Status: StatusRefresh(); break;
        case Refresh::Simulate: SimTimerTimer(); break;
        case Refresh::None: break;
      }
    } catch (...) {
      // A failed refresh leaves the page as it was; the next tick tries again.
    }
  });
  {
    // The default test pause is computed from the live TM and DB under the lock.
    ProjectLockGuard lock;
    edtPause->setText(ctl::RealText(valve::DefaultPause(v->TM, v->DB), 1));
  }
}

blocks::TIVC* TIVCProps::Valve() const { return dynamic_cast<blocks::TIVC*>(FFB); }

// The slider reaches 50 ticks past both ends: TM 1200 gives -50..1250.
ulu::Range TIVCProps::SliderRange() { return {-50, Valve()->TM + 50}; }

// Calls whose sender is the periodic Timer() are ignored. The edits load from the working copy,
// while the tune frames bind to statistics in the live block. Showing this page makes the shared
// timer drive TuningsRefresh.
void TIVCProps::TuningsShow(QObject* sender) {
  if (sender == &Timer()) return;
  TULUProps::TuningsShow(sender);
  blocks::TIVC* v = Valve();
  auto* w = dynamic_cast<blocks::TIVC*>(FWorkFB);
  ProjectLockGuard lock;
  cbLockMode->clear();
  // The lock-mode list holds the value names of field 39, so the item index equals the stored
  // LockMode.
  for (const auto& n : kolt::GetFieldValueNames(w, 39, false)) cbLockMode->addItem(S(n.Name));
  tuneTM->Bind(FFB, FWorkFB, &v->StTM.Avg, &v->StTM.N, 7);
  tuneFB0->Bind(FFB, FWorkFB, &v->StFB0.Avg, &v->StFB0.N, 26);
  tuneFB100->Bind(FFB, FWorkFB, &v->StFB100.Avg, &v->StFB100.N, 27);
  tuneSW->Bind(FFB, FWorkFB, &v->StSW.Avg, &v->StSW.N, 28);
  tuneGap->Bind(FFB, FWorkFB, &v->StGap.Avg, &v->StGap.N, 29);
  edtDB->setText(ctl::RealText(w->DB, 1));
  edtPrec->setText(ctl::RealText(w->Prec, 1));
  edtFBMin->setText(ctl::RealText(w->FBMin, 1));
  edtFBMax->setText(ctl::RealText(w->FBMax, 1));
  edtTMB->setText(QString::number(w->TMB));
  cbAutoCorrect->setChecked(w->AutoCorrect != 0);
  cbAutoBaseSt->setChecked(w->AutoBaseSt != 0);
  cbLockMode->setCurrentIndex(w->LockMode);
  const float ks[6] = {w->kToff, w->kDFb, w->kDoff, w->kDon, w->kNoReg, w->kLim};
  const int derived[6] = {w->wTOff, w->wDFB, w->wDOff, w->wDOn, w->wNoReg, w->wLim};
  const char* formats[6] = {"wTOff = %1 тиков таймера", "wDFB = %1 кодов АЦП",   "wDoff = %1 кодов АЦП",
                            "wDOn = %1 кодов АЦП",      "wNoReg = %1 кодов АЦП", "wLim = %1 кодов АЦП"};
  for (int k = 0; k < 6; ++k) {
    // Box k shows the comment, value and editability of field 47 + k; its label formats the
    // matching derived value.
    gbK[k]->setTitle(S(w->FieldComment(47 + k)));
    edK[k]->setText(ctl::RealText(ks[k], 1));
    lblK[k]->setText(QString::fromUtf8(formats[k]).arg(derived[k]));
    edK[k]->setEnabled(w->CanEditField(47 + k));
  }
  // Pairs each control with its field, so a control is enabled only when that field can be edited.
  const std::pair<QWidget*, int> own[] = {{edtDB, 40},        {edtPrec, 41},   {edtFBMin, 42},
                                          {edtFBMax, 43},     {edtTMB, 20},    {cbAutoCorrect, 44},
                                          {cbAutoBaseSt, 38}, {cbLockMode, 39}};
  for (auto [c, f] : own) c->setEnabled(w->CanEditField(f));
  // Tab 2 (the coefficients) is enabled only while reference 14 is unset.
  TunePages->widget(2)->setEnabled(w->Ref(14) == 0);
  refresh_ = Refresh::Tunings;
  SimTimer.start();
  TuningsRefresh();
}

// Two-stage write: all texts are parsed, then TMB and every visible learned value are
// range-checked; any failure throws before anything is written. Only then does the base form save,
// followed by this form's fields.
void TIVCProps::TuningsHide(QObject* sender) {
  if (kolt::AccessLevel.load() == 0) {
    // The operator's mode shows the settings and writes nothing back.
    if (refresh_ == Refresh::Tunings) {
      SimTimer.stop();
      refresh_ = Refresh::None;
    }
    return;
  }
  // Everything converts first: a bad text writes nothing.
  const double db = ctl::ParseReal(edtDB->text()), prec = ctl::ParseReal(edtPrec->text());
  const double fbMin = ctl::ParseReal(edtFBMin->text()), fbMax = ctl::ParseReal(edtFBMax->text());
  const int32_t tmb = ctl::ParseInt(edtTMB->text());
  double ks[6];
  for (int k = 0; k < 6; ++k) ks[k] = ctl::ParseReal(edK[k]->text());
  {
    ProjectLockGuard lock;
    // Field 20 is TMB; a value that does not fit raises the range error.
    if (!ctl::FitsField(FWorkFB, 20, tmb)) throw vante::ERangeError();
    const int fields[5] = {7, 26, 27, 28, 29};
    TUluParamTuneFrame* frames[5] = {tuneTM, tuneFB0, tuneFB100, tuneSW, tuneGap};
    // A hidden value edit means the frame has no field, so it is not checked.
    for (int k = 0; k < 5; ++k)
      if (!frames[k]->edtVal->isHidden() && !ctl::FitsField(FWorkFB, fields[k], frames[k]->Pending()))
        throw vante::ERangeError();
  }
  // The base form saves only after every check has passed, so a thrown error leaves the block
  // untouched.
  TULUProps::TuningsHide(sender);
  if (refresh_ == Refresh::Tunings) {
    SimTimer.stop();
    refresh_ = Refresh::None;
  }
  ProjectLockGuard lock;
  kolt::TFB* w = FWorkFB;
  for (TUluParamTuneFrame* f : {tuneTM, tuneFB0, tuneFB100, tuneSW, tuneGap}) f->Commit();
  // The helpers skip fields that cannot be edited instead of failing on them.
  auto real = [w](int f, double v) {
    if (w->CanEditField(f)) ctl::SetFieldReal(w, f, v);
  };
  auto integer = [w](int f, int64_t v) {
    if (w->CanEditField(f)) ctl::SetFieldInt(w, f, v);
  };
  real(40, db);
  real(41, prec);
  real(42, fbMin);
  real(43, fbMax);
  integer(20, tmb);
  integer(44, cbAutoCorrect->isChecked() ? 1 : 0);
  integer(38, cbAutoBaseSt->isChecked() ? 1 : 0);
  // An empty list gives index -1, and then the lock mode is not written.
  if (cbLockMode->currentIndex() >= 0) integer(39, cbLockMode->currentIndex());
  // Coefficients go to fields 47..52, in the same order they were read.
  for (int k = 0; k < 6; ++k) real(47 + k, ks[k]);
}

// TuningsShow is called with this form as the sender, not the timer, so the page reloads the
// values just applied.
void TIVCProps::ApplyClick() {
  TULUProps::ApplyClick();
  TuningsShow(this);
}

// Tests advance on every tick while the tunings page shows, as well as on the simulator page.
void TIVCProps::TuningsRefresh() {
  TestStep();
  for (TUluParamTuneFrame* f : {tuneTM, tuneFB0, tuneFB100, tuneSW, tuneGap}) f->Refresh();
}

// The base status refresh runs on every call; the timer is claimed only on a non-timer call.
void TIVCProps::StatusShow(QObject* sender) {
  TULUProps::StatusShow(sender);
  if (sender == &Timer()) return;
  refresh_ = Refresh::Status;
  SimTimer.start();
  StatusRefresh();
}

// Exits unless the status page is active. TLS shows as the name of its value for field 11; when
// there is no name, it shows the raw value as a signed 16-bit number, so 65535 shows as -1.
void TIVCProps::StatusRefresh() {
  if (ActivePage() != pgStatus) return;
  HumanStateFrame->Refresh();
  blocks::TIVC* v = Valve();
  ProjectLockGuard lock;
  pnSP->setText(ctl::RealText(v->SP, 1));
  pnPos->setText(ctl::RealText(Percent(v->FB, v->FB0, v->FB100), 1));
  pnTarget->setText(ctl::RealText(Percent(v->TargetFB, v->FB0, v->FB100), 1));
  pnPulseLen->setText(QString::number(v->PulseLen));
  const std::string tls = v->FieldValueText(11, &v->TLS);
  pnTLS->setText(tls.empty() ? QString::number(int16_t(v->TLS)) : S(tls));
}

// The trust frames cover fields 9 (AMS0), 10 (AMS1) and 8 (FB). The Corr and Rereg frames and the
// average box are enabled only when the block executes here. lastSP_ = -1e9 forces the setpoint
// edit to be written on the first tick.
void TIVCProps::SimulateShow(QObject* sender) {
  if (sender == &Timer()) return;
  TULUProps::SimulateShow(sender);
  blocks::TIVC* v = Valve();
  ProjectLockGuard lock;
  trAMS0->Setup(9, false);
  trAMS1->Setup(10, false);
  trFB->Setup(8, false);
  const bool here = ExecutesHere();
  showCorr->setEnabled(here);
  showRereg->setEnabled(here);
  gbAvgCTm->setEnabled(here);
  showCorr->Bind(&v->StCorr.Avg, &v->StCorr.N);
  showRereg->Bind(&v->StRereg.Avg, &v->StRereg.N);
  lastSP_ = -1e9;
  refresh_ = Refresh::Simulate;
  SimTimerTimer();
}

// The timer stops only if this page owns it, so hiding it never stops another page's refresh.
void TIVCProps::SimulateHide(QObject*) {
  if (refresh_ == Refresh::Simulate) {
    SimTimer.stop();
    refresh_ = Refresh::None;
  }
}

// The limit-switch marks sit at 0 and TM ticks and are lit while KV0 or KV100 is set; the base
// form's marks follow.
std::vector<RxSlider::Mark> TIVCProps::SliderMarks() {
  blocks::TIVC* v = Valve();
  std::vector<RxSlider::Mark> marks{{0, QString::fromUtf8("КВ0"), v->KV0 != 0},
                                    {v->TM, QString::fromUtf8("КВ1"), v->KV100 != 0}};
  for (auto& m : TULUProps::SliderMarks()) marks.push_back(m);
  return marks;
}

// After the base tick, everything else waits while a modal dialog is open, including the test
// steps.
void TIVCProps::SimTimerTimer() {
  TULUProps::SimTimerTimer();
  if (QApplication::activeModalWidget()) return;
  TestStep();
  blocks::TIVC* v = Valve();
  ProjectLockGuard lock;
  lblFB->setText(ctl::RealText(Percent(v->FB, v->FB0, v->FB100), 1) + "/" + QString::number(v->FB));
  lblTargetFB->setText(ctl::RealText(Percent(v->TargetFB, v->FB0, v->FB100), 1));
  // The edit is rewritten only when the setpoint moves at least 0.1 from the last value shown, so
  // typing is not overwritten by small changes. With 12.0 shown, a setpoint of 12.5 is written but
  // 12.05 is not.
  if (std::fabs(double(v->SP) - lastSP_) >= 0.1 - 1e-9) {
    lastSP_ = v->SP;
    edSP->setText(ctl::RealText(v->SP, 1));
  }
  // The setpoint can be edited only in manual mode, and Set also needs the regulation unlocked.
  const bool man = v->Mode == blocks::UluMode::Man;
  edSP->setEnabled(man);
  btnSP->setEnabled(man && !v->RegLocked);
  // A missing AMS0 or AMS1 pointer shows as Off.
  ShowOnOff(lblAMS0, 9, v->AMS0 ? *v->AMS0 : 0);
  ShowOnOff(lblAMS1, 10, v->AMS1 ? *v->AMS1 : 0);
  if (ActivePage() == pgSimulate) {
    const uint8_t level = kolt::AccessLevel.load();
    // The Corr and Rereg frames show only at access levels 1 and 3.
    const bool shown = level == 1 || level == 3;
    showCorr->setVisible(shown);
    showRereg->setVisible(shown);
    for (TTrustRefFrame* t : {trAMS0, trAMS1, trFB}) t->UpdateTrust();
    showCorr->Refresh();
    showRereg->Refresh();
  }
}

// A running test stops once MustStop reports the mode or lock no longer allows it. The buttons are
// then enabled for the current state, and, when a test runs, the sequencer is fed the elapsed
// time, position, timing fields, pause and a random value.
void TIVCProps::TestStep() {
  blocks::TIVC* v = Valve();
  const uint8_t level = kolt::AccessLevel.load();
  ProjectLockGuard lock;
  const bool man = v->Mode == blocks::UluMode::Man;
  if (tests.MustStop(man, v->RegLocked != 0)) {
    tests.Stop();
    kolt::StopTimer(testTimer);
  }
  const valve::TestEnabling e = valve::EnableTests(level, man, v->RegLocked != 0, v->DB, tests.test);
  for (QPushButton* b : {btnTestTM, btnTestSW, btnTest10, btnStop}) b->setVisible(e.visible);
  gbPause->setVisible(e.visible);
  btnTestTM->setEnabled(e.test1);
  btnTestSW->setEnabled(e.test2);
  btnTest10->setEnabled(e.test3);
  btnStop->setEnabled(e.stop);
  edtPause->setEnabled(e.pause);
  // Test 0 means no test is running.
  if (tests.test == 0) return;
  valve::TestSequencer::Input in;
  in.elapsed = kolt::TimerElapsed(testTimer);
  in.tls = v->TLS;
  in.position = Percent(v->FB, v->FB0, v->FB100);
  in.tm = v->TM;
  in.wTSW = v->wTSW;
  in.impuls = v->ImpulsTime;
  in.gap = v->Gap;
  bool ok = true;
  // The pause accepts a decimal comma; text that does not parse counts as a pause of 0.
  const double pause = edtPause->text().trimmed().replace(',', '.').toDouble(&ok);
  in.pauseSeconds = ok ? pause : 0;
  // The random draw is scaled by 10 before the sequencer gets it.
  in.r = kolt::RandomUniform() * 10;
  // A returned setpoint restarts the step timer and goes into field 45, the same field edSPChange
  // writes.
  if (const auto sp = tests.Step(in)) {
    kolt::StartTimer(testTimer);
    const float f = float(*sp);
    v->SetFieldValue(45, &f);
  }
}

// The test number and its timer start together under the lock, so TestStep sees both.
void TIVCProps::StartTest(int t) {
  ProjectLockGuard lock;
  tests.Start(t);
  kolt::StartTimer(testTimer);
}

// Reference 13 and BaseSt are read under a short lock that is released before the modal question.
// Declining the question starts nothing.
void TIVCProps::btnTestTMClick() {
  blocks::TIVC* v = Valve();
  bool do2;
  bool baseSt;
  {
    ProjectLockGuard lock;
    do2 = v->Ref(13) != 0;
    baseSt = v->BaseSt != 0;
  }
  if (do2) {
    const std::string q =
        "Вы используете быстрый перевод в безопасное состояние (назначена ссылка DO2). В таком режиме "
        "нельзя точно измерить TM и " +
        std::string(baseSt ? "FB100" : "FB0") + ". Рекомендуется отключить DO2. Выполнять тест?";
    if (Ui().Ask(pel::MsgKind::Confirmation, q, pel::mbYes | pel::mbNo) != pel::mbYes) return;
  }
  StartTest(1);
}

void TIVCProps::btnTestSWClick() { StartTest(2); }
void TIVCProps::btnTest10Click() { StartTest(3); }

void TIVCProps::btnStopClick() {
  ProjectLockGuard lock;
  tests.Stop();
  kolt::StopTimer(testTimer);
}

// The text is parsed before the lock, so a bad entry fails before the block is touched.
void TIVCProps::edSPChange() {
  const float sp = float(ctl::ParseReal(edSP->text()));
  ProjectLockGuard lock;
  Valve()->SetFieldValue(45, &sp);
}

// --- the valve imitator ---

template <class F>
void TIvcImitProps::Report(const char* name, F f) {
  // EAbort is rethrown so aborts reach the caller. Any other std::exception is shown, prefixed
  // with `name`, and then swallowed. Exceptions not derived from std::exception pass through.
  try {
    f();
  } catch (const vante::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    Ui().ShowExceptionText(std::string(name) + ": " + e.what());
  }
}

// The form shows every page except Alarms and Control.
TIvcImitProps::TIvcImitProps(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui, kAllPages & ~(PageBit(pgAlarms) | PageBit(pgControl)), parent) {
  setWindowTitle(S(FFB->FBCaption()));
  SetPageVisible(pgAlarms, false);
  SetPageVisible(pgControl, false);
  resize(720, 700);
  struct Row {
    const char* name;
    int field;
    valve::Kind kind;
  };
  // Each row names the edit, its block field and how the value is shown and read. The table order
  // is also the order of values in TuningsHide.
  static const Row rows[] = {
      {"edtTM", 1, valve::Kind::Integer},         {"edtTMB", 2, valve::Kind::Integer},
      {"edtFB0", 3, valve::Kind::Integer},        {"edtFB100", 4, valve::Kind::Integer},
      {"edtWSC", 5, valve::Kind::Position},       {"edtWSO", 6, valve::Kind::Position},
      {"edtSafePos", 7, valve::Kind::Position},   {"edtSW", 8, valve::Kind::Span},
      {"edtGap", 9, valve::Kind::Travel},         {"edtDev", 10, valve::Kind::Span},
      {"edtMaxTemp", 11, valve::Kind::Integer},   {"edtMaxOver", 12, valve::Kind::Integer},
      {"edtMaxOnTime", 13, valve::Kind::Integer}, {"edtMinPeriod", 14, valve::Kind::Integer},
      {"edtKBOff", 18, valve::Kind::Span},        {"edtAMSOff", 19, valve::Kind::Travel},
      {"edtFBScan", 15, valve::Kind::Integer},    {"edtKBScan", 16, valve::Kind::Integer},
      {"edtInpScan", 17, valve::Kind::Integer},   {"edtStoneKind", 63, valve::Kind::Integer},
  };
  auto* tun = new QGridLayout(Sheet(pgTunings));
  int k = 0;
  for (const Row& r : rows) {
    auto* label = new QLabel(Sheet(pgTunings));
    label->setWordWrap(true);
    auto* e = new QLineEdit(Sheet(pgTunings));
    e->setObjectName(r.name);
    e->setMaximumWidth(90);
    // Ten rows per column pair: k = 12 lands on row 2, columns 2–3. Twenty rows fill two pairs,
    // which leaves row 10 for OutTyp.
    tun->addWidget(label, k % 10, (k / 10) * 2);
    tun->addWidget(e, k % 10, (k / 10) * 2 + 1);
    edits.push_back({e, label, r.field, r.kind});
    // Integer fields take no sign; the other kinds take real numbers.
    BindKeyFilter(e, r.kind == valve::Kind::Integer ? KeyFilter::NoSign : KeyFilter::Flt);
    ++k;
  }
  cbOutTyp = new QComboBox(Sheet(pgTunings));
  cbOutTyp->setObjectName("cbOutTyp");
  tun->addWidget(new QLabel("OutTyp", Sheet(pgTunings)), 10, 0);
  tun->addWidget(cbOutTyp, 10, 1);
  auto* units = new QGroupBox(QString::fromUtf8("Физические единицы"), Sheet(pgTunings));
  auto* uf = new QFormLayout(units);
  edtFBMin = new QLineEdit(units);
  edtFBMax = new QLineEdit(units);
  edtFBMin->setObjectName("edtFBMin");
  edtFBMax->setObjectName("edtFBMax");
  BindKeyFilter(edtFBMin, KeyFilter::Flt);
  BindKeyFilter(edtFBMax, KeyFilter::Flt);
  uf->addRow("Min", edtFBMin);
  uf->addRow("Max", edtFBMax);
  tun->addWidget(units, 10, 2, 1, 2);
  // FBMin and FBMax (fields 65 and 66) have no caption label and are written as reals.
  edits.push_back({edtFBMin, nullptr, 65, valve::Kind::Real});
  edits.push_back({edtFBMax, nullptr, 66, valve::Kind::Real});

  // "Имитатор"
  QWidget* sim = Sheet(pgSimulate);
  auto* sv = new QVBoxLayout(sim);
  rxSlider = new RxSlider(sim);
  rxSlider->setObjectName("RxSlider");
  rxSlider->installEventFilter(this);
  sv->addWidget(rxSlider);
  auto* mid = new QHBoxLayout;
  auto* ins = new QGridLayout;
  const char* inNames[3] = {"lblClose", "lblOpen", "lblQuick"};
  const char* inCaps[3] = {"Close", "Open", "Quick"};
  TTrustRefFrame** trusts[3] = {&trClose, &trOpen, &trQuick};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel("Off", sim);
    l->setObjectName(inNames[i]);
    l->setAutoFillBackground(true);
    *trusts[i] = new TTrustRefFrame(sim);
    ins->addWidget(new QLabel(inCaps[i], sim), i, 0);
    ins->addWidget(l, i, 1);
    ins->addWidget(*trusts[i], i, 2);
    // The reference numbers 1..3 also index the input values read on each tick (ref - 1).
    inputs.push_back({l, i + 1});
  }
  lblFB = new QLabel(sim);
  lblFB->setObjectName("lblFB");
  pnFBProc = Panel(sim, "pnFBProc");
  pnFBProc->setMaximumHeight(26);
  ins->addWidget(new QLabel("FB", sim), 3, 0);
  ins->addWidget(lblFB, 3, 1);
  ins->addWidget(new QLabel("FBProc", sim), 4, 0);
  ins->addWidget(pnFBProc, 4, 1);
  mid->addLayout(ins);
  auto* outs = new QGridLayout;
  const char* outNames[blocks::TIvcI::kOuts] = {"lblFB0o", "lblFB100o", "lblS2", "lblWSCo", "lblWSOo",
                                                "lblAMS",  "lblTS",     "lblOS", "lblMS",   "lblAMS0",
                                                "lblAMS1", "lblLS",     "lblRS", "lblAL"};
  // There is one mode list more than outputs: list 0 (FB) has no output label, and list m > 0
  // pairs with output m - 1. List m edits field 47 + m.
  const char* modeNames[blocks::TIvcI::kOuts + 1] = {
      "cbFBMode", "cbFB0Mode", "cbFB100Mode", "cbS2Mode",   "cbWSCmode", "cbWSOmode", "cbAMSMode", "cbTSMode",
      "cbOSMode", "cbMSMode",  "cbAMS0Mode",  "cbAMS1Mode", "cbLSMode",  "cbRSMode",  "cbALMode"};
  for (int m = 0; m <= blocks::TIvcI::kOuts; ++m) {
    auto* box = new QComboBox(sim);
    box->setObjectName(modeNames[m]);
    modes.push_back(box);
    const int row = m;
    auto* cap = new QLabel(sim);
    cap->setObjectName(QString(modeNames[m]) + "Caption");
    outs->addWidget(cap, row, 0);
    if (m > 0) {
      auto* l = new QLabel("Off", sim);
      l->setObjectName(outNames[m - 1]);
      l->setAutoFillBackground(true);
      outs->addWidget(l, row, 1);
      outputs.push_back({l, m - 1});
    }
    outs->addWidget(box, row, 2);
    // activated fires only on a user's choice, not on setCurrentIndex, so filling the lists writes
    // nothing.
    connect(box, &QComboBox::activated, this,
            [this, m] { Report("TIvcImitProps.cbModeChange", [&] { cbModeChange(m); }); });
  }
  mid->addLayout(outs, 1);
  sv->addLayout(mid, 1);
  // The imitator page refreshes every 100 ms.
  SimTimer.setInterval(100);
  connect(&SimTimer, &QTimer::timeout, this, [this] {
    try {
      SimTimerTimer();
    } catch (...) {
      // reported inside; the next tick tries again
    }
  });
  // While `dragging` is set, the timer pushes the slider's value to the imitator instead of moving
  // the slider. Release writes the final position and clears the flag.
  connect(rxSlider, &QSlider::sliderPressed, this, [this] { dragging = true; });
  connect(rxSlider, &QSlider::sliderMoved, this, [this] { dragging = true; });
  connect(rxSlider, &QSlider::sliderReleased, this,
          [this] { Report("TIvcImitProps.RxSliderChanged", [this] { RxSliderChanged(); }); });
  {
    ProjectLockGuard lock;
    // Cached for the timer ticks; SimulateShow reads it again.
    executesHere = blocks::BlockExecutesHere(FFB);
  }
}

TIvcImitProps::~TIvcImitProps() { SimTimer.stop(); }

blocks::TIvcI* TIvcImitProps::Imit() const { return dynamic_cast<blocks::TIvcI*>(FFB); }

// Returns null when no child has that name.
QLineEdit* TIvcImitProps::Edit(const char* name) { return findChild<QLineEdit*>(name); }

// Captions for span, position and travel fields must be rewritable by KindComment; if they are
// not, the assertion fires. The rewritten text is used only when the current scale does not make
// the field effectively an integer. A field that cannot be edited is shown disabled and read-only.
void TIvcImitProps::TuningsShow(QObject* sender) {
  if (sender == &Timer()) return;
  Report("TIvcImitProps.TuningsShow", [this] {
    auto* w = dynamic_cast<blocks::TIvcI*>(FWorkFB);
    ProjectLockGuard lock;
    const valve::Scale s{w->FB0, w->FB100, w->TM};
    for (EditRow& r : edits) {
      const kolt::TFieldInfoFull* info = w->FieldInfoByIndex(r.field);
      ZUL_ASSERT(info != nullptr);
      if (r.label) {
        std::string comment = info->Comment;
        if (r.kind == valve::Kind::Span || r.kind == valve::Kind::Position || r.kind == valve::Kind::Travel) {
          const auto changed = valve::KindComment(r.kind, comment);
          if (!changed)
            vante::AssertFailed(("TIvcImitProps.SetupLabel " + info->Name).c_str(), __FILE__, __LINE__);
          if (valve::Effective(r.kind, s) != valve::Kind::Integer) comment = *changed;
        }
        r.label->setText(S(comment));
        r.label->setToolTip(S(comment));
      }
      r.edit->setText(valve::ShowValue(r.kind, ctl::FieldReal(w, r.field), s));
      const bool can = w->CanEditField(r.field);
      r.edit->setEnabled(can);
      r.edit->setReadOnly(!can);
    }
    cbOutTyp->clear();
    // The output types are the value names of field 20, so the list index is the stored OutTyp.
    for (const auto& n : kolt::GetFieldValueNames(w, 20, false)) cbOutTyp->addItem(S(n.Name));
    cbOutTyp->setCurrentIndex(w->OutTyp);
    cbOutTyp->setEnabled(w->CanEditField(20));
  });
}

// All values are read with the working copy's scale before anything is written. The first
// effectively-integer value outside 0–65535 stops the read.
void TIvcImitProps::TuningsHide(QObject*) {
  auto* w = dynamic_cast<blocks::TIvcI*>(FWorkFB);
  std::vector<double> values;
  std::string bad;
  {
    ProjectLockGuard lock;
    const valve::Scale s{w->FB0, w->FB100, w->TM};
    for (const EditRow& r : edits) {
      const double v = valve::ReadValue(r.kind, r.edit->text(), s);
      if (valve::Effective(r.kind, s) == valve::Kind::Integer && (v < 0 || v > 65535)) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "Значение, заданнное для поля %s, (%lld) должно быть в диапазоне 0-65535",
                      w->FieldName(r.field).c_str(), static_cast<long long>(v));
        bad = buf;
        break;
      }
      values.push_back(v);
    }
  }
  if (!bad.empty()) {
    // No field is written: the window stays open on the message.
    Ui().Ask(pel::MsgKind::Error, bad, pel::mbOk);
    // The abort propagates through Report and stops the hide.
    vante::Abort();
  }
  ProjectLockGuard lock;
  // values[k] matches edits[k], because writing starts only after every row has been read.
  for (size_t k = 0; k < edits.size(); ++k) {
    const EditRow& r = edits[k];
    if (!w->CanEditField(r.field)) continue;
    // Real fields are written as doubles; all others are rounded to the nearest integer.
    if (r.kind == valve::Kind::Real)
      ctl::SetFieldReal(w, r.field, values[k]);
    else
      ctl::SetFieldInt(w, r.field, std::llround(values[k]));
  }
  if (cbOutTyp->currentIndex() >= 0 && w->CanEditField(20)) ctl::SetFieldInt(w, 20, cbOutTyp->currentIndex());
}

// Mode list m takes the value texts of field 47 + m until the first empty text, at most 255
// entries. The stored value selects the entry.
void TIvcImitProps::SimulateShow(QObject* sender) {
  if (sender == &Timer()) return;
  Report("TIvcImitProps.SimulateShow", [this] {
    blocks::TIvcI* v = Imit();
    ProjectLockGuard lock;
    executesHere = blocks::BlockExecutesHere(FFB);
    trClose->Setup(1, false);
    trOpen->Setup(2, false);
    trQuick->Setup(3, false);
    for (int m = 0; m < int(modes.size()); ++m) {
      const int field = 47 + m;
      const kolt::TFieldInfoFull* info = v->FieldInfoByIndex(field);
      auto* cap = findChild<QLabel*>(modes[size_t(m)]->objectName() + "Caption");
      if (cap && info) cap->setText(S(info->Name));
      if (info) modes[size_t(m)]->setToolTip(S(info->Comment));
      modes[size_t(m)]->clear();
      for (uint8_t val = 0; val < 255; ++val) {
        const std::string t = v->FieldValueText(field, &val);
        if (t.empty()) break;
        modes[size_t(m)]->addItem(S(t));
      }
      modes[size_t(m)]->setCurrentIndex(int(ctl::FieldInt(v, field)));
    }
    // -1 in every slot makes the first tick draw every input and output label.
    lastShown_.assign(inputs.size() + outputs.size(), -1);
    // The track reaches 2 × AMSOff ticks past both ends: TM 1000 and AMSOff 50 give -100..1100.
    rxSlider->setRange(-2 * v->AMSOff, v->TM + 2 * v->AMSOff);
    rxSlider->setEnabled(executesHere);
    SimTimer.start();
  });
}

void TIvcImitProps::SimulateHide(QObject*) { SimTimer.stop(); }

// When the block executes elsewhere, fbSetpointsChanged is set as well.
void TIvcImitProps::cbModeChange(int list) {
  blocks::TIvcI* v = Imit();
  ProjectLockGuard lock;
  ctl::SetFieldInt(v, 47 + list, modes[size_t(list)]->currentIndex());
  if (!blocks::BlockExecutesHere(v)) v->Flags |= kolt::fbSetpointsChanged;
}

void TIvcImitProps::RxSliderChanged() {
  dragging = false;
  ProjectLockGuard lock;
  Imit()->SetSimPos(rxSlider->value());
}

// A press outside the slider's range gives pressTicks -1.
void TIvcImitProps::RxSliderMouseDown(int x) {
  const int v = rxSlider->ValueAt(x);
  pressTicks = v >= rxSlider->minimum() && v <= rxSlider->maximum() ? v : -1;
}

// The click position becomes a code only when TM is positive and the position is valid; otherwise
// the code is 0. StoneAfterDoubleClick then decides the new Stone from the code, the ticks, TM,
// the current Stone and KBOff.
void TIvcImitProps::RxSliderDblClick() {
  blocks::TIvcI* v = Imit();
  ProjectLockGuard lock;
  const int32_t code = v->TM > 0 && pressTicks >= 0 ? v->TicksToCode(pressTicks) : 0;
  v->Stone = valve::StoneAfterDoubleClick(code, pressTicks, v->TM, v->Stone, v->KBOff);
  if (!blocks::BlockExecutesHere(v)) v->Flags |= kolt::fbSetpointsChanged;
}

// A press records the position under the cursor. A double click records it too, handles the stone,
// and is consumed so the slider does not act on it.
bool TIvcImitProps::eventFilter(QObject* watched, QEvent* e) {
  if (watched == rxSlider) {
    if (e->type() == QEvent::MouseButtonPress)
      RxSliderMouseDown(int(static_cast<QMouseEvent*>(e)->position().x()));
    else if (e->type() == QEvent::MouseButtonDblClick) {
      RxSliderMouseDown(int(static_cast<QMouseEvent*>(e)->position().x()));
      Report("TIvcImitProps.RxSliderDblClick", [this] { RxSliderDblClick(); });
      return true;
    }
  }
  return TFbProps::eventFilter(watched, e);
}

std::vector<RxSlider::Mark> TIvcImitProps::SliderMarks() {
  blocks::TIvcI* v = Imit();
  // Without a span or a travel time no code has a place on the track.
  if (int64_t(v->FB100) - v->FB0 <= 0 || v->TM == 0) return {};
  // Marks are placed in ticks; S0 and S1 are lit by their outputs.
  std::vector<RxSlider::Mark> marks{{0, "S0", v->OutVal[blocks::TIvcI::S0] != 0},
                                    {v->CodeToTicks(v->WSC), "WS0", false},
                                    {v->CodeToTicks(v->WSO), "WS1", false},
                                    {v->TM, "S1", v->OutVal[blocks::TIvcI::S1] != 0},
                                    {v->CodeToTicks(v->SafePos), "Safe", false}};
  // A Stone of 0 draws no stone mark; otherwise the mark is lit while InStone is set.
  if (v->Stone) marks.push_back({v->CodeToTicks(v->Stone), "Stone", v->InStone != 0});
  return marks;
}

void TIvcImitProps::SimTimerTimer() {
  blocks::TIvcI* v = Imit();
  // The slider, serving and labels run in separate Report calls, so a std::exception in one does
  // not skip the others.
  Report("TIvcImitProps.SimTimerTimer", [&] {
    ProjectLockGuard lock;
    if (!rxSlider->isHidden()) {
      if (dragging) {
        v->SetSimPos(rxSlider->value());
      } else if (executesHere) {
        // When the block executes here, the slider follows the imitator's own position.
        rxSlider->setValue(v->SimPos);
      } else {
        // Otherwise the position is derived from FB: FB 600, FB0 200, FB100 1000 and TM 1200 give
        // 400 × 1200 / 800 = 600 ticks. A span of zero or less gives 0.
        const int64_t span = int64_t(v->FB100) - v->FB0;
        rxSlider->setValue(span > 0 ? int((int64_t(v->FB) - v->FB0) * v->TM / span) : 0);
      }
      rxSlider->SetMarks(SliderMarks());
    }
  });
  // The designer runs the imitator itself while the project does not run.
  if (kolt::ProgramKind.load() == 1 && kolt::ProjectRunning.load() == 0) {
    Report("TIvcImitProps.SimTimerTimer Serve", [&] {
      ProjectLockGuard lock;
      v->Serve();
    });
  }
  Report("TIvcImitProps.SimTimerTimer", [&] {
    ProjectLockGuard lock;
    for (TTrustRefFrame* t : {trClose, trOpen, trQuick}) t->UpdateTrust();
    const uint8_t inVals[3] = {v->Close, v->Open, v->Quick};
    size_t slot = 0;
    // Every label shows when the block executes here. Otherwise a label shows only when its
    // reference is in mode 0, is assigned, and leads to a block that the device finds and that is
    // not flagged fbOnlyNU.
    auto shown = [&](int ref) {
      if (executesHere) return true;
      if (v->GetRefMode(ref) != 0 || v->Ref(ref) == 0 || !FDevice) return false;
      kolt::TFB* t = FDevice->GetFBByRef(v->Ref(ref));
      return t && (t->Flags & kolt::fbOnlyNU) == 0;
    };
    // The slots fill in the order inputs then outputs, matching the size that SimulateShow gave
    // lastShown_.
    for (auto& [l, ref] : inputs) {
      l->setVisible(shown(ref));
      ShowOnOffLabel(l, inVals[ref - 1], lastShown_[slot++], palette());
    }
    for (auto& [l, out] : outputs) {
      // Output i is checked through reference 5 + i.
      l->setVisible(shown(5 + out));
      ShowOnOffLabel(l, v->OutVal[out], lastShown_[slot++], palette());
    }
    lblFB->setText(QString::number(v->FB));
    pnFBProc->setText(ctl::RealText(v->FBProc, 1));
  });
}

}  // namespace forms
