#include "ui/monitor/monitorforms.h"

#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "blocks/monitor/fbmon.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/monitor/monitor_refs.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/listgridview.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace monitorui {

using namespace pel;

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// The monitor is the block the reference texts are relative to while they are built.
class CurrentFBScope {
public:
  explicit CurrentFBScope(kolt::TFB* fb) : saved_(kolt::CurrentFB) { kolt::CurrentFB = fb; }
  ~CurrentFBScope() { kolt::CurrentFB = saved_; }
  CurrentFBScope(const CurrentFBScope&) = delete;
  CurrentFBScope& operator=(const CurrentFBScope&) = delete;

private:
  kolt::TFB* saved_;
};

uint32_t RefOf(blocks::TFBGUIMon* b, int obj) {
  return obj >= 0 && obj < int(b->Refs.size()) ? b->Refs[size_t(obj)] : 0;
}

TColumnData& AddColumn(TListGrid& g, const char* ident, const char* caption, TCellDataType t, int width) {
  TColumnData& c = g.Columns().Add();
  c.Ident = ident;
  c.Caption = caption;
  c.DataType = t;
  c.SetWidth(width);
  return c;
}

void ShowDoubles(TCellData& d) {
  if (d.DataType == cdtDouble && !d.IsNull) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", d.FloatValue);
    d = TCellData::Str(buf);
  }
}

}  // namespace

std::string ArchiveTimeText(uint32_t ticks) {
  const uint64_t ms = (uint64_t(ticks) * 10) % (24ull * 3600 * 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", unsigned(ms / 3600000), unsigned(ms / 60000 % 60),
                unsigned(ms / 1000 % 60), unsigned(ms % 1000));
  return buf;
}

// --- table window ---

TGUIMonitorForm::TGUIMonitorForm(UiServices& ui, blocks::TFBGUIMon* block, kolt::TDevice* dev,
                                 QWidget* parent)
    : TMonitorForm(block, dev, parent), ui_(ui) {
  grid_.SetUi(&ui);
  grid_.SetFixedRows(1);  // the captions
  AddColumn(grid_, "N", "№", cdtInt, 30).OnGetCellData = [](int obj, TCellData& d) {
    d = TCellData::Int(uint32_t(obj + 1));
  };
  AddColumn(grid_, "Name", "Имя", cdtString, 160).OnGetCellData = [this](int obj, TCellData& d) {
    const kolt::ProjectLockGuard lock;
    const CurrentFBScope scope(Block());
    props::RefCellGetData(Controller(), RefOf(Block(), obj), d);
  };
  TColumnData& value = AddColumn(grid_, "Value", "Значение", cdtOwner, 150);
  value.Alignment = TColumnAlignment::caRightTruncJustify;
  value.EnumValues = {"False", "True"};
  value.OnGetCellData = [this](int obj, TCellData& d) {
    const kolt::ProjectLockGuard lock;
    props::FieldCellGetData(Controller(), RefOf(Block(), obj), d);
    ShowDoubles(d);
  };
  value.OnGetCellAttr = [this](int obj, int, CellAttr& attr) {
    const kolt::ProjectLockGuard lock;
    attr.bold = props::FieldCellCanEdit(Controller(), RefOf(Block(), obj));
  };
  value.OnSetEditValue = [this](int obj, const TCellData& d) {
    props::FieldCellSetData(ui_, Controller(), RefOf(Block(), obj), d);
  };
  AddColumn(grid_, "Comment", "Комментарий", cdtLongString, 200).OnGetCellData = [this](int obj,
                                                                                        TCellData& d) {
    const kolt::ProjectLockGuard lock;
    props::FieldCellGetComment(Controller(), RefOf(Block(), obj), d);
  };
  grid_.OnRecordObj = [this](int obj, ObjClass& cls, TGridData& rowData) {
    static const int kRow = 1;
    cls = &kRow;
    rowData = RefOf(Block(), obj);
  };
  // A row is found by its packed reference (the first equal one).
  grid_.OnIndexOfItem = [this](TGridData d) {
    const std::vector<uint32_t>& refs = Block()->Refs;
    for (size_t i = 0; i < refs.size(); ++i)
      if (refs[i] == d) return int(i);
    return -1;
  };
  grid_.Loaded();
  view_ = new ListGridView(grid_, TabSheet());
  view_->setObjectName("Grid");
  grid_.SetView(view_);
  grid_.SetMetrics(view_);
  SheetLayout()->addWidget(view_);
  BuildMenu();
  grid_.SetItemCount(Block()->RefCount());
  resize(600, 260);
}

TGUIMonitorForm::~TGUIMonitorForm() {
  grid_.SetView(nullptr);
  grid_.SetMetrics(nullptr);
  // A window not made for the block leaves its references resolved by their controller.
  delete view_;
}

int TGUIMonitorForm::CurrentRow() const {
  int col = 0, line = 0;
  return grid_.GetCurrentObj(col, line);
}

void TGUIMonitorForm::BuildMenu() {
  menu_ = new QMenu(this);
  view_->PopupMenu = menu_;
  auto act = [this](const char* text, auto fn) {
    QAction* a = menu_->addAction(QString::fromUtf8(text));
    connect(a, &QAction::triggered, this, [this, fn] {
      try {
        fn();
      } catch (const std::exception& e) {
        ui_.ShowException(e);
      }
    });
    return a;
  };
  act("Вставить строку", [this] {
    if (!InsertRow(Block(), Controller(), std::max(0, CurrentRow()))) ui_.Beep();
    grid_.SetItemCount(Block()->RefCount());
  });
  act("Удалить все", [this] {
    SetRowCount(Block(), Controller(), 0);
    grid_.SetItemCount(0);
  });
  menu_->addSeparator();
  QAction* hex = act("Показывать как &HEX", [this] {
    props::HexDisplay = !props::HexDisplay;
    view_->viewport()->update();
  });
  hex->setCheckable(true);
  hex->setShortcut(QKeySequence(QStringLiteral("Alt+H")));
  menu_->addSeparator();
  act("Добавить поле", [this] {
    uint32_t ref = RefOf(Block(), CurrentRow());
    if (!props::RefCellPickByTree(Controller(), ref, nullptr) || ref == 0) return ui_.Beep();
    kolt::TFB* fb = Controller()->GetFBByRef(ref);
    if (!fb) return ui_.Beep();
    {
      TFieldAdder add(Block(), Controller(), CurrentRow());
      add.Add(fb, kolt::RefField(ref));
      if (!add.Skipped().empty()) ui_.Ask(MsgKind::Warning, SkippedFieldsText(add.Skipped(), fb), mbOk);
    }
    grid_.SetItemCount(Block()->RefCount());
  });
  auto addKinds = [this](uint32_t mask) {
    uint32_t ref = 0;
    if (!props::RefCellPickByTree(Controller(), ref, nullptr) || ref == 0) return ui_.Beep();
    kolt::TFB* fb = Controller()->GetFBByRef(ref & 0x00FFFFFFu);
    if (!fb) return ui_.Beep();
    AddFieldsOf(fb, mask);
  };
  uint32_t alarms = 0, states = 0;
  for (int k = 0; k < kolt::kAccessKindCount; ++k) {
    if (kolt::AccessKindFlags(k) & kolt::akAlarms) alarms |= 1u << k;
    if (kolt::AccessKindFlags(k) & kolt::akStates) states |= 1u << k;
  }
  act("Добавить поля ФБ", [addKinds] { addKinds(0x00FFFFFFu); });
  act("Добавить алармы", [addKinds, alarms] { addKinds(alarms); });
  act("Добавить статусы", [addKinds, states] { addKinds(states); });
}

void TGUIMonitorForm::AddFieldsOf(kolt::TFB* fb, uint32_t mask) {
  std::vector<std::string> skipped;
  {
    TFieldAdder add(Block(), Controller(), CurrentRow());
    add.AddByKinds(fb, mask);
    skipped = add.Skipped();
  }
  grid_.SetItemCount(Block()->RefCount());
  if (!skipped.empty()) ui_.Ask(MsgKind::Warning, SkippedFieldsText(skipped, fb), mbOk);
}

void TGUIMonitorForm::HandleMessage(blocks::MonitorPost& post) {
  switch (post.msg) {
    case blocks::kMsgMonitorRefresh: grid_.SetItemCount(Block()->RefCount()); break;
    case blocks::kMsgMonitorRepaint:
    case blocks::kMsgMonitorValue:
    case blocks::kMsgMonitorRow: view_->viewport()->update(); break;
    default: break;
  }
}

// --- archive window ---

TArchMonitorForm::TArchMonitorForm(UiServices& ui, blocks::TArchiveMonitor* block, kolt::TDevice* dev,
                                   QWidget* parent)
    : TMonitorForm(block, dev, parent), arch_(block) {
  grid_.SetUi(&ui);
  grid_.SetFixedRows(1);
  grid_.OnRecordObj = [](int obj, ObjClass& cls, TGridData& rowData) {
    static const int kRecord = 1;
    cls = &kRecord;
    rowData = TGridData(obj + 1);
  };
  grid_.OnIndexOfItem = [](TGridData d) { return int(d) - 1; };
  view_ = new TabListGridView(grid_, TabSheet());
  view_->setObjectName("Grid");
  grid_.SetView(view_);
  grid_.SetMetrics(view_);
  SheetLayout()->addWidget(view_);
  BuildColumns();
  BuildMenu();
  resize(520, 260);
}

TArchMonitorForm::~TArchMonitorForm() {
  grid_.SetView(nullptr);
  grid_.SetMetrics(nullptr);
  delete view_;
}

void TArchMonitorForm::BuildColumns() {
  grid_.SetItemCount(0);
  grid_.Columns().Clear();
  AddColumn(grid_, "Time", "Время", cdtString, 100).OnGetCellData = [this](int obj, TCellData& d) {
    blocks::TMonitorArchive* a = arch_->Archive();
    if (a && obj < int(a->Count()))
      d = TCellData::Str(ArchiveTimeText(blocks::archive_layout::Ticks(a->At(size_t(obj)))));
  };
  const CurrentFBScope scope(arch_);
  for (int k = 1; k <= arch_->RefCount(); ++k) {
    std::string text;
    {
      const kolt::ProjectLockGuard lock;
      text = Controller()->GetFBRefText(arch_->Refs[size_t(k - 1)]);
    }
    TColumnData& c = AddColumn(grid_, text.c_str(), text.c_str(), cdtOwner, 90);
    c.Alignment = TColumnAlignment::caRightTruncJustify;
    c.EnumValues = {"False", "True"};
    c.OnGetCellData = [this, k](int obj, TCellData& d) {
      blocks::TMonitorArchive* a = arch_->Archive();
      d = TCellData::Null(cdtString);
      if (!a || obj >= int(a->Count()) || k > arch_->Columns || k > arch_->RefCount()) return;
      const uint8_t* rec = a->At(size_t(obj));
      if (!blocks::archive_layout::Changed(rec, k)) return;
      const uint32_t value = blocks::archive_layout::SlotValue(rec, k);
      const kolt::ProjectLockGuard lock;
      props::FieldCellGetData(Controller(), arch_->Refs[size_t(k - 1)], d, &value);
      ShowDoubles(d);
    };
  }
  grid_.Loaded();
  grid_.SetItemCount(arch_->Archive() ? int(arch_->Archive()->Count()) : 0);
}

void TArchMonitorForm::HandleMessage(blocks::MonitorPost& post) {
  switch (post.msg) {
    case blocks::kMsgMonitorRefresh: BuildColumns(); break;
    case blocks::kMsgMonitorRow: {
      const int count = arch_->Archive() ? int(arch_->Archive()->Count()) : 0;
      if (count > grid_.ItemCount())
        grid_.AppendItems(count - grid_.ItemCount());
      else
        grid_.SetItemCount(count);
      break;
    }
    default: view_->viewport()->update(); break;
  }
}

// --- list window ---

TListMonitorForm::TListMonitorForm(blocks::TFBGUIMon* block, kolt::TDevice* dev, QWidget* parent)
    : TMonitorForm(block, dev, parent) {
  memo_ = new QPlainTextEdit(TabSheet());
  memo_->setObjectName("Memo");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SheetLayout()->addWidget(memo_);
}

void TListMonitorForm::HandleMessage(blocks::MonitorPost& post) {
  if (post.msg != blocks::kMsgMonitorRepaint || post.text.empty()) return;
  QString text = Q(post.text);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  memo_->appendPlainText(text);
}

}  // namespace monitorui
