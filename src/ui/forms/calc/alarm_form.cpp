/*
 * Builds the alarm modifier's detail window. TAlmRefForm shows the block's two vector references
 * in read-only edits and every later reference as a row of an editable grid. TAlmForm puts that
 * page on a tab beside the calculator form. Reads and writes of references go through the
 * TAlarmRows member, and each change ends in Refresh or a grid invalidation so the view follows
 * the block. Reference texts are produced with kolt::CurrentFB set to the form's block and put
 * back afterwards.
 */
#include "ui/forms/calc/alarm_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "calc/blocks/alarm_modifier.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/calc/calc_props.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/reftree.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

using pel::TCellData;

namespace {

// Throws EZul unless the block is an alarm modifier. A null block also throws, since dynamic_cast
// of null yields null. Both form constructors call it before building any widget.
calc::TFBAlm* AlmOf(kolt::TFB* fb) {
  auto* a = dynamic_cast<calc::TFBAlm*>(fb);
  if (!a) throw vante::EZul("TAlmRefForm: the block is no alarm modifier");
  return a;
}

// The text of a reference as the detail pages show it for the block.
std::string RefText(kolt::TDevice* dev, kolt::TFB* fb, uint32_t ref) {
  // The lock spans both the swap of the global CurrentFB and the conversion, and the previous
  // block is restored before the lock is released.
  kolt::ProjectLockGuard lock;
  kolt::TFB* const saved = kolt::CurrentFB;
  kolt::CurrentFB = fb;
  std::string text = dev->RefToText(ref);
  kolt::CurrentFB = saved;
  return text;
}

}  // namespace

// Members initialize in declaration order, so rows_ already sees the chosen block and device. An
// explicit block wins, else DetailFB is used; the block's own device wins, else DetailDevice is
// used.
TAlmRefForm::TAlmRefForm(pel::UiServices& ui, kolt::TFB* fb, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      fb_(fb ? fb : kolt::DetailFB),
      dev_(fb_ ? fb_->MyDevice() : nullptr),
      rows_(AlmOf(fb_), dev_ ? dev_ : kolt::DetailDevice, kolt::CurrentProject()),
      grid_(std::make_unique<pel::TTabListGrid>()) {
  if (!dev_) dev_ = kolt::DetailDevice;
  setObjectName("AlmRefForm");
  // The default picker is the block tree over dev_; PickRow and PickVector do nothing when it is
  // emptied.
  PickRef = [this](uint32_t& ref, const kolt::TRefInfo& info) {
    return props::RefCellPickByTree(dev_, ref, &info);
  };
  auto* lay = new QVBoxLayout(this);
  auto* gb = new QGroupBox("Вектора", this);
  gb->setObjectName("gbVectors");
  auto* gl = new QGridLayout(gb);
  edtStrVector_ = new QLineEdit(gb);
  edtLevVector_ = new QLineEdit(gb);
  int row = 0;
  // which is 1 for the names vector and 2 for the levels vector, the numbering TAlarmRows uses for
  // references 1 and 2.
  for (auto [edit, caption, which] : {std::tuple{edtStrVector_, "Вектор названий алармов", 1},
                                      std::tuple{edtLevVector_, "Вектор уровней алармов", 2}}) {
    edit->setReadOnly(true);
    // The edits are read-only; the filter lets Delete, Backspace and Escape clear the vector
    // instead.
    edit->installEventFilter(this);
    auto* pick = new QPushButton("...", gb);
    pick->setFixedWidth(28);
    connect(pick, &QPushButton::clicked, this, [this, w = which] { PickVector(w); });
    gl->addWidget(new QLabel(caption, gb), row, 0);
    gl->addWidget(edit, row, 1);
    gl->addWidget(pick, row, 2);
    ++row;
  }
  lay->addWidget(gb);

  grid_->SetUi(&ui_);
  grid_->IsEditableGrid = true;
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  cols[cN].Ident = "N";
  cols[cN].Caption = "№";
  cols[cN].DataType = pel::cdtInt;
  cols[cN].SetWidth(40);
  cols[cN].OnGetCellData = [](int obj, TCellData& d) { d = TCellData::Int(uint32_t(obj + 1)); };
  pel::TColumnData& ref = cols[cRef];
  ref.Ident = "Ref";
  ref.Caption = "Аларм";
  ref.CaptionHint = "Ссылка на аларм";
  ref.DataType = pel::cdtString;
  ref.Options |= pel::coEditEnable;
  ref.EditStyle = pel::TColumnEditStyle::cesEllipsis;
  ref.SetWidth(280);
  ref.OnGetCellData = [this](int obj, TCellData& d) {
    kolt::TFB* const saved = kolt::CurrentFB;
    kolt::CurrentFB = fb_;
    props::RefCellGetData(dev_, rows_.Ref(obj), d);
    kolt::CurrentFB = saved;
  };
  ref.OnItemHint = [this](int obj, int, pel::HintInfo& h) {
    props::RefCellItemHint(dev_, rows_.Ref(obj), h);
  };
  // r starts as the row's current reference. Whatever RefCellSetEditValue leaves in it is stored
  // back through SetRef, under the same CurrentFB swap used for display.
  ref.OnSetEditValue = [this](int obj, const TCellData& d) {
    uint32_t r = rows_.Ref(obj);
    kolt::TFB* const saved = kolt::CurrentFB;
    kolt::CurrentFB = fb_;
    props::RefCellSetEditValue(ui_, dev_, fb_, r, &props::AnyFieldsRef, d);
    kolt::CurrentFB = saved;
    rows_.SetRef(obj, r);
    grid_->InvalidateAll();
  };
  ref.OnEditButtonClick = [this](int obj) { PickRow(obj); };
  // can is cleared so the grid adds no row itself; AddRow grows the block and Refresh resizes the
  // grid.
  grid_->OnAddRow = [this](bool& can) {
    can = false;
    AddRow();
  };
  // Deletion is likewise done on the block, not by the grid.
  grid_->OnCanDelete = [this](std::vector<int>& objs, pel::TCanDoResult& res) {
    res = pel::TCanDoResult::No;
    DeleteRows(objs);
  };
  grid_->SetEditing(true);
  grid_->SetOptionsEx(pel::goRowAdding | pel::goRowDeleting | pel::goMarking | pel::goCacheMarkData);
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("TabListGrid");
  lay->addWidget(view_, 1);
  grid_->Loaded();
  Refresh();
}

// view_ was built over *grid_, so it is deleted here, before the grid_ member is destroyed after
// this body.
TAlmRefForm::~TAlmRefForm() {
  delete view_;
  view_ = nullptr;
}

// A changed row count resizes and reloads the grid, e.g. 3 rows becoming 4 after AddRow. An
// unchanged count, as after SetRef, only repaints.
void TAlmRefForm::Refresh() {
  edtStrVector_->setText(QString::fromStdString(RefText(dev_, fb_, rows_.VectorRef(1))));
  edtLevVector_->setText(QString::fromStdString(RefText(dev_, fb_, rows_.VectorRef(2))));
  const int n = rows_.Count();
  if (grid_->ItemCount() != n) {
    grid_->SetItemCount(n);
    grid_->Reload(true);
  } else {
    grid_->InvalidateAll();
  }
}

std::string TAlmRefForm::CellText(int row, int col) const { return grid_->Columns()[col].GetCellText(row); }

bool TAlmRefForm::SetCellText(int row, const std::string& text) {
  return grid_->Columns()[cRef].SetEditText(row, text);
}

void TAlmRefForm::PickRow(int row) {
  uint32_t ref = rows_.Ref(row);
  // Rows are picked with the field descriptor and vectors with the block descriptor; a cancelled
  // pick changes nothing.
  if (!PickRef || !PickRef(ref, props::AnyFieldsRef)) return;
  rows_.SetRef(row, ref);
  grid_->InvalidateAll();
}

void TAlmRefForm::PickVector(int which) {
  uint32_t ref = rows_.VectorRef(which);
  if (!PickRef || !PickRef(ref, props::AnyFBRef)) return;
  rows_.SetVectorRef(which, ref);
  Refresh();
}

void TAlmRefForm::AddRow() {
  rows_.Add();
  Refresh();
}

void TAlmRefForm::DeleteRows(const std::vector<int>& rows) {
  rows_.Delete(rows);
  Refresh();
}

bool TAlmRefForm::eventFilter(QObject* watched, QEvent* e) {
  if ((watched == edtStrVector_ || watched == edtLevVector_) && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace || key == Qt::Key_Escape) {
      rows_.SetVectorRef(watched == edtStrVector_ ? 1 : 2, 0);
      Refresh();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

// FWorkFB is checked before any widget exists. The calculator page loads the block only when its
// frame holds no calculator yet. Both pages are created without a parent and handed to the tab
// widget.
TAlmForm::TAlmForm(pel::UiServices& ui, QWidget* parent) : TFbProps(ui, PageBit(pgTunings), parent) {
  AlmOf(FWorkFB);
  setWindowTitle("Калькулятор данных");
  book_ = new QTabWidget;
  dcv_ = new TDCVForm(ui);
  if (!dcv_->Frame()->Calc()) dcv_->LoadFB(FWorkFB);
  refs_ = new TAlmRefForm(ui, FWorkFB);
  book_->addTab(dcv_, "Калькулятор");
  book_->addTab(refs_, "Алармы");
  book_->setCurrentIndex(0);
  EmbedFormInSheet(Sheet(pgTunings), book_);
}

TAlmForm::~TAlmForm() {
  delete refs_;
  delete dcv_;
  refs_ = nullptr;
  dcv_ = nullptr;
}

}  // namespace forms
