/*
 * Implements the value-copier dialogs: a general condition box above a grid with one row per item.
 * TCopyRows maps rows onto the block's flat reference array: reference 1 is the general condition,
 * and each item's references start at SrcRef of its item number. It reads, writes, adds and
 * deletes items on the block under the project lock and marks changed references in the project.
 * TCopyFormBase builds one reference column per arity slot and routes picks through the
 * replaceable PickRef. On destruction it re-resolves the block's reference pointers.
 */
#include "ui/forms/control/copy_form.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "blocks/control/value_copier.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/control/control_grid.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

TCopyRows::TCopyRows(blocks::TValueCopier* fb, kolt::TDevice* dev, kolt::TProject* prj)
    : fb_(fb), dev_(dev), prj_(prj) {}

// Reference 1 is the general condition, so the items are the remaining references divided by
// arity. With arity 2 and RefCount 7, (7 - 1) / 2 = 3 rows.
int TCopyRows::Count() const { return (fb_->RefCount() - 1) / fb_->Arity(); }

int TCopyRows::RefNo(int row, int which) const { return fb_->SrcRef(row + 1) + which; }

// Out-of-range numbers read as 0 instead of indexing past Refs.
uint32_t TCopyRows::Ref(int refNo) const {
  return refNo >= 1 && size_t(refNo) <= fb_->Refs.size() ? fb_->Refs[size_t(refNo - 1)] : 0;
}

void TCopyRows::SetRef(int refNo, uint32_t ref) {
  if (refNo < 1 || size_t(refNo) > fb_->Refs.size()) return;
  kolt::ProjectLockGuard lock;
  fb_->Refs[size_t(refNo - 1)] = ref;
  if (prj_) prj_->MarkRefChanged(fb_, refNo);
}

// Starts from the slot's own descriptor, which a condition (which 2) keeps unchanged. For a source
// or destination the kind widens to 15, then narrows to the type of the field the opposite end
// names. That happens only when that end is set and names a field of a block found in the device.
kolt::TRefInfo TCopyRows::PickInfo(int row, int which) const {
  const int refNo = RefNo(row, which);
  kolt::TRefInfo info;
  if (const kolt::TRefInfo* own = fb_->RefInfoByIndex(refNo)) info = *own;
  if (which == 2) return info;
  info.Kind = 15;  // any field
  kolt::ProjectLockGuard lock;
  const uint32_t other = Ref(RefNo(row, 1 - which));
  const int field = kolt::RefField(other);
  kolt::TFB* target = other && field ? dev_->GetFBByRef(other) : nullptr;
  if (const kolt::TFieldInfoFull* d = target ? target->FieldInfoByIndex(field) : nullptr) {
    // Boolean .. string map onto the reference kinds that take exactly that type.
    if (d->DataType >= kolt::dtBoolean && d->DataType <= kolt::dtString) info.Kind = uint8_t(d->DataType + 5);
  }
  return info;
}

bool TCopyRows::Add() {
  // Appends one whole item of Arity references. With arity 3 and RefCount 253 this gives 256,
  // which exceeds kMaxRefs, so the result is false and nothing changes.
  const int n = fb_->RefCount() + fb_->Arity();
  if (n > kMaxRefs) return false;
  kolt::ProjectLockGuard lock;
  fb_->SetRefCount(n);
  return true;
}

void TCopyRows::Delete(const std::vector<int>& rows) {
  // Rows are filtered to the valid range, then sorted and deduplicated so no item is erased twice.
  std::vector<int> list;
  for (const int r : rows)
    if (r >= 0 && r < Count()) list.push_back(r);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.empty()) return;
  kolt::ProjectLockGuard lock;
  // Works on a copy of the used references and erases items from the highest row down. That way
  // the offsets of lower rows stay valid while higher ones are removed.
  std::vector<uint32_t> refs(fb_->Refs.begin(), fb_->Refs.begin() + fb_->RefCount());
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto first = refs.begin() + (RefNo(*it, 0) - 1);
    refs.erase(first, first + fb_->Arity());
  }
  // Every remaining reference is marked changed afterwards, because the numbers of those after a
  // deleted item have moved.
  fb_->SetRefCount(int(refs.size()));
  std::copy(refs.begin(), refs.end(), fb_->Refs.begin());
  for (int n = 1; n <= int(refs.size()); ++n)
    if (prj_) prj_->MarkRefChanged(fb_, n);
}

void TCopyRows::Resolve() {
  kolt::ProjectLockGuard lock;
  fb_->InitRefsPtr(dev_);
}

namespace {
blocks::TValueCopier* CopierOf(kolt::TFB* fb, uint16_t subType) {
  ZUL_ASSERT(fb != nullptr && fb->BaseType == kolt::catMiddleLevel && fb->SubType == subType);
  ZUL_ASSERT(kolt::DetailDevice != nullptr);
  return static_cast<blocks::TValueCopier*>(fb);
}
}  // namespace

TCopyFormBase::TCopyFormBase(pel::UiServices& ui, uint16_t subType, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      fb_(CopierOf(kolt::DetailFB, subType)),
      dev_(kolt::DetailDevice),
      grid_(std::make_unique<pel::TTabListGrid>()) {
  rows_ = std::make_unique<TCopyRows>(fb_, dev_, kolt::CurrentProject());
  setWindowTitle(QString::fromStdString(fb_->Name));
  PickRef = [this](uint32_t& ref, const kolt::TRefInfo& info) {
    return props::RefCellPickByTree(dev_, ref, &info);
  };
  const bool edits = CellEditsAllowed();
  auto* lay = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Условие копирования:", this));
  ceCond_ = new QLineEdit(this);
  ceCond_->setObjectName("ceCond");
  ceCond_->setReadOnly(true);
  ceCond_->installEventFilter(this);
  top->addWidget(ceCond_, 1);
  auto* pick = new QPushButton("...", this);
  pick->setFixedWidth(28);
  pick->setEnabled(edits);
  connect(pick, &QPushButton::clicked, this, [this] { PickCondition(); });
  top->addWidget(pick);
  lay->addLayout(top);

  // One column per slot: arity 2 shows From and To at width 260, and arity 3 adds Cond and narrows
  // each column to 190.
  const int arity = fb_->Arity();
  auto& cols = grid_->Columns();
  cols.SetCount(arity);
  const char* idents[3] = {"From", "To", "Cond"};
  const char* captions[3] = {"Откуда", "Куда", "Условие"};
  for (int c = 0; c < arity; ++c) {
    RefColumnBinding b;
    b.ui = &ui_;
    b.fb = fb_;
    b.dev = dev_;
    b.get = [this, c](int obj) { return rows_->Ref(rows_->RefNo(obj, c)); };
    b.info = [this, c](int obj) -> const kolt::TRefInfo* {
      return fb_->RefInfoByIndex(rows_->RefNo(obj, c));
    };
    b.store = [this, c](int obj, uint32_t ref) {
      rows_->SetRef(rows_->RefNo(obj, c), ref);
      grid_->InvalidateAll();
    };
    b.pick = [this, c](int obj) { PickCell(obj, c); };
    SetupRefColumn(cols[c], idents[c], captions[c], arity == 3 ? 190 : 260, std::move(b));
  }
  // `can` stays false: the item is added to the block directly and the grid is reloaded from the
  // new count. A beep answers missing structural rights or a full reference array.
  grid_->OnAddRow = [this](bool& can) {
    can = false;
    if (!StructuralEditsAllowed() || !rows_->Add()) {
      ui_.Beep();
      return;
    }
    Reload();
    AnnounceFormChanged(this);
  };
  // Without structural rights the request list is emptied, so nothing is deleted.
  grid_->OnCanDelete = [](std::vector<int>& objs, pel::TCanDoResult& res) {
    if (!StructuralEditsAllowed()) objs.clear();
    res = pel::TCanDoResult::Ask;
  };
  grid_->OnDelete = [this](const std::vector<int>& objs) {
    rows_->Delete(objs);
    AnnounceFormChanged(this);
  };
  grid_->OnAfterDelete = [this](const std::vector<int>&) { grid_->InvalidateAll(); };
  grid_->IsEditableGrid = edits;
  grid_->SetEditing(edits);
  grid_->SetOptionsEx(pel::goMarking |
                      (StructuralEditsAllowed() ? pel::goRowAdding | pel::goRowDeleting : 0));
  view_ = MakeGridView(*grid_, ui_, this);
  lay->addWidget(view_, 1);
  resize(620, 300);
  ShowCondition();
  Reload();
}

// Re-resolves the block's references while the form closes. An exception is shown rather than let
// out of the destructor.
TCopyFormBase::~TCopyFormBase() {
  try {
    rows_->Resolve();
  } catch (const std::exception& e) {
    ui_.ShowException(e);
  }
  delete view_;
}

void TCopyFormBase::Reload() {
  grid_->SetItemCount(rows_->Count());
  grid_->Reload(true);
}

void TCopyFormBase::ShowCondition() {
  ceCond_->setText(QString::fromStdString(BlockRefText(dev_, fb_, rows_->Ref(1))));
}

std::string TCopyFormBase::CellText(int row, int col) const { return grid_->Columns()[col].GetCellText(row); }

bool TCopyFormBase::SetCellText(int row, int col, const std::string& text) {
  return grid_->Columns()[col].SetEditText(row, text);
}

// The picker gets PickInfo, so a source is offered fields of the destination's type and the other
// way round. A cancelled pick changes nothing.
void TCopyFormBase::PickCell(int row, int col) {
  if (!CellEditsAllowed() || !PickRef) return;
  const int refNo = rows_->RefNo(row, col);
  uint32_t ref = rows_->Ref(refNo);
  if (!PickRef(ref, rows_->PickInfo(row, col))) return;
  rows_->SetRef(refNo, ref);
  grid_->InvalidateAll();
}

void TCopyFormBase::PickCondition() {
  const kolt::TRefInfo* info = fb_->RefInfoByIndex(1);
  uint32_t ref = rows_->Ref(1);
  // Does nothing without edit rights, a descriptor for reference 1 or a picker, and nothing when
  // the pick is cancelled.
  if (!CellEditsAllowed() || !info || !PickRef || !PickRef(ref, *info)) return;
  rows_->SetRef(1, ref);
  ShowCondition();
}

// Delete, Backspace or Escape in the read-only condition box clears reference 1 to 0 and consumes
// the key. All other events go on to QDialog.
bool TCopyFormBase::eventFilter(QObject* watched, QEvent* e) {
  if (watched == ceCond_ && e->type() == QEvent::KeyPress && CellEditsAllowed()) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace || key == Qt::Key_Escape) {
      rows_->SetRef(1, 0);
      ShowCondition();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

TCopyForm::TCopyForm(pel::UiServices& ui, QWidget* parent) : TCopyFormBase(ui, blocks::kCopySub, parent) {
  setObjectName("CopyForm");
}

TICopyForm::TICopyForm(pel::UiServices& ui, QWidget* parent) : TCopyFormBase(ui, blocks::kICopySub, parent) {
  setObjectName("ICopyForm");
}

}  // namespace forms
