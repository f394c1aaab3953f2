/*
 * Builds the follow-up servo's settings window from a table of rows. Each row ties a named edit to
 * a field index of the block and says whether the field is shown as a real or an integer. The
 * constructor makes one edit per row, and FormCreate fills them after converting the block's codes
 * into physical values. FormDestroy is reached through the base dialog when the window closes: it
 * parses every edit before writing any, then writes all of them and converts the physical values
 * back into codes. The button copies the code range of the analogue board named by the block's
 * reference 3, when FeedbackBoard finds one.
 */
#include "ui/forms/control/servo_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <vector>

#include "blocks/control/iservo.h"
#include "kolt/io/qvfbios.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/control/apoint_form.h"
#include "ui/forms/control/field_io.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;

namespace {

// One setting: the edit's object name, the id shown in its caption and in messages, the block's
// field index, and whether its text is a real (shown with three decimals) or an integer.
struct Row {
  const char* edit;
  const char* id;
  int field;
  bool real;
};
// Each edit name must be unique because Edit finds the widget by name. The row order is also the
// index into the values vector that FormDestroy fills and then writes.
const Row kRows[] = {
    {"edtXBMin", "XBMin", 10, true},  {"edtXBMax", "XBMax", 11, true}, {"edtADMin", "ADMin", 8, false},
    {"edtADMax", "ADMax", 9, false},  {"edtTM", "TM", 12, false},      {"edtTZH", "TZH", 13, false},
    {"edtTMAX", "TMAX", 14, false},   {"edtDB", "DB", 15, true},       {"edtCorr", "Corr", 17, true},
    {"edtCntBH", "CntBH", 19, false}, {"edtTXT", "TXT", 20, false},    {"edtSP", "SP", 21, true},
    {"edtSim", "Sim", 2, false},
};

// Answers the float I/O board named by the block's reference 3. It answers null when there is no
// device, the reference is 0, the block is missing or not in the I/O board category, or the block
// is not a TFBIOFlt.
kolt::TFBIOFlt* FeedbackBoard(kolt::TFB* fb, kolt::TDevice* dev) {
  if (!dev || fb->Ref(3) == 0) return nullptr;
  kolt::TFB* b = dev->GetFBByRef(fb->Ref(3));
  if (!b || b->BaseType != kolt::catIoBoard) return nullptr;
  return dynamic_cast<kolt::TFBIOFlt*>(b);
}

}  // namespace

TIServoForm::TIServoForm(pel::UiServices& ui, QWidget* parent) : TSettingsDialog(ui, parent) {
  setWindowTitle(QString::fromUtf8("Следящая система"));
  resize(640, 520);
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  {
    // The lock covers the FieldComment reads that make each row's caption, e.g. "<comment> (TM)".
    ProjectLockGuard lock;
    for (const Row& r : kRows) {
      auto* e = new QLineEdit(this);
      e->setObjectName(r.edit);
      e->setMaximumWidth(110);
      // The base dialog's eventFilter refuses, with a beep, any key that apoint::NumericKey does
      // not accept.
      e->installEventFilter(this);
      form->addRow(QString::fromStdString(fb_->FieldComment(r.field) + " (" + r.id + ")"), e);
    }
  }
  lay->addLayout(form);
  chkUseShim = new QCheckBox(QString::fromUtf8("Использовать ШИМ (UseShim)"), this);
  chkUseShim->setObjectName("chkUseShim");
  lay->addWidget(chkUseShim);
  auto* bottom = new QHBoxLayout;
  rgSign = new QGroupBox(QString::fromUtf8("Знак кода АЦП"), this);
  rgSign->setObjectName("rgSign");
  auto* sv = new QVBoxLayout(rgSign);
  rbInt = new QRadioButton(QString::fromUtf8("Со знаком (Int)"), rgSign);
  rbWord = new QRadioButton(QString::fromUtf8("Без знака (Word)"), rgSign);
  sv->addWidget(rbInt);
  sv->addWidget(rbWord);
  // The sign group only displays the ADC code type; FormCreate checks the matching radio and the
  // user cannot change it.
  rgSign->setEnabled(false);
  btnSetAD = new QPushButton(QString::fromUtf8("Установить коды АЦП"), this);
  btnSetAD->setObjectName("btnSetAD");
  bottom->addWidget(rgSign);
  bottom->addWidget(btnSetAD, 0, Qt::AlignBottom);
  lay->addLayout(bottom);
  // The exception is caught here and shown through ui_, so it does not leave the Qt slot.
  connect(btnSetAD, &QPushButton::clicked, this, [this] {
    try {
      btnSetADClick();
    } catch (const std::exception& e) {
      ui_.ShowException(e);
    }
  });
  // FormCreate runs last because it finds the edits by their object names.
  FormCreate();
}

QLineEdit* TIServoForm::Edit(const char* name) const { return findChild<QLineEdit*>(name); }

void TIServoForm::FormCreate() {
  auto* s = dynamic_cast<blocks::TIServo*>(fb_);
  ZUL_ASSERT(s != nullptr);
  ProjectLockGuard lock;
  // Physical values are first derived from the codes so the edits agree with the current codes;
  // FormDestroy does the reverse conversion.
  s->PhysicalFromCodes();
  for (const Row& r : kRows)
    Edit(r.edit)->setText(r.real ? QString::number(ctl::FieldReal(s, r.field), 'f', 3)
                                 : QString::number(ctl::FieldInt(s, r.field)));
  chkUseShim->setChecked(s->UseShim != 0);
  // The sign group and the button appear only when AIXT is resolved. A Byte or Word type checks
  // the unsigned radio; every other type checks the signed one.
  const bool resolved = s->AIXT != nullptr;
  (s->AIXTType == kolt::dtByte || s->AIXTType == kolt::dtWord ? rbWord : rbInt)->setChecked(true);
  rgSign->setVisible(resolved);
  btnSetAD->setVisible(resolved);
  board_ = FeedbackBoard(s, dev_);
  // Without a board the button is visible but disabled, which keeps the assertion in btnSetADClick
  // from firing on a click.
  btnSetAD->setEnabled(board_ != nullptr);
}

void TIServoForm::btnSetADClick() {
  ZUL_ASSERT(board_ != nullptr);
  auto* s = static_cast<blocks::TIServo*>(fb_);
  ProjectLockGuard lock;
  // The codes are written to the block and shown in the edits. FormDestroy later reparses those
  // edits, so the shown values are what get stored.
  const auto [lo, hi] = apoint::BoardCodes(board_);
  s->ADMin = lo;
  s->ADMax = hi;
  Edit("edtADMin")->setText(QString::number(lo));
  Edit("edtADMax")->setText(QString::number(hi));
}

bool TIServoForm::FormDestroy() {
  auto* s = dynamic_cast<blocks::TIServo*>(fb_);
  // A block that is not a servo lets the window close and stores nothing.
  if (!s) return true;
  std::vector<double> values;
  for (const Row& r : kRows) {
    std::string bad;
    double v = 0;
    try {
      // Integer rows are also parsed into a double, so one vector holds every row's value in row
      // order.
      v = r.real ? ctl::ParseReal(Edit(r.edit)->text()) : ctl::ParseInt(Edit(r.edit)->text());
      ProjectLockGuard lock;
      // Only integer rows are range-checked here, by FitsField against the field's own type. Real
      // rows get no range check in this loop.
      if (!r.real && !ctl::FitsField(s, r.field, int64_t(v))) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "Значение, заданнное для поля %s, (%lld) должно быть в диапазоне 0-65535", r.id,
                      static_cast<long long>(v));
        bad = buf;
      }
    } catch (const vante::EZul& e) {
      // A parse failure becomes a message prefixed with the row's id, e.g. "Поле TM: " followed by
      // the exception text.
      bad = std::string("Поле ") + r.id + ": " + e.what();
    }
    // The first bad row ends the pass: one message, focus on that edit, and false, so nothing is
    // written and the window stays open.
    if (!bad.empty()) {
      ui_.Ask(pel::MsgKind::Error, bad, pel::mbOk);
      Edit(r.edit)->setFocus();
      return false;
    }
    values.push_back(v);
  }
  // Writing starts only after every row has parsed, so a bad row never leaves half the fields
  // changed.
  ProjectLockGuard lock;
  for (size_t k = 0; k < std::size(kRows); ++k) {
    const Row& r = kRows[k];
    // FieldByIndex gives raw storage, so the cast must match the stored type. Real rows are
    // written as float; integer rows as uint16 for a Word field and as int32 otherwise.
    void* cell = s->FieldByIndex(r.field);
    if (r.real) {
      *static_cast<float*>(cell) = float(values[k]);
    } else {
      switch (s->FieldInfoByIndex(r.field)->DataType) {
        case kolt::dtWord: *static_cast<uint16_t*>(cell) = uint16_t(values[k]); break;
        default: *static_cast<int32_t*>(cell) = int32_t(values[k]); break;
      }
    }
  }
  s->UseShim = chkUseShim->isChecked() ? 1 : 0;
  // Codes are recomputed only after all physical values and UseShim are written, so the conversion
  // sees the final settings.
  s->CodesFromPhysical();
  return true;
}

}  // namespace forms
