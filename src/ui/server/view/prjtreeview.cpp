/*
 * Shows a project tree built by BuildProjectTree from a snapshot and the current TreeOptions, with
 * a context menu that toggles those options. Each option setter changes options_, puts the menu
 * checks in step and rebuilds the tree; LoadSettings sets updating_ so its four setters rebuild
 * only once, at the end. Every item carries its GlobalId and a group flag, and a press on a block
 * reports the ids of all selected blocks through OnSelect.
 */
#include "ui/server/view/prjtreeview.h"

#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace serverui {

namespace {

// Both roles live in column 0; Pressed reads them to tell blocks from the root and groups.
constexpr int kNodeRole = Qt::UserRole;       // the GlobalId; 0 for the root and groups
constexpr int kGroupRole = Qt::UserRole + 1;  // a group node

// Depth-first: each child's subtree is added before its next sibling, keeping the node order of
// the built tree.
void AddItems(QTreeWidgetItem* parent, const TreeNode& node) {
  for (const auto& child : node.Children) {
    auto* item = new QTreeWidgetItem(parent, QStringList(QString::fromStdString(child->Text)));
    // Stored as int and cast back to uint16_t in Pressed.
    item->setData(0, kNodeRole, int(child->GlobalId));
    item->setData(0, kGroupRole, child->Group);
    AddItems(item, *child);
  }
}

// Double clicks never open or close a node; the button and the keyboard do.
class TreeWidget : public QTreeWidget {
public:
  using QTreeWidget::QTreeWidget;

protected:
  // The base handler, which would emit the view's double-click signals, is not called.
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
};

}  // namespace

TPrjTreeView::TPrjTreeView(ProjectSnapshot snapshot, QWidget* parent)
    : QWidget(parent), snapshot_(std::move(snapshot)) {
  setObjectName("PrjTreeView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  TreeView = new TreeWidget(this);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  // Extended selection lets one press report several blocks at once.
  TreeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView->setExpandsOnDoubleClick(false);
  layout->addWidget(TreeView);

  PopupMenu = new QMenu(this);
  // Each check action passes the negation of the current option to its setter through the member
  // pointers; a setter given the value already set does nothing.
  const auto check = [this](const char* caption, auto setter, auto getter) {
    QAction* a = PopupMenu->addAction(QString::fromUtf8(caption));
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, setter, getter] { (this->*setter)(!(options_.*getter)); });
    return a;
  };
  miViewComment =
      check("Показывать комментарий вместо имени", &TPrjTreeView::SetViewComment, &TreeOptions::ViewComment);
  miViewSubAgrs =
      check("Показывать подчиненные агрегаты", &TPrjTreeView::SetViewSubAgrs, &TreeOptions::ViewSubAgrs);
  miAlphaSort = check("Сортировать по алфавиту", &TPrjTreeView::SetAlphaSort, &TreeOptions::AlphaSort);
  PopupMenu->addSeparator();
  // The group makes the three modes exclusive; their numbers 0 to 2 are the range SetGroupMode
  // accepts.
  auto* group = new QActionGroup(this);
  const auto radio = [this, group](const char* caption, int mode) {
    QAction* a = PopupMenu->addAction(QString::fromUtf8(caption));
    a->setCheckable(true);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, mode] { SetGroupMode(mode); });
    return a;
  };
  miNoGroup = radio("Без группировки", 0);
  miGroupByType = radio("Группировка по типам", 1);
  miGroupByCategory = radio("Группировка по категориям", 2);
  TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(TreeView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu->popup(TreeView->viewport()->mapToGlobal(at)); });
  // Only mouse presses report blocks; moving the selection with the keyboard fires nothing.
  connect(TreeView, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item, int) { Pressed(item); });
  SyncMenu();
  Rebuild();
}

// Exactly one radio is checked: any GroupMode other than 1 or 2 shows as no grouping.
void TPrjTreeView::SyncMenu() {
  miViewComment->setChecked(options_.ViewComment);
  miViewSubAgrs->setChecked(options_.ViewSubAgrs);
  miAlphaSort->setChecked(options_.AlphaSort);
  (options_.GroupMode == 1   ? miGroupByType
   : options_.GroupMode == 2 ? miGroupByCategory
                             : miNoGroup)
      ->setChecked(true);
}

// Painting is off while the tree is cleared and refilled. The root has node id 0 and no group
// data, so Pressed skips it through the id check.
void TPrjTreeView::Rebuild() {
  if (updating_) return;
  TreeView->setUpdatesEnabled(false);
  TreeView->clear();
  const auto tree = BuildProjectTree(snapshot_, options_);
  auto* root = new QTreeWidgetItem(TreeView, QStringList(QString::fromStdString(tree->Text)));
  root->setData(0, kNodeRole, 0);
  AddItems(root, *tree);
  root->setExpanded(true);
  TreeView->setUpdatesEnabled(true);
}

void TPrjTreeView::SetAlphaSort(bool on) {
  if (options_.AlphaSort == on) return;
  options_.AlphaSort = on;
  SyncMenu();
  Rebuild();
}

void TPrjTreeView::SetViewComment(bool on) {
  if (options_.ViewComment == on) return;
  options_.ViewComment = on;
  SyncMenu();
  Rebuild();
}

void TPrjTreeView::SetViewSubAgrs(bool on) {
  if (options_.ViewSubAgrs == on) return;
  options_.ViewSubAgrs = on;
  SyncMenu();
  Rebuild();
}

void TPrjTreeView::SetGroupMode(int mode) {
  // Modes outside 0 to 2 are ignored, leaving the current grouping.
  if (mode < 0 || mode > 2 || options_.GroupMode == mode) return;
  options_.GroupMode = mode;
  SyncMenu();
  Rebuild();
}

// While updating_ is set each setter updates options_ and the menu but skips the rebuild; the
// single Rebuild at the end runs even when nothing changed.
void TPrjTreeView::LoadSettings(const std::string& ownerKey) {
  TreeOptions loaded;
  loaded.Load(ownerKey);
  updating_ = true;
  SetAlphaSort(loaded.AlphaSort);
  SetViewComment(loaded.ViewComment);
  SetViewSubAgrs(loaded.ViewSubAgrs);
  SetGroupMode(loaded.GroupMode);
  updating_ = false;
  Rebuild();
}

void TPrjTreeView::Pressed(QTreeWidgetItem* item) {
  // Only a press on a block's label selects; groups and the root fire nothing.
  if (!item || item->data(0, kGroupRole).toBool() || item->data(0, kNodeRole).toInt() == 0 || !OnSelect)
    return;
  // Groups and the root inside the selection are skipped, so only block ids are passed on.
  std::vector<uint16_t> ids;
  for (QTreeWidgetItem* s : TreeView->selectedItems())
    if (!s->data(0, kGroupRole).toBool() && s->data(0, kNodeRole).toInt() != 0)
      ids.push_back(uint16_t(s->data(0, kNodeRole).toInt()));
  OnSelect(ids);
}

}  // namespace serverui
