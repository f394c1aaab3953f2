/*
 * One popup menu shared by the field grids of detail forms. The module owns the menu, installs it
 * in grid views that lack one, and watches each view's viewport so that view_ names the grid the
 * menu was last opened over. On popup, GridPopupMenuPopup makes the owner form update its own menu
 * first, then sets each item from SharedPopupRule. The item handlers act only on view_, and the
 * hex and ident toggles flip global display flags and repaint the value column.
 */
#include "ui/forms/datamodule.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMouseEvent>

#include "kolt/block/fbtypes.h"
#include "ui/pel/export_hook.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/actionmodule.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"
#include "vante/exceptions.h"

namespace forms {

namespace {
// The one module; set at the end of its constructor and cleared in its destructor.
TKOLTDataModule* g_module = nullptr;
}

int FindValueColumn(pel::TTabListGrid& grid) {
  if (const pel::TColumnData* c = grid.FindColumn("Value")) return c->Index();
  const pel::TColumnData* cur = grid.ColumnAtGridCol(grid.Col());
  // A null column at the grid's current position gives -1, like a current column whose identifier
  // lacks the "Value" prefix.
  if (cur && cur->Ident.rfind("Value", 0) == 0) return cur->Index();
  return -1;
}

SharedPopupState SharedPopupRule(pel::TTabListGrid& grid, const QAction* ownerProp) {
  SharedPopupState s;
  s.valueColumn = FindValueColumn(grid);
  bool keys = false;
  // keys becomes true when any column has coKeyColumn.
  for (int c = 0; c < grid.Columns().Count(); ++c)
    keys = keys || (grid.Columns()[c].Options & pel::coKeyColumn);
  const bool designer = kolt::ProgramKind.load() == 1;
  // Example: a grid with a key column while ProgramKind is 1 shows the paste items, but they are
  // enabled only while AccessLevel is 4 and the grid is editing, so at another access level they
  // show greyed.
  s.pasteVisible = (keys && designer) || (grid.OptionsEx & pel::goRowAdding) != 0;
  s.pasteEnabled = s.pasteVisible && kolt::AccessLevel.load() == 4 && grid.Editing();
  s.displayVisible = s.valueColumn >= 0;
  s.propVisible = ownerProp && ownerProp->isVisible();
  s.propEnabled = ownerProp && ownerProp->isEnabled();
  return s;
}

void RunGridCommand(pel::TTabListGrid& grid, GridCommand command) {
  try {
    switch (command) {
      case GridCommand::Copy: grid.CopyVisibleRows(); break;
      case GridCommand::CopyToFile: pel::SaveGridToFile(grid); break;
      case GridCommand::CopyToExcel:
        // Without an installed Excel export hook this command does nothing.
        if (const pel::ExportGridHook& hook = pel::ExportGridToExcel()) hook(grid, "*");
        break;
      case GridCommand::Paste: grid.PasteRows(); break;
      case GridCommand::PasteFromFile: pel::PasteGridFromFile(grid); break;
    }
  } catch (const std::exception& e) {
    grid.Ui().ShowException(e);
  }
}

QAction* FindOwnerPropItem(QWidget* view) {
  QWidget* owner = view ? view->parentWidget() : nullptr;
  return owner ? owner->findChild<QAction*>("PropItem") : nullptr;
}

TKOLTDataModule::TKOLTDataModule(pel::UiServices& ui, QObject* parent) : QObject(parent), ui_(ui) {
  // Instance returns a single pointer, so making a second module is an assertion failure.
  ZUL_ASSERT_MSG(g_module == nullptr, "A second block data module");
  menu_ = new pel::TPelPopupMenu();
  menu_->setObjectName("GridPopupMenu");
  // Each item is an action of the shared menu, named so it can be found by objectName, and wired
  // to a handler on this module.
  auto item = [this](const char* name, const char* caption, auto handler) {
    QAction* a = menu_->addAction(QString::fromUtf8(caption));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  CopyItem = item("CopyItem", "Копировать видимые строки", [this] { Command(GridCommand::Copy); });
  SaveCSVItem =
      item("SaveCSVItem", "Копировать видимые строки в файл", [this] { Command(GridCommand::CopyToFile); });
  SaveExcelItem = item("SaveExcelItem", "Копировать видимые строки в Excel",
                       [this] { Command(GridCommand::CopyToExcel); });
  PasteItem = item("PasteItem", "Вставить все ячейки", [this] { Command(GridCommand::Paste); });
  LoadCSVItem = item("LoadCSVItem", "Вставить из файла", [this] { Command(GridCommand::PasteFromFile); });
  // The shared actions' captions where the program has them.
  const int ids[5] = {pel::ActCopyVisibleRows, pel::ActCopyVisibleRowsToFile, pel::ActCopyVisibleRowsToExcel,
                      pel::ActPasteAllCells, pel::ActPasteFromFile};
  QAction* shared[5] = {CopyItem, SaveCSVItem, SaveExcelItem, PasteItem, LoadCSVItem};
  for (int i = 0; i < 5; ++i)
    if (const char* c = pel::ActionInfoOf(ids[i]).caption; c && *c) shared[i]->setText(QString::fromUtf8(c));
  menu_->addSeparator();
  HexItem = item("HexItem", "Показывать как &HEX", [this] { ToggleHex(); });
  HexItem->setShortcut(QKeySequence("Alt+H"));
  HexItem->setCheckable(true);
  IdentItem = item("IdentItem", "Показывать как Ident", [this] { ToggleIdent(); });
  IdentItem->setShortcut(QKeySequence("Alt+I"));
  IdentItem->setCheckable(true);
  PropItem = item("PropItem", "Свойства поля", [this] { ClickProp(); });
  PropItem->setShortcut(QKeySequence("Alt+P"));
  // When the menu pops up by itself it uses the view that eventFilter recorded.
  menu_->OnPopup = [this](pel::TPelPopupMenu&) { GridPopupMenuPopup(view_); };
  g_module = this;
}

TKOLTDataModule::~TKOLTDataModule() {
  g_module = nullptr;
  // The menu was made without a parent, so the module deletes it.
  delete menu_;
}

TKOLTDataModule* TKOLTDataModule::Instance() { return g_module; }

pel::TabListGridView* TKOLTDataModule::PopupView() const { return view_.data(); }

void TKOLTDataModule::AttachGridPopups(pel::TabListGridView* view) {
  ZUL_ASSERT(view != nullptr);
  bool any = false;
  for (QMenu** slot : {&view->PopupMenu, &view->PopupMenuAux}) {
    // A slot already holding a menu, the shared one included, is left as it is, so attaching twice
    // changes nothing and a grid's own popup stays.
    if (*slot) continue;
    *slot = menu_;
    any = true;
  }
  if (!view->PopupMenuMark)
    if (pel::QtActionModule* m = pel::QtActionModule::Instance()) view->PopupMenuMark = m->MarkGridPopup;
  // The menu learns which grid it opens over before the view pops it up.
  if (any) view->viewport()->installEventFilter(this);
}

void TKOLTDataModule::AttachAllGridPopups(QWidget* control) {
  if (!control) return;
  if (auto* v = qobject_cast<pel::TabListGridView*>(control)) AttachGridPopups(v);
  for (pel::TabListGridView* v : control->findChildren<pel::TabListGridView*>()) AttachGridPopups(v);
}

bool TKOLTDataModule::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
      e->type() == QEvent::ContextMenu) {
    // Presses, releases and context-menu events record the view before the menu shows; returning
    // false lets every event go on to the view.
    if (auto* v = qobject_cast<pel::TabListGridView*>(watched->parent())) view_ = v;
  }
  return false;
}

void TKOLTDataModule::GridPopupMenuPopup(pel::TabListGridView* view) {
  view_ = view;
  ownerProp_ = nullptr;
  valueColumn_ = -1;
  if (!view) {
    // With no view every item is hidden except the separators.
    for (QAction* a : menu_->actions()) a->setVisible(a->isSeparator());
    return;
  }
  QAction* owner = FindOwnerPropItem(view);
  if (owner)
    for (QObject* o : owner->associatedObjects())
      if (auto* m = qobject_cast<QMenu*>(o)) Q_EMIT m->aboutToShow();  // the owner sets its own item first
  ownerProp_ = owner;
  const SharedPopupState s = SharedPopupRule(view->Grid(), owner);
  valueColumn_ = s.valueColumn;
  // The copy items are always visible and enabled over a grid.
  for (QAction* a : {CopyItem, SaveCSVItem, SaveExcelItem}) {
    a->setVisible(true);
    a->setEnabled(true);
  }
  for (QAction* a : {PasteItem, LoadCSVItem}) {
    a->setVisible(s.pasteVisible);
    a->setEnabled(s.pasteEnabled);
  }
  HexItem->setVisible(s.displayVisible);
  HexItem->setChecked(props::HexDisplay != 0);
  IdentItem->setVisible(s.displayVisible);
  IdentItem->setChecked(props::IdentDisplay != 0);
  PropItem->setVisible(s.propVisible);
  PropItem->setEnabled(s.propEnabled);
}

void TKOLTDataModule::Command(GridCommand command) {
  if (view_) RunGridCommand(view_->Grid(), command);
}

void TKOLTDataModule::ToggleDisplay(uint8_t& flag, QAction* item) {
  if (!view_) return;
  // Without a value column there is nothing to redisplay, so the toggle beeps and the flag stays
  // as it was.
  if (valueColumn_ < 0) {
    ui_.Beep();
    return;
  }
  // Any non-zero flag becomes 0 and 0 becomes 1, so the flag only ever holds 0 or 1 after a
  // toggle.
  flag = flag ? 0 : 1;
  item->setChecked(flag != 0);
  pel::TTabListGrid& g = view_->Grid();
  // The value column's cached state is invalidated before the whole grid is repainted.
  g.Columns()[valueColumn_].Invalidate();
  g.InvalidateAll();
  emit displayChanged();
}

void TKOLTDataModule::ToggleHex() { ToggleDisplay(props::HexDisplay, HexItem); }
void TKOLTDataModule::ToggleIdent() { ToggleDisplay(props::IdentDisplay, IdentItem); }

void TKOLTDataModule::ClickProp() {
  if (!view_) return;
  // PropItem is visible only when the owner had one, so ownerProp_ is expected to be set; as a
  // QPointer it reads null once that action is destroyed.
  ZUL_ASSERT(ownerProp_ != nullptr);
  ownerProp_->trigger();
}

}  // namespace forms
