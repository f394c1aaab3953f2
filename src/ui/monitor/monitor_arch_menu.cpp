// The archive window's popup menu: the program-wide display switches, the value table of the current
// column's field, copying the visible records, and docking.
#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/fbgrid.h"
#include "ui/monitor/monitorforms.h"
#include "ui/pel/actions.h"
#include "ui/pel/export_hook.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"
#include "vante/exceptions.h"

namespace monitorui {

// GetCurrentObj returns a negative value when there is no current cell. This gives -1 in that
// case, and 0 for the time column.
int TArchMonitorForm::CurrentColumn() const {
  int col = 0, line = 0;
  return grid_.GetCurrentObj(col, line) < 0 ? -1 : col;
}

// Columns 1..RefCount map to Refs[column - 1]. The time column (0), -1 and anything past the list
// give 0.
uint32_t TArchMonitorForm::ColumnRef(int column) const {
  return column >= 1 && column <= arch_->RefCount() ? arch_->Refs[size_t(column - 1)] : 0;
}

// True only when the current column's reference resolves to a Boolean, Byte or Integer field. A
// block that cannot be resolved counts as dtNone and gives false.
bool TArchMonitorForm::CanShowFieldProps() const {
  const uint32_t ref = ColumnRef(CurrentColumn());
  if (ref == 0) return false;
  const kolt::ProjectLockGuard lock;
  kolt::TFB* fb = Controller()->GetFBByRef(ref);
  const int type = fb ? fb->FieldType(kolt::RefField(ref)) : kolt::dtNone;
  return type == kolt::dtBoolean || type == kolt::dtByte || type == kolt::dtInteger;
}

void TArchMonitorForm::BuildMenu() {
  menu_ = new QMenu(this);
  view_->PopupMenu = menu_;
  // Adds a menu entry. If keys are given, the action is also added to the tab sheet with a
  // widget-with-children shortcut context.
  auto act = [this](const char* text, const char* keys, auto fn) {
    QAction* a = menu_->addAction(QString::fromUtf8(text));
    if (keys) {
      a->setShortcut(QKeySequence(QString::fromLatin1(keys)));
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      TabSheet()->addAction(a);  // the keys work without the menu open, docked or not
    }
    // An exception from an entry's handler is shown through the UI services instead of leaving the
    // Qt slot.
    connect(a, &QAction::triggered, this, [this, fn] {
      try {
        fn();
      } catch (const std::exception& e) {
        grid_.Ui().ShowException(e);
      }
    });
    return a;
  };
  hexItem_ = act("Показывать как &HEX", "Alt+H", [this] {
    // Flips a flag shared by the whole program. Only this view is repainted at once.
    props::HexDisplay = props::HexDisplay ? 0 : 1;
    view_->viewport()->update();
  });
  hexItem_->setCheckable(true);
  identItem_ = act("Показывать как Ident", "Alt+I", [this] {
    props::IdentDisplay = props::IdentDisplay ? 0 : 1;
    view_->viewport()->update();
  });
  identItem_->setCheckable(true);
  propItem_ = act("Свойства поля", "Alt+P", [this] {
    const int column = CurrentColumn();
    ZUL_ASSERT(column != 0);  // the time column has no field
    // Checked again when the action runs, because the shortcut can fire while the menu's enabled
    // state is out of date.
    if (!CanShowFieldProps()) return grid_.Ui().Beep();
    forms::ShowValueTable(grid_.Ui(), Controller(), ColumnRef(column));
  });
  propItem_->setObjectName("PropItem");
  menu_->addSeparator();
  act(pel::ActionInfoOf(pel::ActCopyVisibleRows).caption, nullptr, [this] {
    grid_.InvalidateAll();
    pel::HourglassGuard wait(grid_.Ui());
    grid_.CopyVisibleRows();
  });
  act(pel::ActionInfoOf(pel::ActCopyVisibleRowsToFile).caption, nullptr, [this] {
    const pel::FileChoice c = grid_.Ui().ChooseFile(
        pel::FileDialogKind::Save, "Сохранить видимые строки в файл", pel::GridFileFilters(), "csv", {});
    // An empty path means the dialog was cancelled, and nothing is saved.
    if (c.path.empty()) return;
    pel::HourglassGuard wait(grid_.Ui());
    grid_.InvalidateAll();
    grid_.SaveVisibleRows(c.path, c.filterIndex);
  });
  excelItem_ = act(pel::ActionInfoOf(pel::ActCopyVisibleRowsToExcel).caption, nullptr, [this] {
    // The Excel export hook may be unset. In that case the entry does nothing, and it is hidden
    // when the menu opens.
    if (pel::ExportGridToExcel()) pel::ExportGridToExcel()(grid_, "*");
  });
  AddDockMenu(menu_);
  // Every time the menu opens, it refreshes the check marks from the shared flags, re-evaluates
  // the field-properties condition, and checks whether the Excel hook exists.
  connect(menu_, &QMenu::aboutToShow, this, [this] {
    hexItem_->setChecked(props::HexDisplay != 0);
    identItem_->setChecked(props::IdentDisplay != 0);
    propItem_->setEnabled(CanShowFieldProps());
    excelItem_->setVisible(bool(pel::ExportGridToExcel()));
  });
}

}  // namespace monitorui
