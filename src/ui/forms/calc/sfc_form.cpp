/*
 * Edits one SFC step through three parts: its action text in a calculator frame, its conditions in
 * a grid, and its two manager references, plus a modal dialog for a single condition. TSFCForm
 * needs LoadStep before the grid's callbacks run, because they call list_ without a check. Grid
 * edits go through TSfcConditionList, which reports failure as an EditResult that Show turns into
 * a beep or a message. The list's OnChanged calls Refresh. TOneStepForm writes the edited kind,
 * timeout and suspension back into the condition only in its destructor, so callers destroy it
 * before reading the condition again. Project data is read and written under ProjectLockGuard.
 */
#include "ui/forms/calc/sfc_form.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "calc/blocks/sfc_step.h"
#include "calc/compiler/project_compiler.h"
#include "calc/front/program_text.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/calc/calc_frame.h"
#include "ui/forms/calc/calc_props.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/reftree.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

using pel::TCellData;

namespace {

// The form loads a step on construction, and compiles on destruction, only when this holds.
bool Designer() { return kolt::ProgramKind.load() == 1; }
// Delete, Backspace and Escape count as clearing a read-only reference field; any other event or
// key is passed on.
bool IsClearKey(QEvent* e) {
  if (e->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(e)->key();
  return key == Qt::Key_Delete || key == Qt::Key_Backspace || key == Qt::Key_Escape;
}
// RefToText resolves the reference relative to kolt::CurrentFB, so that global is pointed at fb
// for the call and then restored, all under the project lock.
std::string RefText(kolt::TDevice* dev, kolt::TFB* fb, uint32_t ref) {
  kolt::ProjectLockGuard lock;
  kolt::TFB* const saved = kolt::CurrentFB;
  kolt::CurrentFB = fb;
  std::string text = dev->RefToText(ref);
  kolt::CurrentFB = saved;
  return text;
}

}  // namespace

// ---- the condition editor ----

TOneStepForm::TOneStepForm(pel::UiServices& ui, calc::TFBSfc* step, int k, bool first, bool last,
                           uint32_t& ref, QWidget* parent)
    : QDialog(parent), ui_(ui), step_(step), k_(k), first_(first), last_(last), ref_(ref) {
  setWindowTitle("Условие шага");
  // The default picker browses the block tree of the step's device; it is a public member, so it
  // can be replaced.
  PickRef = [this](uint32_t& r, const kolt::TRefInfo& info) {
    return props::RefCellPickByTree(step_->MyDevice(), r, &info);
  };
  auto* lay = new QVBoxLayout(this);
  auto* gb = new QGroupBox("Тип шага", this);
  auto* gl = new QHBoxLayout(gb);
  rgMode_ = new QButtonGroup(this);
  // Each button's id (0 to 3) is the value stored in the condition's Kind; ModeClick and
  // ApplyKindRules compare these ids with the calc::ck constants.
  const char* kinds[4] = {"Откат", "На шаг", "Иначе ", "С задержкой"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QRadioButton(kinds[i], gb);
    rgMode_->addButton(b, i);
    gl->addWidget(b);
  }
  lay->addWidget(gb);
  auto* row = new QGridLayout;
  ceCTm_ = new QSpinBox(this);
  ceCTm_->setRange(0, 2000000000);
  cbGoOn_ = new QComboBox(this);
  for (const char* s : calc::kSfcSuspensionNames) cbGoOn_->addItem(s);
  cbStep_ = new QLineEdit(this);
  cbStep_->setReadOnly(true);
  cbStep_->installEventFilter(this);
  auto* pick = new QPushButton("...", this);
  pick->setFixedWidth(28);
  row->addWidget(new QLabel("Уставка таймера", this), 0, 0);
  row->addWidget(new QLabel("Автопереход", this), 0, 1);
  row->addWidget(new QLabel("На шаг", this), 0, 2);
  row->addWidget(ceCTm_, 1, 0);
  row->addWidget(cbGoOn_, 1, 1);
  auto* stepRow = new QHBoxLayout;
  stepRow->addWidget(cbStep_, 1);
  stepRow->addWidget(pick);
  row->addLayout(stepRow, 1, 2);
  lay->addLayout(row);
  frame_ = new TCalcFrame(ui, this);
  frame_->Flags()->hide();
  lay->addWidget(frame_, 1);
  auto* buttons = new QHBoxLayout;
  auto* btnCompress = new QPushButton("Сжать выражение", this);
  auto* btnCompile = new QPushButton("Проверить", this);
  auto* btnClose = new QPushButton("Закрыть", this);
  buttons->addStretch(1);
  for (QPushButton* b : {btnCompress, btnCompile, btnClose}) buttons->addWidget(b);
  lay->addLayout(buttons);
  connect(btnCompress, &QPushButton::clicked, this, [this] { CompressMemo(frame_->Memo()); });
  connect(btnCompile, &QPushButton::clicked, this, [this] { CompileClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(pick, &QPushButton::clicked, this, [this] { StepButtonClick(); });

  // Binding c.Calc lets the frame edit the condition's expression in place; StoreText later moves
  // the memo text into it.
  calc::TSfcCondition& c = step_->Cond(k_);
  {
    kolt::ProjectLockGuard lock;
    // Masking with 3 keeps the index within the four buttons, so button() cannot return null.
    rgMode_->button(c.Kind & 3)->setChecked(true);
    ceCTm_->setValue(int(std::min<uint32_t>(c.Timeout, 2000000000u)));
    cbGoOn_->setCurrentIndex(c.GoOn & 3);
  }
  // The kind can be changed only on the first or the last condition; a middle condition's kind is
  // fixed in this dialog.
  for (int i = 0; i < 4; ++i) rgMode_->button(i)->setEnabled(first_ || last_);
  connect(rgMode_, &QButtonGroup::idClicked, this, [this](int id) { ModeClick(id); });
  frame_->Bind(true, &c.Calc, step_);
  ApplyKindRules();
  ShowStep();
}

// The edits reach the condition only here: the memo text through StoreText, then kind, timeout and
// suspension under the lock. If no button is checked, checkedId gives -1, which max turns into
// kind 0.
TOneStepForm::~TOneStepForm() {
  frame_->Leave();
  calc::TSfcCondition& c = step_->Cond(k_);
  frame_->StoreText();
  kolt::ProjectLockGuard lock;
  c.Kind = uint8_t(std::max(rgMode_->checkedId(), 0));
  c.Timeout = uint32_t(ceCTm_->value());
  c.GoOn = uint8_t(std::max(cbGoOn_->currentIndex(), 0));
}

// An "Иначе" condition has no expression, so its memo is disabled; suspension applies only to "На
// шаг" and "С задержкой".
void TOneStepForm::ApplyKindRules() {
  const int kind = rgMode_->checkedId();
  frame_->Memo()->setEnabled(kind != calc::ckElse);
  cbGoOn_->setEnabled(kind == calc::ckToStep || kind == calc::ckDelayed);
}

void TOneStepForm::ModeClick(int kind) {
  // Checking the button here matters when the method is called directly rather than from a click.
  // A refused kind falls back to "На шаг" with a warning; an accepted rollback or else also forces
  // suspension to goNever, and else also clears the expression.
  rgMode_->button(kind)->setChecked(true);
  if (kind == calc::ckRollback) {
    if (first_) {
      cbGoOn_->setCurrentIndex(calc::goNever);
    } else {
      rgMode_->button(calc::ckToStep)->setChecked(true);
      ui_.Ask(pel::MsgKind::Warning, "Условие отката должно быть первым условием", pel::mbOk);
    }
  } else if (kind == calc::ckElse) {
    if (last_) {
      frame_->Memo()->clear();
      cbGoOn_->setCurrentIndex(calc::goNever);
    } else {
      rgMode_->button(calc::ckToStep)->setChecked(true);
      ui_.Ask(pel::MsgKind::Warning, "Условие <иначе> должно быть последним условием", pel::mbOk);
    }
  }
  ApplyKindRules();
}

bool TOneStepForm::CompileClick() {
  calc::TSfcCondition& c = step_->Cond(k_);
  // Stores the memo first, so the checker sees the text now on screen. The parameter list is built
  // before CheckFB, under one lock. An empty error string means success.
  frame_->StoreText();
  std::string error;
  {
    kolt::ProjectLockGuard lock;
    calc::TQVPrjCompiler& pc = calc::ProjectCompiler();
    pc.BuildParamList(step_);
    error = pc.CheckFB(step_);
  }
  (void)c;
  if (error.empty()) return true;
  QString shown = QString::fromStdString(error);
  // Every "&" in the error text is doubled before the message is shown.
  shown.replace("&", "&&");
  ui_.Ask(pel::MsgKind::Error, shown.toStdString(), pel::mbOk);
  return false;
}

void TOneStepForm::ShowStep() {
  // Position 0 shows "<None>". A position with a block in the aggregate shows the block's name. A
  // position with no such block shows the number itself, e.g. 7 gives "7".
  const uint16_t pos = step_->Cond(k_).Step;
  const kolt::TFB* fb = pos && step_->Agr ? step_->Agr->FBAt(pos) : nullptr;
  cbStep_->setText(fb ? QString::fromStdString(fb->Name) : pos ? QString::number(pos) : QString("<None>"));
}

void TOneStepForm::StepButtonClick() {
  // The picker starts from the current reference; a cancel changes nothing. A temporary list
  // checks the choice, and a refusal keeps ref_ and shows the warning. ref_ refers to the caller's
  // variable, which EditCondition copies into Refs afterwards.
  uint32_t r = ref_;
  if (!PickRef || !PickRef(r, props::AnyFBRef)) return;
  TSfcConditionList list(step_, step_->MyDevice(), kolt::CurrentProject());
  const EditResult res = list.SetStepRef(k_, r);
  if (!res.ok) {
    ui_.Ask(pel::MsgKind::Warning, res.message, pel::mbOk);
    return;
  }
  ref_ = r;
  ShowStep();
}

bool TOneStepForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == cbStep_ && IsClearKey(e)) {
    // Clearing through the list resets the condition's target; ref_ is zeroed too, so the caller
    // stores 0 as the target reference.
    TSfcConditionList(step_, step_->MyDevice(), kolt::CurrentProject()).ClearStep(k_);
    ref_ = 0;
    ShowStep();
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

// ---- the step form ----

TSFCForm::TSFCForm(pel::UiServices& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  setObjectName("SFCForm");
  auto* lay = new QVBoxLayout(this);
  auto* split = new QSplitter(Qt::Vertical, this);
  auto* gbStep = new QGroupBox("Действия, выполняемые на шаге", split);
  auto* sl = new QVBoxLayout(gbStep);
  frame_ = new TCalcFrame(ui, gbStep);
  frame_->setObjectName("CalcExec");
  frame_->Flags()->hide();
  sl->addWidget(frame_);
  auto* gbCond = new QGroupBox("Список условий", split);
  auto* cl = new QVBoxLayout(gbCond);
  auto* top = new QGridLayout;
  cbSFCMgr_ = new QLineEdit(gbCond);
  cbSubMgr_ = new QLineEdit(gbCond);
  int col = 0;
  // Builds two caption/field/button groups of two columns each, passing which = 1 or 2 to
  // PickManager. col ends at 4, so the two buttons go in columns 4 and 5.
  for (auto [edit, caption, which] :
       {std::tuple{cbSFCMgr_, "SFC-менеджер", 1},
        std::tuple{cbSubMgr_, "Менеджер подчинённой\nSFC-последовательности", 2}}) {
    edit->setReadOnly(true);
    edit->installEventFilter(this);
    auto* pick = new QPushButton("...", gbCond);
    pick->setFixedWidth(28);
    connect(pick, &QPushButton::clicked, this, [this, w = which] { PickManager(w); });
    top->addWidget(new QLabel(caption, gbCond), 0, col, 1, 2);
    top->addWidget(edit, 1, col);
    top->addWidget(pick, 1, col + 1);
    col += 2;
  }
  btnComp_ = new QPushButton("&Проверить", gbCond);
  btnCompress_ = new QPushButton("&Сжать выражение", gbCond);
  top->addWidget(btnComp_, 1, col);
  top->addWidget(btnCompress_, 1, col + 1);
  cl->addLayout(top);
  grid_ = std::make_unique<pel::TTabListGrid>();
  grid_->SetUi(&ui_);
  grid_->IsEditableGrid = true;
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  struct Setup {
    Col c;
    const char* ident;
    const char* caption;
    const char* hint;
    pel::TCellDataType type;
  };
  const Setup setups[] = {
      {cStep, "Step", "На шаг", "Имя шага, на который переходим по условию или таймеру", pel::cdtString},
      {cMode, "Mode", "Тип", "Тип условия", pel::cdtEnum},
      {cCtm, "Ctm", "Таймер", "Уставка таймера или 0", pel::cdtInt},
      {cGoOn, "GoOn", "Приостановка", "", pel::cdtEnum},
      {cCalc, "Calc", "Условие перехода", "", pel::cdtString},
  };
  for (const Setup& s : setups) {
    pel::TColumnData& c = cols[s.c];
    c.Ident = s.ident;
    c.Caption = s.caption;
    c.CaptionHint = s.hint;
    c.DataType = s.type;
    c.Options |= pel::coEditEnable;
    // Every column asks CellEditable before editing, so Mode and GoOn follow the position rules of
    // the condition list.
    c.OnEditShow = [this, col = s.c](int obj, bool& can) { can = CellEditable(obj, col); };
  }
  cols[cStep].EditStyle = pel::TColumnEditStyle::cesEllipsis;
  cols[cCalc].EditStyle = pel::TColumnEditStyle::cesEllipsis;
  cols[cMode].EnumValues.assign(calc::kSfcKindNames, calc::kSfcKindNames + 4);
  cols[cGoOn].EnumValues.assign(calc::kSfcSuspensionNames, calc::kSfcSuspensionNames + 4);
  cols[cStep].SetWidth(90);
  cols[cMode].SetWidth(90);
  cols[cCtm].SetWidth(60);
  cols[cGoOn].SetWidth(110);
  // Grid rows count from 0 and conditions from 1, hence obj + 1 in every callback.
  cols[cStep].OnGetCellData = [this](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    d = TCellData::Str(list_->StepText(obj + 1));
  };
  cols[cStep].OnSetEditText = [this](int obj, const std::string& s) {
    Show(list_->SetStepByName(obj + 1, s));
  };
  cols[cStep].OnEditButtonClick = [this](int obj) { PickTarget(obj); };
  cols[cMode].OnGetCellData = [this](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    d = TCellData::Int(step_->Cond(obj + 1).Kind & 3, pel::cdtEnum);
  };
  cols[cMode].OnSetEditValue = [this](int obj, const TCellData& d) {
    if (!d.IsNull) Show(list_->SetKind(obj + 1, uint8_t(d.Value)));
    // The whole grid is redrawn even when SetKind is refused, so the cell shows the stored kind
    // again.
    grid_->InvalidateAll();
  };
  cols[cCtm].OnGetCellData = [this](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    d = TCellData::Int(step_->Cond(obj + 1).Timeout);
  };
  cols[cCtm].OnSetEditValue = [this](int obj, const TCellData& d) {
    if (!d.IsNull) Show(list_->SetTimeout(obj + 1, d.Value));
  };
  cols[cGoOn].OnGetCellData = [this](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    d = TCellData::Int(step_->Cond(obj + 1).GoOn & 3, pel::cdtEnum);
  };
  cols[cGoOn].OnSetEditValue = [this](int obj, const TCellData& d) {
    if (!d.IsNull) Show(list_->SetGoOn(obj + 1, uint8_t(d.Value)));
  };
  cols[cCalc].OnGetCellData = [this](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    // Line breaks become spaces so a multi-line expression fits in one grid row.
    std::string text = step_->Cond(obj + 1).Calc.Text.ToUtf8();
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    d = TCellData::Str(text);
  };
  cols[cCalc].OnSetEditText = [this](int obj, const std::string& s) { Show(list_->SetText(obj + 1, s)); };
  cols[cCalc].OnEditButtonClick = [this](int obj) { EditCondition(obj); };
  grid_->OnAddRow = [this](bool& can) {
    // The grid must not add or delete rows itself. The condition list does it, and Refresh resizes
    // the grid to the list's count.
    can = false;
    AddRow();
  };
  grid_->OnCanDelete = [this](std::vector<int>& objs, pel::TCanDoResult& res) {
    res = pel::TCanDoResult::No;
    DeleteRows(objs);
  };
  view_ = new pel::TabListGridView(*grid_, gbCond);
  view_->setObjectName("StepGrid");
  cl->addWidget(view_, 1);
  // Called only after every column is configured and the view exists.
  grid_->Loaded();
  split->addWidget(gbStep);
  split->addWidget(gbCond);
  lay->addWidget(split);
  connect(btnComp_, &QPushButton::clicked, this, [this] { CompileClick(); });
  connect(btnCompress_, &QPushButton::clicked, this, [this] { CompressMemo(frame_->Memo()); });
  // Uses dev_, which stays null until LoadStep.
  PickRef = [this](uint32_t& ref, const kolt::TRefInfo& info) {
    return props::RefCellPickByTree(dev_, ref, &info);
  };
  RunStepForm = [](TOneStepForm& form) { form.exec(); };
  // Otherwise the owner has to call LoadStep, as TSFCProps does.
  if (Designer() && kolt::DetailFB) LoadStep(kolt::DetailFB);
}

// Compile errors are swallowed here. view_ refers to *grid_, and as a Qt child it would be deleted
// only after grid_'s unique_ptr is destroyed, so it is deleted first by hand.
TSFCForm::~TSFCForm() {
  frame_->Leave();
  if (Designer() && step_) {
    try {
      frame_->Compile(false);
    } catch (const std::exception&) {
      // Silent on the way out: saving compiles every calculator and reports.
    }
  }
  delete view_;
  view_ = nullptr;
}

void TSFCForm::LoadStep(kolt::TFB* fb) {
  // Throws EZul unless fb is a TFBSfc with a device and an aggregate. Each call replaces the
  // condition list and rebinds the frame to the step's Action. The parameter list is built so the
  // frame's compile and check know the step's parameters.
  auto* step = dynamic_cast<calc::TFBSfc*>(fb);
  if (!step || !step->MyDevice() || !step->Agr)
    throw vante::EZul("TSFCForm.LoadStep: no step of an aggregate");
  step_ = step;
  dev_ = step->MyDevice();
  list_ = std::make_unique<TSfcConditionList>(step_, dev_, kolt::CurrentProject());
  list_->OnChanged = [this] { Refresh(); };
  frame_->OnStateChanged = [this] { RefreshEnabling(); };
  frame_->Memo()->AcceptsEnter = true;
  frame_->Memo()->setLineWrapMode(QPlainTextEdit::NoWrap);
  frame_->Bind(true, &step_->Action, step_);
  {
    kolt::ProjectLockGuard lock;
    calc::ProjectCompiler().BuildParamList(step_);
  }
  Refresh();
}

void TSFCForm::RefreshEnabling() {
  // Editing, row adding and deleting, and the buttons and manager fields are enabled only at
  // access level 4; otherwise rows can only be marked.
  const bool on = kolt::AccessLevel.load() == 4;
  grid_->SetEditing(on);
  grid_->SetOptionsEx(on ? pel::goRowAdding | pel::goRowDeleting | pel::goMarking | pel::goEditDblClick
                         : pel::goMarking);
  for (QWidget* w : std::initializer_list<QWidget*>{btnComp_, btnCompress_, cbSFCMgr_, cbSubMgr_})
    w->setEnabled(on);
}

void TSFCForm::Refresh() {
  if (!step_) return;
  // Manager 1 is Refs[0] and manager 2 is Refs[1]; a missing slot is shown as reference 0.
  cbSFCMgr_->setText(QString::fromStdString(RefText(dev_, step_, step_->Refs.empty() ? 0 : step_->Refs[0])));
  cbSubMgr_->setText(
      QString::fromStdString(RefText(dev_, step_, step_->Refs.size() < 2 ? 0 : step_->Refs[1])));
  const int n = list_->Count();
  // The grid is reloaded only when the row count changed; otherwise a repaint picks up the edited
  // values.
  if (grid_->ItemCount() != n) {
    grid_->SetItemCount(n);
    grid_->Reload(true);
  } else {
    grid_->InvalidateAll();
  }
}

void TSFCForm::Show(const EditResult& r) {
  // An EditResult that is not ok but has no message gives a beep; one with a message opens a
  // warning or an error box as its flag says.
  if (r.ok) return;
  if (r.message.empty())
    ui_.Beep();
  else
    ui_.Ask(r.warning ? pel::MsgKind::Warning : pel::MsgKind::Error, r.message, pel::mbOk);
}

bool TSFCForm::CellEditable(int row, int col) const {
  // No row is editable before LoadStep, below access level 4, or outside 0 to Count()-1.
  if (!step_ || kolt::AccessLevel.load() != 4 || row < 0 || row >= list_->Count()) return false;
  if (col == cMode) return list_->KindEditable(row + 1);
  if (col == cGoOn) return list_->GoOnEditable(row + 1);
  return true;
}

std::string TSFCForm::CellText(int row, int col) const { return grid_->Columns()[col].GetCellText(row); }

// Checks editability first, so text set in code gets the same refusal as an edit in the grid.
bool TSFCForm::SetCellText(int row, int col, const std::string& text) {
  if (!CellEditable(row, col)) return false;
  return grid_->Columns()[col].SetEditText(row, text);
}

void TSFCForm::AddRow() {
  Show(list_->Add());
  Refresh();
}

void TSFCForm::DeleteRows(const std::vector<int>& rows) {
  std::vector<int> ks;
  // Grid rows become condition numbers from 1; Delete accepts them in any order.
  for (int r : rows) ks.push_back(r + 1);
  Show(list_->Delete(ks));
  Refresh();
}

void TSFCForm::PickTarget(int row) {
  const int k = row + 1;
  uint32_t ref;
  {
    kolt::ProjectLockGuard lock;
    // Condition k's target is reference 2 + k, which is Refs[1 + k]. For k = 1 that is Refs[2],
    // which needs at least 3 entries; a missing slot starts the picker at 0.
    ref = size_t(2 + k) <= step_->Refs.size() ? step_->Refs[size_t(1 + k)] : 0;
  }
  if (!PickRef || !PickRef(ref, props::AnyFBRef)) return;
  Show(list_->SetStepRef(k, ref));
  Refresh();
}

void TSFCForm::PickManager(int which) {
  uint32_t ref;
  {
    kolt::ProjectLockGuard lock;
    // which 1 reads Refs[0] and which 2 reads Refs[1], only if the slot exists.
    ref = step_->Refs.size() >= size_t(which) ? step_->Refs[size_t(which - 1)] : 0;
  }
  if (!PickRef || !PickRef(ref, props::AnyFBRef)) return;
  Show(list_->SetManagerRef(which, ref));
  Refresh();
}

void TSFCForm::EditCondition(int row) {
  const int k = row + 1;
  uint32_t ref;
  {
    kolt::ProjectLockGuard lock;
    ref = size_t(2 + k) <= step_->Refs.size() ? step_->Refs[size_t(1 + k)] : 0;
  }
  {
    // The dialog is scoped so its destructor writes the condition back before Refresh. ref is
    // passed by reference and may change through its picker or the clear key.
    TOneStepForm form(ui_, step_, k, k == 1, k == list_->Count(), ref, this);
    if (RunStepForm) RunStepForm(form);
  }
  {
    kolt::ProjectLockGuard lock;
    // The edited target is stored only if condition k's slot exists; otherwise the change to ref
    // is dropped.
    if (size_t(2 + k) <= step_->Refs.size()) step_->Refs[size_t(1 + k)] = ref;
  }
  Refresh();
}

bool TSFCForm::CompileClick() { return frame_->Compile(true); }

void TSFCForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (widened_) return;
  // Once, when the layout has settled: the condition's text takes the rest of the grid's width.
  widened_ = true;
  // A zero-delay timer runs after the pending layout, when the viewport has its real width.
  QTimer::singleShot(0, this, [this] { WidenCalc(); });
}

void TSFCForm::WidenCalc() {
  int others = 0;
  // With the default widths 90+90+60+110 = 350, a mark column of 24 and a margin of 7, an
  // 800-pixel viewport gives the condition 419 pixels; it never gets less than 120.
  for (int c = 0; c < cCalc; ++c) others += grid_->Columns()[c].Width();
  const int mark = grid_->MarkCols() ? 24 : 0;
  grid_->Columns()[cCalc].SetWidth(std::max(120, view_->viewport()->width() - others - mark - 7));
}

void TSFCForm::hideEvent(QHideEvent* e) {
  frame_->Leave();
  QWidget::hideEvent(e);
}

bool TSFCForm::eventFilter(QObject* watched, QEvent* e) {
  // The clear key works only after LoadStep has created the list; field 1 is the SFC manager and
  // field 2 the subordinate one.
  if ((watched == cbSFCMgr_ || watched == cbSubMgr_) && IsClearKey(e) && list_) {
    list_->ClearManagerRef(watched == cbSFCMgr_ ? 1 : 2);
    Refresh();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

TSFCProps::TSFCProps(pel::UiServices& ui, QWidget* parent) : TFbProps(ui, PageBit(pgTunings), parent) {
  setWindowTitle("Шаг SFC");
  form_ = new TSFCForm(ui);
  // If the form already loaded a step in its own constructor, the frame has a calculator and
  // FWorkFB is not loaded again.
  if (!form_->Action()->Calc()) form_->LoadStep(FWorkFB);
  EmbedFormInSheet(Sheet(pgTunings), form_);
}

TSFCProps::~TSFCProps() {
  // The form was created without a parent, so it is deleted here.
  delete form_;
  form_ = nullptr;
}

}  // namespace forms
