/*
 * Edits a PID controller's pairs of a selection condition and an output value. TPidRows maps grid
 * row r to Pairs[r] and to references CondRefNo(r) and ValueRefNo(r); references up to 14 belong
 * to the block and are never written here. TPidForm's four grid columns read and write through
 * TPidRows, and the two reference columns are bound through closures that turn a row into a
 * reference number. Adding a pair grows the reference count by two, and deleting moves later pairs
 * and references forward. FormDestroy runs once, from the destructor, and sorts the pairs by
 * priority before resolving references.
 */
#include "ui/forms/control/pid_form.h"

#include <QVBoxLayout>
#include <algorithm>

#include "blocks/control/pid.h"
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

const char* const kPidPriorityText = "Приоритет должныть от 0 до 255";

namespace {
// SetRef refuses reference numbers up to this value, so the first pair's condition, 15, is the
// first one it will write.
constexpr int kFixedRefs = 14;
}

TPidRows::TPidRows(blocks::TPID* fb, kolt::TDevice* dev, kolt::TProject* prj)
    : fb_(fb), dev_(dev), prj_(prj) {}

int TPidRows::Count() const { return fb_->NPairs(); }

int TPidRows::Priority(int row) const {
  return row >= 0 && row < Count() ? fb_->Pairs[size_t(row)].Priority : 0;
}

int TPidRows::Mode(int row) const { return row >= 0 && row < Count() ? fb_->Pairs[size_t(row)].Mode : 0; }

// Reference numbers start at 1: refNo 15 reads Refs[14]. Zero, or a number past the end, reads 0.
uint32_t TPidRows::Ref(int refNo) const {
  return refNo >= 1 && size_t(refNo) <= fb_->Refs.size() ? fb_->Refs[size_t(refNo - 1)] : 0;
}

bool TPidRows::SetPriority(int row, int64_t value) {
  // The range check is done on the 64-bit value before narrowing, so 256 is refused instead of
  // wrapping to 0, while 255 is stored.
  if (row < 0 || row >= Count() || value < 0 || value > 255) return false;
  kolt::ProjectLockGuard lock;
  fb_->Pairs[size_t(row)].Priority = uint8_t(value);
  return true;
}

void TPidRows::SetMode(int row, int mode) {
  ZUL_ASSERT(mode >= 0 && mode <= 4);
  // An invalid mode fails the assertion, but an invalid row is ignored without any signal.
  if (row < 0 || row >= Count()) return;
  kolt::ProjectLockGuard lock;
  fb_->Pairs[size_t(row)].Mode = uint8_t(mode);
}

void TPidRows::SetRef(int refNo, uint32_t ref) {
  // Writes outside 15..Refs.size() are ignored. After a write, references are resolved again and
  // the project is told which reference number changed.
  if (refNo <= kFixedRefs || size_t(refNo) > fb_->Refs.size()) return;
  kolt::ProjectLockGuard lock;
  fb_->Refs[size_t(refNo - 1)] = ref;
  fb_->InitRefsPtr(dev_);
  prj_->RefChanged(fb_, refNo);
}

bool TPidRows::Add() {
  // The lock is taken before RefCount is read, so the check and the growth see the same count.
  kolt::ProjectLockGuard lock;
  const int n = fb_->RefCount();
  // Each pair needs two references. For example, with 253 references a pair can still be added
  // (255), but with 254 it cannot.
  if (n + 2 > kMaxRefs) return false;
  fb_->SetRefCount(n + 2);
  fb_->InitRefsPtr(dev_);
  return true;
}

void TPidRows::Delete(const std::vector<int>& rows) {
  std::vector<int> list;
  for (const int row : rows)
    if (row >= 0 && row < Count()) list.push_back(row);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.empty()) return;
  kolt::ProjectLockGuard lock;
  // From the highest row down: each later pair and its references move one place forward.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const size_t row = size_t(*it);
    fb_->Pairs.erase(fb_->Pairs.begin() + std::ptrdiff_t(row));
    auto first = fb_->Refs.begin() + std::ptrdiff_t(CondRefNo(int(row)) - 1);
    fb_->Refs.erase(first, first + 2);
    // Padding the end with an empty pair and two zero references keeps both arrays at their
    // original length during the loop. SetRefCount then trims two references per deleted row; for
    // example, deleting rows {0, 1} erases indexes 16–17, then 14–15, and the count drops by 4.
    fb_->Pairs.emplace_back();
    fb_->Refs.insert(fb_->Refs.end(), 2, 0);
  }
  fb_->SetRefCount(fb_->RefCount() - 2 * int(list.size()));
  fb_->InitRefsPtr(dev_);
}

void TPidRows::SortAndResolve() {
  kolt::ProjectLockGuard lock;
  // Each pair is collected together with its two references, so sorting moves them as one unit.
  struct Item {
    blocks::TPID::Pair pair;
    uint32_t cond, value;
  };
  std::vector<Item> items;
  for (int r = 0; r < Count(); ++r)
    items.push_back({fb_->Pairs[size_t(r)], Ref(CondRefNo(r)), Ref(ValueRefNo(r))});
  // The sort is stable, so priorities 5, 1, 5 put row 1 first and keep the two 5s in their old
  // order.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.pair.Priority < b.pair.Priority; });
  for (size_t r = 0; r < items.size(); ++r) {
    fb_->Pairs[r] = items[r].pair;
    fb_->Refs[size_t(CondRefNo(int(r)) - 1)] = items[r].cond;
    fb_->Refs[size_t(ValueRefNo(int(r)) - 1)] = items[r].value;
  }
  fb_->InitRefsPtr(dev_);
}

TPidForm::TPidForm(pel::UiServices& ui, QWidget* parent)
    : QDialog(parent), ui_(ui), grid_(std::make_unique<pel::TTabListGrid>()) {
  // The form edits kolt::DetailFB in place. The assertions must hold before the static_cast below.
  ZUL_ASSERT(kolt::DetailFB != nullptr);
  ZUL_ASSERT(kolt::DetailFB->BaseType == kolt::catLowerLevel && kolt::DetailFB->SubType == blocks::kPidSub);
  ZUL_ASSERT(kolt::DetailDevice != nullptr);
  fb_ = static_cast<blocks::TPID*>(kolt::DetailFB);
  dev_ = kolt::DetailDevice;
  rows_ = std::make_unique<TPidRows>(fb_, dev_, kolt::CurrentProject());
  setObjectName("PidForm");
  setWindowTitle("ПИД регулятор " + QString::fromStdString(fb_->Name));
  // By default the tree picker is used; tests can assign another function.
  PickRef = [this](uint32_t& ref, const kolt::TRefInfo& info) {
    return props::RefCellPickByTree(dev_, ref, &info);
  };

  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  pel::TColumnData& pr = cols[cPriority];
  pr.Ident = "Priority";
  pr.Caption = "Приоритет";
  pr.DataType = pel::cdtSignedInt;
  pr.Options |= pel::coEditEnable;
  pr.SetWidth(80);
  pr.OnGetCellData = [this](int obj, pel::TCellData& d) { d = pel::TCellData::Signed(rows_->Priority(obj)); };
  pr.OnSetEditValue = [this](int obj, const pel::TCellData& d) {
    // A refused priority produces an error message and vante::Abort.
    if (!rows_->SetPriority(obj, d.SignedValue())) {
      ui_.Ask(pel::MsgKind::Error, kPidPriorityText, pel::mbOk);
      vante::Abort();
    }
  };
  // refNo is any callable that maps a row to a reference number. This lets the getter, the info
  // lookup, the store and the picker of one column all address the same reference.
  auto refColumn = [this](pel::TColumnData& col, const char* ident, const char* caption, auto refNo) {
    RefColumnBinding b;
    b.ui = &ui_;
    b.fb = fb_;
    b.dev = dev_;
    b.get = [this, refNo](int obj) { return rows_->Ref(refNo(obj)); };
    b.info = [this, refNo](int obj) -> const kolt::TRefInfo* { return fb_->RefInfoByIndex(refNo(obj)); };
    b.store = [this, refNo](int obj, uint32_t ref) { rows_->SetRef(refNo(obj), ref); };
    b.pick = [this, refNo](int obj) { Pick(refNo(obj)); };
    SetupRefColumn(col, ident, caption, 220, std::move(b));
  };
  // The condition cell of row r is reference 15 + 2r, so row 0 uses 15 and row 1 uses 17.
  refColumn(cols[cCondition], "Condition", "Условие", [](int obj) { return TPidRows::CondRefNo(obj); });
  pel::TColumnData& mode = cols[cSelMode];
  mode.Ident = "SelMode";
  mode.Caption = "Режим";
  mode.DataType = pel::cdtEnum;
  mode.Options |= pel::coEditEnable;
  mode.EditStyle = pel::TColumnEditStyle::cesPickList;
  mode.SetEnumValueArray({std::begin(blocks::kPidModeTexts), std::end(blocks::kPidModeTexts)});
  mode.SetWidth(110);
  mode.OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Int(uint32_t(rows_->Mode(obj)), pel::cdtEnum);
  };
  // The selected enum index becomes the mode as is; SetMode asserts its range.
  mode.OnSetEditValue = [this](int obj, const pel::TCellData& d) { rows_->SetMode(obj, int(d.Value)); };
  refColumn(cols[cAOValue], "AOValue", "Выход", [](int obj) { return TPidRows::ValueRefNo(obj); });

  grid_->OnAddRow = [this](bool& can) {
    // The grid never adds the row itself. GridAddRow updates the block and refreshes the grid.
    can = false;
    GridAddRow();
  };
  // The grid asks before it deletes; the rows go in OnDelete and the grid drops them after.
  grid_->OnCanDelete = [](std::vector<int>& objs, pel::TCanDoResult& res) {
    if (!StructuralEditsAllowed()) objs.clear();
    res = pel::TCanDoResult::Ask;
  };
  grid_->OnDelete = [this](const std::vector<int>& objs) { GridDelete(objs); };
  grid_->OnAfterDelete = [this](const std::vector<int>&) { grid_->InvalidateAll(); };
  const bool edits = CellEditsAllowed();
  grid_->IsEditableGrid = edits;
  grid_->SetEditing(edits);
  grid_->SetOptionsEx(pel::goMarking | pel::goCacheMarkData |
                      (StructuralEditsAllowed() ? pel::goRowAdding | pel::goRowDeleting : 0));
  auto* lay = new QVBoxLayout(this);
  view_ = MakeGridView(*grid_, ui_, this);
  lay->addWidget(view_);
  resize(680, 320);
  Refresh();
}

TPidForm::~TPidForm() {
  try {
    // Closing sorts and resolves the pairs. Any exception is shown to the user and does not escape
    // the destructor.
    FormDestroy();
  } catch (const std::exception& e) {
    ui_.ShowException(e);
  }
  delete view_;
}

void TPidForm::Refresh() {
  const int n = rows_->Count();
  // A full reload happens only when the pair count has changed; otherwise the cells are just
  // repainted.
  if (grid_->ItemCount() != n) {
    grid_->SetItemCount(n);
    grid_->Reload(true);
  } else {
    grid_->InvalidateAll();
  }
}

std::string TPidForm::CellText(int row, int col) const { return grid_->Columns()[col].GetCellText(row); }

bool TPidForm::SetCellText(int row, int col, const std::string& text) {
  return grid_->Columns()[col].SetEditText(row, text);
}

void TPidForm::Pick(int refNo) {
  const kolt::TRefInfo* info = fb_->RefInfoByIndex(refNo);
  uint32_t ref = rows_->Ref(refNo);
  // The picker edits a copy, so declining, a missing reference info, an absent picker or disabled
  // edits leave the reference unchanged.
  if (!info || !CellEditsAllowed() || !PickRef || !PickRef(ref, *info)) return;
  rows_->SetRef(refNo, ref);
  grid_->InvalidateAll();
}

void TPidForm::GridAddRow() {
  if (!StructuralEditsAllowed() || !rows_->Add()) {
    ui_.Beep();
    return;
  }
  Refresh();
  AnnounceFormChanged(this);
}

void TPidForm::GridDelete(const std::vector<int>& rows) {
  // The grid itself is not refreshed here; OnAfterDelete repaints after the grid drops the rows.
  if (!StructuralEditsAllowed() || rows.empty()) return;
  rows_->Delete(rows);
  AnnounceFormChanged(this);
}

void TPidForm::FormDestroy() {
  // The flag makes sorting run only once, even if FormDestroy was already called before the
  // destructor.
  if (destroyed_) return;
  destroyed_ = true;
  rows_->SortAndResolve();
}

}  // namespace forms
