/*
 * Builds the contents of the three monitor windows and answers the block's posts to them. The
 * table window is a grid with one row per block reference. The archive window is a grid with one
 * row per stored record and one column per reference. The list window is a read-only text memo.
 * Grid cells read the block's references and the controller's values under the project lock, and
 * `CurrentFBScope` makes reference texts relative to the monitor block. Each grid window attaches
 * a page helper in its constructor, which loads the grid settings. It detaches it in its
 * destructor, which saves them, before the view is deleted. Block posts arrive in `HandleMessage`,
 * which reloads, rebuilds or repaints only what the message names.
 */
#include "ui/monitor/monitorforms.h"

#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "blocks/monitor/fbmon.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/fbgrid.h"
#include "ui/monitor/monitor_refs.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/actionmodule.h"
#include "ui/pel/view/listgridview.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/view/qvtreeview.h"
#include "ui/props/view/select_types_form.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"
#include "vante/winsys.h"

namespace monitorui {

using namespace pel;

namespace {

// Index of the "Value" column, which is added third after "N" and "Name"; `kMsgMonitorValue`
// repaints only this cell of the row.
constexpr int kValueColumn = 2;
// Shared by the time column's `DateFormat`, its `OnDataToString` and `ArchiveTimeText`, so the
// cell text and the standalone text match.
constexpr const char* kArchiveTimeFormat = "hh:nn:ss.zzz";

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// The monitor is the block the reference texts are relative to while they are built.
class CurrentFBScope {
public:
  // Saves the global current block and restores it on destruction, so scopes nest; copying is
  // deleted so the restore runs exactly once.
  explicit CurrentFBScope(kolt::TFB* fb) : saved_(kolt::CurrentFB) { kolt::CurrentFB = fb; }
  ~CurrentFBScope() { kolt::CurrentFB = saved_; }
  CurrentFBScope(const CurrentFBScope&) = delete;
  CurrentFBScope& operator=(const CurrentFBScope&) = delete;

private:
  kolt::TFB* saved_;
};

// An index outside `Refs` yields 0 instead of reading past the vector, e.g. obj -1 or obj equal to
// the size.
uint32_t RefOf(blocks::TFBGUIMon* b, int obj) {
  return obj >= 0 && obj < int(b->Refs.size()) ? b->Refs[size_t(obj)] : 0;
}

// Returns the new column by reference so callers can set its handlers in the same expression.
TColumnData& AddColumn(TListGrid& g, const char* ident, const char* caption, TCellDataType t, int width) {
  TColumnData& c = g.Columns().Add();
  c.Ident = ident;
  c.Caption = caption;
  c.DataType = t;
  c.SetWidth(width);
  return c;
}

// A non-null double becomes a string with three decimals, e.g. 2.5 shows as "2.500"; null cells
// and other types are left as they are.
void ShowDoubles(TCellData& d) {
  if (d.DataType == cdtDouble && !d.IsNull) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", d.FloatValue);
    d = TCellData::Str(buf);
  }
}

// The grid's settings live beside the window's placement, in its section; its mark files go to the
// monitors' own subfolder. The saved settings are loaded at once.
void AttachPageHelper(TPageHelper& ph, TTabListGrid& grid, TabListGridView& view, const std::string& section,
                      UiServices& ui) {
  // The grid's mark files go to the monitors' subfolder, and its settings go to the window's own
  // placement section.
  ph.MarkSaveSubdir = "Мониторы";
  ph.IniSection = "MonitorForms\\" + section;
  // When the placement store is an INI file, the settings go to that file; otherwise they go to
  // the registry key.
  if (auto* file = dynamic_cast<vante::IniFile*>(&MonitorPlacementStore())) {
    ph.StorageName = file->Path();
  } else {
    ph.StorageName = "Software\\Harnit\\QV";
    ph.StorageUsesRegistry = true;
  }
  ph.SetGrid(&grid);
  QtActionModule::SetHelper(&view, &ph);
  // The view has no size of its own before it shows: widths are cut to it on the first resize, not to
  // the hidden view's width while the settings load.
  grid.SetHost(nullptr);
  // A load error is shown instead of thrown, so the constructor still completes and the grid gets
  // its host back.
  try {
    ph.LoadSettings();
  } catch (const std::exception& e) {
    ui.ShowException(e);
  }
  grid.SetHost(&view);
}

// Saves the settings; a window that goes away keeps no error to show.
void DetachPageHelper(TPageHelper& ph, QWidget* view) {
  // Saves only when storage is set and an action module exists; every exception is swallowed, and
  // the helper is still unhooked from the view and grid afterwards.
  try {
    if (ph.HasStorage() && TActionModule::Instance()) ph.SaveSettings();
  } catch (...) {}
  QtActionModule::SetHelper(view, nullptr);
  ph.SetGrid(nullptr);
}

}  // namespace

// Ticks are 10 ms each, so the result is ms divided by ms per day. For example, 360000 ticks =
// 3,600,000 ms = 1/24 of a day ≈ 0.041667.
double ArchiveTime(uint32_t ticks) { return double(ticks) * 10.0 / (24.0 * 3600 * 1000); }

std::string ArchiveTimeText(uint32_t ticks) { return FormatDateTime(ArchiveTime(ticks), kArchiveTimeFormat); }

// --- table window ---

TGUIMonitorForm::TGUIMonitorForm(UiServices& ui, blocks::TFBGUIMon* block, kolt::TDevice* dev,
                                 QWidget* parent)
    : TMonitorForm(block, dev, parent),
      ui_(ui),
      grid_(std::make_unique<TTabListGrid>()),
      pageHelper_(std::make_unique<TPageHelper>()),
      masks_(AccessKindMasks()) {
  ZUL_ASSERT(block != nullptr);
  // Columns are built before the view exists; `Loaded` runs only after the view is placed on the
  // sheet, and each column's width is then set again through `SetWidth`.
  grid_->SetUi(&ui);
  grid_->SetEditing(true);
  grid_->SetOptionsEx(grid_->OptionsEx | goRowAdding | goRowDeleting | goEditDblClick);
  BuildColumns();
  view_ = new TabListGridView(*grid_, TabSheet());
  view_->setObjectName("Grid");
  SheetLayout()->addWidget(view_);
  grid_->Loaded();
  for (int c = 0; c < grid_->Columns().Count(); ++c)
    grid_->Columns()[c].SetWidth(grid_->Columns()[c].Width());
  // Default pickers: the block tree of this window's controller, and the field-kind chooser
  // reading the placement store.
  PickRef = [this](uint32_t& ref) { return props::RefCellPickByTree(Controller(), ref, nullptr); };
  SelectTypes = [this] { return props::SelectFieldTypeMask(MonitorPlacementStore(), this); };
  BuildMenu();

  // Settings are attached after the columns and menu exist, then `Reload` sizes the rows to the
  // block's references.
  AttachPageHelper(*pageHelper_, *grid_, *view_, Section(), ui_);
  Reload();
  resize(600, 260);
}

TGUIMonitorForm::~TGUIMonitorForm() {
  // The page helper is detached while the view still exists, because `DetachPageHelper` unhooks
  // the helper from that view.
  DetachPageHelper(*pageHelper_, view_);
  delete view_;
  // A second window of the block may have changed its references: they are resolved again for the
  // block's own window.
  if (Block()->Window != Handle()) {
    try {
      const kolt::ProjectLockGuard lock;
      Block()->InitRefsPtr(Controller());
    } catch (...) {}  // a window that goes away keeps no error to show
  }
}

bool TGUIMonitorForm::IsArchive() const { return dynamic_cast<blocks::TArchiveMonitor*>(Block()) != nullptr; }

void TGUIMonitorForm::Reload() {
  // The grid is rebuilt only when the count differs (e.g. block 5 refs, grid 4 rows → 5 rows and a
  // full reload); otherwise it is only repainted.
  if (grid_->ItemCount() != Block()->RefCount()) {
    grid_->SetItemCount(Block()->RefCount());
    grid_->Reload(true);
  } else {
    grid_->InvalidateAll();
  }
  UpdateRowEditing();
}

void TGUIMonitorForm::UpdateRowEditing() {
  // Both row flags are cleared, then set again only when the project is not running; the options
  // are written only if they changed.
  if (!IsArchive()) return;
  // The archive's columns follow the references: they are not edited while the project runs.
  const bool on = kolt::ProjectRunning.load() == 0;
  uint32_t ex = grid_->OptionsEx & ~uint32_t(goRowAdding | goRowDeleting);
  if (on) ex |= goRowAdding | goRowDeleting;
  if (ex != grid_->OptionsEx) grid_->SetOptionsEx(ex);
}

void TGUIMonitorForm::BuildColumns() {
  TListGrid& g = *grid_;
  // 1-based row number: object 0 shows as 1.
  AddColumn(g, "N", "№", cdtInt, 30).OnGetCellData = [](int obj, TCellData& d) {
    d = TCellData::Int(uint32_t(obj + 1));
  };
  TColumnData& name = AddColumn(g, "Name", "Имя", cdtString, 160);
  name.Options |= coKeyColumn | coEditEnable;
  name.EditStyle = TColumnEditStyle::cesEllipsis;
  // Reads under the project lock, with the monitor as current block, so the reference text is
  // relative to it.
  name.OnGetCellData = [this](int obj, TCellData& d) {
    const kolt::ProjectLockGuard lock;
    const CurrentFBScope scope(Block());
    props::RefCellGetData(Controller(), RefOf(Block(), obj), d);
  };
  name.OnItemHint = [this](int obj, int, HintInfo& hint) {
    const kolt::ProjectLockGuard lock;
    const CurrentFBScope scope(Block());
    props::RefCellItemHint(Controller(), RefOf(Block(), obj), hint);
  };
  // The edit works on a copy of the reference; an unchanged result ends here, and a changed one is
  // stored with `ChangeRef` under the project lock.
  name.OnSetEditValue = [this](int obj, const TCellData& d) {
    if (obj < 0 || obj >= Block()->RefCount()) return;
    uint32_t ref = RefOf(Block(), obj);
    const uint32_t old = ref;
    {
      const CurrentFBScope scope(Block());
      props::RefCellSetEditValue(ui_, Controller(), Block(), ref, nullptr, d);
    }
    if (ref == old) return;
    {
      const kolt::ProjectLockGuard lock;
      ChangeRef(Block(), Controller(), obj, ref);
    }
    grid_->InvalidateObj(obj);
  };
  name.OnEditButtonClick = [this](int obj) {
    if (obj < 0 || obj >= Block()->RefCount()) return;
    uint32_t ref = RefOf(Block(), obj);
    // A cancelled picker returns false and leaves the row untouched.
    if (!PickRef(ref)) return;
    {
      const kolt::ProjectLockGuard lock;
      ChangeRef(Block(), Controller(), obj, ref);
    }
    grid_->InvalidateObj(obj);
  };

  TColumnData& value = AddColumn(g, "Value", "Значение", cdtOwner, 150);
  value.Alignment = TColumnAlignment::caRightTruncJustify;
  value.EnumValues = {"False", "True"};
  value.Options |= coEditEnable;
  value.EditStyle = TColumnEditStyle::cesByValue;
  value.OnGetCellData = [this](int obj, TCellData& d) {
    const kolt::ProjectLockGuard lock;
    props::FieldCellGetData(Controller(), RefOf(Block(), obj), d);
    ShowDoubles(d);
  };
  // `OnStringToData` gets no row argument, so the row is recorded here and in `OnGetEditStyle` for
  // it to read.
  value.OnEditShow = [this](int obj, bool& can) {
    editRow_ = obj;
    can = props::FieldCellCanEdit(Controller(), RefOf(Block(), obj));
  };
  value.OnGetEditStyle = [this](int obj, TInplaceEditStyle& style, TCellDataType& type) {
    editRow_ = obj;
    props::FieldCellGetEditStyle(Controller(), RefOf(Block(), obj), style, type);
  };
  value.OnGetPicklist = [this](int obj, std::vector<std::string>& list) {
    props::FieldCellGetPicklist(Controller(), RefOf(Block(), obj), list);
  };
  value.OnStringToData = [this, &value](const std::string* s, TCellData& d) {
    ZUL_ASSERT(editRow_ >= 0);
    props::FieldCellStringToData(value, s ? *s : std::string(), d, RefOf(Block(), editRow_), Controller());
  };
  value.OnSetEditValue = [this](int obj, const TCellData& d) {
    props::FieldCellSetData(ui_, Controller(), RefOf(Block(), obj), d);
    grid_->InvalidateObj(obj);
  };
  value.OnEditButtonClick = [this](int obj) {
    props::FieldCellEditSetValue(ui_, Controller(), RefOf(Block(), obj));
    grid_->InvalidateObj(obj);
  };
  AddColumn(g, "Comment", "Комментарий", cdtLongString, 200).OnGetCellData = [this](int obj, TCellData& d) {
    const kolt::ProjectLockGuard lock;
    props::FieldCellGetComment(Controller(), RefOf(Block(), obj), d);
  };
  // An alarm field's row takes the colour of its level; an editable value is bold.
  for (int c = 0; c < g.Columns().Count(); ++c) {
    // The value column is recognised by address, since all columns share this one handler body.
    const bool isValue = &g.Columns()[c] == &value;
    g.Columns()[c].OnGetCellAttr = [this, isValue](int obj, int state, CellAttr& attr) {
      const uint32_t ref = RefOf(Block(), obj);
      if (isValue) attr.bold = props::FieldCellCanEdit(Controller(), ref);
      if (state & (gdFixed | gdSelected)) return;
      TCellData level;
      props::FieldCellGetLevel(Controller(), ref, level);
      if (!level.IsNull) attr.fontColor = forms::LevelColor(int(level.Value));
    };
  }
  // Every row shares one class address; the row data is the packed reference, which
  // `OnIndexOfItem` maps back to a row.
  g.OnRecordObj = [this](int obj, ObjClass& cls, TGridData& rowData) {
    static const int kRow = 1;
    cls = &kRow;
    rowData = RefOf(Block(), obj);
  };
  // A row is found by its packed reference (the first equal one).
  g.OnIndexOfItem = [this](TGridData d) {
    const std::vector<uint32_t>& refs = Block()->Refs;
    for (size_t i = 0; i < refs.size(); ++i)
      if (refs[i] == d) return int(i);
    return -1;
  };
  // At `kMaxMonitorRefs` the add is refused with a beep; otherwise the reference is inserted at
  // position count+1 and the row count raised to match.
  grid_->OnAddRow = [this](bool& canAdd) {
    const int count = Block()->RefCount();
    canAdd = count < blocks::kMaxMonitorRefs;
    if (!canAdd) return ui_.Beep();
    const kolt::ProjectLockGuard lock;
    Block()->RefInserted(count + 1);
    SetRowCount(Block(), Controller(), count + 1);
  };
  // Deleting rows always asks the user first.
  grid_->OnCanDelete = [this](std::vector<int>&, TCanDoResult& answer) { answer = TCanDoResult::Ask; };
  grid_->OnDelete = [this](const std::vector<int>& rows) {
    const kolt::ProjectLockGuard lock;
    DeleteRows(Block(), Controller(), rows);
  };
}

int TGUIMonitorForm::CurrentRow() const { return grid_->GetCurrentObjIndex(); }

void TGUIMonitorForm::SetCurrentRow(int row) {
  // Out-of-range rows are ignored; the grid row is offset by the fixed rows, e.g. with 1 fixed
  // row, row 0 becomes grid row 1.
  if (row >= 0 && row < grid_->ItemCount()) grid_->MoveToCell(grid_->FixedCols(), row + grid_->FixedRows());
}

void TGUIMonitorForm::HandleMessage(blocks::MonitorPost& post) {
  // The post's word is the row index; value and row messages check it against the item count
  // before repainting.
  const int row = int(post.word);
  switch (post.msg) {
    case blocks::kMsgMonitorRefresh: Reload(); break;
    case blocks::kMsgMonitorRepaint:
      grid_->InvalidateAll();
      // A repaint also refreshes the row flags, since the project's run state may have changed.
      UpdateRowEditing();
      break;
    case blocks::kMsgMonitorValue:
      if (row >= 0 && row < grid_->ItemCount()) grid_->InvalidateCell(row, kValueColumn, 0);
      break;
    case blocks::kMsgMonitorRow:
      if (row >= 0 && row < grid_->ItemCount()) grid_->InvalidateObj(row);
      break;
    default: break;
  }
}

// --- archive window ---

TArchMonitorForm::TArchMonitorForm(UiServices& ui, blocks::TArchiveMonitor* block, kolt::TDevice* dev,
                                   QWidget* parent)
    : TMonitorForm(block, dev, parent), arch_(block), pageHelper_(std::make_unique<TPageHelper>()) {
  grid_.SetUi(&ui);
  // One fixed row is the header; record obj maps to row data obj+1 and back by minus one, e.g.
  // record 0 ↔ data 1.
  grid_.SetFixedRows(1);
  grid_.OnRecordObj = [](int obj, ObjClass& cls, TGridData& rowData) {
    static const int kRecord = 1;
    cls = &kRecord;
    rowData = TGridData(obj + 1);
  };
  grid_.OnIndexOfItem = [](TGridData d) { return int(d) - 1; };
  view_ = new TabListGridView(grid_, TabSheet());
  view_->setObjectName("Grid");
  // The view is also the grid's metrics source; the destructor clears both before deleting the
  // view.
  grid_.SetView(view_);
  grid_.SetMetrics(view_);
  SheetLayout()->addWidget(view_);
  BuildColumns();
  BuildMenu();
  // Settings that keep no sort leave the grid unsorted: the records keep their time order then.
  pageHelper_->OnLoadSettings = [this](vante::IniStore& ini, const std::string& section) {
    if (grid_.SortColumn() || ini.ValueExists(section, "SortColumn")) return;
    grid_.ResetInitialSort();
    grid_.Reload(true);
  };
  AttachPageHelper(*pageHelper_, grid_, *view_, Section(), ui);
  resize(520, 260);
}

TArchMonitorForm::~TArchMonitorForm() {
  DetachPageHelper(*pageHelper_, view_);
  grid_.SetView(nullptr);
  grid_.SetMetrics(nullptr);
  delete view_;
}

void TArchMonitorForm::BuildColumns() {
  // Starts from zero items and no columns, so a refresh after the references change yields a fresh
  // set of columns; the item count is restored at the end.
  grid_.SetItemCount(0);
  grid_.Columns().Clear();
  // The records come in time order: that order is the time column's own sort. Its text shows the
  // record made at the start too, which a date-time column would leave empty.
  TColumnData& time = AddColumn(grid_, "Time", "Время", cdtDateTime, 100);
  time.DateFormat = kArchiveTimeFormat;
  // The scan thread appends records and drops the oldest chunk at the memory budget: every read of
  // the store is under the project lock.
  time.OnGetCellData = [this](int obj, TCellData& d) {
    const kolt::ProjectLockGuard lock;
    blocks::TMonitorArchive* a = arch_->Archive();
    if (a && obj < int(a->Count()))
      d = TCellData::Float(ArchiveTime(blocks::archive_layout::Ticks(a->At(size_t(obj)))), cdtDateTime);
  };
  time.OnDataToString = [](const TCellData& d, std::string& text) {
    text = FormatDateTime(d.FloatValue, kArchiveTimeFormat);
  };
  time.SetOptions(time.Options | coInitialSort);
  // The monitor stays current for the whole loop; the project lock is held only while each
  // reference text is built.
  const CurrentFBScope scope(arch_);
  for (int k = 1; k <= arch_->RefCount(); ++k) {
    std::string text;
    {
      const kolt::ProjectLockGuard lock;
      text = Controller()->GetFBRefText(arch_->Refs[size_t(k - 1)]);
    }
    // The reference text serves as both ident and caption.
    TColumnData& c = AddColumn(grid_, text.c_str(), text.c_str(), cdtOwner, 90);
    c.Alignment = TColumnAlignment::caRightTruncJustify;
    c.EnumValues = {"False", "True"};
    // k is 1-based; the cell stays a null string unless the store exists, the record is in range,
    // k is within both `Columns` and `RefCount`, and the slot changed in that record.
    c.OnGetCellData = [this, k](int obj, TCellData& d) {
      const kolt::ProjectLockGuard lock;
      blocks::TMonitorArchive* a = arch_->Archive();
      d = TCellData::Null(cdtString);
      if (!a || obj >= int(a->Count()) || k > arch_->Columns || k > arch_->RefCount()) return;
      const uint8_t* rec = a->At(size_t(obj));
      if (!blocks::archive_layout::Changed(rec, k)) return;
      const uint32_t value = blocks::archive_layout::SlotValue(rec, k);
      // The stored slot value is passed in, so the record's value is shown instead of the live
      // field.
      props::FieldCellGetData(Controller(), arch_->Refs[size_t(k - 1)], d, &value);
      ShowDoubles(d);
    };
  }
  grid_.Loaded();
  grid_.SetItemCount(RecordCount());
}

int TArchMonitorForm::RecordCount() const {
  const kolt::ProjectLockGuard lock;
  // With no archive there are 0 records.
  return arch_->Archive() ? int(arch_->Archive()->Count()) : 0;
}

void TArchMonitorForm::HandleMessage(blocks::MonitorPost& post) {
  switch (post.msg) {
    case blocks::kMsgMonitorRefresh: BuildColumns(); break;
    case blocks::kMsgMonitorRow: {
      const int count = RecordCount();
      // A grown store appends only the new rows (grid 100, store 120 → 20 appended); otherwise the
      // count is set, e.g. to 80 after the oldest chunk is dropped.
      if (count > grid_.ItemCount())
        grid_.AppendItems(count - grid_.ItemCount());
      else
        grid_.SetItemCount(count);
      break;
    }
    // Any other message only repaints the visible rows.
    default: view_->viewport()->update(); break;
  }
}

// --- list window ---

TListMonitorForm::TListMonitorForm(blocks::TFBGUIMon* block, kolt::TDevice* dev, QWidget* parent)
    : TMonitorForm(block, dev, parent) {
  memo_ = new QPlainTextEdit(TabSheet());
  memo_->setObjectName("Memo");
  // Read-only with no wrapping; the scroll bars are always shown.
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SheetLayout()->addWidget(memo_);
}

void TListMonitorForm::HandleMessage(blocks::MonitorPost& post) {
  // Only repaint posts that carry text are shown; CRLF is turned into LF before the text is
  // appended as a new paragraph.
  if (post.msg != blocks::kMsgMonitorRepaint || post.text.empty()) return;
  QString text = Q(post.text);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  memo_->appendPlainText(text);
}

}  // namespace monitorui
