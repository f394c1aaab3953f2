/*
 * Implements the block field table shown in a detail window, along with helpers for field flags, a
 * per-field value table dialog and the alarm level legend. TFBGridForm lists the fields of the
 * work copy it takes from DetailDevice and DetailWorkCopy when it is constructed, filtered by an
 * access-flag mask. Values and levels are painted from a snapshot taken under the project lock,
 * and RefreshValues retakes that snapshot after edits and display changes. The flag columns read
 * and write FieldStates directly, where an Override bit marks a byte set by hand rather than by
 * InitFieldState's default. ShowValueTable lists every value a field can name, with its alarm
 * level, in a modal dialog.
 */
#include "ui/forms/fbgrid.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/datamodule.h"
#include "ui/pel/actions.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/actionmodule.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"
#include "ui/props/view/qvformutil.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace forms {

using kolt::ProjectLockGuard;
using kolt::TFB;
using kolt::TFieldInfoFull;
using pel::TCellData;

// Both arrays are indexed by alarm level. kLevelColors has one entry more than kLevelNames.
const char* const kLevelNames[kLevelCount] = {"Не определено",  "Норма",       "Отладка", "Информация",
                                              "Предупреждение", "Пред-авария", "Авария"};
const uint32_t kLevelColors[kLevelCount + 1] = {0xC0C0C0, 0x008000, 0x808000, 0x0000FF,
                                                0xFF6A22, 0xFF0000, 0x800000, 0x000000};

// Levels 0 to kLevelCount inclusive have a colour, so level kLevelCount gets the last entry. Any
// other level, including -1, gives 0.
uint32_t LevelColor(int level) { return level >= 0 && level <= kLevelCount ? kLevelColors[level] : 0; }

namespace {

constexpr uint32_t kSilver = 0xC0C0C0;
const char* const kYesNoDefault[3] = {"Нет", "Да", "По умолчанию"};

// Any kind other than fkArchive or fkSendUp, fkPermit included, selects UserLevel. A reference is
// returned so callers can assign through it.
uint8_t& StateByte(kolt::TFieldState& s, FlagKind kind) {
  return kind == fkArchive ? s.Archive : kind == fkSendUp ? s.SendUp : s.UserLevel;
}

// Writes v at the width of the field's type.
void PokeValue(void* p, int type, uint32_t v) {
  // A size other than 1 or 2 writes 4 bytes. BuildValueTable calls this only for types of at most
  // 4 bytes, excluding reals and strings.
  switch (kolt::DataTypeSize(type)) {
    case 1: *static_cast<uint8_t*>(p) = uint8_t(v); break;
    case 2: *static_cast<uint16_t*>(p) = uint16_t(v); break;
    default: *static_cast<uint32_t*>(p) = v; break;
  }
}

}  // namespace

// The field number is 1-based. For the default case, InitFieldState is run on the live state only
// to learn the default byte, and the rest of the state is then put back, so only this kind's byte
// and its Override bit change. A forced value sets bit 1<<kind in Override instead.
// FieldFlagsChanged runs in both cases.
void SetFieldFlag(TFB* fb, int field, FlagKind kind, uint8_t value, bool byDefault) {
  ZUL_ASSERT(field >= 1 && size_t(field) <= fb->FieldStates.size());
  kolt::TFieldState& s = fb->FieldStates[size_t(field - 1)];
  const uint8_t mark = uint8_t(1u << kind);
  if (byDefault) {
    const kolt::TFieldState old = s;
    fb->InitFieldState(field);
    const uint8_t def = StateByte(s, kind);
    s = old;
    StateByte(s, kind) = def;
    s.Override = uint8_t(s.Override & ~mark);
  } else {
    StateByte(s, kind) = value;
    s.Override = uint8_t(s.Override | mark);
  }
  fb->FieldFlagsChanged(field);
}

// `which` holds one bit per kind, 1<<kind, so 7 resets all three. Each chosen byte takes
// InitFieldState's default and loses its Override bit, and every other byte of the state keeps its
// old value.
void ResetFieldFlags(TFB* fb, int field, unsigned which) {
  ZUL_ASSERT(field >= 1 && size_t(field) <= fb->FieldStates.size());
  kolt::TFieldState& s = fb->FieldStates[size_t(field - 1)];
  const kolt::TFieldState old = s;
  fb->InitFieldState(field);
  const kolt::TFieldState def = s;
  s = old;
  for (int k = 0; k < 3; ++k)
    if (which & (1u << k)) {
      StateByte(s, FlagKind(k)) = StateByte(const_cast<kolt::TFieldState&>(def), FlagKind(k));
      s.Override = uint8_t(s.Override & ~(1u << k));
    }
  s.ArchiveHandle = old.ArchiveHandle;
}

// Everything is read under one lock. The label joins the reference text, the type name and the
// access kind name, with "?" for an access kind out of range.
ValueTable BuildValueTable(kolt::TDevice* dev, uint32_t ref) {
  ValueTable t;
  const int field = kolt::RefField(ref);
  props::ValueNames idents, texts;
  int type = 0;
  {
    ProjectLockGuard lock;
    TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
    ZUL_ASSERT(fb != nullptr);
    const TFieldInfoFull* d = fb->FieldInfoByIndex(field);
    ZUL_ASSERT(d != nullptr);
    t.label = dev->RefToText(ref) + "  (" + kolt::DataTypeName(d->DataType) + ", " +
              (d->AccessKind < kolt::kAccessKindCount ? kolt::kAccessKindNames[d->AccessKind] : "?") + ")";
    type = d->DataType;
    const TFieldInfoFull* cmd = fb->CommandFieldInfo();
    // The block's command field is listed as a byte, whatever its declared type, so its rows are
    // numbered rather than split into bits.
    const int t2 = cmd && cmd->FldInd == field ? kolt::dtByte : type;
    t.showLevel = (kolt::AccessKindFlags(d->AccessKind) & kolt::akAlarms) != 0;
    t.boolean = t2 == kolt::dtBoolean;
    t.bitSet = t2 == kolt::dtInteger;
    {
      // The names are fetched twice, once inside each IdentDisplayScope, which fills the
      // identifier column and the text column.
      props::IdentDisplayScope on(true);
      idents = props::GetRefValueNames(dev, ref);
    }
    {
      props::IdentDisplayScope off(false);
      texts = props::GetRefValueNames(dev, ref);
    }
    // A Boolean gets 2 rows and an integer gets 32, one per bit, or more if more names exist. For
    // example, an integer with 3 names has 32 rows valued 1, 2, 4, ..., and the names go to the
    // first three rows.
    size_t n = t.boolean ? 2 : t.bitSet ? 32 : 0;
    n = std::max({n, idents.size(), texts.size()});
    t.rows.resize(n);
    for (size_t i = 0; i < n; ++i) {
      ValueRow& r = t.rows[i];
      r.value = t.bitSet ? (i < 32 ? 1u << i : 0) : uint32_t(i);
      if (i < idents.size()) r.ident = idents[i].Name;
      if (i < texts.size()) r.text = texts[i].Name;
      t.showIdent = t.showIdent || !r.ident.empty();
    }
    // Each row's level with the row's own value in the field, the old value put back before the lock
    // is released: the scan never sees a value written here.
    void* p = fb->FieldByIndex(field);
    // Levels are probed only for alarm fields whose type fits PokeValue's widths, so a real or a
    // string is never overwritten.
    if (t.showLevel && p && kolt::DataTypeSize(type) <= 4 && type != kolt::dtReal && type != kolt::dtString) {
      uint8_t saved[4];
      std::memcpy(saved, p, size_t(kolt::DataTypeSize(type)));
      try {
        for (ValueRow& r : t.rows) {
          PokeValue(p, type, r.value);
          TCellData lv;
          props::FieldCellGetLevel(dev, ref, lv);
          // A null level becomes -1, which the value table shows as no level and leaves
          // uncoloured.
          r.level = lv.IsNull ? -1 : int(lv.Value);
        }
      } catch (...) {
        std::memcpy(p, saved, size_t(kolt::DataTypeSize(type)));
        throw;
      }
      std::memcpy(p, saved, size_t(kolt::DataTypeSize(type)));
    }
  }
  return t;
}

// ---- the field table ----

TFBGridForm::TFBGridForm(pel::UiServices& ui, QWidget* parent)
    : QWidget(parent), ui_(ui), grid_(std::make_unique<pel::TTabListGrid>()) {
  setWindowTitle("Поля ФБ");
  // The form binds to whatever DetailDevice and DetailWorkCopy hold when it is created, so both
  // must be set first.
  ZUL_ASSERT(kolt::DetailDevice != nullptr);
  ZUL_ASSERT(kolt::DetailWorkCopy != nullptr);
  dev_ = kolt::DetailDevice;
  work_ = kolt::DetailWorkCopy;
  // ref_ is the block's reference with field 0, and RefOf later puts a field number into its top
  // byte.
  ref_ = kolt::PackRef(work_->AgrIndex, work_->FBIndex, 0);
  grid_->SetUi(&ui_);
  BuildColumns();
  view_ = new pel::TabListGridView(*grid_, this);
  pageHelper_ = std::make_unique<pel::TPageHelper>();
  pageHelper_->FormClass = "TFBGridForm";
  pageHelper_->IniSection = kSettingsSection;
  pageHelper_->StorageName = kSettingsRoot;
  pageHelper_->StorageUsesRegistry = true;
  pageHelper_->SetGrid(grid_.get());
  // The helper lets the view's actions save and load the grid's layout. The destructor detaches it
  // before releasing it.
  pel::QtActionModule::SetHelper(view_, pageHelper_.get());
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(view_);

  popup_ = new QMenu(this);
  // The grid commands are the shared popup's own.
  auto command = [this](int id, GridCommand c) {
    return popup_->addAction(QString::fromUtf8(pel::ActionInfoOf(id).caption),
                             [this, c] { RunGridCommand(*grid_, c); });
  };
  copyItem_ = command(pel::ActCopyVisibleRows, GridCommand::Copy);
  command(pel::ActCopyVisibleRowsToFile, GridCommand::CopyToFile);
  command(pel::ActCopyVisibleRowsToExcel, GridCommand::CopyToExcel);
  pasteItem_ = command(pel::ActPasteAllCells, GridCommand::Paste);
  pasteFileItem_ = command(pel::ActPasteFromFile, GridCommand::PasteFromFile);
  popup_->addSeparator();
  hexItem_ = popup_->addAction("Показывать как &HEX", [this] { ToggleHex(); });
  hexItem_->setShortcut(QKeySequence("Alt+H"));
  hexItem_->setCheckable(true);
  identItem_ = popup_->addAction("Показывать как Ident", [this] { ToggleIdent(); });
  identItem_->setShortcut(QKeySequence("Alt+I"));
  identItem_->setCheckable(true);
  propItem_ = popup_->addAction("Свойства поля", [this] { ShowFieldProps(); });
  propItem_->setShortcut(QKeySequence("Alt+P"));
  propItem_->setObjectName("PropItem");
  popup_->addSeparator();
  // Extensions are added in the designer's own tree; here they are never offered.
  addExt_ = popup_->addAction("Добавить расширение");
  delExt_ = popup_->addAction("Удалить расширение");
  addExt_->setVisible(false);
  delExt_->setVisible(false);
  popup_->addSeparator();
  auto* reset = new QMenu("Сбросить флаги полей", popup_);
  // The masks 7, 1, 2 and 4 are the bit sets ResetFieldFlags expects: all three kinds, then one
  // kind each.
  reset->addAction("Все", [this] { ResetFlags(7); });
  reset->addSeparator();
  reset->addAction("Архивация", [this] { ResetFlags(1); });
  reset->addAction("Передача на ВУ", [this] { ResetFlags(2); });
  reset->addAction("Доступ", [this] { ResetFlags(4); });
  resetMenu_ = popup_->addMenu(reset);
  resetMenu_->setVisible(kolt::ProgramKind.load() == 1);
  // The menu's checks, visibility and enabled states are recomputed each time it opens, so they
  // follow the current field and the global display settings.
  connect(popup_, &QMenu::aboutToShow, this, [this] { PreparePopup(); });
  if (TKOLTDataModule* m = TKOLTDataModule::Instance())
    connect(m, &TKOLTDataModule::displayChanged, this, [this] { RefreshValues(); });
  view_->PopupMenu = popup_;
  view_->PopupMenuAux = popup_;

  for (QAction* a : {hexItem_, identItem_, propItem_}) {
    // The shortcuts work while focus is anywhere inside this form, even with the menu closed.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(a);
  }

  const bool designer = kolt::ProgramKind.load() == 1;
  // The type, access and flag columns are shown only when ProgramKind is 1. The level column
  // starts visible, and SetMask may hide it later.
  for (int c : {cType, cAccess, cArchive, cSendUp, cPermit}) grid_->Columns()[c].SetVisible(designer);
  grid_->Columns()[cLevel].SetVisible(true);
  // Refilter fills the field list and the snapshot before Loaded, and Relayout then fixes the
  // column order.
  Refilter();
  grid_->Loaded();
  Relayout();
}

void TFBGridForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Widths are kept within the view, so the stored ones are applied once the view has its size.
  if (settingsPending_) LoadPageSettings();
}

void TFBGridForm::LoadPageSettings() {
  // The flag is cleared first, so the settings are loaded at most once for each request, even if
  // loading fails.
  settingsPending_ = false;
  // A damaged stored value costs the saved layout, never the form.
  try {
    pageHelper_->LoadSettings();
  } catch (const std::exception& e) {
    // Only std::exception is caught, and it is logged at level 4.
    vante::Log(std::string("QVFBGrid: ") + e.what(), 4);
  }
  FitValueColumn();  // a stored width never cuts a value
}

void TFBGridForm::Relayout() {
  // The visible columns keep their fixed order whichever were shown last.
  grid_->ColumnsChanged();
  // The order is plain column index order over the visible columns. For example, with the level
  // column hidden, cLevel is simply left out.
  std::vector<int> order;
  for (int c = 0; c < kColCount; ++c)
    if (grid_->Columns()[c].Visible()) order.push_back(c);
  grid_->SetColumnOrder(order);
  grid_->InvalidateAll();
}

TFBGridForm::~TFBGridForm() {
  // The helper is detached and released before the view is deleted, and the view goes before the
  // grid_ member, which it refers to.
  pel::QtActionModule::SetHelper(view_, nullptr);
  pageHelper_.reset();
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

// The low 24 bits of ref_ are kept, and the field number goes into the top 8 bits. For example,
// field 3 gives 0x03 in the top byte.
uint32_t TFBGridForm::RefOf(int field) const { return (ref_ & 0x00FFFFFFu) | (uint32_t(field) << 24); }

void TFBGridForm::BuildColumns() {
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  auto setup = [&](Col c, const char* ident, const char* caption, pel::TCellDataType t) -> pel::TColumnData& {
    pel::TColumnData& col = cols[c];
    col.Ident = ident;
    col.Caption = caption;
    col.DataType = t;
    return col;
  };
  pel::TColumnData& name = setup(cName, "Name", "Название", pel::cdtString);
  name.Options |= pel::coKeyColumn;
  name.SetWidth(110);
  // Names and comments come from CellText, and the hint falls back to the name when the field has
  // no comment.
  name.OnGetCellData = [this](int obj, TCellData& d) { d = TCellData::Str(CellText(ObjField(obj), cName)); };
  name.OnItemHint = [this](int obj, int, pel::HintInfo& h) {
    const std::string c = CellText(ObjField(obj), cComment);
    h.text = c.empty() ? CellText(ObjField(obj), cName) : c;
  };

  pel::TColumnData& type = setup(cType, "Type", "Тип", pel::cdtEnum);
  // The enumeration names are the first 9 entries of kDataTypeNames.
  type.EnumValues.assign(kolt::kDataTypeNames, kolt::kDataTypeNames + 9);
  type.OnGetCellData = [this](int obj, TCellData& d) {
    const TFieldInfoFull* inf = work_->FieldInfoByIndex(ObjField(obj));
    d = inf ? TCellData::Int(inf->DataType, pel::cdtEnum) : TCellData::Null(pel::cdtEnum);
  };
  pel::TColumnData& access = setup(cAccess, "Access", "Доступ", pel::cdtEnum);
  access.EnumValues.assign(kolt::kAccessKindNames, kolt::kAccessKindNames + kolt::kAccessKindCount);
  access.OnGetCellData = [this](int obj, TCellData& d) {
    const TFieldInfoFull* inf = work_->FieldInfoByIndex(ObjField(obj));
    d = inf ? TCellData::Int(inf->AccessKind, pel::cdtEnum) : TCellData::Null(pel::cdtEnum);
  };

  pel::TColumnData& value = setup(cValue, "Value", "Значение", pel::cdtOwner);
  value.Alignment = pel::TColumnAlignment::caRightTruncJustify;
  value.Options |= pel::coDisableSort | pel::coEditEnable;
  value.SetWidth(90);
  // The value column paints from the snapshot by object index and never reads the live block.
  value.OnGetCellData = [this](int obj, TCellData& d) { d = snap_[size_t(obj)].value; };
  // Doubles show three decimals. An enum shows "False" for 0 and "True" for any other value. Hex
  // and signed cells use their own formatters, and anything else is printed unsigned.
  value.OnDataToString = [](const TCellData& d, std::string& s) {
    if (d.IsNull) {
      s.clear();
    } else if (d.DataType == pel::cdtDouble) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.3f", d.FloatValue);
      s = buf;
    } else if (d.DataType == pel::cdtString || d.DataType == pel::cdtLongString) {
      s = d.Text;
    } else if (d.DataType == pel::cdtEnum) {
      s = d.Value == 0 ? "False" : "True";
    } else if (d.DataType == pel::cdtHex) {
      s = pel::HexText(d.Value);
    } else if (d.DataType == pel::cdtSignedInt) {
      s = pel::SignedText(d.SignedValue());
    } else {
      s = pel::UnsignedText(d.Value);
    }
  };
  value.OnGetEditStyle = [this](int obj, pel::TInplaceEditStyle& st, pel::TCellDataType& t) {
    props::FieldCellGetEditStyle(dev_, RefOf(ObjField(obj)), st, t);
    editStyleAsked_ = true;
  };
  value.OnStringToData = [this](const std::string* s, TCellData& d) {
    editStyleAsked_ = false;
    if (!s) return;
    // This callback has no row argument, so the typed text is converted for the grid's current
    // field.
    props::FieldCellStringToData(grid_->Columns()[cValue], *s, d, RefOf(CurrentField()), dev_);
  };
  value.OnGetPicklist = [this](int obj, std::vector<std::string>& list) {
    props::FieldCellGetPicklist(dev_, RefOf(ObjField(obj)), list);
  };
  value.OnEditShow = [this](int obj, bool& can) {
    can = props::FieldCellCanEdit(dev_, RefOf(ObjField(obj)));
  };
  value.OnEditButtonClick = [this](int obj) {
    // Edits go to fb_ when it is set and to the work copy otherwise. The snapshot is then retaken
    // so the new value shows.
    props::FieldCellEditSetValue(ui_, dev_, RefOf(ObjField(obj)), fb_ ? fb_ : work_);
    RefreshValues();
  };
  value.OnSetEditValue = [this](int obj, const TCellData& d) {
    props::FieldCellSetData(ui_, dev_, RefOf(ObjField(obj)), d, nullptr, fb_ ? fb_ : work_);
    RefreshValues();
  };

  auto flagColumn = [&](Col c, const char* ident, const char* caption, const char* hint, FlagKind kind) {
    pel::TColumnData& col = setup(c, ident, caption, pel::cdtEnum);
    col.CaptionHint = hint;
    col.Options |= pel::coEditEnable;
    // The default choice is the last enum entry: index 5 for the permit column and index 2 for the
    // others, as SetFlagCell expects.
    if (kind == fkPermit) {
      col.EnumValues.assign(kolt::kUserLevelNames, kolt::kUserLevelNames + 5);
      col.EnumValues.push_back("По умолчанию");
    } else {
      col.EnumValues.assign(kYesNoDefault, kYesNoDefault + 3);
    }
    col.SetWidth(kind == fkPermit ? 90 : 50);
    col.OnGetCellData = [this, kind](int obj, TCellData& d) {
      const int f = ObjField(obj);
      ProjectLockGuard lock;
      d = TCellData::Null(pel::cdtEnum);
      // A field beyond FieldStates paints as null. The permit column also stays null for a field
      // whose access kind is not editable.
      if (size_t(f) > work_->FieldStates.size()) return;
      if (kind == fkPermit) {
        const TFieldInfoFull* inf = work_->FieldInfoByIndex(f);
        if (!inf || !kolt::AccessKindEditable(inf->AccessKind)) return;
      }
      d = TCellData::Int(StateByte(work_->FieldStates[size_t(f - 1)], kind), pel::cdtEnum);
    };
    col.OnEditShow = [this, kind](int obj, bool& can) {
      ProjectLockGuard lock;
      const TFieldInfoFull* inf = work_->FieldInfoByIndex(ObjField(obj));
      // Editing a flag needs AccessLevel 4. The permit column also needs an editable access kind,
      // and the others need CanEditFieldFlags.
      can =
          kolt::AccessLevel.load() == 4 &&
          (kind == fkPermit ? inf && kolt::AccessKindEditable(inf->AccessKind) : work_->CanEditFieldFlags());
    };
    col.OnSetEditValue = [this, kind](int obj, const TCellData& d) { SetFlagCell(ObjField(obj), kind, d); };
    col.OnItemHint = [this, kind, c](int obj, int, pel::HintInfo& h) {
      const int f = ObjField(obj);
      // The cell text is fetched before the guard is taken, and OnGetCellData takes its own guard.
      std::string text = grid_->Columns()[c].GetCellText(obj);
      ProjectLockGuard lock;
      if (size_t(f) <= work_->FieldStates.size())
        text +=
            work_->FieldStates[size_t(f - 1)].Override & (1u << kind) ? " (принудительно)" : " (умолчание)";
      h.text = text;
    };
    col.OnGetCellAttr = [this, kind](int obj, int state, pel::CellAttr& a) {
      const int f = ObjField(obj);
      ProjectLockGuard lock;
      if (size_t(f) <= work_->FieldStates.size())
        a.bold = (work_->FieldStates[size_t(f - 1)].Override & (1u << kind)) != 0;
      // The archive and send-up cells turn silver when they cannot be edited, except when the cell
      // is selected or focused.
      if (kind != fkPermit && !(state & (pel::gdSelected | pel::gdFocused)) &&
          !(kolt::AccessLevel.load() == 4 && work_->CanEditFieldFlags()))
        a.fontColor = kSilver;
    };
  };
  flagColumn(cArchive, "Archive", "Архив", "Архивация", fkArchive);
  flagColumn(cSendUp, "SendUp", "ВУ", "Передача на ВУ", fkSendUp);
  flagColumn(cPermit, "Permit", "Изм.", "Доступ персонала к изменению полей", fkPermit);

  pel::TColumnData& comment = setup(cComment, "Comment", "Комментарий", pel::cdtLongString);
  comment.SetWidth(160);
  comment.OnGetCellData = [this](int obj, TCellData& d) {
    d = TCellData::Str(CellText(ObjField(obj), cComment), pel::cdtLongString);
  };

  pel::TColumnData& level = setup(cLevel, "Level", "Уровень", pel::cdtEnum);
  level.CaptionHint = "Уровень аларма";
  level.EnumValues.assign(kLevelNames, kLevelNames + kLevelCount);
  level.SetWidth(90);
  level.OnGetCellData = [this](int obj, TCellData& d) {
    d = snap_[size_t(obj)].level;
    d.DataType = pel::cdtEnum;
    // A level outside 0 to kLevelCount-1 is shown as null rather than indexing past the names.
    if (!d.IsNull && d.Value >= uint32_t(kLevelCount)) d.IsNull = true;
  };
  level.OnGetCellAttr = [this](int obj, int, pel::CellAttr& a) {
    const TCellData& lv = snap_[size_t(obj)].level;
    if (!lv.IsNull) a.fontColor = LevelColor(int(lv.Value));
  };

  // The other columns: an alarm field in its level's colour, bold; a field the user may not edit in
  // silver.
  for (Col c : {cName, cType, cAccess, cValue, cComment}) {
    cols[c].OnGetCellAttr = [this](int obj, int state, pel::CellAttr& a) {
      // Selected and focused cells keep the grid's own colours.
      if (state & (pel::gdSelected | pel::gdFocused)) return;
      const Snapshot& s = snap_[size_t(obj)];
      if (!s.level.IsNull) {
        a.fontColor = LevelColor(int(s.level.Value));
        a.bold = true;
      } else if (!s.writable) {
        a.fontColor = kSilver;
      }
    };
  }
}

std::string TFBGridForm::CellText(int field, Col col) const {
  // A comment prefers the one from FieldCellGetComment and falls back to the work copy's own field
  // comment when that cell is null.
  if (col == cComment) {
    TCellData d;
    props::FieldCellGetComment(dev_, RefOf(field), d);
    if (d.IsNull) {
      ProjectLockGuard lock;
      return work_->FieldComment(field);
    }
    return d.Text;
  }
  if (col == cName) {
    ProjectLockGuard lock;
    return work_->FieldName(field);
  }
  const pel::TColumnData& c = grid_->Columns()[col];
  // Any other column is read through the grid at the field's position in fields_. A field that is
  // not shown gives empty text.
  const auto it = std::find(fields_.begin(), fields_.end(), field);
  if (it == fields_.end()) return {};
  return c.GetCellText(int(it - fields_.begin()));
}

// A mask of 0 shows every field. Otherwise a field is shown when any of its access kind's flags is
// in the mask, so akAlarms alone keeps only alarm fields. Refilter calls this under the lock.
bool TFBGridForm::RowShown(int field) const {
  if (mask_ == 0) return true;
  const TFieldInfoFull* d = work_->FieldInfoByIndex(field);
  return d && (kolt::AccessKindFlags(d->AccessKind) & mask_) != 0;
}

void TFBGridForm::Refilter() {
  {
    ProjectLockGuard lock;
    fields_.clear();
    // Field numbers run from 1 to NFields, and the shown ones keep that order in fields_.
    for (int f = 1; f <= work_->NFields; ++f)
      if (RowShown(f)) fields_.push_back(f);
  }
  // Every value a shown field can name (Boolean texts, command and enumeration names), measured for the
  // value column with the values of each snapshot.
  nameTexts_.clear();
  // Each shown field's pick-list names are collected so that FitValueColumn also measures names
  // the snapshot does not show right now.
  for (int f : fields_) {
    std::vector<std::string> names;
    props::FieldCellGetPicklist(dev_, RefOf(f), names);
    nameTexts_.insert(nameTexts_.end(), names.begin(), names.end());
  }
  // The snapshot is resized before the item count, so the cell callbacks that index snap_ always
  // find an entry for each row.
  TakeSnapshot();
  grid_->SetItemCount(int(fields_.size()));
  grid_->Reload(true);
  FitValueColumn();
}

// The column is only ever widened, never narrowed. For example, if the widest bold text measures
// 84 px, the column needs 90, so a width of 90 stays unchanged.
void TFBGridForm::FitValueColumn() {
  pel::TColumnData& value = grid_->Columns()[cValue];
  if (!value.Visible()) return;
  // Measured bold, as alarm rows are drawn, with the cell's margins and a pixel or two to spare.
  const pel::TextFont bold{true, false};
  int need = 0;
  auto measure = [&](const std::string& text) {
    need = std::max(need, grid_->Metrics().TextWidth(text, bold) + 6);
  };
  for (const Snapshot& s : snap_) measure(value.DataToText(s.value));
  for (const std::string& text : nameTexts_) measure(text);
  if (need > value.Width()) value.SetWidth(need);
}

void TFBGridForm::SetMask(uint32_t mask) {
  // Setting the same mask again does nothing. Otherwise the level column is shown for mask 0 or a
  // mask that includes akAlarms.
  if (mask == mask_) return;
  mask_ = mask;
  grid_->Columns()[cLevel].SetVisible(mask == 0 || (mask & kolt::akAlarms) != 0);
  Refilter();
  Relayout();
}

// fb_ becomes the block whose values are read and written. A null fb_ falls back to the work copy.
void TFBGridForm::SetFB(TFB* fb) {
  fb_ = fb;
  RefreshValues();
}

void TFBGridForm::ShowFlagColumns() {
  auto& cols = grid_->Columns();
  cols[cType].SetVisible(false);
  cols[cValue].SetVisible(false);
  for (int c : {cAccess, cArchive, cSendUp, cPermit}) cols[c].SetVisible(true);
  Relayout();
  // The stored layout is applied now if the form is visible. Otherwise it waits for the next
  // showEvent.
  if (isVisible())
    LoadPageSettings();
  else
    settingsPending_ = true;
}

void TFBGridForm::TakeSnapshot() {
  ProjectLockGuard lock;
  // The snapshot holds one entry per shown field, in fields_ order, so a grid object index
  // addresses both lists.
  snap_.assign(fields_.size(), Snapshot{});
  TFB* shown = fb_ ? fb_ : work_;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const uint32_t ref = RefOf(fields_[i]);
    props::FieldCellGetData(dev_, ref, snap_[i].value, nullptr, shown);
    props::FieldCellGetLevel(dev_, ref, snap_[i].level);
    try {
      snap_[i].writable = work_->CanEditField(fields_[i]);
    } catch (...) {
      snap_[i].writable = false;
    }
  }
}

void TFBGridForm::RefreshValues() {
  TakeSnapshot();
  FitValueColumn();
  // The two columns painted from the snapshot are invalidated before the whole grid.
  grid_->Columns()[cValue].Invalidate();
  grid_->Columns()[cLevel].Invalidate();
  grid_->InvalidateAll();
}

int TFBGridForm::FieldOfRow(int row) const {
  // The row is counted from the first data row, so FixedRows is added. For a row that maps to no
  // field, 0 is returned, which is never a field number because fields start at 1.
  const int obj = grid_->RowToObj(row + grid_->FixedRows());
  return obj >= 0 && size_t(obj) < fields_.size() ? fields_[size_t(obj)] : 0;
}

int TFBGridForm::CurrentField() const {
  const int obj = grid_->GetCurrentObjIndex();
  return obj >= 0 && size_t(obj) < fields_.size() ? fields_[size_t(obj)] : 0;
}

void TFBGridForm::SetFlagCell(int field, FlagKind kind, const TCellData& d) {
  const int defIndex = kind == fkPermit ? 5 : 2;
  ProjectLockGuard lock;
  // A null cell or the default choice resets the flag to its default. For example, picking index 5
  // in the permit column resets it, while picking 1 in the archive column forces 1.
  SetFieldFlag(work_, field, kind, uint8_t(d.Value), d.IsNull || int(d.Value) == defIndex);
}

void TFBGridForm::ResetFlags(unsigned which) {
  std::vector<int> objs;
  // Marked cells are reduced to distinct objects, so a field marked in several columns is reset
  // once. Without marks, only the current row is reset.
  if (grid_->HasMarks()) {
    for (int i = 0; i < grid_->GetMarkCount(); ++i) {
      int col = 0, line = 0;
      const int obj = grid_->GetMark(i, col, line);
      if (std::find(objs.begin(), objs.end(), obj) == objs.end()) objs.push_back(obj);
    }
  } else if (const int obj = grid_->GetCurrentObjIndex(); obj >= 0) {
    objs.push_back(obj);
  }
  {
    ProjectLockGuard lock;
    for (int obj : objs)
      if (obj >= 0 && size_t(obj) < fields_.size()) ResetFieldFlags(work_, fields_[size_t(obj)], which);
  }
  // No snapshot is retaken, because the flag columns read FieldStates live.
  grid_->InvalidateAll();
}

void TFBGridForm::PreparePopup() {
  hexItem_->setChecked(props::HexDisplay != 0);
  identItem_->setChecked(props::IdentDisplay != 0);
  int type = -1;
  if (const int f = CurrentField(); f > 0) {
    ProjectLockGuard lock;
    const TFieldInfoFull* d = work_->FieldInfoByIndex(f);
    type = d ? d->DataType : -1;
  }
  // Field properties are offered only for Boolean, Byte and Integer fields. Without a current
  // field, type stays -1 and the item is disabled.
  propItem_->setEnabled(type == kolt::dtBoolean || type == kolt::dtByte || type == kolt::dtInteger);
  const bool designer = kolt::ProgramKind.load() == 1;
  for (QAction* a : {pasteItem_, pasteFileItem_}) {
    a->setVisible(designer);
    // The paste items are shown only when ProgramKind is 1 and are enabled only at AccessLevel 4.
    a->setEnabled(kolt::AccessLevel.load() == 4);
  }
  resetMenu_->setVisible(designer);
}

void TFBGridForm::ToggleHex() {
  // HexDisplay is a global setting, so the toggle changes how every table shows values, not just
  // this one.
  props::HexDisplay = props::HexDisplay ? 0 : 1;
  hexItem_->setChecked(props::HexDisplay != 0);
  DisplayChanged();
}

void TFBGridForm::ToggleIdent() {
  props::IdentDisplay = props::IdentDisplay ? 0 : 1;
  identItem_->setChecked(props::IdentDisplay != 0);
  DisplayChanged();
}

void TFBGridForm::DisplayChanged() {
  // Every open table shows the values anew, this one too.
  if (TKOLTDataModule* m = TKOLTDataModule::Instance())
    emit m->displayChanged();
  else
    RefreshValues();
}

void TFBGridForm::ShowFieldProps() {
  const int f = CurrentField();
  // Without a current field, no dialog opens.
  if (f <= 0) return;
  ShowValueTable(ui_, dev_, RefOf(f));
}

// ---- the value table and the legend ----

namespace {

// A dialog that keeps its own copy of the ValueTable and paints a four-column grid over its rows.
class ValueTableForm : public props::TPropsForm {
public:
  ValueTableForm(pel::UiServices& ui, const ValueTable& t) : table_(t) {
    grid_.SetUi(&ui);
    setWindowTitle("Значения поля");
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* label = new QLabel(QString::fromStdString(t.label));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setObjectName("lblRef");
    auto* close = new QPushButton("Закрыть");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    top->addWidget(label, 1);
    top->addWidget(close);
    lay->addLayout(top);
    auto& cols = grid_.Columns();
    cols.SetCount(4);
    const char* idents[4] = {"Value", "Ident", "Text", "Level"};
    const char* captions[4] = {"Число", "Имя", "Текст", "Уровень"};
    for (int c = 0; c < 4; ++c) {
      cols[c].Ident = idents[c];
      cols[c].Caption = captions[c];
    }
    // The number column shows False/True for a Boolean, hex for a bit set, and plain decimal
    // otherwise.
    cols[0].DataType = t.boolean ? pel::cdtEnum : t.bitSet ? pel::cdtHex : pel::cdtInt;
    if (t.boolean) cols[0].EnumValues = {"False", "True"};
    cols[0].OnGetCellData = [this](int obj, TCellData& d) {
      d = TCellData::Int(table_.rows[size_t(obj)].value, grid_.Columns()[0].DataType);
    };
    cols[1].DataType = pel::cdtString;
    cols[1].OnGetCellData = [this](int obj, TCellData& d) {
      d = TCellData::Str(table_.rows[size_t(obj)].ident);
    };
    cols[2].DataType = pel::cdtString;
    cols[2].SetWidth(140);
    cols[2].OnGetCellData = [this](int obj, TCellData& d) {
      d = TCellData::Str(table_.rows[size_t(obj)].text);
    };
    cols[3].DataType = pel::cdtEnum;
    cols[3].EnumValues.assign(kLevelNames, kLevelNames + kLevelCount);
    cols[3].SetWidth(110);
    cols[3].OnGetCellData = [this](int obj, TCellData& d) {
      const int lv = table_.rows[size_t(obj)].level;
      // A level of -1, or one past the names, shows as null.
      d = lv >= 0 && lv < kLevelCount ? TCellData::Int(uint32_t(lv), pel::cdtEnum)
                                      : TCellData::Null(pel::cdtEnum);
    };
    for (int c = 0; c < 4; ++c)
      cols[c].OnGetCellAttr = [this](int obj, int state, pel::CellAttr& a) {
        const int lv = table_.rows[size_t(obj)].level;
        // A row is coloured only for an alarm field with a level of 0 or more, and never while
        // selected or focused.
        if (!table_.showLevel || lv < 0 || (state & (pel::gdSelected | pel::gdFocused))) return;
        a.fontColor = LevelColor(lv);
        a.bold = true;
      };
    // The identifier column appears only when some row has an identifier, and the level column
    // only for alarm fields.
    cols[1].SetVisible(t.showIdent);
    cols[3].SetVisible(t.showLevel);
    view_ = new pel::TabListGridView(grid_, this);
    lay->addWidget(view_, 1);
    grid_.SetItemCount(int(t.rows.size()));
    grid_.Loaded();
    grid_.Reload(false);
    resize(460, 380);
  }
  // The view is deleted in the body, before the grid_ member it refers to is destroyed.
  ~ValueTableForm() override { delete view_; }

private:
  ValueTable table_;
  pel::TTabListGrid grid_;
  pel::TabListGridView* view_;
};

}  // namespace

void ShowValueTable(pel::UiServices& ui, kolt::TDevice* dev, uint32_t ref) {
  // The table, probed levels included, is built before the dialog exists. BuildValueTable holds
  // the lock only while it reads the block, and the modal dialog runs without it.
  ValueTable t = BuildValueTable(dev, ref);
  ValueTableForm form(ui, t);
  props::ShowModalKeepOnTop(&form);
}

void ShowLevelsLegend() {
  QDialog dlg;
  dlg.setWindowTitle("Уровни алармов");
  auto* lay = new QVBoxLayout(&dlg);
  // Each level name is drawn bold in its colour. The extra last colour entry is not used here.
  for (int i = 0; i < kLevelCount; ++i) {
    auto* l = new QLabel(QString::fromUtf8(kLevelNames[i]));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgb(kLevelColors[i]));
    l->setPalette(p);
    lay->addWidget(l);
  }
  props::ShowModalKeepOnTop(&dlg);
}

}  // namespace forms
