/*
 * Property dialogs for two block kinds built on TFbProps: a pulse generator and a discrete point.
 * Each constructor hides the pages it does not use, moves to a visible page if the active one was
 * hidden, and builds widgets on the remaining sheets. The Show handlers fill the widgets from
 * block fields under the project lock, and the Hide handlers write edits back with
 * ctl::SetFieldInt. The pulse generator reads tunings from FWorkFB and status from FFB; the
 * discrete point's simulation reads and writes sim_, which was taken from FWorkFB at construction.
 */
#include "ui/forms/control/point_props.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "blocks/control/dpoint.h"
#include "blocks/control/pls.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/control/field_io.h"

namespace forms {

using kolt::ProjectLockGuard;

namespace {
QString S(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// --- pulse generator ---

TPlsProps::TPlsProps(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui,
               kAllPages & ~(PageBit(pgControl) | PageBit(pgAlarms) | PageBit(pgSimulate) | PageBit(pgRefs)),
               parent) {
  setWindowTitle(S(FFB->FBCaption()));
  for (Page p : {pgControl, pgAlarms, pgSimulate, pgRefs}) SetPageVisible(p, false);
  // If the remembered active page was one of those just hidden, the Tunings page takes its place.
  if (!PageVisible(ActivePage())) SetActivePage(pgTunings);
  auto* tv = new QVBoxLayout(Sheet(pgTunings));
  auto* tf = new QFormLayout;
  tv->addLayout(tf);
  tv->addStretch(1);
  auto edit = [this](QWidget* p, const char* name) {
    auto* e = new QLineEdit(p);
    e->setObjectName(name);
    // The key filter limits these edits to integer input.
    BindKeyFilter(e, KeyFilter::Int);
    return e;
  };
  EdtCntPrj = edit(Sheet(pgTunings), "EdtCntPrj");
  edtTm0 = edit(Sheet(pgTunings), "edtTm0");
  EdtTm1 = edit(Sheet(pgTunings), "EdtTm1");
  CBStartImidiatly = new QComboBox(Sheet(pgTunings));
  CBStartImidiatly->setObjectName("CBStartImidiatly");
  tf->addRow(QString::fromUtf8("Задатчик числа импульсов"), EdtCntPrj);
  tf->addRow(QString::fromUtf8("Уставка таймера на удержание в 0"), edtTm0);
  tf->addRow(QString::fromUtf8("Уставка таймера на удержание в 1"), EdtTm1);
  tf->addRow(QString::fromUtf8("Признак немедленного переключения"), CBStartImidiatly);
  auto* sv = new QVBoxLayout(Sheet(pgStatus));
  auto* sf = new QFormLayout;
  sv->addLayout(sf);
  sv->addStretch(1);
  EdtState = new QLineEdit(Sheet(pgStatus));
  EdtCnt = new QLineEdit(Sheet(pgStatus));
  EdtState->setObjectName("EdtState");
  EdtCnt->setObjectName("EdtCnt");
  EdtState->setReadOnly(true);
  EdtCnt->setReadOnly(true);
  sf->addRow(QString::fromUtf8("Состояние выхода"), EdtState);
  sf->addRow(QString::fromUtf8("Количество отработанных импульсов"), EdtCnt);
  ProjectLockGuard lock;
  // Field 13's text for values 0 and 1 fills the combo box, so its index equals the stored value.
  for (uint8_t v = 0; v < 2; ++v) CBStartImidiatly->addItem(S(FFB->FieldValueText(13, &v)));
}

void TPlsProps::TuningsShow(QObject* sender) {
  // Timer ticks are skipped so that periodic refreshes do not overwrite text the user is typing.
  if (sender == &Timer()) return;
  auto* w = dynamic_cast<blocks::TPls*>(FWorkFB);
  ProjectLockGuard lock;
  EdtCntPrj->setText(QString::number(w->CntPrj));
  edtTm0->setText(QString::number(w->Tm0));
  EdtTm1->setText(QString::number(w->Tm1));
  CBStartImidiatly->setCurrentIndex(w->StartImmediately ? 1 : 0);
  // With access level 0 the tuning widgets are disabled, and TuningsHide writes nothing back.
  const bool on = kolt::AccessLevel.load() != 0;
  for (QWidget* c : {static_cast<QWidget*>(EdtCntPrj), static_cast<QWidget*>(edtTm0),
                     static_cast<QWidget*>(EdtTm1), static_cast<QWidget*>(CBStartImidiatly)})
    c->setEnabled(on);
}

void TPlsProps::TuningsHide(QObject*) {
  if (kolt::AccessLevel.load() == 0) return;
  // All three convert first: a bad text writes nothing.
  const int32_t cnt = ctl::ParseInt(EdtCntPrj->text());
  const int32_t tm0 = ctl::ParseInt(edtTm0->text());
  const int32_t tm1 = ctl::ParseInt(EdtTm1->text());
  ProjectLockGuard lock;
  kolt::TFB* w = FWorkFB;
  // Fields 7, 9, 10 and 13 receive the pulse count setpoint, the two hold-timer setpoints and the
  // immediate-switch flag, in the same order TuningsShow reads them.
  ctl::SetFieldInt(w, 7, cnt);
  ctl::SetFieldInt(w, 9, tm0);
  ctl::SetFieldInt(w, 10, tm1);
  // Index 1 stores 1; any other index, including -1 for no selection, stores 0.
  ctl::SetFieldInt(w, 13, CBStartImidiatly->currentIndex() == 1 ? 1 : 0);
}

void TPlsProps::StatusShow(QObject* sender) {
  TFbProps::StatusShow(sender);
  auto* p = dynamic_cast<blocks::TPls*>(FFB);
  ProjectLockGuard lock;
  // The output state text comes from field 12's formatting of Status, and the pulse count from
  // field 8's formatting.
  EdtState->setText(S(p->FieldValueText(12, &p->Status)));
  EdtCnt->setText(S(p->FormatFieldValue(8)));
}

// --- discrete point ---

TDPointProps::TDPointProps(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui,
               kAllPages & ~(PageBit(pgAlarms) | PageBit(pgControl) | PageBit(pgRefs) | PageBit(pgTunings)),
               parent),
      sim_(FWorkFB) {
  setWindowTitle(S(FFB->FBCaption()));
  for (Page p : {pgAlarms, pgControl, pgRefs, pgTunings}) SetPageVisible(p, false);
  // If the active page was hidden, Simulate is used when it is visible, otherwise Status.
  if (!PageVisible(ActivePage())) SetActivePage(PageVisible(pgSimulate) ? pgSimulate : pgStatus);
  auto* sv = new QVBoxLayout(Sheet(pgStatus));
  auto* g = new QGroupBox(QString::fromUtf8(" Текущее состояние дискретной величины: "), Sheet(pgStatus));
  auto* gv = new QVBoxLayout(g);
  auto box = [](QWidget* p, const char* name, const char* caption) {
    auto* c = new QCheckBox(QString::fromUtf8(caption), p);
    c->setObjectName(name);
    return c;
  };
  cbxXT = box(g, "cbxXT", "Не фильтрованное значение");
  cbxXI = box(g, "cbxXI", "Фильтрованное значение");
  cbxAlarm = box(g, "cbxAlarm", "Тревога");
  for (QCheckBox* c : {cbxXT, cbxXI, cbxAlarm}) {
    // These boxes ignore the mouse and focus, so the status values can be shown but not changed.
    c->setAttribute(Qt::WA_TransparentForMouseEvents);  // read-only
    c->setFocusPolicy(Qt::NoFocus);
    gv->addWidget(c);
  }
  sv->addWidget(g);
  sv->addStretch(1);
  auto* iv = new QVBoxLayout(Sheet(pgSimulate));
  cbxSim = box(Sheet(pgSimulate), "cbxSim", "Ручной ввод значения");
  cbxXSim = box(Sheet(pgSimulate), "cbxXSim", "Вводмое пользователем значение");
  iv->addWidget(cbxSim);
  iv->addWidget(cbxXSim);
  iv->addStretch(1);
  // Ticking manual input enables the value box right away, without waiting for the next
  // SimulateShow.
  connect(cbxSim, &QCheckBox::clicked, this, [this] { cbxSimClick(); });
}

void TDPointProps::StatusShow(QObject* sender) {
  TFbProps::StatusShow(sender);
  auto* p = dynamic_cast<blocks::TDPoint*>(FFB);
  ProjectLockGuard lock;
  cbxXT->setChecked(p->XT != 0);
  cbxXI->setChecked(p->XI != 0);
  cbxAlarm->setChecked(p->Alarm != 0);
}

void TDPointProps::SimulateShow(QObject* sender) {
  TFbProps::SimulateShow(sender);
  // On timer ticks only the base refresh runs, so the user's unsaved ticks survive.
  if (sender == &Timer()) return;
  auto* p = dynamic_cast<blocks::TDPoint*>(sim_);
  ProjectLockGuard lock;
  // Manual input can be switched only when reference 1 is set, and the value box is enabled only
  // while manual input is on.
  cbxSim->setEnabled(p->Ref(1) != 0);
  cbxSim->setChecked(p->Sim != 0);
  cbxXSim->setChecked(p->XSim != 0);
  cbxXSim->setEnabled(p->Sim != 0);
}

void TDPointProps::SimulateHide(QObject* sender) {
  TFbProps::SimulateHide(sender);
  ProjectLockGuard lock;
  // Fields 4 and 5 receive the manual-input flag and the entered value as 1 or 0.
  ctl::SetFieldInt(sim_, 4, cbxSim->isChecked() ? 1 : 0);
  ctl::SetFieldInt(sim_, 5, cbxXSim->isChecked() ? 1 : 0);
}

void TDPointProps::cbxSimClick() { cbxXSim->setEnabled(cbxSim->isChecked()); }

}  // namespace forms
