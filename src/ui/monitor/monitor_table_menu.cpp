// The popup menu of the table monitor window: row edits, the display switches shared with the field
// tables, the grid's copy and paste, and the additions of fields in groups.
#include <QAction>
#include <QMenu>
#include <algorithm>

#include "blocks/monitor/fbmon.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/fbgrid.h"
#include "ui/monitor/monitor_refs.h"
#include "ui/monitor/monitorforms.h"
#include "ui/pel/actions.h"
#include "ui/pel/export_hook.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"
#include "vante/scope_exit.h"

namespace monitorui {

using namespace pel;

namespace {
// The grid column redrawn when the hex or ident switch changes.
constexpr int kValueColumn = 2;
}

void TGUIMonitorForm::BuildMenu() {
  menu_ = new QMenu(this);
  menu_->setObjectName("GridPopupMenu");
  view_->PopupMenu = menu_;
  // Creates the action and gives it a shortcut only when one is given, adding the action to the
  // form so the key works while the menu is closed. fn is wrapped so an exception is shown as a
  // message rather than leaving the slot. The action is recorded in items_ for PrepareMenu and
  // RunItem.
  auto add = [this](MenuItem i, const char* text, const char* shortcut, auto fn) {
    QAction* a = menu_->addAction(QString::fromUtf8(text));
    if (*shortcut) {
      a->setShortcut(QKeySequence(QString::fromUtf8(shortcut)));
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      addAction(a);
    }
    connect(a, &QAction::triggered, this, [this, fn] {
      try {
        fn();
      } catch (const std::exception& e) {
        ui_.ShowException(e);
      }
    });
    items_[i] = a;
  };
  // Takes the caption from the common action table, with no shortcut.
  auto shared = [&add](MenuItem i, int action, auto fn) { add(i, ActionInfoOf(action).caption, "", fn); };

  add(miInsertRow, "Вставить строку", "", [this] {
    // At the limit the user only hears a beep; no current row (-1) inserts at the start.
    if (Block()->RefCount() >= blocks::kMaxMonitorRefs) return ui_.Beep();
    const int row = std::max(0, CurrentRow());
    {
      // The block is edited under the project lock; Reload runs only after the lock is released.
      const kolt::ProjectLockGuard lock;
      InsertRow(Block(), Controller(), row);
    }
    Reload();
    SetCurrentRow(row);
  });
  add(miDeleteAll, "Удалить все", "", [this] {
    {
      const kolt::ProjectLockGuard lock;
      SetRowCount(Block(), Controller(), 0);
    }
    Reload();
  });
  menu_->addSeparator();
  add(miHex, "Показывать как &HEX", "Alt+H", [this] {
    // A global setting toggled between 0 and 1; only the value column is redrawn.
    props::HexDisplay = props::HexDisplay ? 0 : 1;
    items_[miHex]->setChecked(props::HexDisplay != 0);
    grid_->InvalidateColumn(kValueColumn, false);
  });
  add(miIdent, "Показывать как Ident", "Alt+I", [this] {
    props::IdentDisplay = props::IdentDisplay ? 0 : 1;
    items_[miIdent]->setChecked(props::IdentDisplay != 0);
    grid_->InvalidateColumn(kValueColumn, false);
  });
  // Made checkable here because add does not.
  items_[miHex]->setCheckable(true);
  items_[miIdent]->setCheckable(true);
  add(miFieldProps, "Свойства поля", "Alt+P", [this] {
    const int row = CurrentRow();
    if (row < 0 || row >= Block()->RefCount()) return;
    forms::ShowValueTable(ui_, Controller(), Block()->Refs[size_t(row)]);
  });
  menu_->addSeparator();
  shared(miCopyRows, ActCopyVisibleRows, [this] {
    grid_->InvalidateAll();
    grid_->CopyVisibleRows();
  });
  shared(miCopyToFile, ActCopyVisibleRowsToFile, [this] { SaveGridToFile(*grid_); });
  shared(miCopyToExcel, ActCopyVisibleRowsToExcel, [this] {
    // The export hook may be empty and is called only when set.
    if (ExportGridToExcel()) ExportGridToExcel()(*grid_, "*");
  });
  shared(miPasteAll, ActPasteAllCells, [this] {
    // ScopeExits run in reverse order: EndKeepPosition first, then Reload, also when PasteRows
    // throws.
    const vante::ScopeExit reload([this] { Reload(); });
    grid_->BeginKeepPosition();
    const vante::ScopeExit keep([this] { grid_->EndKeepPosition(); });
    grid_->PasteRows();
  });
  shared(miPasteFromFile, ActPasteFromFile, [this] {
    const vante::ScopeExit reload([this] { Reload(); });
    PasteGridFromFile(*grid_);
  });
  menu_->addSeparator();
  add(miAddField, "Добавить поле", "", [this] {
    const int row = CurrentRow();
    // The current row's reference seeds the picker; outside the list it starts from 0.
    uint32_t ref = row >= 0 && row < Block()->RefCount() ? Block()->Refs[size_t(row)] : 0;
    // A block chosen in place of a field names nothing to watch.
    if (!PickRef(ref) || ref == 0 || kolt::RefField(ref) == 0) return ui_.Beep();
    kolt::TFB* fb;
    {
      const kolt::ProjectLockGuard lock;
      fb = Controller()->GetFBByRef(ref);
    }
    if (!fb) return ui_.Beep();
    AddGroup(fb, false, [fb, ref](TFieldAdder& a) { a.Add(fb, kolt::RefField(ref)); });
  });
  add(miAddBlockFields, "Добавить поля ФБ", "", [this] {
    kolt::TFB* fb = PickBlock();
    if (!fb) return;
    // A zero mask means no types were chosen.
    const uint32_t mask = SelectTypes();
    if (mask == 0) return ui_.Beep();
    AddFieldsOf(fb, mask);
  });
  add(miAddAlarms, "Добавить алармы", "", [this] {
    if (kolt::TFB* fb = PickBlock()) AddFieldsOf(fb, masks_.alarms);
  });
  add(miAddStates, "Добавить статусы", "", [this] {
    if (kolt::TFB* fb = PickBlock()) AddFieldsOf(fb, masks_.states);
  });
  add(miAddDispatcher, "Добавить алармы и статусы диспетчера", "", [this] {
    if (kolt::TFB* fb = PickBlock())
      AddGroup(fb, false, [this, fb](TFieldAdder& a) { AddDispatcherFields(a, Controller(), fb); });
  });
  add(miAddChannels, "Добавить каналы УСО", "", [this] {
    if (kolt::TFB* fb = PickBlock()) AddGroup(fb, true, [fb](TFieldAdder& a) { AddBoardChannels(a, fb); });
  });
  add(miAddRefs, "Добавить ссылки ФБ", "", [this] {
    if (kolt::TFB* fb = PickBlock())
      AddGroup(fb, false, [this, fb](TFieldAdder& a) { AddRefTargets(a, Block(), Controller(), fb); });
  });
  // The menu state is refreshed each time the menu opens.
  connect(menu_, &QMenu::aboutToShow, this, [this] { PrepareMenu(); });
}

void TGUIMonitorForm::PrepareMenu() {
  items_[miHex]->setChecked(props::HexDisplay != 0);
  items_[miIdent]->setChecked(props::IdentDisplay != 0);
  const int row = CurrentRow();
  bool props = false;
  if (row >= 0 && row < Block()->RefCount()) {
    const kolt::ProjectLockGuard lock;
    // The reference is looked up under the lock.
    props = HasValueTable(Controller(), Block()->Refs[size_t(row)]);
  }
  items_[miFieldProps]->setEnabled(props);
  // While an archive project runs its columns stay as they are.
  const bool fixed = IsArchive() && kolt::ProjectRunning.load() != 0;
  // Deleting all and pasting are hidden so the rows stay as they are.
  for (MenuItem i : {miDeleteAll, miPasteAll, miPasteFromFile}) items_[i]->setVisible(!fixed);
  items_[miCopyToExcel]->setVisible(bool(ExportGridToExcel()));
  UpdateRowEditing();
}

// Refreshes the menu state first, so a call from code follows the same visible and enabled rules
// as a click; false when the item is unavailable.
bool TGUIMonitorForm::RunItem(MenuItem i) {
  PrepareMenu();
  QAction* a = items_[i];
  if (!a->isVisible() || !a->isEnabled()) return false;
  a->trigger();
  return true;
}

kolt::TFB* TGUIMonitorForm::PickBlock() {
  uint32_t ref = 0;
  kolt::TFB* fb = nullptr;
  if (PickRef(ref) && ref != 0) {
    const kolt::ProjectLockGuard lock;
    // The field part is set to 0, so the block itself is looked up whichever field was picked.
    fb = Controller()->GetFBByRef(kolt::PackRef(kolt::RefAgr(ref), kolt::RefPos(ref), 0));
  }
  if (!fb) ui_.Beep();
  return fb;
}

void TGUIMonitorForm::AddGroup(kolt::TFB* fb, bool channels, const std::function<void(TFieldAdder&)>& fill) {
  std::vector<std::string> skipped;
  {
    // Declared before the lock, so it runs last: the adder's destructor resolves under the lock,
    // the lock is released, then Reload. The skipped names are copied out before that scope ends.
    const vante::ScopeExit reload([this] { Reload(); });
    const kolt::ProjectLockGuard lock;
    TFieldAdder add(Block(), Controller(), CurrentRow());
    fill(add);
    skipped = add.Skipped();
  }
  if (!skipped.empty()) {
    std::string text;
    {
      // The warning text is built under a second lock and shown after it is released.
      const kolt::ProjectLockGuard lock;
      text = SkippedFieldsText(skipped, fb, channels);
    }
    ui_.Ask(MsgKind::Warning, text, mbOk);
  }
}

void TGUIMonitorForm::AddFieldsOf(kolt::TFB* fb, uint32_t mask) {
  AddGroup(fb, false, [fb, mask](TFieldAdder& a) { a.AddByKinds(fb, mask); });
}

}  // namespace monitorui
