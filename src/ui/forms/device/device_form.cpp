/*
 * Builds the controller's detail window: a tab sheet with a message log and an editable grid over
 * the device's StoredValues table. The grid holds only a row count. Each column callback takes the
 * project lock itself, checks the row against the table's current size, and reads or writes the
 * entry through the rules in low_data_rules. Name edits go through SetRefText or PickRef into
 * SetRef, and value edits go through SetValueText. Every write ends in a full repaint, and Reload
 * has to be called whenever the table's size changes outside the grid.
 */
#include "ui/forms/device/device_form.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/device/low_data_rules.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/reftree.h"
#include "ui/props/view/qverrorsform.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using pel::TCellData;

// Columns are built before the view is created, and the row adding and deleting options are set
// from Editable() only once, here. Cell editing is checked again for each cell through the
// OnEditShow callbacks.
TLowDatasForm::TLowDatasForm(pel::UiServices& ui, kolt::TDevice* dev, QWidget* parent)
    : QWidget(parent), ui_(ui), dev_(dev), grid_(std::make_unique<pel::TTabListGrid>()) {
  ZUL_ASSERT(dev_ != nullptr);
  setObjectName("LowDatasForm");
  grid_->SetUi(&ui_);
  grid_->IsEditableGrid = true;
  BuildColumns();
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  grid_->Loaded();
  const bool on = Editable();
  grid_->SetEditing(on);
  if (on) grid_->SetOptionsEx(grid_->OptionsEx | pel::goRowAdding | pel::goRowDeleting | pel::goEditDblClick);
  // Reload sets the grid's row count from the table, so the grid starts with one row per stored
  // entry.
  Reload();
}

// Without this, the view would be destroyed as a Qt child in ~QWidget, which runs after the grid_
// member has already been released.
TLowDatasForm::~TLowDatasForm() {
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

// Both atomics are read on every call, so the per-cell checks follow changes to ProgramKind or
// ProjectRunning while the form is open.
bool TLowDatasForm::Editable() const { return kolt::ProgramKind.load() == 1 && !kolt::ProjectRunning.load(); }

void TLowDatasForm::Reload() {
  // The size is copied under the lock, and the grid is updated after the guard's scope ends, so
  // the lock is held only while the table is read.
  int n;
  {
    ProjectLockGuard lock;
    n = int(dev_->StoredValues.size());
  }
  grid_->SetItemCount(n);
  grid_->InvalidateAll();
}

void TLowDatasForm::BuildColumns() {
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  pel::TColumnData& name = cols[cName];
  name.Ident = "Name";
  name.Caption = "Поле";
  name.DataType = pel::cdtString;
  name.Options |= pel::coEditEnable;
  name.EditStyle = pel::TColumnEditStyle::cesEllipsis;
  name.SetWidth(220);
  // CellText returns an empty string for a row past the table's end, so a stale row count paints
  // blanks rather than reading out of range.
  name.OnGetCellData = [this](int obj, TCellData& d) { d = TCellData::Str(CellText(obj, cName)); };
  // The hint is the referenced field's comment. It is left untouched for a row past the end or
  // when FieldCellGetComment gives a null cell.
  name.OnItemHint = [this](int obj, int, pel::HintInfo& h) {
    ProjectLockGuard lock;
    if (size_t(obj) >= dev_->StoredValues.size()) return;
    TCellData c;
    props::FieldCellGetComment(dev_, dev_->StoredValues[size_t(obj)].Ref, c);
    if (!c.IsNull) h.text = c.Text;
  };
  // Any row's reference may be retyped whenever the form is Editable, whether or not the row has a
  // type yet.
  name.OnEditShow = [this](int, bool& can) { can = Editable(); };
  name.OnSetEditText = [this](int obj, const std::string& s) { SetRefText(obj, s); };
  name.OnEditButtonClick = [this](int obj) { PickRef(obj); };
  pel::TColumnData& value = cols[cValue];
  value.Ident = "Value";
  value.Caption = "Значение для НУ";
  value.DataType = pel::cdtString;
  value.Options |= pel::coEditEnable;
  value.SetWidth(160);
  value.OnGetCellData = [this](int obj, TCellData& d) { d = TCellData::Str(CellText(obj, cValue)); };
  // A value can be typed only into an entry whose Type is non-zero. An entry without a type has
  // nothing SetLowDataValue could accept.
  value.OnEditShow = [this](int obj, bool& can) {
    ProjectLockGuard lock;
    can = Editable() && size_t(obj) < dev_->StoredValues.size() && dev_->StoredValues[size_t(obj)].Type != 0;
  };
  // Only Boolean entries switch to a pick list, filled with "False"/"True" by OnGetPicklist. Every
  // other type keeps the grid's default editor.
  value.OnGetEditStyle = [this](int obj, pel::TInplaceEditStyle& st, pel::TCellDataType&) {
    ProjectLockGuard lock;
    if (size_t(obj) < dev_->StoredValues.size() && dev_->StoredValues[size_t(obj)].Type == kolt::dtBoolean)
      st = pel::TInplaceEditStyle::iePickList;
  };
  value.OnGetPicklist = [](int, std::vector<std::string>& list) { list = {"False", "True"}; };
  value.OnSetEditText = [this](int obj, const std::string& s) { SetValueText(obj, s); };
  // AddLowData refuses once the table holds kMaxLowDatas entries. The refusal is reported by a
  // beep after the lock is released.
  grid_->OnAddRow = [this](bool& can) {
    {
      ProjectLockGuard lock;
      can = AddLowData(dev_);
    }
    if (!can) ui_.Beep();
  };
  // Every deletion is answered with Ask, so the grid asks the user before OnDelete runs.
  grid_->OnCanDelete = [](std::vector<int>&, pel::TCanDoResult& res) { res = pel::TCanDoResult::Ask; };
  // DeleteLowDatas sorts the rows, drops duplicates and skips rows out of range, so the grid's
  // selection can be passed as it is.
  grid_->OnDelete = [this](const std::vector<int>& rows) {
    ProjectLockGuard lock;
    DeleteLowDatas(dev_, rows);
  };
}

// For the name column, an entry whose Ref is 0 shows empty text rather than RefToText's result.
std::string TLowDatasForm::CellText(int row, Col col) const {
  ProjectLockGuard lock;
  if (row < 0 || size_t(row) >= dev_->StoredValues.size()) return {};
  const kolt::TStoredValue& e = dev_->StoredValues[size_t(row)];
  if (col == cValue) return LowDataValueText(e);
  return e.Ref ? dev_->RefToText(e.Ref) : std::string();
}

// The refusal warning is shown only after the lock is released. The grid is repainted in both
// cases, because RetargetLowData stores the new reference even when it refuses the field.
void TLowDatasForm::SetRef(int row, uint32_t ref) {
  bool ok;
  {
    ProjectLockGuard lock;
    if (row < 0 || size_t(row) >= dev_->StoredValues.size()) return;
    ok = RetargetLowData(dev_, size_t(row), ref);
  }
  if (!ok) ui_.Ask(pel::MsgKind::Warning, kLowDataRefused, pel::mbOk);
  grid_->InvalidateAll();
}

// All-blank text calls ClearSavedValue with the 1-based entry number, for example row 0 gives 1,
// instead of retargeting. Any other text must parse as a reference, or nothing changes.
void TLowDatasForm::SetRefText(int row, const std::string& text) {
  uint32_t ref = 0;
  bool empty = text.find_first_not_of(' ') == std::string::npos;
  if (!empty) {
    ProjectLockGuard lock;
    ref = dev_->ParseFieldRef(text);
    // A block named without a field is taken, and then refused as no field.
    if (!ref) ref = dev_->ParseRef(text);
  }
  // Text that parses as neither a field nor a block reference leaves the entry unchanged after the
  // warning.
  if (!empty && !ref) {
    ui_.Ask(pel::MsgKind::Warning, "Неверная ссылка или не того типа", pel::mbCancel);
    return;
  }
  if (empty) {
    {
      ProjectLockGuard lock;
      if (row < 0 || size_t(row) >= dev_->StoredValues.size()) return;
      dev_->ClearSavedValue(row + 1);
    }
    grid_->InvalidateAll();
    return;
  }
  SetRef(row, ref);
}

// On a failed parse, SetLowDataValue leaves the value unchanged, and the only response is a beep.
void TLowDatasForm::SetValueText(int row, const std::string& text) {
  bool ok;
  {
    ProjectLockGuard lock;
    if (row < 0 || size_t(row) >= dev_->StoredValues.size()) return;
    ok = SetLowDataValue(dev_->StoredValues[size_t(row)], text);
  }
  if (!ok) ui_.Beep();
  grid_->InvalidateAll();
}

// The lock is dropped before the reference tree opens, and the tree starts at the entry's current
// Ref. A cancelled pick, or a pick of the same reference, changes nothing.
void TLowDatasForm::PickRef(int row) {
  uint32_t ref;
  {
    ProjectLockGuard lock;
    if (row < 0 || size_t(row) >= dev_->StoredValues.size()) return;
    ref = dev_->StoredValues[size_t(row)].Ref;
  }
  const uint32_t before = ref;
  if (!props::RefCellPickByTree(dev_, ref, &props::AnyFieldsRef) || ref == before) return;
  SetRef(row, ref);
}

TDeviceForm::TDeviceForm(pel::UiServices& ui, QWidget* parent) : TFbProps(ui, PageBit(pgTunings), parent) {
  setObjectName("DeviceForm");
  {
    ProjectLockGuard lock;
    // The form's block must be a controller and the same object as FDevice. The start-value grid
    // is bound to FDevice for its whole life.
    ZUL_ASSERT(FWorkFB != nullptr && FWorkFB->BaseType == kolt::catController);
    ZUL_ASSERT(FWorkFB == FDevice);
  }
  inner_ = new QTabWidget;
  inner_->setObjectName("pcDevice");
  messages_ = new props::TErrorsForm;
  lowDatas_ = new TLowDatasForm(ui, FDevice);
  inner_->addTab(messages_, QStringLiteral("Сообщения"));
  inner_->addTab(lowDatas_, QStringLiteral("Настройки для НУ"));
  // Both tabs go into the pgTunings sheet, the only page this form asks for through
  // PageBit(pgTunings).
  EmbedFormInSheet(Sheet(pgTunings), inner_);
  resize(560, 420);
}

TDeviceForm::~TDeviceForm() = default;

}  // namespace forms
