/*
 * Backs the OR, AND and group-mode block form. TBuzzRows reads and writes the block's references
 * and entries under the project lock. TBuzzForm binds five grid columns to those calls. Adding or
 * deleting rows rebuilds the whole reference list through Resize, with the entries copied out
 * first. A 500 ms timer compares the block's BitStates with the last value seen and reloads the
 * grid only when they differ, so the running-mode filter follows the live state.
 */
#include "ui/forms/control/buzz_form.h"

#include <QVBoxLayout>
#include <algorithm>

#include "blocks/control/buzz.h"
#include "blocks/control/group_mode.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/control/control_grid.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

TBuzzRows::TBuzzRows(blocks::TFBBuzz* fb, kolt::TDevice* dev, kolt::TProject* prj)
    : fb_(fb), dev_(dev), prj_(prj) {}

int TBuzzRows::Count() const { return fb_->Count(); }

std::string TBuzzRows::Comment(int row) const {
  kolt::ProjectLockGuard lock;
  // A row outside the entries answers an empty comment instead of indexing past Entries.
  return row >= 0 && row < Count() ? fb_->Entries[size_t(row)].Comment : std::string();
}

bool TBuzzRows::Inv(int row) const { return row >= 0 && row < Count() && fb_->Entries[size_t(row)].Inv != 0; }

uint32_t TBuzzRows::Ref(int row) const {
  // Bounded by Refs.size() rather than Count(), so a row that no reference covers reads as
  // reference 0.
  return row >= 0 && size_t(row) < fb_->Refs.size() ? fb_->Refs[size_t(row)] : 0;
}

bool TBuzzRows::Holds(int row) const {
  kolt::ProjectLockGuard lock;
  // The block numbers its conditions from 1, so row 0 asks Holds(1).
  return row >= 0 && row < Count() && fb_->Holds(row + 1);
}

void TBuzzRows::SetComment(int row, const std::string& text) {
  if (row < 0 || row >= Count()) return;
  kolt::ProjectLockGuard lock;
  fb_->Entries[size_t(row)].Comment = text;
}

void TBuzzRows::SetInv(int row, bool on) {
  if (row < 0 || row >= Count()) return;
  kolt::ProjectLockGuard lock;
  fb_->Entries[size_t(row)].Inv = on ? 1 : 0;
}

void TBuzzRows::SetRef(int row, uint32_t ref) {
  if (row < 0 || size_t(row) >= fb_->Refs.size()) return;
  kolt::ProjectLockGuard lock;
  fb_->Refs[size_t(row)] = ref;
  // The block's reference pointers are resolved again, and then the project is told the changed
  // reference's number: row 2 reports reference 3.
  fb_->InitRefsPtr(dev_);
  prj_->RefChanged(fb_, row + 1);
}

// SetRefCount runs first, so that Refs and Entries have refs.size() slots before the copies.
// entries must hold at least as many items as refs.
void TBuzzRows::Resize(std::vector<uint32_t> refs, std::vector<std::pair<uint8_t, std::string>> entries) {
  kolt::ProjectLockGuard lock;
  fb_->SetRefCount(int(refs.size()));
  for (size_t k = 0; k < refs.size(); ++k) {
    fb_->Refs[k] = refs[k];
    fb_->Entries[k].Inv = entries[k].first;
    fb_->Entries[k].Comment = std::move(entries[k].second);
  }
  fb_->InitRefsPtr(dev_);
}

bool TBuzzRows::Add() {
  // With kMaxRows at 31, a block with 31 conditions refuses; one with 30 grows to 31.
  if (Count() >= kMaxRows) return false;
  std::vector<uint32_t> refs(fb_->Refs.begin(), fb_->Refs.begin() + Count());
  std::vector<std::pair<uint8_t, std::string>> entries;
  {
    kolt::ProjectLockGuard lock;
    // Every entry is copied, but Resize reads only as many as refs holds.
    for (const auto& e : fb_->Entries) entries.emplace_back(e.Inv, e.Comment);
  }
  // The new condition starts with reference 0, no inversion and no comment.
  refs.push_back(0);
  entries.emplace_back(0, std::string());
  Resize(std::move(refs), std::move(entries));
  return true;
}

// Rows are matched by value, so duplicate or out-of-range numbers do no harm. With Count 4 and
// rows {1,1,7}, rows 0, 2 and 3 are kept.
void TBuzzRows::Delete(const std::vector<int>& rows) {
  std::vector<uint32_t> refs;
  std::vector<std::pair<uint8_t, std::string>> entries;
  bool any = false;
  {
    kolt::ProjectLockGuard lock;
    for (int r = 0; r < Count(); ++r) {
      if (std::find(rows.begin(), rows.end(), r) != rows.end()) {
        any = true;
        continue;
      }
      refs.push_back(fb_->Refs[size_t(r)]);
      entries.emplace_back(fb_->Entries[size_t(r)].Inv, fb_->Entries[size_t(r)].Comment);
    }
  }
  // When no row matched, Resize is skipped and the block is left untouched.
  if (any) Resize(std::move(refs), std::move(entries));
}

namespace {

blocks::TFBBuzz* BuzzOf(kolt::TFB* fb) {
  // Checks for a calculator of one of the three buzz subtypes before the unchecked downcast.
  ZUL_ASSERT(fb != nullptr && fb->BaseType == kolt::catCalculator &&
             (fb->SubType == blocks::kOrSub || fb->SubType == blocks::kAndSub ||
              fb->SubType == blocks::kGroupModeSub));
  return static_cast<blocks::TFBBuzz*>(fb);
}

// The project counts as running at any access level other than 4.
bool Running() { return kolt::AccessLevel.load() != 4; }

}  // namespace

TBuzzForm::TBuzzForm(pel::UiServices& ui, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      fb_(BuzzOf(kolt::DetailFB)),
      dev_(kolt::DetailDevice),
      grid_(std::make_unique<pel::TTabListGrid>()) {
  ZUL_ASSERT(dev_ != nullptr);
  rows_ = std::make_unique<TBuzzRows>(fb_, dev_, kolt::CurrentProject());
  setObjectName("BuzzForm");
  setWindowTitle(QString::fromStdString(fb_->Name));
  // The default picker opens the device's reference tree. PickRef may be replaced, and Pick does
  // nothing while it is empty.
  PickRef = [this](uint32_t& ref, const kolt::TRefInfo& info) {
    return props::RefCellPickByTree(dev_, ref, &info);
  };
  const bool group = fb_->SubType == blocks::kGroupModeSub;
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  pel::TColumnData& n = cols[cN];
  n.Ident = "N";
  n.Caption = "№";
  n.DataType = pel::cdtInt;
  n.SetWidth(36);
  // The number column shows row + 1, which matches the block's reference numbering.
  n.OnGetCellData = [](int obj, pel::TCellData& d) { d = pel::TCellData::Int(uint32_t(obj + 1)); };
  pel::TColumnData& comment = cols[cComment];
  comment.Ident = "Comment";
  comment.Caption = "Описание";
  comment.DataType = pel::cdtString;
  comment.Options |= pel::coEditEnable;
  comment.SetWidth(170);
  comment.OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Str(rows_->Comment(obj));
  };
  comment.OnSetEditValue = [this](int obj, const pel::TCellData& d) { rows_->SetComment(obj, d.Text); };
  RefColumnBinding b;
  b.ui = &ui_;
  b.fb = fb_;
  b.dev = dev_;
  b.get = [this](int obj) { return rows_->Ref(obj); };
  b.info = [this](int obj) -> const kolt::TRefInfo* { return fb_->RefInfoByIndex(obj + 1); };
  // Invalidating the whole grid also repaints the row's state cell, which StateRef reads through
  // the same reference.
  b.store = [this](int obj, uint32_t ref) {
    rows_->SetRef(obj, ref);
    grid_->InvalidateAll();
  };
  b.pick = [this](int obj) { Pick(obj); };
  SetupRefColumn(cols[cRef], "Ref", "Условие", 190, std::move(b));
  pel::TColumnData& inv = cols[cInv];
  inv.Ident = "Inv";
  inv.Caption = group ? "Нужно" : "Инверсия";
  inv.DataType = pel::cdtEnum;
  inv.Options |= pel::coEditEnable;
  inv.EditStyle = pel::TColumnEditStyle::cesPickList;
  inv.SetEnumValueArray(group ? std::vector<std::string>{"Выкл", "Вкл"}
                              : std::vector<std::string>{"Нет", "Да"});
  inv.SetWidth(80);
  inv.OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Int(rows_->Inv(obj) ? 1 : 0, pel::cdtEnum);
  };
  inv.OnSetEditValue = [this](int obj, const pel::TCellData& d) { rows_->SetInv(obj, d.Value != 0); };
  pel::TColumnData& state = cols[cState];
  state.Ident = "State";
  state.Caption = group ? "Статус" : "Состояние";
  state.DataType = pel::cdtString;
  state.SetWidth(110);
  state.OnGetCellData = [this](int obj, pel::TCellData& d) {
    kolt::ProjectLockGuard lock;
    props::FieldCellGetData(dev_, StateRef(obj), d);
  };
  grid_->OnFilterRecord = [this](int obj, bool& show) { show = GridFilterRecord(obj); };
  grid_->OnAddRow = [this](bool& can) {
    // can is cleared so the grid adds no row by itself; GridAddRow changes the block and reloads
    // the count.
    can = false;
    GridAddRow();
  };
  // The grid asks before it deletes; the rows go in OnDelete and the grid drops them after.
  grid_->OnCanDelete = [](std::vector<int>& objs, pel::TCanDoResult& res) {
    // When structural edits are barred, the list is emptied so that no row reaches OnDelete.
    if (!StructuralEditsAllowed()) objs.clear();
    res = pel::TCanDoResult::Ask;
  };
  grid_->OnDelete = [this](const std::vector<int>& objs) { GridDelete(objs); };
  grid_->OnAfterDelete = [this](const std::vector<int>&) { grid_->InvalidateAll(); };
  const bool running = Running();
  // Cells are editable only when edits are allowed and the project is not running.
  const bool edits = CellEditsAllowed() && !running;
  grid_->IsEditableGrid = edits;
  grid_->SetEditing(edits);
  grid_->SetOptionsEx(pel::goMarking |
                      (StructuralEditsAllowed() ? pel::goRowAdding | pel::goRowDeleting : 0));
  // While running, OR and AND hide the inversion column; the group mode keeps its needed-state
  // column.
  if (running && !group) inv.SetVisible(false);
  auto* lay = new QVBoxLayout(this);
  view_ = MakeGridView(*grid_, ui_, this);
  lay->addWidget(view_);
  resize(640, 300);
  {
    kolt::ProjectLockGuard lock;
    // Seeding seenBits_ keeps the first tick from reloading needlessly; Reload below does the
    // first fill.
    seenBits_ = fb_->BitStates;
  }
  timer_.setInterval(500);
  connect(&timer_, &QTimer::timeout, this, [this] { TimerTimer(); });
  timer_.start();
  Reload();
}

TBuzzForm::~TBuzzForm() {
  timer_.stop();
  // The view is deleted here, while grid_ still exists. Members are destroyed before the QDialog
  // base deletes its children, so otherwise the view would outlive the grid it shows.
  delete view_;
}

// When stopped, every row shows; while running, only rows whose condition holds.
bool TBuzzForm::GridFilterRecord(int row) const { return !Running() || rows_->Holds(row); }

uint32_t TBuzzForm::StateRef(int row) const { return rows_->Ref(row); }

std::vector<int> TBuzzForm::ShownRows() const { return grid_->VisibleOrder(); }

std::string TBuzzForm::CellText(int row, int col) const { return grid_->Columns()[col].GetCellText(row); }

bool TBuzzForm::SetCellText(int row, int col, const std::string& text) {
  return grid_->Columns()[col].SetEditText(row, text);
}

void TBuzzForm::Reload() {
  grid_->SetItemCount(rows_->Count());
  grid_->Reload(true);
}

void TBuzzForm::TimerTimer() {
  int32_t bits;
  {
    kolt::ProjectLockGuard lock;
    bits = fb_->BitStates;
  }
  // Unchanged bits mean no reload, so a steady block costs one lock and one compare per tick.
  if (bits == seenBits_) return;
  seenBits_ = bits;
  Reload();
}

void TBuzzForm::Pick(int row) {
  const kolt::TRefInfo* info = fb_->RefInfoByIndex(row + 1);
  uint32_t ref = rows_->Ref(row);
  // Nothing changes if the reference has no info, edits are barred, no picker is set or the picker
  // declines.
  if (!info || !CellEditsAllowed() || !PickRef || !PickRef(ref, *info)) return;
  rows_->SetRef(row, ref);
  grid_->InvalidateAll();
}

void TBuzzForm::GridAddRow() {
  // A refused add, barred or already at kMaxRows, beeps instead.
  if (!StructuralEditsAllowed() || !rows_->Add()) {
    ui_.Beep();
    return;
  }
  Reload();
  AnnounceFormChanged(this);
}

void TBuzzForm::GridDelete(const std::vector<int>& rows) {
  // An empty list, as OnCanDelete leaves it when deletion is barred, does nothing.
  if (!StructuralEditsAllowed() || rows.empty()) return;
  rows_->Delete(rows);
  AnnounceFormChanged(this);
}

}  // namespace forms
