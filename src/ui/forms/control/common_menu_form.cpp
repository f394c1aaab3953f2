/*
 * Keeps the common menu's items in TCommonMenuItems, a copy of the block's list. Each change
 * builds a whole new list and passes it to Store, which checks the joined length and writes the
 * list back to the block under the project lock. TFormCommonMenuProp shows the items in a
 * one-column grid. It maps grid edits, additions, deletions and the up/down actions onto those
 * calls and shows refusals as error messages. After each change it refreshes the grid and puts the
 * joined text in the status bar.
 */
#include "ui/forms/control/common_menu_form.h"

#include <QAction>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "blocks/control/common_menu.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/control/control_grid.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace forms {

const char* const kMenuItemSemicolonText = "Строка не должна содержать символ \\\";\\\".";
const char* const kMenuItemEmptyText = "Строка не должна быть пустой.";
const char* const kMenuItemsTooLongText = "Общая длина пунктов меню не должна превышать 256 символов.";

namespace {

// Strips spaces, tabs and line breaks at both ends; an all-blank string becomes empty, which
// SetText refuses.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Drops out-of-range rows, then sorts and removes duplicates: {3, -1, 1, 3} with count 3 gives
// {1}.
std::vector<int> SortedRows(std::vector<int> rows, int count) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [count](int r) { return r < 0 || r >= count; }),
             rows.end());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

TCommonMenuItems::TCommonMenuItems(blocks::TFBCommonMenu* fb) : fb_(fb) {
  if (fb_) {
    kolt::ProjectLockGuard lock;
    items_ = fb_->ItemList();
  }
}

std::string TCommonMenuItems::Joined() const {
  std::string out;
  // Separators go only between items: {"A","B"} gives "A;B".
  for (size_t k = 0; k < items_.size(); ++k) out += (k ? ";" : "") + items_[k];
  return out;
}

size_t TCommonMenuItems::JoinedLength(const std::vector<std::string>& items) {
  size_t len = 0;
  // Measured in cp1251 bytes plus one per separator, so a Cyrillic letter counts as 1, not 2:
  // {"ab","в"} measures 2 + 1 + 1 = 4.
  for (size_t k = 0; k < items.size(); ++k) len += vante::Utf8ToCp1251(items[k]).size() + (k ? 1 : 0);
  return len;
}

// The items beyond the stored length would be dropped when the project is saved: such a change is
// refused instead, unless it shortens the text.
std::string TCommonMenuItems::Store(std::vector<std::string> items) {
  const size_t len = JoinedLength(items);
  // A list at 300 may shrink to 280 but not grow to 310; a list at 250 may not grow to 257.
  if (len > kMaxJoined && len > JoinedLength(items_)) return kMenuItemsTooLongText;
  items_ = std::move(items);
  // Without a block, only the local list changes.
  if (fb_) {
    kolt::ProjectLockGuard lock;
    fb_->SetItems(items_);
  }
  return {};
}

std::string TCommonMenuItems::Add() {
  std::vector<std::string> items = items_;
  items.push_back("Пункт - " + std::to_string(items.size() + 1));
  return Store(std::move(items));
}

std::string TCommonMenuItems::SetText(int row, const std::string& text) {
  // An out-of-range row answers empty, meaning done, with nothing changed.
  if (row < 0 || row >= Count()) return {};
  // A ';' inside an item would split it in two once the items are joined.
  if (text.find(';') != std::string::npos) return kMenuItemSemicolonText;
  if (Trimmed(text).empty()) return kMenuItemEmptyText;
  std::vector<std::string> items = items_;
  items[size_t(row)] = text;
  return Store(std::move(items));
}

void TCommonMenuItems::Delete(std::vector<int> rows) {
  rows = SortedRows(std::move(rows), Count());
  if (rows.empty()) return;
  std::vector<std::string> items = items_;
  // By position: an item whose text looks like a deletion mark is an item like any other.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) items.erase(items.begin() + *it);
  // Deleting never lengthens the joined text, so Store cannot refuse here.
  Store(std::move(items));
}

std::vector<int> TCommonMenuItems::MoveUp(std::vector<int> rows) {
  rows = SortedRows(std::move(rows), Count());
  // If the first marked row is already at 0, nothing moves, not even rows that could.
  if (rows.empty() || rows.front() == 0) return rows;
  std::vector<std::string> items = items_;
  for (int& r : rows) {
    // Ascending order lets neighbouring rows move as a block: {1,2} swaps 1 with 0, then 2 with 1,
    // so the marked texts end at 0 and 1.
    std::swap(items[size_t(r)], items[size_t(r - 1)]);
    --r;
  }
  // Swaps keep the joined length, so Store accepts the list.
  Store(std::move(items));
  return rows;
}

std::vector<int> TCommonMenuItems::MoveDown(std::vector<int> rows) {
  rows = SortedRows(std::move(rows), Count());
  if (rows.empty() || rows.back() == Count() - 1) return rows;
  std::vector<std::string> items = items_;
  // Descending order for the same reason: the lowest marked row must move first.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::swap(items[size_t(*it)], items[size_t(*it + 1)]);
    ++*it;
  }
  Store(std::move(items));
  return rows;
}

namespace {
blocks::TFBCommonMenu* MenuOf(kolt::TFB* fb) {
  // A null DetailFB gives a list without a block; any other block must be a common menu.
  if (!fb) return nullptr;
  auto* m = dynamic_cast<blocks::TFBCommonMenu*>(fb);
  ZUL_ASSERT(m != nullptr);
  return m;
}
}  // namespace

TFormCommonMenuProp::TFormCommonMenuProp(pel::UiServices& ui, QWidget* parent)
    : QDialog(parent), ui_(ui), items_(MenuOf(kolt::DetailFB)), grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("FormCommonMenuProp");
  setWindowTitle("Общее меню");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QToolBar(this);
  actUp_ = bar->addAction("Переместить вверх");
  actDown_ = bar->addAction("Переместить вниз");
  actDelete_ = bar->addAction("Удалить");  // the grid deletes; the button stays as it was
  connect(actUp_, &QAction::triggered, this, [this] { MoveMarked(true); });
  connect(actDown_, &QAction::triggered, this, [this] { MoveMarked(false); });
  lay->addWidget(bar);

  auto& cols = grid_->Columns();
  cols.SetCount(1);
  pel::TColumnData& c = cols[0];
  c.Ident = "MenuItem";
  c.Caption = "Пункт меню";
  c.DataType = pel::cdtString;
  c.Options |= pel::coEditEnable;
  c.SetWidth(320);
  c.OnGetCellData = [this](int obj, pel::TCellData& d) {
    // A row past the list answers an empty cell.
    d = pel::TCellData::Str(obj < items_.Count() ? items_.Item(obj) : std::string());
  };
  c.OnSetEditText = [this](int obj, const std::string& s) {
    const std::string refused = items_.SetText(obj, s);
    if (!refused.empty()) {
      ui_.Ask(pel::MsgKind::Error, refused, pel::mbOk);
      vante::Abort();
    }
    Refresh();
  };
  grid_->OnAddRow = [this](bool& can) {
    can = false;
    ItemsGridAddRow();
  };
  // The grid asks before it deletes; the rows go in OnDelete and the grid drops them after.
  grid_->OnCanDelete = [](std::vector<int>& objs, pel::TCanDoResult& res) {
    // When structural edits are barred, the list is emptied so that no row reaches OnDelete.
    if (!StructuralEditsAllowed()) objs.clear();
    res = pel::TCanDoResult::Ask;
  };
  grid_->OnDelete = [this](const std::vector<int>& objs) { ItemsGridDelete(objs); };
  grid_->OnAfterDelete = [this](const std::vector<int>&) { Refresh(); };
  const bool edits = CellEditsAllowed();
  grid_->IsEditableGrid = edits;
  grid_->SetEditing(edits);
  const bool structural = StructuralEditsAllowed();
  grid_->SetOptionsEx(pel::goMarking | (structural ? pel::goRowAdding | pel::goRowDeleting : 0));
  actUp_->setEnabled(structural);
  actDown_->setEnabled(structural);
  view_ = MakeGridView(*grid_, ui_, this);
  lay->addWidget(view_, 1);
  status_ = new QStatusBar(this);
  lay->addWidget(status_);
  resize(420, 320);
  Refresh();
}

TFormCommonMenuProp::~TFormCommonMenuProp() { delete view_; }

std::string TFormCommonMenuProp::StatusText() const { return status_->currentMessage().toStdString(); }

bool TFormCommonMenuProp::SetCellText(int row, const std::string& text) {
  return grid_->Columns()[0].SetEditText(row, text);
}

void TFormCommonMenuProp::Refresh() {
  const int n = items_.Count();
  // A changed count needs a full reload; otherwise repainting the cells is enough.
  if (grid_->ItemCount() != n) {
    grid_->SetItemCount(n);
    grid_->Reload(true);
  } else {
    grid_->InvalidateAll();
  }
  status_->showMessage(QString::fromStdString(items_.Joined()));
}

std::vector<int> TFormCommonMenuProp::MarkedRows() const {
  std::set<int> rows;
  // The set removes repeated objects and orders the rows ascending, as MoveUp and MoveDown expect.
  for (int i = 0; i < grid_->Marks().Count(); ++i) rows.insert(grid_->Marks().Obj(i));
  return {rows.begin(), rows.end()};
}

void TFormCommonMenuProp::ItemsGridAddRow() {
  if (!StructuralEditsAllowed()) {
    ui_.Beep();
    return;
  }
  const std::string refused = items_.Add();
  if (!refused.empty()) {
    ui_.Ask(pel::MsgKind::Error, refused, pel::mbOk);
    return;
  }
  Refresh();
  AnnounceFormChanged(this);
}

void TFormCommonMenuProp::ItemsGridDelete(const std::vector<int>& rows) {
  // The empty list that OnCanDelete leaves when deletion is barred ends here.
  if (!StructuralEditsAllowed() || rows.empty()) return;
  items_.Delete(rows);
  AnnounceFormChanged(this);
}

void TFormCommonMenuProp::MoveMarked(bool up) {
  if (!StructuralEditsAllowed()) return;
  const std::vector<int> before = MarkedRows();
  const std::vector<int> after = up ? items_.MoveUp(before) : items_.MoveDown(before);
  // Equal rows mean nothing moved (an edge was reached or nothing was marked), so the marks and
  // the form are left alone.
  if (after == before) return;
  grid_->ClearMarks();
  // Re-marking the rows at their new places lets repeated clicks keep moving the same items.
  for (const int r : after) grid_->Marks().Add(r, 0, 0);
  Refresh();
  AnnounceFormChanged(this);
}

}  // namespace forms
