/*
 * Builds the usage list of the detail block once, at construction, and shows it in a four-column
 * grid. Each grid object is an index into uses_.entries, and every column reads its cell from that
 * entry. The list is not rebuilt afterwards. A double click recovers the referencing object's
 * GlobalId from the entry and hands the object to the designer's tree hooks.
 */
#include "ui/forms/usedform.h"

#include <QVBoxLayout>
#include <tuple>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/datamodule.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

using pel::TCellData;

TUsedForm::TUsedForm(pel::UiServices& ui, QWidget* parent)
    : QWidget(parent), ui_(ui), grid_(std::make_unique<pel::TTabListGrid>()) {
  setWindowTitle("Использование");
  ZUL_ASSERT(kolt::DetailFB != nullptr);
  ZUL_ASSERT(kolt::DetailDevice != nullptr);
  // Must come before BuildColumns, because the field column copies uses_.fieldNames and the other
  // columns read uses_ through their callbacks.
  uses_ = BuildUsage(kolt::DetailFB, kolt::DetailDevice);
  grid_->SetUi(&ui_);
  BuildColumns();
  view_ = new pel::TabListGridView(*grid_, this);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(view_);
  // obj is the row's index into uses_.entries. The column and line arguments are ignored.
  grid_->OnItemDblClick = [this](int obj, int, int) { GridItemDblClick(obj); };
  if (TKOLTDataModule* m = TKOLTDataModule::Instance()) m->AttachGridPopups(view_);
  // One grid object per entry. The entries already arrive in field order, which matches the
  // initial sort below.
  grid_->SetItemCount(int(uses_.entries.size()));
  grid_->Loaded();
  grid_->Reload(true);
}

TUsedForm::~TUsedForm() {
  // grid_ is destroyed only after this body runs, so the view is deleted here while the grid it
  // uses still exists.
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

void TUsedForm::BuildColumns() {
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  auto setup = [&](Col c, const char* ident, const char* caption, pel::TCellDataType t, int width) -> auto& {
    pel::TColumnData& col = cols[c];
    col.Ident = ident;
    col.Caption = caption;
    col.DataType = t;
    col.SetWidth(width);
    return col;
  };
  pel::TColumnData& fld = setup(cFld, "Fld", "Поля", pel::cdtEnum, 120);
  fld.Options |= pel::coInitialSort;
  // The cell value is fieldIndex, used directly as an index into these names. For example, 0 shows
  // "<ФБ>".
  fld.EnumValues = uses_.fieldNames;
  fld.OnGetCellData = [this](int obj, TCellData& d) {
    d = TCellData::Int(uint32_t(Entry(obj).fieldIndex), pel::cdtEnum);
  };

  // The referencing object and reference as a long enumeration over the list; sorted by place.
  pel::TColumnData& ref = setup(cRef, "Ref", "Ссылки", pel::cdtLongEnum, 220);
  ref.Options |= pel::coDisableFilter | pel::coTextSearch;
  // Each row's value is its own index, and the enumeration has one text per entry. Row i therefore
  // shows entries[i].refText.
  ref.OnGetCellData = [](int obj, TCellData& d) { d = TCellData::Int(uint32_t(obj), pel::cdtLongEnum); };
  ref.OnGetEnumValueCount = [this](int& n) { n = int(uses_.entries.size()); };
  ref.OnGetEnumValue = [this](int i, std::string& s) {
    // An index outside the list yields an empty text.
    s = i >= 0 && size_t(i) < uses_.entries.size() ? uses_.entries[size_t(i)].refText : std::string();
  };
  // Sorting this column follows the place key rather than the text. For example, (1,2,5,3) sorts
  // before (1,10,1,1).
  ref.OnDataCompare = [this](int a, int b) {
    const UsageEntry &x = Entry(a), &y = Entry(b);
    const auto kx = std::tie(x.devIndex, x.agrIndex, x.fbIndex, x.refNo);
    const auto ky = std::tie(y.devIndex, y.agrIndex, y.fbIndex, y.refNo);
    // Equal keys (an identity the check reports twice) compare equal.
    return kx < ky ? -1 : ky < kx ? 1 : 0;
  };

  setup(cFldCmt, "FldCmt", "Комментарий поля", pel::cdtString, 180).OnGetCellData =
      [this](int obj, TCellData& d) { d = TCellData::Str(Entry(obj).fieldComment); };
  setup(cRefCmt, "RefCmt", "Комментарий ссылки", pel::cdtString, 180).OnGetCellData = [this](int obj,
                                                                                             TCellData& d) {
    const UsageEntry& e = Entry(obj);
    // A reference without a descriptor shows a null cell. A descriptor with an empty comment shows
    // an empty string.
    d = e.hasRefInfo ? TCellData::Str(e.refComment) : TCellData::Null(pel::cdtString);
  };
}

void TUsedForm::GridItemDblClick(int obj) {
  const props::TreeViewHooks& hooks = props::TreeHooks();
  kolt::TFB* fb = nullptr;
  // Both hooks must be set and obj must be a valid row. Otherwise fb stays null and the user hears
  // a beep.
  if (hooks.OnLocateFB && hooks.OnShowFBPages && obj >= 0 && size_t(obj) < uses_.entries.size()) {
    kolt::ProjectLockGuard lock;
    // The shift drops the reference number byte. For example, entry 0x12303 gives GlobalId 0x123,
    // with reference number 3 in the dropped byte.
    if (kolt::TProject* prj = kolt::CurrentProject()) fb = prj->FindFBByGlobalId(int(Entry(obj).entry >> 8));
  }
  if (!fb) {
    ui_.Beep();
    return;
  }
  // The lock guard ended with its block, so the hooks run without the project lock.
  hooks.OnLocateFB(fb);
  hooks.OnShowFBPages();
}

}  // namespace forms
