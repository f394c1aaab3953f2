/*
 * Detail window of the SQL writer block. It edits the object and column names, the operation, the
 * condition and the timer, plus the Event and Enable references and a grid of parameter
 * references. References are numbered 1 for Event, 2 for Enable and obj+3 for grid row obj. Each
 * reference change is written to the block at once under the project lock and is followed by
 * RefsChanged, which refreshes the boxes and the grid's row count. The plain edits, combos and
 * timer are written back only by StoreFields, which the destructor calls.
 */
#include "ui/forms/data/sql_form.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

#include "blocks/data/sql_writer_block.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/data/sql_rules.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/reftree.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using pel::TCellData;

namespace {

// Block strings are stored in cp1251 and shown as UTF-8; StoreFields converts the other way.
std::string StrText(uint32_t h) { return vante::Cp1251ToUtf8(kolt::StrView(h)); }

// A reference box: read-only text, "..." beside it.
QWidget* RefRow(QLineEdit*& edit, QToolButton*& button, const char* name) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  edit = new QLineEdit;
  edit->setObjectName(name);
  // The box is read-only, so a reference changes only through "..." or the clearing keys handled
  // in eventFilter.
  edit->setReadOnly(true);
  button = new QToolButton;
  button->setText(QStringLiteral("..."));
  h->addWidget(edit, 1);
  h->addWidget(button);
  return w;
}

bool ClearingKey(int key) {
  return key == Qt::Key_Delete || key == Qt::Key_Backspace || key == Qt::Key_Escape;
}

}  // namespace

// The block's fields are copied under a single lock, which is released before any widget is built.
TSQLUpdateForm::TSQLUpdateForm(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui, kAllPages, parent), grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("SQLUpdateForm");
  std::string objName, timeField, dataFields;
  int type, cond, timer;
  {
    ProjectLockGuard lock;
    ZUL_ASSERT(FWorkFB != nullptr && FWorkFB->BaseType == kolt::catMiddleLevel &&
               FWorkFB->SubType == blocks::kSQLWriterSub);
    ZUL_ASSERT(dynamic_cast<blocks::TSQLWriter*>(FWorkFB) != nullptr);
    blocks::TSQLWriter* w = Writer();
    objName = StrText(w->SQLObjName);
    timeField = StrText(w->TimeField);
    dataFields = StrText(w->DataFields);
    type = w->SQLType;
    cond = w->ExecCond;
    timer = w->TimerSet;
  }
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* form = new QFormLayout;
  form->setRowWrapPolicy(QFormLayout::WrapAllRows);  // the long caption would squeeze the boxes
  v->addLayout(form);
  edtObjName = new QLineEdit(QString::fromStdString(objName));
  edtObjName->setObjectName("edtObjName");
  edtObjName->installEventFilter(this);
  form->addRow(QStringLiteral("Имя используемого объекта базы данных (таблицы или хранимой процедуры)"),
               edtObjName);
  form->addRow(QStringLiteral("Event"), RefRow(edtEvent, btnEvent, "edtEvent"));
  form->addRow(QStringLiteral("Enable"), RefRow(edtEnable, btnEnable, "edtEnable"));
  edtEvent->installEventFilter(this);
  edtEnable->installEventFilter(this);
  connect(btnEvent, &QToolButton::clicked, this, [this] { PickRef(1); });
  connect(btnEnable, &QToolButton::clicked, this, [this] { PickRef(2); });
  cbSQLType = new QComboBox;
  cbSQLType->setObjectName("cbSQLType");
  for (const char* s : kSqlTypeItems) cbSQLType->addItem(QString::fromUtf8(s));
  // A stored type of 2 or more, or a condition of 3 or more, leaves the combo at -1. StoreFields
  // then keeps the stored value.
  cbSQLType->setCurrentIndex(type < 2 ? type : -1);
  form->addRow(QStringLiteral("Операция"), cbSQLType);
  cbExecCond = new QComboBox;
  cbExecCond->setObjectName("cbExecCond");
  for (const char* s : kSqlCondItems) cbExecCond->addItem(QString::fromUtf8(s));
  cbExecCond->setCurrentIndex(cond < 3 ? cond : -1);
  form->addRow(QStringLiteral("Условие"), cbExecCond);
  auto* timerRow = new QWidget;
  auto* th = new QHBoxLayout(timerRow);
  th->setContentsMargins(0, 0, 0, 0);
  seTimer = new QSpinBox;
  seTimer->setObjectName("seTimer");
  seTimer->setRange(0, std::numeric_limits<int>::max());
  seTimer->setValue(timer);
  th->addWidget(seTimer);
  th->addWidget(new QLabel(QStringLiteral("секунд")));
  th->addStretch(1);
  form->addRow(QStringLiteral("Уставка таймера"), timerRow);
  edtTimeField = new QLineEdit(QString::fromStdString(timeField));
  edtTimeField->setObjectName("edtTimeField");
  form->addRow(QStringLiteral("Колонка времени"), edtTimeField);
  edtDataFields = new QLineEdit(QString::fromStdString(dataFields));
  edtDataFields->setObjectName("edtDataFields");
  form->addRow(QStringLiteral("Колонки данных"), edtDataFields);
  auto* box = new QGroupBox(QStringLiteral("Параметры SQL-команды"));
  auto* bv = new QVBoxLayout(box);
  grid_->SetUi(&ui);
  grid_->IsEditableGrid = true;
  // The column is defined before the view is built over the grid and before Loaded is called.
  BuildGrid();
  view_ = new pel::TabListGridView(*grid_, box);
  view_->setObjectName("Grid");
  view_->installEventFilter(this);
  bv->addWidget(view_);
  v->addWidget(box, 1);
  grid_->Loaded();
  grid_->SetEditing(true);
  grid_->SetOptionsEx(grid_->OptionsEx | pel::goRowAdding | pel::goRowDeleting | pel::goEditDblClick);
  EmbedFormInSheet(Sheet(pgTunings), page);
  RefsChanged();
  resize(640, 560);
}

TSQLUpdateForm::~TSQLUpdateForm() {
  // The edits are written back here. An exception is shown instead of leaving the destructor.
  try {
    StoreFields();
  } catch (const std::exception& e) {
    Ui().ShowException(e);
  }
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

// Relies on the constructor's assertions that the work block is a TSQLWriter.
blocks::TSQLWriter* TSQLUpdateForm::Writer() const { return static_cast<blocks::TSQLWriter*>(FWorkFB); }

void TSQLUpdateForm::BuildGrid() {
  auto& cols = grid_->Columns();
  cols.SetCount(1);
  pel::TColumnData& c = cols[0];
  c.Ident = "Ref";
  c.Caption = "Ссылка";
  c.DataType = pel::cdtString;
  c.Options |= pel::coEditEnable;
  c.EditStyle = pel::TColumnEditStyle::cesEllipsis;
  c.SetWidth(360);
  // Grid row obj shows reference obj+3, so row 0 is the first parameter, after Event and Enable.
  c.OnGetCellData = [this](int obj, TCellData& d) { d = TCellData::Str(RefText(obj + 3)); };
  c.OnItemHint = [this](int obj, int, pel::HintInfo& h) {
    ProjectLockGuard lock;
    // Rows past the block's reference count get no hint.
    if (obj + 3 > Writer()->RefCount()) return;
    TCellData cd;
    props::FieldCellGetComment(FDevice, Writer()->Ref(obj + 3), cd);
    if (!cd.IsNull) h.text = cd.Text;
  };
  c.OnSetEditText = [this](int obj, const std::string& s) { SetRefText(obj + 3, s); };
  c.OnEditButtonClick = [this](int obj) { PickRef(obj + 3); };
  grid_->OnAddRow = [this](bool& can) {
    can = false;  // the row comes from the block's new reference
    AddParam();
  };
  // Every deletion asks the user first.
  grid_->OnCanDelete = [](std::vector<int>&, pel::TCanDoResult& res) { res = pel::TCanDoResult::Ask; };
  grid_->OnDelete = [this](const std::vector<int>& rows) {
    {
      ProjectLockGuard lock;
      DeleteSqlParams(Writer(), rows, kolt::CurrentProject());
    }
    RefsChanged();
  };
}

void TSQLUpdateForm::RefsChanged() {
  // Only the count is read under this lock, because RefText takes its own lock for each reference.
  int params;
  {
    ProjectLockGuard lock;
    params = Writer()->ParamCount();
  }
  edtEvent->setText(QString::fromStdString(RefText(1)));
  edtEnable->setText(QString::fromStdString(RefText(2)));
  grid_->SetItemCount(params);
  grid_->InvalidateAll();
}

std::string TSQLUpdateForm::RefText(int n) const {
  ProjectLockGuard lock;
  blocks::TSQLWriter* w = Writer();
  // Returns empty for a number out of range (0, for example) and for an unset reference.
  if (n < 1 || n > w->RefCount() || !w->Ref(n)) return {};
  return FDevice->RefToText(w->Ref(n));
}

void TSQLUpdateForm::ClearRef(int n) {
  {
    ProjectLockGuard lock;
    SetSqlRef(Writer(), n, 0, kolt::CurrentProject());
  }
  RefsChanged();
}

void TSQLUpdateForm::SetRefText(int n, const std::string& text) {
  // Empty or all-space text clears the reference. A text that does not parse only warns and leaves
  // the reference as it was.
  if (text.find_first_not_of(' ') == std::string::npos) {
    ClearRef(n);
    return;
  }
  uint32_t ref;
  {
    ProjectLockGuard lock;
    ref = FDevice->ParseFieldRef(text);
  }
  if (!ref) {
    Ui().Ask(pel::MsgKind::Warning, "Неверная ссылка или не того типа", pel::mbCancel);
    return;
  }
  {
    ProjectLockGuard lock;
    SetSqlRef(Writer(), n, ref, kolt::CurrentProject());
  }
  RefsChanged();
}

void TSQLUpdateForm::PickRef(int n) {
  uint32_t ref;
  const kolt::TRefInfo* info;
  {
    ProjectLockGuard lock;
    if (n < 1 || n > Writer()->RefCount()) return;
    ref = Writer()->Ref(n);
    info = Writer()->RefInfoByIndex(n);
  }
  const uint32_t before = ref;
  // References 3 and up are picked from any field, while Event and Enable use the block's own
  // reference info. A cancelled pick, or a pick of the same reference, stores nothing.
  if (!props::RefCellPickByTree(FDevice, ref, n >= 3 ? &props::AnyFieldsRef : info) || ref == before) return;
  {
    ProjectLockGuard lock;
    SetSqlRef(Writer(), n, ref, kolt::CurrentProject());
  }
  RefsChanged();
}

void TSQLUpdateForm::AddParam() {
  bool added;
  {
    ProjectLockGuard lock;
    added = AddSqlParam(Writer(), kolt::CurrentProject());
  }
  // A refused addition only beeps, but the display is refreshed either way.
  if (!added) Ui().Beep();
  RefsChanged();
}

void TSQLUpdateForm::StoreFields() {
  // The texts are converted before the lock is taken. Combos left at -1 do not touch their fields,
  // and InitRefsPtr runs after every field is set.
  const std::string objName = vante::Utf8ToCp1251(edtObjName->text().toStdString());
  const std::string timeField = vante::Utf8ToCp1251(edtTimeField->text().toStdString());
  const std::string dataFields = vante::Utf8ToCp1251(edtDataFields->text().toStdString());
  ProjectLockGuard lock;
  blocks::TSQLWriter* w = Writer();
  kolt::StrSet(w->SQLObjName, objName);
  if (cbSQLType->currentIndex() >= 0) w->SQLType = uint8_t(cbSQLType->currentIndex());
  if (cbExecCond->currentIndex() >= 0) w->ExecCond = uint8_t(cbExecCond->currentIndex());
  w->TimerSet = seTimer->value();
  kolt::StrSet(w->TimeField, timeField);
  kolt::StrSet(w->DataFields, dataFields);
  w->InitRefsPtr(FDevice);
}

bool TSQLUpdateForm::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (watched == edtObjName) {
      const QString t = k->text();
      // Keys with no text, Delete and Ctrl chords pass through. Every other key, with Backspace
      // taken as '\b', must pass SqlNameKeyAllowed or it is beeped and swallowed.
      const bool editKey =
          t.isEmpty() || k->key() == Qt::Key_Delete || (k->modifiers() & Qt::ControlModifier);
      if (!editKey) {
        const int key = k->key() == Qt::Key_Backspace ? '\b' : t.at(0).unicode();
        if (!SqlNameKeyAllowed(key)) {
          Ui().Beep();
          return true;
        }
      }
    } else if ((watched == edtEvent || watched == edtEnable) && ClearingKey(k->key())) {
      ClearRef(watched == edtEvent ? 1 : 2);
      return true;
    } else if (watched == view_ && ClearingKey(k->key()) && k->modifiers() == Qt::NoModifier) {
      int col, line;
      const int obj = grid_->GetCurrentObj(col, line);
      if (obj >= 0) {
        ClearRef(obj + 3);
        return true;
      }
    }
  }
  return TFbProps::eventFilter(watched, e);
}

}  // namespace forms
