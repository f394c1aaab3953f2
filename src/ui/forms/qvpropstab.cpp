#include "ui/forms/qvpropstab.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/fbgrid.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using kolt::TFB;
using pel::TCellData;

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }
constexpr uint32_t kAlarmMask = 0x200;    // "Алармы"
constexpr uint32_t kSettingsMask = 0x58;  // operator, designer, changed by the upper level
}  // namespace

// ---- the shared base ----

TGroupTableForm::TGroupTableForm(pel::UiServices& ui, QWidget* parent)
    : props::TPropsForm(parent), ui_(ui), grid_(std::make_unique<pel::TTabListGrid>()) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(13);
  setFont(f);
  resize(720, 460);
  grid_->SetUi(&ui_);
  gbTypes = new QGroupBox(QStringLiteral("Выберите тип ФБ"), this);
  cbTypes = new QComboBox(gbTypes);
  cbTypes->setObjectName("cbTypes");
  cbTypes->setMaxVisibleItems(20);
  (new QHBoxLayout(gbTypes))->addWidget(cbTypes, 1);
  connect(cbTypes, &QComboBox::activated, this, [this] { cbTypesChange(); });
  grid_->OnFilterRecord = [this](int obj, bool& show) {
    ProjectLockGuard lock;
    show = hasType_ && size_t(obj) < objects_.size() && props::FBTypeId(objects_[size_t(obj)]) == type_;
  };
  grid_->OnItemDblClick = [this](int obj, int, int) { GridItemDblClick(obj); };
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(gbTypes);
  layout->addWidget(view_, 1);
  BuildColumns();
  grid_->Loaded();
}

TGroupTableForm::~TGroupTableForm() {
  // The designer's tree shows the names anew.
  if (changed_)
    if (const auto& rebuild = kolt::Hooks().OnRebuildTree) rebuild();
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

bool TGroupTableForm::LoadObjects(TFB* container, uint32_t mask) {
  props::CollectObjects(container, objects_);
  props::ListFBTypes(objects_, types_, mask);
  TKOLTDataModule* module = TKOLTDataModule::Instance();
  ZUL_ASSERT_MSG(module != nullptr, "Нет модуля данных ФБ");
  module->AttachGridPopups(view_);
  {
    ProjectLockGuard lock;
    showDev_ = container == nullptr;
    showAgr_ = container == nullptr || container->BaseType == kolt::catController;
  }
  cbTypes->clear();
  for (const auto& [text, id] : types_) cbTypes->addItem(Q(text), QVariant::fromValue(uint(id)));
  return !types_.empty();
}

void TGroupTableForm::SelectFirstType() {
  if (types_.empty()) {
    cbTypes->setEnabled(false);
    hasType_ = false;
    BuildColumns();
    return;
  }
  cbTypes->setEnabled(true);
  cbTypes->setCurrentIndex(0);
  cbTypesChange();
}

void TGroupTableForm::SetEditable(bool on) { grid_->SetEditing(on); }

void TGroupTableForm::cbTypesChange() {
  const int i = cbTypes->currentIndex();
  if (i < 0 || size_t(i) >= types_.size()) return;
  type_ = types_[size_t(i)].second;
  hasType_ = true;
  BuildColumns();
}

void TGroupTableForm::BuildColumns() {
  if (hasType_) {
    ProjectLockGuard lock;
    columns_ = ComputeColumns();
  } else {
    columns_.clear();
  }
  auto& cols = grid_->Columns();
  cols.BeginUpdate();
  cols.SetCount(kFixedCols + int(columns_.size()));
  AddFixedColumns();
  for (size_t j = 0; j < columns_.size(); ++j) ConfigureColumn(kFixedCols + int(j), columns_[j]);
  cols.EndUpdate();
  grid_->ColumnsChanged();
  // Controller, aggregate and name stay in view while the type's columns scroll.
  grid_->SetFixedCols(grid_->LeadingCols() + (showDev_ ? 1 : 0) + (showAgr_ ? 1 : 0) + 1);
  grid_->SetItemCount(hasType_ ? int(objects_.size()) : 0);
  grid_->Reload(false);
  // Each column as wide as its caption and the values of the first rows, within reason.
  const std::vector<int>& order = grid_->VisibleOrder();
  for (size_t j = 0; j < columns_.size(); ++j) {
    pel::TColumnData& col = cols[kFixedCols + int(j)];
    int w = col.CellTextWidth(-1, col.Caption);
    for (size_t r = 0; r < order.size() && r < 200; ++r) w = std::max(w, col.ObjTextWidth(order[r]));
    col.SetWidth(std::clamp(w, minColWidth_, std::max(260, minColWidth_)));
  }
}

kolt::TDevice* TGroupTableForm::DeviceOf(TFB* fb) const {
  ProjectLockGuard lock;
  kolt::TProject* prj = kolt::CurrentProject();
  if (!prj || !fb || fb->DevIndex < 1 || fb->DevIndex > kolt::kMaxDevices) return nullptr;
  return prj->Devices[fb->DevIndex];
}

uint32_t TGroupTableForm::LocalRef(TFB* fb, int field) const {
  ProjectLockGuard lock;
  return kolt::PackRef(fb->AgrIndex, fb->FBIndex, uint32_t(field));
}

void TGroupTableForm::AddFixedColumns() {
  auto& cols = grid_->Columns();
  auto text = [this](int obj, TCellData& d, int which) {
    ProjectLockGuard lock;
    kolt::TProject* prj = kolt::CurrentProject();
    TFB* fb = size_t(obj) < objects_.size() ? objects_[size_t(obj)] : nullptr;
    if (!prj || !fb) {
      d = TCellData::Null(pel::cdtString);
      return;
    }
    d = TCellData::Str(which == cDev   ? props::ObjectDevName(*prj, fb)
                       : which == cAgr ? props::ObjectAgrName(*prj, fb)
                                       : fb->Name);
  };
  pel::TColumnData& dev = cols[cDev];
  dev.Ident = "Dev";
  dev.Caption = "Контроллер";
  dev.DataType = pel::cdtString;
  dev.SetWidth(90);
  dev.OnGetCellData = [text](int obj, TCellData& d) { text(obj, d, cDev); };
  dev.SetVisible(showDev_);
  pel::TColumnData& agr = cols[cAgr];
  agr.Ident = "Agr";
  agr.Caption = "Агрегат";
  agr.DataType = pel::cdtString;
  agr.Options |= pel::coKeyColumn;
  agr.SetWidth(90);
  agr.OnGetCellData = [text](int obj, TCellData& d) { text(obj, d, cAgr); };
  agr.SetVisible(showAgr_);
  pel::TColumnData& name = cols[cName];
  name.Ident = "Name";
  name.Caption = "Имя";
  name.DataType = pel::cdtString;
  name.Options |= pel::coKeyColumn | pel::coEditEnable;
  name.SetWidth(100);
  name.OnGetCellData = [text](int obj, TCellData& d) { text(obj, d, cName); };
  name.OnEditShow = [](int, bool& can) { can = kolt::ProgramKind.load() == 1; };
  name.OnSetEditValue = [this](int obj, const TCellData& d) {
    const std::string newName = d.IsNull ? std::string() : d.Text;
    bool container = false;
    {
      ProjectLockGuard lock;
      TFB* fb = objects_[size_t(obj)];
      if (fb->Name == newName) return;
      fb->Name = newName;
      container = fb->BaseType == kolt::catController || kolt::IsAggregate(fb);
    }
    changed_ = true;
    if (container) grid_->InvalidateColumn(cAgr, false);
  };
}

TFB* TGroupTableForm::ObjectOfRow(int row) const {
  const int obj = grid_->RowToObj(row);
  return obj >= 0 && size_t(obj) < objects_.size() ? objects_[size_t(obj)] : nullptr;
}

void TGroupTableForm::GridItemDblClick(int obj) {
  if (obj < 0 || size_t(obj) >= objects_.size()) return;
  ShowDetail(ui_, objects_[size_t(obj)]);
  grid_->InvalidateObj(obj);
}

// ---- settings and alarms ----

TPropsTableForm::TPropsTableForm(pel::UiServices& ui, QWidget* parent) : TGroupTableForm(ui, parent) {
  setObjectName("PropsForm");
  btnLegend = new QPushButton(QStringLiteral("Легенда"), gbTypes);
  btnLegend->setObjectName("btnLegend");
  btnLegend->setAutoDefault(false);
  gbTypes->layout()->addWidget(btnLegend);
  connect(btnLegend, &QPushButton::clicked, this, [] { ShowLevelsLegend(); });
  PopupMenu = new QMenu(this);
  PropItem = PopupMenu->addAction(QStringLiteral("Свойства поля"), this, [this] { PropItemClick(); });
  PropItem->setObjectName("PropItem");
  PropItem->setShortcut(QKeySequence(QStringLiteral("Alt+P")));
  PropItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(PropItem);
  connect(PopupMenu, &QMenu::aboutToShow, this, [this] { PopupMenuPopup(); });
}

TPropsTableForm::~TPropsTableForm() = default;

bool TPropsTableForm::Load(TFB* container, bool alarms) {
  alarms_ = alarms;
  LoadObjects(container, alarms ? kAlarmMask : kSettingsMask);
  setWindowTitle(alarms ? QStringLiteral("Алармы ФБ") : QStringLiteral("Свойства ФБ"));
  btnLegend->setVisible(alarms);
  const uint8_t pk = kolt::ProgramKind.load();
  SetEditable((pk == 1 || pk == 2) && !alarms);
  if (types_.empty() && container) {
    ui_.Ask(pel::MsgKind::Information, "Нет ФБ с соответствующими полями", pel::mbCancel);
    return false;
  }
  SelectFirstType();
  return true;
}

std::vector<props::GroupColumn> TPropsTableForm::ComputeColumns() {
  return props::FieldColumns(objects_, type_, alarms_);
}

int TPropsTableForm::FieldOfColumn(int columnIndex) const {
  const int j = columnIndex - kFixedCols;
  return j >= 0 && size_t(j) < columns_.size() ? columns_[size_t(j)].number : 0;
}

void TPropsTableForm::ConfigureColumn(int columnIndex, const props::GroupColumn& c) {
  pel::TColumnData& col = Grid().Columns()[columnIndex];
  const int field = c.number;
  col.Ident = "Value_" + c.name;
  col.Caption = c.name;
  {
    ProjectLockGuard lock;
    for (TFB* fb : objects_)
      if (props::FBTypeId(fb) == type_) {
        col.CaptionHint = fb->FieldComment(field);
        break;
      }
  }
  col.Options |= pel::coEditEnable | pel::coTextSearch;
  col.EnumValues = {"False", "True"};
  col.EditStyle = pel::TColumnEditStyle::cesByValue;
  col.DataType = pel::cdtOwner;
  col.SetWidth(80);
  auto fbOf = [this](int obj) { return objects_[size_t(obj)]; };
  col.OnGetCellData = [this, fbOf, field](int obj, TCellData& d) {
    TFB* fb = fbOf(obj);
    props::FieldCellGetData(DeviceOf(fb), LocalRef(fb, field), d);
  };
  col.OnGetEditStyle = [this, fbOf, field](int obj, pel::TInplaceEditStyle& st, pel::TCellDataType& t) {
    TFB* fb = fbOf(obj);
    props::FieldCellGetEditStyle(DeviceOf(fb), LocalRef(fb, field), st, t);
  };
  col.OnStringToData = [this, fbOf, field, columnIndex](const std::string* s, TCellData& d) {
    const int obj = Grid().GetCurrentObjIndex();
    if (!s || obj < 0) return;
    TFB* fb = fbOf(obj);
    props::FieldCellStringToData(Grid().Columns()[columnIndex], *s, d, LocalRef(fb, field), DeviceOf(fb));
  };
  col.OnGetPicklist = [this, fbOf, field](int obj, std::vector<std::string>& list) {
    TFB* fb = fbOf(obj);
    props::FieldCellGetPicklist(DeviceOf(fb), LocalRef(fb, field), list);
  };
  col.OnEditButtonClick = [this, fbOf, field](int obj) {
    TFB* fb = fbOf(obj);
    props::FieldCellEditSetValue(ui_, DeviceOf(fb), LocalRef(fb, field));
    Grid().InvalidateObj(obj);
  };
  col.OnEditShow = [this, fbOf, field](int obj, bool& can) {
    TFB* fb = fbOf(obj);
    can = props::FieldCellCanEdit(DeviceOf(fb), LocalRef(fb, field));
  };
  col.OnSetEditValue = [this, fbOf, field](int obj, const TCellData& d) {
    TFB* fb = fbOf(obj);
    props::FieldCellSetData(ui_, DeviceOf(fb), LocalRef(fb, field), d);
  };
  col.OnDataToString = [columnIndex, this](const TCellData& d, std::string& s) {
    s = d.DataType == pel::cdtDouble ? props::FixedPointText(d.FloatValue)
                                     : Grid().Columns()[columnIndex].CellToText(d);
  };
  col.OnGetCellAttr = [this, fbOf, field](int obj, int state, pel::CellAttr& a) {
    TFB* fb = fbOf(obj);
    bool editable = false, writable = true;
    uint8_t level = 1;
    {
      ProjectLockGuard lock;
      try {
        editable = fb->CanEditField(field);
        const kolt::TFieldInfoFull* info = fb->FieldInfoByIndex(field);
        writable = info && fb->FieldWritable(info);
        if (!editable && writable && alarms_) level = fb->FieldIsZero(field) ? 1 : fb->GetFieldStatus(field);
      } catch (...) {
        return;
      }
    }
    if (editable) {
      a.bold = true;
    } else if (!writable) {
      a.fontColor = LevelColor(0);
    } else if (alarms_ && !(state & (pel::gdSelected | pel::gdFocused))) {
      a.fontColor = LevelColor(level);
      a.bold = true;
    }
  };
}

void TPropsTableForm::PopupMenuPopup() {
  const int columnIndex = Grid().GridColToColumn(Grid().Col());
  const int field = FieldOfColumn(columnIndex);
  const int obj = Grid().GetCurrentObjIndex();
  bool visible = false, enabled = false;
  if (field > 0 && obj >= 0) {
    ProjectLockGuard lock;
    const kolt::TFieldInfoFull* d = objects_[size_t(obj)]->FieldInfoByIndex(field);
    visible = d != nullptr;
    enabled = d && (d->DataType == kolt::dtBoolean || d->DataType == kolt::dtByte ||
                    d->DataType == kolt::dtInteger);
  }
  PropItem->setVisible(visible);
  PropItem->setEnabled(enabled);
}

void TPropsTableForm::PropItemClick() {
  const int field = FieldOfColumn(Grid().GridColToColumn(Grid().Col()));
  const int obj = Grid().GetCurrentObjIndex();
  if (field <= 0 || obj < 0) return;
  TFB* fb = objects_[size_t(obj)];
  ShowValueTable(ui_, DeviceOf(fb), LocalRef(fb, field));
}

// ---- references ----

TRefsForm::TRefsForm(pel::UiServices& ui, QWidget* parent) : TGroupTableForm(ui, parent) {
  setObjectName("RefsForm");
  setWindowTitle(QStringLiteral("Ссылки ФБ"));
  Grid().DefaultColWidth = QFontMetrics(font()).horizontalAdvance(QStringLiteral("AAAAAAAAA"));
  minColWidth_ = Grid().DefaultColWidth;
}

TRefsForm::~TRefsForm() = default;

void TRefsForm::Load(TFB* container) {
  LoadObjects(container, 0);
  ZUL_ASSERT_MSG(!types_.empty() || objects_.empty(), "Типы ФБ без объектов");
  const uint8_t pk = kolt::ProgramKind.load();
  SetEditable((pk == 1 || pk == 2) && kolt::AccessLevel.load() >= 2);
  SelectFirstType();
}

std::vector<props::GroupColumn> TRefsForm::ComputeColumns() { return props::RefColumns(objects_, type_); }

void TRefsForm::ConfigureColumn(int columnIndex, const props::GroupColumn& c) {
  pel::TColumnData& col = Grid().Columns()[columnIndex];
  const int n = c.number;
  col.Ident = c.name;
  col.Caption = c.name;
  {
    ProjectLockGuard lock;
    for (TFB* fb : objects_)
      if (props::FBTypeId(fb) == type_) {
        if (const kolt::TRefInfo* i = fb->RefInfoByIndex(n)) col.CaptionHint = i->Comment;
        break;
      }
  }
  col.Options |= pel::coEditEnable | pel::coTextSearch;
  col.EnumValues = {"False", "True"};
  col.DataType = pel::cdtString;
  col.EditStyle = pel::TColumnEditStyle::cesEllipsis;
  col.SetWidth(Grid().DefaultColWidth);
  auto entry = [this, n](int obj, uint32_t& ref, kolt::TRefInfo& info) {
    ProjectLockGuard lock;
    TFB* fb = objects_[size_t(obj)];
    ref = fb->Ref(n);
    if (const kolt::TRefInfo* i = fb->RefInfoByIndex(n)) info = *i;
  };
  auto changed = [this, n](int obj) {
    ProjectLockGuard lock;
    if (kolt::TProject* prj = kolt::CurrentProject()) prj->RefChanged(objects_[size_t(obj)], n);
  };
  col.OnGetCellData = [this, entry](int obj, TCellData& d) {
    try {
      uint32_t ref;
      kolt::TRefInfo info;
      entry(obj, ref, info);
      TFB* fb = objects_[size_t(obj)];
      ProjectLockGuard lock;
      TFB* const saved = kolt::CurrentFB;
      kolt::CurrentFB = fb;
      props::RefCellGetData(DeviceOf(fb), ref, d);
      kolt::CurrentFB = saved;
    } catch (...) {
      d = TCellData::Null(pel::cdtString);
    }
  };
  col.OnItemHint = [this, entry](int obj, int, pel::HintInfo& hint) {
    uint32_t ref;
    kolt::TRefInfo info;
    entry(obj, ref, info);
    props::RefCellItemHint(DeviceOf(objects_[size_t(obj)]), ref, hint);
  };
  col.OnEditShow = [this, n](int obj, bool& can) {
    ProjectLockGuard lock;
    can = props::CanEditRefTarget(objects_[size_t(obj)], n);
  };
  col.OnSetEditValue = [this, entry, changed, n](int obj, const TCellData& d) {
    uint32_t ref;
    kolt::TRefInfo info;
    entry(obj, ref, info);
    TFB* fb = objects_[size_t(obj)];
    props::RefCellSetEditValue(ui_, DeviceOf(fb), fb, ref, &info, d);
    {
      ProjectLockGuard lock;
      fb->Ref(n) = ref;
    }
    changed(obj);
  };
  col.OnEditButtonClick = [this, entry, changed, n](int obj) {
    uint32_t ref;
    kolt::TRefInfo info;
    entry(obj, ref, info);
    TFB* fb = objects_[size_t(obj)];
    if (!props::RefCellPickByTree(DeviceOf(fb), ref, &info)) return;
    {
      ProjectLockGuard lock;
      fb->Ref(n) = ref;
    }
    changed(obj);
    Grid().InvalidateObj(obj);
  };
  col.OnGetCellAttr = [this, n](int obj, int state, pel::CellAttr& a) {
    if (state & (pel::gdSelected | pel::gdFocused)) return;
    bool can = false;
    {
      ProjectLockGuard lock;
      try {
        can = props::CanEditRefTarget(objects_[size_t(obj)], n);
      } catch (...) {
        can = false;
      }
    }
    if (!can || !Grid().Editing()) a.fontColor = 0xC0C0C0;
  };
}

void ShowPropsTable(pel::UiServices& ui, TFB* container, bool alarms) {
  TPropsTableForm form(ui, QApplication::activeWindow());
  if (!form.Load(container, alarms)) return;
  props::ShowModalKeepOnTop(&form);
}

void ShowRefsTable(pel::UiServices& ui, TFB* container) {
  TRefsForm form(ui, QApplication::activeWindow());
  form.Load(container);
  props::ShowModalKeepOnTop(&form);
}

}  // namespace forms
