/*
 * Shows a data container's fields in an editable grid and passes every edit to a TDataFieldEditor,
 * which changes the block; the form displays the EditResult and calls Refresh so the grid follows
 * the block's field count. Construction has two steps: the Deferred constructor checks the block
 * and sets its pickers, then Setup installs the editor, builds the columns, menu and visibility
 * boxes, and starts a 500 ms timer. The timer watches the edit mode and redraws live values.
 * TDataSCVForm adds the parameter-kind and parameter-flag columns, and the detail windows place
 * these forms on property sheets.
 */
#include "ui/forms/calc/data_form.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "calc/blocks/calc_template.h"
#include "calc/blocks/data_container.h"
#include "calc/blocks/qvfbdecl.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/io/qvfbio.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/calc/calc_props.h"
#include "ui/forms/fbgrid.h"
#include "ui/forms/refsprop.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"
#include "ui/props/qvrefconvert.h"
#include "ui/props/reftree.h"
#include "ui/props/view/qvtreeview.h"
#include "ui/props/view/select_types_form.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"

namespace forms {

using pel::TCellData;

namespace {

// Font colour for cells that cannot be edited, used only when the cell is neither selected nor
// focused.
constexpr uint32_t kSilver = 0xC0C0C0;

// Throws EZul when the block is not a TFBData, so later static_casts of fb_ in this form rely on
// this check having passed.
calc::TFBData* DataOf(kolt::TFB* fb) {
  auto* d = dynamic_cast<calc::TFBData*>(fb);
  if (!d) throw vante::EZul("TDataForm: the block is no data container");
  return d;
}

// Access level 4 counts as design; TimerTimer does not redraw live values at that level.
bool Designing() { return kolt::AccessLevel.load() == 4; }

}  // namespace

// The Deferred constructor checks the block first, then Setup runs with the plain field editor.
TDataForm::TDataForm(pel::UiServices& ui, kolt::TFB* fb, QWidget* parent)
    : TDataForm(ui, fb, parent, Deferred{}) {
  Setup(std::make_unique<TDataFieldEditor>(DataOf(fb_), dev_, kolt::CurrentProject()));
}

// A null block falls back to DetailFB, and a block with no device falls back to DetailDevice. Only
// data blocks of subtypes 1, 2, 14-20, 22, 23 and 27-30 pass the check (subtype 21, for example,
// throws). No grid is built here, so the caller must call Setup.
TDataForm::TDataForm(pel::UiServices& ui, kolt::TFB* fb, QWidget* parent, Deferred)
    : QWidget(parent), ui_(ui), fb_(fb ? fb : kolt::DetailFB), dev_(fb_ ? fb_->MyDevice() : nullptr) {
  if (!dev_) dev_ = kolt::DetailDevice;
  const uint16_t s = fb_ ? fb_->SubType : 0;
  const bool known = fb_ && fb_->BaseType == kolt::catData &&
                     (s == 1 || s == 2 || (s >= 14 && s <= 20) || s == 22 || s == 23 || (s >= 27 && s <= 30));
  if (!known) throw vante::EZul("TDataForm: a block of another type");
  setObjectName("DataForm");
  setWindowTitle("Поля ФБ");
  // The default picker chooses from the device's reference tree; callers check PickRef for null
  // before using it.
  PickRef = [this](uint32_t& ref, const kolt::TRefInfo& info) {
    return props::RefCellPickByTree(dev_, ref, &info);
  };
  // Turns the chosen bit mask into access-kind numbers: a mask of 0b101 gives kinds 0 and 2. If
  // nothing is checked the list is empty, and AddFBFields then beeps.
  PickAccessKinds = [this] {
    // The chooser keeps its check states in the user store the table monitor uses.
    static const std::unique_ptr<vante::IniStore> store =
        vante::OpenUserRegistryStore("Software\\Harnit\\QV");
    const uint32_t mask = props::SelectFieldTypeMask(*store, this);
    std::vector<uint8_t> kinds;
    for (int k = 0; k < kolt::kAccessKindCount; ++k)
      if (mask & (1u << k)) kinds.push_back(uint8_t(k));
    return kinds;
  };
}

// The editor must be in place before BuildColumns, because the column callbacks read editor_. The
// grid is loaded before its handlers and menu are attached, and the edit mode is read only after
// every column exists, since designEditable_ is indexed by column.
void TDataForm::Setup(std::unique_ptr<TDataFieldEditor> editor) {
  editor_ = std::move(editor);
  // Any change the editor reports brings the grid back in line with the block.
  editor_->OnChanged = [this] { Refresh(); };
  grid_ = std::make_unique<pel::TTabListGrid>();
  grid_->SetUi(&ui_);
  grid_->IsEditableGrid = true;
  BuildColumns();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  gbHead_ = new QGroupBox("Настройки", this);
  auto* hl = new QVBoxLayout(gbHead_);
  hl->setContentsMargins(6, 2, 6, 6);
  cbAgrVis_ = new QCheckBox("Агрегатная видимость полей данных", gbHead_);
  cbGlobVis_ = new QCheckBox("Глобальная видимость полей данных", gbHead_);
  hl->addWidget(cbAgrVis_);
  hl->addWidget(cbGlobVis_);
  lay->addWidget(gbHead_);
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  lay->addWidget(view_, 1);
  grid_->Loaded();
  // The grid is told not to add a row itself; AppendRow inserts a field, and Refresh then grows
  // the grid to match.
  grid_->OnAddRow = [this](bool& can) {
    can = false;  // the field is the grid's row: the editor adds it
    AppendRow();
  };
  // The answer is always No, so the grid never removes rows on its own; the editor deletes the
  // fields and Refresh shrinks the grid.
  grid_->OnCanDelete = [this](std::vector<int>& objs, pel::TCanDoResult& res) {
    res = pel::TCanDoResult::No;
    DeleteRows(objs);
  };
  grid_->OnFilterRecord = [this](int obj, bool& show) { show = FilterRow(obj); };
  BuildMenu();
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PopupMenuPopup();
    popup_->popup(view_->mapToGlobal(at));
  });

  // Visibility boxes: subtypes 2 and 27-29 have no aggregate visibility, 2 and 27-30 no global one.
  const uint16_t s = fb_->SubType;
  // For example, subtype 30 shows the aggregate box but hides the global one.
  cbAgrVis_->setVisible(!(s == 2 || (s >= 27 && s <= 29)));
  cbGlobVis_->setVisible(!(s == 2 || (s >= 27 && s <= 30)));
  // isHidden is used because isVisible is false for every child while the form itself is not yet
  // shown; the group box hides only for subtypes 2 and 27-29, where both boxes are hidden.
  gbHead_->setVisible(!cbAgrVis_->isHidden() || !cbGlobVis_->isHidden());
  {
    kolt::ProjectLockGuard lock;
    // DataOf in the constructor has already confirmed that the block is a TFBData.
    auto* d = static_cast<calc::TFBData*>(fb_);
    cbAgrVis_->setChecked(d->SharedInAgr != 0);
    cbGlobVis_->setChecked(d->SharedInDevice != 0);
  }
  connect(cbAgrVis_, &QCheckBox::clicked, this, [this] { VisibilityClicked(false); });
  connect(cbGlobVis_, &QCheckBox::clicked, this, [this] { VisibilityClicked(true); });

  editMode_ = EditMode();
  // The Value and Ref columns are left out, so edit-mode changes never switch them; whether they
  // can be edited is decided per cell by CellEditable.
  for (int c = 0; c < grid_->Columns().Count(); ++c)
    designEditable_.push_back(c != cValue && c != cRef && (grid_->Columns()[c].Options & pel::coEditEnable));
  ApplyEditMode();
  Refresh();
  timer_.setInterval(500);
  connect(&timer_, &QTimer::timeout, this, [this] { TimerTimer(); });
  timer_.start();
}

// destroying_ stops a timer tick that is already queued from touching the grid. After the block's
// references are resolved under the lock, a reference that fails to resolve is ignored here.
TDataForm::~TDataForm() {
  destroying_ = true;
  timer_.stop();
  // The block resolves its references again as the form closes.
  if (fb_ && dev_) {
    kolt::ProjectLockGuard lock;
    try {
      fb_->InitRefsPtr(dev_);
    } catch (const std::exception&) {
      // A reference that does not resolve is reported when the project resolves them all.
    }
  }
  // grid_ is destroyed with the members before QWidget deletes the child widgets, so the view,
  // which holds the grid, has to go first.
  delete view_;
  view_ = nullptr;
}

pel::TColumnData& TDataForm::Column(int c) const { return grid_->Columns()[c]; }

// Row 0 is field 1; the reference packs the block's aggregate index, its block index and the field
// number.
uint32_t TDataForm::ValueRef(int row) const {
  return kolt::PackRef(fb_->AgrIndex, fb_->FBIndex, uint32_t(row + 1));
}

int TDataForm::RowCount() const { return grid_->ItemCount(); }
int TDataForm::CurrentRow() const { return grid_->GetCurrentObjIndex(); }

// ObjToRow maps a field's row to its displayed row and answers negative when a filter hides it, in
// which case nothing moves. The cursor goes to the first non-fixed column, and never to a column
// before 1.
void TDataForm::SetCurrentRow(int row) {
  const int r = grid_->ObjToRow(row, 0);
  if (r >= 0) grid_->MoveToCell(std::max(grid_->FixedColCount(), 1), r);
}

// The base form shows every row; TDataSCVForm hides the rows before the first shown field.
bool TDataForm::FilterRow(int) const { return true; }

// Successful edits show nothing, a refusal with no message only beeps, and any other refusal opens
// a box of the kind the result asks for.
void TDataForm::Show(const EditResult& r) {
  if (r.ok) return;
  if (r.message.empty()) {
    ui_.Beep();
    return;
  }
  ui_.Ask(r.warning ? pel::MsgKind::Warning : pel::MsgKind::Error, r.message, pel::mbOk);
}

// Field numbers are row + 1. The Value cell must also pass the props check on the device value it
// designates.
bool TDataForm::CellEditable(int row, int col) const {
  const int f = row + 1;
  if (col == cValue) return editor_->CellEditable(f, col) && props::FieldCellCanEdit(dev_, ValueRef(row));
  return editor_->CellEditable(f, col);
}

std::string TDataForm::CellText(int row, int col) const { return Column(col).GetCellText(row); }

// Cells that cannot be edited refuse the text before the column's handler ever sees it.
bool TDataForm::SetCellText(int row, int col, const std::string& text) {
  if (!CellEditable(row, col)) return false;
  return Column(col).SetEditText(row, text);
}

void TDataForm::BuildColumns() {
  auto& cols = grid_->Columns();
  // Descendants size the set for their own columns first.
  if (cols.Count() < kBaseColCount) cols.SetCount(kBaseColCount);
  auto setup = [&](int c, const char* ident, const char* caption, pel::TCellDataType t) -> pel::TColumnData& {
    pel::TColumnData& col = cols[c];
    col.Ident = ident;
    col.Caption = caption;
    col.DataType = t;
    return col;
  };
  // Answers null for rows past the block's field count, which a stale grid can still ask about
  // after a deletion. Each caller takes the project lock before reading through the pointer.
  auto field = [this](int obj) -> kolt::TFieldInfoFull* {
    return obj >= 0 && obj < editor_->FieldCount() ? &editor_->Block()->Infos[size_t(obj)] : nullptr;
  };
  // Builds one attribute callback per column: fields whose access kind carries the alarm flag are
  // drawn bold, and cells that cannot be edited are drawn silver unless they are selected or
  // focused.
  auto grey = [this](int c) {
    return [this, c](int obj, int state, pel::CellAttr& a) {
      kolt::ProjectLockGuard lock;
      if (size_t(obj) < fb_->FieldStates.size()) {
        const auto* inf = editor_->Block()->FieldInfoByIndex(obj + 1);
        // An alarm field is drawn bold.
        if (inf && (kolt::AccessKindFlags(inf->AccessKind) & kolt::akAlarms)) a.bold = true;
      }
      if (!(state & (pel::gdSelected | pel::gdFocused)) && !CellEditable(obj, c)) a.fontColor = kSilver;
    };
  };

  pel::TColumnData& name = setup(cName, "Name", "Название", pel::cdtString);
  name.Options |= pel::coKeyColumn | pel::coEditEnable;
  name.SetWidth(110);
  name.OnGetCellData = [field](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    const auto* f = field(obj);
    d = TCellData::Str(f ? f->Name : std::string());
  };
  // The hint shows the comment, or the name when the comment is empty.
  name.OnItemHint = [field](int obj, int, pel::HintInfo& h) {
    kolt::ProjectLockGuard lock;
    if (const auto* f = field(obj)) h.text = f->Comment.empty() ? f->Name : f->Comment;
  };
  name.OnSetEditText = [this](int obj, const std::string& s) { Show(editor_->SetName(obj + 1, s)); };

  pel::TColumnData& comment = setup(cComment, "Comment", "Комментарий", pel::cdtLongString);
  comment.Options |= pel::coEditEnable;
  comment.SetWidth(160);
  comment.OnGetCellData = [field](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    const auto* f = field(obj);
    d = TCellData::Str(f ? f->Comment : std::string(), pel::cdtLongString);
  };
  comment.OnSetEditText = [this](int obj, const std::string& s) { Show(editor_->SetComment(obj + 1, s)); };

  pel::TColumnData& type = setup(cType, "Type", "Тип", pel::cdtEnum);
  type.Options |= pel::coEditEnable;
  type.EnumValues.assign(kolt::kDataTypeNames, kolt::kDataTypeNames + 9);
  type.SetWidth(110);
  type.OnGetCellData = [field](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    const auto* f = field(obj);
    d = f ? TCellData::Int(f->DataType, pel::cdtEnum) : TCellData::Null(pel::cdtEnum);
  };
  // The Value column is redrawn after every commit, whether the type was set or refused and even
  // when the value was null.
  type.OnSetEditValue = [this](int obj, const TCellData& d) {
    if (!d.IsNull) Show(editor_->SetType(obj + 1, uint8_t(d.Value)));
    Column(cValue).Invalidate();
  };

  pel::TColumnData& access = setup(cAccess, "Access", "Доступ", pel::cdtEnum);
  access.Options |= pel::coEditEnable;
  access.EnumValues.assign(kolt::kAccessKindNames, kolt::kAccessKindNames + kolt::kAccessKindCount);
  access.SetWidth(180);
  access.OnGetCellData = [field](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    const auto* f = field(obj);
    d = f ? TCellData::Int(f->AccessKind, pel::cdtEnum) : TCellData::Null(pel::cdtEnum);
  };
  // After a successful change, the designer-flag check runs with DetailFB pointed at this block,
  // and the previous DetailFB is put back afterwards.
  access.OnSetEditValue = [this](int obj, const TCellData& d) {
    if (d.IsNull) return;
    const EditResult r = editor_->SetAccess(obj + 1, uint8_t(d.Value));
    Show(r);
    if (r.ok) {
      // The archive and send-up flags against the new kind's defaults.
      kolt::TFB* const saved = kolt::DetailFB;
      kolt::DetailFB = fb_;
      props::CheckDesignerFlags(ui_, fb_);
      kolt::DetailFB = saved;
    }
  };

  pel::TColumnData& value = setup(cValue, "Value", "Значение", pel::cdtOwner);
  value.Options |= pel::coDisableSort | pel::coEditEnable;
  value.Alignment = pel::TColumnAlignment::caRightTruncJustify;
  value.SetWidth(90);
  value.OnGetCellData = [this](int obj, TCellData& d) { props::FieldCellGetData(dev_, ValueRef(obj), d); };
  // A double is shown with three decimals, so 2.5 becomes "2.500"; hex and signed values use the
  // grid's own formatters, and a null value gives an empty string.
  value.OnDataToString = [](const TCellData& d, std::string& s) {
    if (d.IsNull) {
      s.clear();
    } else if (d.DataType == pel::cdtDouble) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.3f", d.FloatValue);
      s = buf;
    } else if (d.DataType == pel::cdtString || d.DataType == pel::cdtLongString) {
      s = d.Text;
    } else if (d.DataType == pel::cdtHex) {
      s = pel::HexText(d.Value);
    } else if (d.DataType == pel::cdtSignedInt) {
      s = pel::SignedText(d.SignedValue());
    } else {
      s = pel::UnsignedText(d.Value);
    }
  };
  value.OnGetEditStyle = [this](int obj, pel::TInplaceEditStyle& st, pel::TCellDataType& t) {
    props::FieldCellGetEditStyle(dev_, ValueRef(obj), st, t);
  };
  // The parse uses the current row, the one being edited, because this callback is not given a
  // row.
  value.OnStringToData = [this](const std::string* s, TCellData& d) {
    if (s) props::FieldCellStringToData(Column(cValue), *s, d, ValueRef(CurrentRow()), dev_);
  };
  value.OnGetPicklist = [this](int obj, std::vector<std::string>& list) {
    props::FieldCellGetPicklist(dev_, ValueRef(obj), list);
  };
  value.OnSetEditValue = [this](int obj, const TCellData& d) {
    props::FieldCellSetData(ui_, dev_, ValueRef(obj), d, nullptr, fb_);
    Column(cValue).Invalidate();
  };

  pel::TColumnData& ref = setup(cRef, "Ref", "Ссылка", pel::cdtString);
  ref.Options |= pel::coEditEnable;
  ref.EditStyle = pel::TColumnEditStyle::cesEllipsis;
  ref.SetWidth(160);
  // RefOfRow gives the row's 1-based reference number, and a number outside Refs shows reference
  // 0. CurrentFB points at this block only for the duration of the props call.
  ref.OnGetCellData = [this](int obj, TCellData& d) {
    const int n = RefOfRow(obj);
    uint32_t r = 0;
    {
      kolt::ProjectLockGuard lock;
      if (n >= 1 && size_t(n) <= fb_->Refs.size()) r = fb_->Refs[size_t(n - 1)];
    }
    kolt::TFB* const saved = kolt::CurrentFB;
    kolt::CurrentFB = fb_;
    props::RefCellGetData(dev_, r, d);
    kolt::CurrentFB = saved;
  };
  // Writes the new reference into Refs[n - 1] under the lock, then lets SetFieldRef apply it with
  // the previous value, shows any refusal and refreshes the grid.
  auto applyRef = [this](int obj, uint32_t newRef) {
    const int n = RefOfRow(obj);
    if (n < 1 || size_t(n) > fb_->Refs.size()) return;
    uint32_t old;
    {
      kolt::ProjectLockGuard lock;
      old = fb_->Refs[size_t(n - 1)];
      fb_->Refs[size_t(n - 1)] = newRef;
    }
    Show(SetFieldRef(old, obj, n));
    Refresh();
  };
  // The stored reference is read under the lock and handed to the props editor; whatever r holds
  // afterwards is applied.
  ref.OnSetEditValue = [this, applyRef](int obj, const TCellData& d) {
    const int n = RefOfRow(obj);
    if (n < 1 || size_t(n) > fb_->Refs.size()) return;
    uint32_t r;
    {
      kolt::ProjectLockGuard lock;
      r = fb_->Refs[size_t(n - 1)];
    }
    kolt::TFB* const saved = kolt::CurrentFB;
    kolt::CurrentFB = fb_;
    props::RefCellSetEditValue(ui_, dev_, fb_, r, &props::AnyFieldsRef, d);
    kolt::CurrentFB = saved;
    applyRef(obj, r);
  };
  // The picker runs only for editable cells, and its result is applied only when it returns true.
  ref.OnEditButtonClick = [this, applyRef](int obj) {
    const int n = RefOfRow(obj);
    if (n < 1 || size_t(n) > fb_->Refs.size() || !CellEditable(obj, cRef)) return;
    uint32_t r;
    {
      kolt::ProjectLockGuard lock;
      r = fb_->Refs[size_t(n - 1)];
    }
    if (PickRef && PickRef(r, props::AnyFieldsRef)) applyRef(obj, r);
  };

  // This covers only the base columns; TDataSCVForm sets OnEditShow for its extra columns itself.
  for (int c = 0; c < kBaseColCount; ++c) {
    cols[c].OnEditShow = [this, c](int obj, bool& can) { can = CellEditable(obj, c); };
    cols[c].OnGetCellAttr = grey(c);
  }
}

// Items go into items_ indexed by their id. An item with a shortcut is also added to the form, so
// the key works anywhere inside the form, not only while the menu is open.
void TDataForm::BuildMenu() {
  popup_ = new QMenu(this);
  struct Item {
    MenuItem id;
    const char* caption;
    const char* shortcut;
    bool separatorBefore;
  };
  const Item items[] = {
      {miInsert, "Вставить строку", "", false},
      {miAddFBFields, "Добавить поля ФБ", "", false},
      {miAddChannels, "Добавить каналы УСО", "", false},
      {miAddFBRefs, "Добавить ссылки ФБ", "", false},
      {miAddFBIORefs, "Добавить ссылки ФБ на УСО", "", false},
      {miAddAgrIORefs, "Добавить ссылки всех ФБ агрегата на УСО", "", false},
      {miAddIO, "Привязать плату УСО", "", true},
      {miAddDisp, "Привязать диспетчер УСО", "", false},
      {miCopy, "Копировать", "", true},
      {miSaveCSV, "Сохранить в файл", "", false},
      {miSaveExcel, "Экспорт в Excel", "", false},
      {miPaste, "Вставить", "", false},
      {miLoadCSV, "Вставить из файла", "", false},
      {miHex, "Показывать как &HEX", "Alt+H", true},
      {miIdent, "Показывать как Ident", "Alt+I", false},
      {miProp, "Свойства поля", "Alt+P", false},
      {miDoComutate, "Закомутировать ссылки", "", true},
      {miUnComutate, "Раскомутировать ссылки", "", false},
      {miMoveUp, "Переместить выше", "Ctrl+Up", true},
      {miMoveDown, "Переместить ниже", "Ctrl+Down", false},
  };
  for (const Item& it : items) {
    if (it.separatorBefore) popup_->addSeparator();
    QAction* a = popup_->addAction(QString::fromUtf8(it.caption));
    if (*it.shortcut) {
      a->setShortcut(QKeySequence(QString::fromLatin1(it.shortcut)));
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      addAction(a);
    }
    items_[it.id] = a;
  }
  items_[miDoComutate]->setToolTip("Переключить ссылки НА коммутатор данных");
  items_[miUnComutate]->setToolTip("Разыменовать ссылки на коммутатор данных");
  items_[miHex]->setCheckable(true);
  items_[miIdent]->setCheckable(true);
  connect(items_[miInsert], &QAction::triggered, this, [this] { InsertRow(); });
  connect(items_[miAddFBFields], &QAction::triggered, this, [this] { AddFBFields(); });
  connect(items_[miAddFBRefs], &QAction::triggered, this, [this] { AddFBRefs(false); });
  connect(items_[miAddFBIORefs], &QAction::triggered, this, [this] { AddFBRefs(true); });
  connect(items_[miAddIO], &QAction::triggered, this, [this] { BindBoards(false); });
  connect(items_[miAddDisp], &QAction::triggered, this, [this] { BindBoards(true); });
  connect(items_[miCopy], &QAction::triggered, this, [this] { grid_->CopyVisibleRows(); });
  connect(items_[miPaste], &QAction::triggered, this, [this] { grid_->PasteRows(); });
  // HexDisplay and IdentDisplay are shared props settings that flip between 0 and 1; every cell is
  // redrawn so the new format shows.
  connect(items_[miHex], &QAction::triggered, this, [this] {
    props::HexDisplay = props::HexDisplay ? 0 : 1;
    grid_->InvalidateAll();
  });
  connect(items_[miIdent], &QAction::triggered, this, [this] {
    props::IdentDisplay = props::IdentDisplay ? 0 : 1;
    grid_->InvalidateAll();
  });
  connect(items_[miProp], &QAction::triggered, this, [this] {
    if (CurrentRow() >= 0) ShowValueTable(ui_, dev_, ValueRef(CurrentRow()));
  });
  // The block is rewired under the lock, then the project window and this grid both learn of the
  // change.
  connect(items_[miDoComutate], &QAction::triggered, this, [this] {
    {
      kolt::ProjectLockGuard lock;
      editor_->Block()->Comutate();
    }
    TellBlockChanged(fb_);
    Refresh();
  });
  connect(items_[miUnComutate], &QAction::triggered, this, [this] {
    {
      kolt::ProjectLockGuard lock;
      editor_->Block()->UnComutate();
    }
    TellBlockChanged(fb_);
    Refresh();
  });
  connect(items_[miMoveUp], &QAction::triggered, this, [this] { MoveRow(-1); });
  connect(items_[miMoveDown], &QAction::triggered, this, [this] { MoveRow(+1); });
}

// Menu state is worked out again each time the menu opens. Additions need edit mode and an
// unlocked structure, and the reference items also need the Ref column. Field properties are
// enabled only for boolean, byte and integer fields. With FixedFields 2, row 2 cannot move up but
// row 3 can, and moving down needs row 2 or later and a row below it.
void TDataForm::PopupMenuPopup() {
  const bool adding = EditMode() && !StructureLocked();
  const bool refs = editor_->RefsShown();
  for (MenuItem m : {miInsert, miAddFBFields, miAddChannels, miAddFBRefs, miAddFBIORefs, miAddAgrIORefs,
                     miAddIO, miAddDisp, miPaste, miLoadCSV})
    items_[m]->setVisible(adding);
  // Adding a board's channels and an aggregate's input/output references are not built yet.
  for (MenuItem m : {miAddChannels, miAddAgrIORefs}) items_[m]->setVisible(false);
  items_[miAddIO]->setVisible(adding && refs);
  items_[miAddDisp]->setVisible(adding && refs);
  items_[miDoComutate]->setVisible(refs);
  items_[miUnComutate]->setVisible(refs);
  items_[miAddFBRefs]->setVisible(adding && refs);
  items_[miAddFBIORefs]->setVisible(adding && refs);
  items_[miHex]->setChecked(props::HexDisplay != 0);
  items_[miIdent]->setChecked(props::IdentDisplay != 0);
  const int row = CurrentRow();
  int type = 0;
  if (row >= 0 && row < editor_->FieldCount()) {
    kolt::ProjectLockGuard lock;
    type = editor_->Block()->Infos[size_t(row)].DataType;
  }
  items_[miProp]->setEnabled(type == kolt::dtBoolean || type == kolt::dtByte || type == kolt::dtInteger);
  // With no current row, the Name column's edit check is made for row 0.
  const bool moving = adding && Column(cName).CanEdit(std::max(row, 0));
  items_[miMoveUp]->setVisible(moving);
  items_[miMoveDown]->setVisible(moving);
  items_[miMoveUp]->setEnabled(row >= editor_->FixedFields() + 1);
  items_[miMoveDown]->setEnabled(row >= editor_->FixedFields() && row + 1 < editor_->FieldCount());
}

// When the edit mode has changed, the columns and grid options are switched and everything is
// redrawn; otherwise, outside design, only the Value column is redrawn so live values follow the
// device.
void TDataForm::TimerTimer() {
  if (destroying_) return;
  const bool mode = EditMode();
  if (mode != editMode_) {
    editMode_ = mode;
    ApplyEditMode();
    grid_->InvalidateAll();
  } else if (!Designing()) {
    Column(cValue).Invalidate();
  }
}

// Only the columns recorded in designEditable_ are switched. Row adding and deleting are on only
// in edit mode with an unlocked structure, and the aggregate box stays disabled while global
// visibility is checked.
void TDataForm::ApplyEditMode() {
  const bool on = EditMode();
  for (size_t c = 0; c < designEditable_.size(); ++c)
    if (designEditable_[c]) Column(int(c)).SetEditEnabled(on);
  constexpr uint32_t kMarks = pel::goMarking | pel::goMarkColumn | pel::goCacheMarkData;
  grid_->SetEditing(true);  // the cells decide, by the edit mode
  grid_->SetOptionsEx(on && !StructureLocked() ? kMarks | pel::goRowAdding | pel::goRowDeleting : kMarks);
  cbAgrVis_->setEnabled(on && !cbGlobVis_->isChecked());
  cbGlobVis_->setEnabled(on);
}

// Clicks outside edit mode change nothing. Setting global visibility also clears the aggregate
// flag, both in the block and in its checkbox, and updates the global data list.
void TDataForm::VisibilityClicked(bool global) {
  if (!EditMode()) return;
  auto* d = static_cast<calc::TFBData*>(fb_);
  {
    kolt::ProjectLockGuard lock;
    if (global) {
      d->SharedInDevice = cbGlobVis_->isChecked() ? 1 : 0;
      kolt::UpdateGlobalDataList(d, d->SharedInDevice != 0);
    } else {
      d->SharedInAgr = cbAgrVis_->isChecked() ? 1 : 0;
    }
    // Global visibility takes the place of the aggregate's.
    if (d->SharedInDevice) d->SharedInAgr = 0;
  }
  if (cbGlobVis_->isChecked()) cbAgrVis_->setChecked(false);
  cbAgrVis_->setEnabled(!cbGlobVis_->isChecked());
  TellBlockChanged(fb_);
}

// A different field count reloads the grid, while an equal count only redraws it. The Ref column's
// visibility is also checked again.
void TDataForm::Refresh() {
  // The grid follows the block's field count, whatever an edit left behind.
  const int n = editor_->FieldCount();
  if (grid_->ItemCount() != n) {
    grid_->SetItemCount(n);
    grid_->Reload(true);
  } else {
    grid_->InvalidateAll();
  }
  Column(cRef).SetVisible(editor_->RefsShown());
}

// The new field takes the current row's place: with row 2 current, it goes before field 3, which
// is row 2. With no current row it is added at the end, and a full block only beeps. On an
// exception the grid is refreshed before the exception is rethrown, so it matches the block.
void TDataForm::InsertRow() {
  const int row = CurrentRow();
  if (editor_->FieldCount() >= calc::kMaxDataFields) {
    ui_.Beep();
    return;
  }
  try {
    Show(editor_->InsertField(row >= 0 ? row + 1 : editor_->FieldCount() + 1));
  } catch (...) {
    Refresh();
    throw;
  }
  Refresh();
}

void TDataForm::AppendRow() {
  if (editor_->FieldCount() >= calc::kMaxDataFields) {
    ui_.Beep();
    return;
  }
  try {
    Show(editor_->InsertField(editor_->FieldCount() + 1));
  } catch (...) {
    Refresh();
    throw;
  }
  Refresh();
}

// Rows become field numbers, so row 0 is field 1. Refresh runs after the message in either case
// and restores the grid.
void TDataForm::DeleteRows(const std::vector<int>& rows) {
  std::vector<int> fields;
  for (int r : rows) fields.push_back(r + 1);
  try {
    Show(editor_->DeleteFields(fields));
  } catch (const std::exception& e) {
    // The grid is emptied around the message and follows the block again after it.
    grid_->SetItemCount(0);
    grid_->Reload(false);
    ui_.ShowExceptionText(e.what());
  }
  Refresh();
}

// On success the cursor follows the field: with row 4 current and delta -1, field 5 swaps with
// field 4 and the cursor goes to row 3.
void TDataForm::MoveRow(int delta) {
  const int row = CurrentRow();
  if (row < 0) return;
  const EditResult r = editor_->MoveField(row + 1, delta);
  Refresh();
  if (r.ok) SetCurrentRow(row + delta);
}

// The source is resolved under the lock; an empty choice of access kinds beeps. The copies go
// after the current row's field, or after 0 when there is no current row.
void TDataForm::AddFBFields() {
  uint32_t ref = 0;
  if (!PickRef || !PickRef(ref, props::AnyFBRef)) return;
  kolt::TFB* src;
  {
    kolt::ProjectLockGuard lock;
    src = dev_->GetFBByRef(ref);
  }
  if (!src) return;
  const std::vector<uint8_t> kinds = PickAccessKinds ? PickAccessKinds() : std::vector<uint8_t>{};
  if (kinds.empty()) {
    ui_.Beep();
    return;
  }
  Show(editor_->AddFieldsOf(src, kinds, CurrentRow() + 1));
  Refresh();
}

// Places the new fields the same way AddFBFields does, after the current row's field or after 0.
void TDataForm::AddFBRefs(bool ioOnly) {
  uint32_t ref = 0;
  if (!PickRef || !PickRef(ref, props::AnyFBRef)) return;
  kolt::TFB* src;
  {
    kolt::ProjectLockGuard lock;
    src = dev_->GetFBByRef(ref);
  }
  if (!src) return;
  Show(editor_->AddRefsOf(src, ioOnly, CurrentRow() + 1));
  Refresh();
}

// A dispatcher expands into each of its boards, which are bound one after another. The counts
// BindBoard returns are not used here.
void TDataForm::BindBoards(bool dispatcher) {
  uint32_t ref = 0;
  if (!PickRef || !PickRef(ref, dispatcher ? props::IODispatchersRef : props::IOBoardsRef)) return;
  std::vector<kolt::TFB*> boards;
  {
    kolt::ProjectLockGuard lock;
    kolt::TFB* fb = dev_->GetFBByRef(ref);
    if (auto* disp = dynamic_cast<kolt::TFBIODisp*>(fb))
      boards.assign(disp->Boards.begin(), disp->Boards.end());
    else if (fb)
      boards.push_back(fb);
  }
  for (kolt::TFB* b : boards) editor_->BindBoard(b);
  Refresh();
}

// ---- data calculators ----

TDataSCVForm::TDataSCVForm(pel::UiServices& ui, kolt::TFB* fb, QWidget* parent)
    : TDataForm(ui, fb, parent, Deferred{}) {
  // Only subtypes 23 and 27-30 pass; Setup then installs the calculator editor in place of the
  // plain one.
  const uint16_t s = fb_->SubType;
  if (!(s == 23 || (s >= 27 && s <= 30))) throw vante::EZul("TDataSCVForm: a block of another type");
  setObjectName("DataSCVForm");
  Setup(std::make_unique<TDataSCVEditor>(DataOf(fb_), dev_, kolt::CurrentProject()));
}

void TDataSCVForm::BuildColumns() {
  auto& cols = grid_->Columns();
  // The set is sized first so the base setup, which only grows a smaller set, leaves the two extra
  // columns in place.
  cols.SetCount(kColCount);
  TDataForm::BuildColumns();
  pel::TColumnData& kind = cols[cParamKind];
  kind.Ident = "ParamKind";
  kind.Caption = "Тип параметра";
  kind.DataType = pel::cdtEnum;
  kind.Options |= pel::coEditEnable;
  kind.EnumValues.assign(TDataSCVEditor::kParamKindNames, TDataSCVEditor::kParamKindNames + 6);
  kind.OnGetCellData = [this](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    d = TCellData::Int(SCV().ParamKind(obj + 1), pel::cdtEnum);
  };
  kind.OnSetEditValue = [this](int obj, const TCellData& d) {
    if (!d.IsNull) Show(SCV().SetParamKind(obj + 1, uint8_t(d.Value)));
  };
  // Parameter kinds are shown only for procedures, and the flag column only for subtypes from
  // kTemplateSub up, labelled with the block type's clear and set texts.
  kind.SetVisible(SCV().IsProcedure());

  pel::TColumnData& ext = cols[cExtParams];
  ext.Ident = "ExtParams";
  ext.Caption = "Тип параметра";
  ext.DataType = pel::cdtEnum;
  ext.Options |= pel::coEditEnable;
  const auto names = SCV().ParamFlagNames();
  ext.EnumValues = {names.first, names.second};
  ext.OnGetCellData = [this](int obj, TCellData& d) {
    kolt::ProjectLockGuard lock;
    d = TCellData::Int(SCV().ParamFlag(obj + 1) ? 1 : 0, pel::cdtEnum);
  };
  ext.OnSetEditValue = [this](int obj, const TCellData& d) {
    if (!d.IsNull) Show(SCV().SetParamFlag(obj + 1, d.Value != 0));
    // The whole grid is redrawn after a flag edit, even when the edit was refused.
    grid_->InvalidateAll();
  };
  ext.SetVisible(fb_->SubType >= calc::kTemplateSub);
  for (int c : {int(cParamKind), int(cExtParams)}) {
    // These columns ask the editor directly with their own column numbers and get no attribute
    // callback, so they are never drawn grey or bold.
    cols[c].OnEditShow = [this, c](int obj, bool& can) { can = SCV().CellEditable(obj + 1, c); };
    cols[c].SetWidth(110);
  }
}

// Instances lock the structure, so row adding, deleting and the adding menu items are all off for
// them.
bool TDataSCVForm::StructureLocked() const { return SCV().IsInstance(); }

// With FirstShownField 2, row 0 (field 1, the template link) is hidden.
bool TDataSCVForm::FilterRow(int row) const { return row + 1 >= SCV().FirstShownField(); }

// ---- detail windows ----

TDataFormProps::TDataFormProps(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui, PageBit(pgTunings), parent) {
  // Places a plain data form for the working block on the tunings sheet.
  setWindowTitle("Поля ФБ");
  form_ = new TDataForm(ui, FWorkFB);
  EmbedFormInSheet(Sheet(pgTunings), form_);
}

TDataFormProps::~TDataFormProps() {
  // The embedded form is deleted explicitly, so its destructor resolves the block's references
  // before the sheet itself is destroyed.
  delete form_;
  form_ = nullptr;
}

TDataCalcForm::TDataCalcForm(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui, PageBit(pgTunings), parent) {
  // Accepts only data blocks of subtypes 23 and 27-30, the same set TDataSCVForm accepts.
  kolt::TFB* fb = FWorkFB;
  const uint16_t s = fb ? fb->SubType : 0;
  if (!fb || fb->BaseType != kolt::catData || !(s == 23 || (s >= 27 && s <= 30)))
    throw vante::EZul("TDataCalcForm: a block of another type");
  setWindowTitle("Калькулятор данных");
  book_ = new QTabWidget;
  calcSheet_ = new QWidget;
  dataSheet_ = new QWidget;
  valueSheet_ = new QWidget;
  linkSheet_ = new QWidget;
  book_->addTab(calcSheet_, "Калькулятор");
  book_->addTab(dataSheet_, "Переменные");
  dcv_ = new TDCVForm(ui);
  // The calculator editor loads the block only when its frame has no calculator yet.
  if (!dcv_->Frame()->Calc()) dcv_->LoadFB(fb);
  data_ = new TDataSCVForm(ui, fb);
  EmbedFormInSheet(calcSheet_, dcv_);
  EmbedFormInSheet(dataSheet_, data_);
  bool allSet = true, allClear = true;
  {
    kolt::ProjectLockGuard lock;
    // For subtype 30, the parameter flags of the block's own fields are scanned under the lock. If
    // all are set, a settings sheet with the field grid is added; if all are clear, a links sheet
    // is added; a mix adds neither. With no own fields both tests hold, and the settings sheet
    // wins.
    if (s == 30)
      for (int i = 1; i <= fb->OwnFieldCount; ++i) {
        const bool f = data_->SCV().ParamFlag(i);
        allSet = allSet && f;
        allClear = allClear && !f;
      }
  }
  if (s == 30 && allSet) {
    book_->addTab(valueSheet_, "Настройки");
    auto* grid = new TFBGridForm(ui);
    grid->setWindowTitle("Поля ФБ");
    grid->SetFB(fb);
    hosted_ = grid;
    EmbedFormInSheet(valueSheet_, grid);
  } else if (s == 30 && allClear) {
    book_->addTab(linkSheet_, "Связи");
    auto* refs = new TFbRefsProp(ui, fb, FFB ? FFB : fb, FDevice);
    hosted_ = refs;
    EmbedFormInSheet(linkSheet_, refs);
  }
  // The data sheet is refreshed each time it is selected, so edits made on other sheets show up
  // there.
  connect(book_, &QTabWidget::currentChanged, this, [this](int i) {
    if (book_->widget(i) == dataSheet_) DataSheetShow();
  });
  EmbedFormInSheet(Sheet(pgTunings), book_);
}

TDataCalcForm::~TDataCalcForm() {
  // The hosted page, the data form and the calculator form are deleted explicitly, in that order.
  delete hosted_;
  delete data_;
  delete dcv_;
  hosted_ = nullptr;
  data_ = nullptr;
  dcv_ = nullptr;
}

void TDataCalcForm::DataSheetShow() { data_->Refresh(); }

}  // namespace forms
