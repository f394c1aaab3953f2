/*
 * Edits a route table block through a grid. TMarshRows turns zero-based grid rows and columns into
 * the block's one-based cells and holds the project lock while it reads a cell or changes the
 * block. TMarshTabForm builds an eight-column pick-list grid whose callbacks all go through
 * TMarshRows: a cell edit stores a code, an added row appends a route, and a deletion removes
 * routes together with their references. Adding and deleting need StructuralEditsAllowed, cell
 * edits need CellEditsAllowed, and after any change in the route count Reload must run so that the
 * grid's item count matches Count().
 */
#include "ui/forms/control/marsh_tab_form.h"

#include <QVBoxLayout>
#include <algorithm>

#include "blocks/control/marsh_tab.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/control/control_grid.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "vante/exceptions.h"

namespace forms {

// The block's Count field is the route count, and every other method checks rows against it.
int TMarshRows::Count() const { return fb_->Count; }

int TMarshRows::Code(int row, int col) const {
  // Out-of-range cells read as 0, the same value as an empty cell; row 0, column 0 reads Cell(1,
  // 1).
  if (row < 0 || row >= Count() || col < 0 || col >= blocks::kMarshColumns) return 0;
  kolt::ProjectLockGuard lock;
  return fb_->Cell(row + 1, col + 1).Code;
}

bool TMarshRows::SetCode(int row, int col, int code) {
  ZUL_ASSERT(col >= 0 && col < blocks::kMarshColumns);
  // Code 0 is always accepted and clears the cell, while other codes must be selectable. A bad row
  // returns false, but a bad column fails the assertion above.
  if (row < 0 || row >= Count() || (code != 0 && !blocks::MarshCodeSelectable(code))) return false;
  kolt::ProjectLockGuard lock;
  fb_->Cell(row + 1, col + 1).Code = uint8_t(code);
  return true;
}

bool TMarshRows::EnsureRoutes() {
  // This only acts on a table with no routes. The false result lets the constructor announce a
  // change only when it actually created routes.
  if (Count() > 0) return false;
  kolt::ProjectLockGuard lock;
  fb_->SetNRefs(3);
  // After the reference count is resized, the references are resolved again against the device.
  fb_->InitRefsPtr(dev_);
  return true;
}

bool TMarshRows::Add() {
  // Once kMaxRoutes is reached, the add is refused and nothing is locked or changed.
  if (Count() >= blocks::kMaxRoutes) return false;
  kolt::ProjectLockGuard lock;
  fb_->SetNRefs(Count() + 1);
  fb_->InitRefsPtr(dev_);
  return true;
}

// Rows outside 0..Count()-1 are dropped, and duplicates are merged. For example, {2, 0, 2, 9} with
// four routes becomes {0, 2}.
void TMarshRows::Delete(const std::vector<int>& rows) {
  std::vector<int> list;
  for (const int r : rows)
    if (r >= 0 && r < Count()) list.push_back(r);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.empty()) return;
  kolt::ProjectLockGuard lock;
  // The work is done on copies taken before SetNRefs shrinks the block, then the copies are
  // written back.
  auto routes = fb_->Routes;
  std::vector<uint32_t> refs(fb_->Refs.begin(), fb_->Refs.end());
  // Erasing starts from the highest row so that lower indexes still point at the same routes.
  // Route r owns kMarshColumns consecutive references starting at r * kMarshColumns; with eight
  // columns, deleting row 2 erases references 16 to 23.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    routes.erase(routes.begin() + *it);
    auto first = refs.begin() + std::ptrdiff_t(*it) * blocks::kMarshColumns;
    refs.erase(first, first + blocks::kMarshColumns);
  }
  fb_->SetNRefs(int(routes.size()));
  for (size_t r = 0; r < routes.size(); ++r) fb_->Routes[r] = routes[r];
  std::copy(refs.begin(), refs.end(), fb_->Refs.begin());
  fb_->InitRefsPtr(dev_);
}

// This resolves the block's references once more without changing anything; the destructor calls
// it.
void TMarshRows::Resolve() {
  kolt::ProjectLockGuard lock;
  fb_->InitRefsPtr(dev_);
}

namespace {
blocks::TMarshTab* MarshOf(kolt::TFB* fb) {
  // The block must be a lower-level route table and a detail device must exist before the
  // static_cast. The constructor's initializer list relies on this, because fb_ is declared before
  // rows_.
  ZUL_ASSERT(fb != nullptr && fb->BaseType == kolt::catLowerLevel && fb->SubType == blocks::kMarshTabSub);
  ZUL_ASSERT(kolt::DetailDevice != nullptr);
  return static_cast<blocks::TMarshTab*>(fb);
}
}  // namespace

TMarshTabForm::TMarshTabForm(pel::UiServices& ui, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      fb_(MarshOf(kolt::DetailFB)),
      rows_(fb_, kolt::DetailDevice),
      grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("MarshTabForm");
  setWindowTitle("Таблица маршрутов " + QString::fromStdString(fb_->Name));
  // When structural edits are allowed, opening a table with no routes gives it three empty ones,
  // and that counts as a change to the form.
  if (StructuralEditsAllowed() && rows_.EnsureRoutes()) AnnounceFormChanged(this);
  std::vector<std::string> texts;
  // The enum texts are indexed by code, so a cell's enum value is its code.
  for (int code = 0; code < blocks::kMarshCodeCount; ++code) texts.push_back(blocks::MarshCodeText(code));
  auto& cols = grid_->Columns();
  cols.SetCount(blocks::kMarshColumns);
  for (int c = 0; c < blocks::kMarshColumns; ++c) {
    pel::TColumnData& col = cols[c];
    col.Ident = "Col" + std::to_string(c + 1);
    col.Caption = " ";
    col.DataType = pel::cdtEnum;
    col.Options |= pel::coEditEnable;
    col.EditStyle = pel::TColumnEditStyle::cesPickList;
    col.SetEnumValueArray(texts);
    col.SetWidth(60);
    col.OnGetCellData = [this, c](int obj, pel::TCellData& d) {
      d = pel::TCellData::Int(uint32_t(rows_.Code(obj, c)), pel::cdtEnum);
    };
    col.OnSetEditValue = [this, c](int obj, const pel::TCellData& d) {
      // An empty cell stores 0. A code that SetCode refuses makes the form beep and call
      // vante::Abort.
      if (!rows_.SetCode(obj, c, d.IsNull ? 0 : int(d.Value))) {
        ui_.Beep();
        vante::Abort();
      }
    };
    // The pick list holds only selectable codes, so it can be shorter than the enum value array
    // set above. The row argument is ignored.
    col.OnGetPicklist = [](int, std::vector<std::string>& list) {
      list.clear();
      for (int code = 0; code < blocks::kMarshCodeCount; ++code)
        if (blocks::MarshCodeSelectable(code)) list.push_back(blocks::MarshCodeText(code));
    };
  }
  grid_->OnAddRow = [this](bool& can) {
    // The grid never adds a row by itself. The route comes from rows_.Add(), and Reload then
    // raises the item count.
    can = false;
    if (!StructuralEditsAllowed() || !rows_.Add()) {
      ui_.Beep();
      return;
    }
    Reload();
    AnnounceFormChanged(this);
  };
  grid_->OnCanDelete = [](std::vector<int>& objs, pel::TCanDoResult& res) {
    // When structural edits are not allowed, the list is emptied, so nothing gets deleted.
    if (!StructuralEditsAllowed()) objs.clear();
    res = pel::TCanDoResult::Ask;
  };
  grid_->OnDelete = [this](const std::vector<int>& objs) {
    rows_.Delete(objs);
    AnnounceFormChanged(this);
  };
  grid_->OnAfterDelete = [this](const std::vector<int>&) { grid_->InvalidateAll(); };
  const bool edits = CellEditsAllowed();
  grid_->IsEditableGrid = edits;
  grid_->SetEditing(edits);
  // Marking is always on, while row adding and deleting depend on structural edits being allowed.
  grid_->SetOptionsEx(pel::goMarking |
                      (StructuralEditsAllowed() ? pel::goRowAdding | pel::goRowDeleting : 0));
  auto* lay = new QVBoxLayout(this);
  view_ = MakeGridView(*grid_, ui_, this);
  lay->addWidget(view_);
  resize(560, 260);
  Reload();
}

TMarshTabForm::~TMarshTabForm() {
  // A failure while resolving is shown to the user and does not propagate out of the destructor.
  try {
    rows_.Resolve();
  } catch (const std::exception& e) {
    ui_.ShowException(e);
  }
  delete view_;
}

void TMarshTabForm::Reload() {
  grid_->SetItemCount(rows_.Count());
  grid_->Reload(true);
}

std::string TMarshTabForm::CellText(int row, int col) const { return grid_->Columns()[col].GetCellText(row); }

bool TMarshTabForm::SetCellText(int row, int col, const std::string& text) {
  return grid_->Columns()[col].SetEditText(row, text);
}

std::vector<std::string> TMarshTabForm::Picklist(int col) const {
  std::vector<std::string> list;
  // Row 0 is passed only because the pick-list callback ignores the row.
  grid_->Columns()[col].GetPicklist(0, list);
  return list;
}

}  // namespace forms
