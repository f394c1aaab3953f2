/*
 * Edits the settings of an integer analog point. The kRows table drives both directions:
 * FormCreate fills each named edit from the point's field by index, and FormDestroy parses every
 * edit before writing anything. A bad value stops the save, keeps the dialog open and focuses that
 * field. Only when every row is valid are the fields written under the lock, followed by the
 * point's derived values. The AD button copies the code range of the input board found by
 * apoint::FindBoard.
 */
#include "ui/forms/control/apoint_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

#include "blocks/control/apoint.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/io/qvfbios.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/control/field_io.h"
#include "ui/pel/ui_services.h"
#include "vante/ansi.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;

namespace apoint {

// Follows the point's reference 1. If it lands on a data block of one of the listed subtypes, the
// reference chosen by RefField(ref) inside that block is followed one more step. The result must
// be an I/O board of subtype 3 or 4 that is a TFBIOFlt; otherwise the function returns nullptr.
kolt::TFBIOFlt* FindBoard(kolt::TFB* point, kolt::TDevice* dev) {
  if (!point || !dev || point->RefCount() < 1) return nullptr;
  const uint32_t ref = point->Ref(1);
  if (ref == 0) return nullptr;
  kolt::TFB* b = dev->GetFBByRef(ref);
  if (b && b->BaseType == kolt::catData) {
    static const uint16_t vectors[] = {18, 19, 20, 22, 23, 27, 28, 29, 30};
    if (std::find(std::begin(vectors), std::end(vectors), b->SubType) == std::end(vectors)) return nullptr;
    const int r = kolt::RefField(ref);
    if (r < 1 || r > b->RefCount() || b->Ref(r) == 0) return nullptr;
    b = dev->GetFBByRef(b->Ref(r));
  }
  if (!b || b->BaseType != kolt::catIoBoard || (b->SubType != 3 && b->SubType != 4)) return nullptr;
  return dynamic_cast<kolt::TFBIOFlt*>(b);
}

std::pair<uint16_t, uint16_t> BoardCodes(const kolt::TFBIOFlt* board) {
  // A word board's limits are used as they are. Otherwise flipping bit 15 moves a signed range to
  // unsigned codes: -32768 becomes 0 and 32767 becomes 65535.
  if (board->IsWord) return {board->MinValue, board->MaxValue};
  return {uint16_t(board->MinValue ^ 0x8000u), uint16_t(board->MaxValue ^ 0x8000u)};
}

bool NumericKey(char32_t key) {
  // Accepts backspace, minus, digits, E or e, '.', and the locale's decimal separator ('.' when
  // the locale gives none).
  const QChar sep = QLocale().decimalPoint().isEmpty() ? QChar('.') : QLocale().decimalPoint().at(0);
  return key == '\b' || key == '-' || (key >= '0' && key <= '9') || key == 'E' || key == 'e' ||
         key == sep.unicode() || key == '.';
}

}  // namespace apoint

namespace {

// How each row is parsed and stored: kInt as int32, kWord as uint16 within 0 to 65535, kReal as
// float, kText as a string handle in the point, and kSeconds as an int32 count of hundredths.
enum Kind { kInt, kWord, kReal, kText, kSeconds };
struct Row {
  const char* edit;
  const char* caption;
  int field;
  Kind kind;
};
// In the order the window shows them.
const Row kRows[] = {
    {"edtXBMin", "Минимум диапазона показаний аналогового датчика - физические единицы (XBMin) ", 7, kReal},
    {"edtXBMax", "Максимум диапазона показаний аналогового датчика - физические единицы (XBMax)", 8, kReal},
    {"edtADMin", "Минимум диапазона показаний аналогового датчика - коды АЦП (ADMin)", 5, kWord},
    {"edtADMax", "Максимум диапазона показаний аналогового датчика - коды АЦП (ADMax)", 6, kWord},
    {"edtxBLL", "Аварийная нижняя граница (xBLL)", 9, kReal},
    {"edtxBL", "Предупредительная нижняя граница (xBL)", 10, kReal},
    {"edtxBH", "Предупредительная верхняя граница (xBH)", 11, kReal},
    {"edtxBHH", "Аварийная верхняя граница (xBHH)", 12, kReal},
    {"edtxDBL", "Зона нечувствительности изменения сигнала (xDBL)", 35, kReal},
    {"edtFHist", "Гистерезис (fHist)", 46, kReal},
    {"edtxDBH", "Верхняя граница скорости изменения АЦП (xDBH)", 13, kReal},
    {"edtTimH", "Время между передачей данных на ВУ (TimH)", 33, kInt},
    {"edtTim1H", "Время между усреднением показаний АД (Tim1H)", 34, kInt},
    {"edtTArj", "Интервал между записями в архив на СУ в секундах (TArj)", 36, kSeconds},
    {"edtXSim", "Затравка имитируемого значения (XSim)", 37, kReal},
    {"edtSimF", "Фильтр имитации сигнала (SImF)", 38, kReal},
    {"edtEU", "Инженерные единицы измерения (EU)", 14, kText},
    {"edtFltFmt", "Формат отображения вещественных величин (FmtFlt)", 15, kText},
    {"edtMidPts", "Число точек усреднения (MidPts)", 42, kWord},
};

QString S(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TIAPointForm::TIAPointForm(pel::UiServices& ui, QWidget* parent) : TSettingsDialog(ui, parent) {
  setWindowTitle(QString::fromUtf8("Целочисленная аналоговая точка"));
  resize(720, 700);
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  for (const Row& r : kRows) {
    auto* e = new QLineEdit(this);
    e->setObjectName(r.edit);
    e->setMaximumWidth(110);
    // Every row except text rows gets the dialog's event filter.
    if (r.kind != kText) e->installEventFilter(this);
    auto* l = new QLabel(QString::fromUtf8(r.caption), this);
    form->addRow(l, e);
  }
  cbFilterType = new QComboBox(this);
  cbFilterType->setObjectName("cbFilterType");
  for (const char* t : {"Только фильтр НУ", "Скачущая медиана", "Скользящая медиана", "Фильт 1ого порядка"})
    cbFilterType->addItem(QString::fromUtf8(t));
  form->addRow(QString::fromUtf8("Используемый фильтр (FilterType)"), cbFilterType);
  lay->addLayout(form);
  cbSim = new QCheckBox(QString::fromUtf8("Имитация (Sim)"), this);
  cbSim->setObjectName("cbSim");
  lay->addWidget(cbSim);
  auto* bottom = new QHBoxLayout;
  rgSign = new QGroupBox(QString::fromUtf8("Знак кода АЦП"), this);
  rgSign->setObjectName("rgSign");
  auto* sv = new QVBoxLayout(rgSign);
  rbInt = new QRadioButton(QString::fromUtf8("Со знаком (Int)"), rgSign);
  rbWord = new QRadioButton(QString::fromUtf8("Без знака (Word)"), rgSign);
  sv->addWidget(rbInt);
  sv->addWidget(rbWord);
  rgSign->setEnabled(false);  // read-only: the input decides
  btnSetAD = new QPushButton(QString::fromUtf8("Установить коды АЦП"), this);
  btnSetAD->setObjectName("btnSetAD");
  btnSetAD->setToolTip(QString::fromUtf8("Установить диапазон кодов АЦП"));
  bottom->addWidget(rgSign);
  bottom->addWidget(btnSetAD, 0, Qt::AlignBottom);
  lay->addLayout(bottom);
  connect(btnSetAD, &QPushButton::clicked, this, [this] {
    try {
      btnSetADClick();
    } catch (const std::exception& e) {
      ui_.ShowException(e);
    }
  });
  // Runs last because it finds the edits by object name.
  FormCreate();
}

QLineEdit* TIAPointForm::Edit(const char* name) const { return findChild<QLineEdit*>(name); }

void TIAPointForm::FormCreate() {
  // fb_ must be a TIAPoint. A kSeconds value is shown divided by 100, e.g. 1250 shows "12.50", and
  // a FilterType of 4 or more selects nothing. The sign box and the AD button are shown only when
  // AIACP is set, and the button works only when a board was found.
  auto* p = dynamic_cast<blocks::TIAPoint*>(fb_);
  ZUL_ASSERT(p != nullptr);
  ProjectLockGuard lock;
  for (const Row& r : kRows) {
    QLineEdit* e = Edit(r.edit);
    void* cell = p->FieldByIndex(r.field);
    switch (r.kind) {
      case kInt:
      case kWord: e->setText(QString::number(ctl::FieldInt(p, r.field))); break;
      case kReal: e->setText(S(p->FieldValueText(r.field, cell))); break;
      case kSeconds: e->setText(QString::number(p->TArj / 100.0, 'f', 2)); break;
      case kText: e->setText(S(vante::AnsiToText(kolt::StrView(*static_cast<uint32_t*>(cell))))); break;
    }
  }
  cbSim->setChecked(p->Sim != 0);
  cbFilterType->setCurrentIndex(p->FilterType < 4 ? p->FilterType : -1);
  const bool resolved = p->AIACP != nullptr;
  (p->Unsigned ? rbWord : rbInt)->setChecked(true);
  rgSign->setVisible(resolved);
  board_ = apoint::FindBoard(p, dev_);
  btnSetAD->setVisible(resolved);
  btnSetAD->setEnabled(board_ != nullptr);
}

// Writes ADMin and ADMax into the point at once as well as into the edits; FormDestroy then parses
// the edits again.
void TIAPointForm::btnSetADClick() {
  ZUL_ASSERT(board_ != nullptr);
  auto* p = static_cast<blocks::TIAPoint*>(fb_);
  ProjectLockGuard lock;
  const auto [lo, hi] = apoint::BoardCodes(board_);
  p->ADMin = lo;
  p->ADMax = hi;
  Edit("edtADMin")->setText(QString::number(lo));
  Edit("edtADMax")->setText(QString::number(hi));
}

bool TIAPointForm::FormDestroy() {
  auto* p = dynamic_cast<blocks::TIAPoint*>(fb_);
  if (!p) return true;
  struct Value {
    int64_t i = 0;
    double d = 0;
    std::string text;
  };
  std::vector<Value> values;
  std::string bad;
  for (const Row& r : kRows) {
    const QString t = Edit(r.edit)->text();
    // Drops the "edt" prefix, so messages name the field, e.g. "ADMin".
    const std::string name = std::string(r.edit).substr(3);
    Value v;
    try {
      switch (r.kind) {
        case kInt: v.i = ctl::ParseInt(t); break;
        case kWord:
          v.i = ctl::ParseInt(t);
          if (v.i < 0 || v.i > 65535) {
            char buf[256];
            std::snprintf(buf, sizeof buf,
                          "Значение, заданнное для поля %s, (%lld) должно быть в диапазоне 0-65535",
                          name.c_str(), static_cast<long long>(v.i));
            bad = buf;
          }
          break;
        case kReal: v.d = ctl::ParseReal(t); break;
        case kSeconds: {
          // Seconds become hundredths rounded half away from zero: 12.345 gives 1235, which must
          // fit in int32.
          const double ticks = std::round(ctl::ParseReal(t) * 100);
          if (ticks < INT32_MIN || ticks > INT32_MAX) throw vante::ERangeError();
          v.i = int64_t(ticks);
          break;
        }
        case kText: v.text = vante::TextToAnsi(t.toStdString()); break;
      }
      // Row 38 is SimF: a positive value below 0.1 is refused when 0.1 divided by it exceeds
      // 65535, that is below about 1.53e-6.
      if (r.field == 38 && v.d > 0 && v.d < 0.1 && 0.1 / v.d > 65535.0) throw vante::ERangeError();
    } catch (const vante::EZul& e) {
      // Parse errors thrown as EZul get the field's name in front of their text.
      bad = "Поле " + name + ": " + e.what();
    }
    // The first bad row ends the save with false, before any field of the point has been written.
    if (!bad.empty()) {
      ui_.Ask(pel::MsgKind::Error, bad, pel::mbOk);
      Edit(r.edit)->setFocus();
      return false;
    }
    values.push_back(std::move(v));
  }
  // The second pass writes the parsed values in the same row order, so values[k] matches kRows[k].
  ProjectLockGuard lock;
  for (size_t k = 0; k < std::size(kRows); ++k) {
    const Row& r = kRows[k];
    void* cell = p->FieldByIndex(r.field);
    switch (r.kind) {
      case kInt:
      case kSeconds: *static_cast<int32_t*>(cell) = int32_t(values[k].i); break;
      case kWord: *static_cast<uint16_t*>(cell) = uint16_t(values[k].i); break;
      case kReal: *static_cast<float*>(cell) = float(values[k].d); break;
      case kText: kolt::StrSet(*static_cast<uint32_t*>(cell), values[k].text); break;
    }
  }
  p->Sim = cbSim->isChecked() ? 1 : 0;
  // SimF is written first and then converted; the filter history is emptied and the codes
  // recalculated from the new limits. When no filter is selected, FilterType is left unchanged.
  p->SimFToWord();
  p->EmptyFilterHistory();
  p->RecalcCodes();
  if (cbFilterType->currentIndex() >= 0) p->FilterType = uint8_t(cbFilterType->currentIndex());
  return true;
}

}  // namespace forms
