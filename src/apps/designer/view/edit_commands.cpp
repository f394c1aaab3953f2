/*
 * Connects the main window's edit commands to the project rules: the Add menu, delete, move,
 * rebuild, clearing field flags, find, copying settings, renaming in the tree and drag and drop.
 * Most commands stop the run and hide the block pages. They then call a rule that either returns a
 * refusal text, which is shown as a warning, or changes the project, after which the tree is
 * rebuilt and a block is selected and shown. The tree popup shows or hides its items for the shown
 * block each time it opens. In every command the silent abort is ignored and other exceptions are
 * reported.
 */
#include "apps/designer/view/edit_commands.h"

#include <QAction>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <vector>

#include "apps/designer/core/add_rules.h"
#include "apps/designer/core/edit_rules.h"
#include "apps/designer/core/lowlevel_files.h"
#include "apps/designer/core/settings_copy.h"
#include "apps/designer/view/qvprjform.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/genprop.h"
#include "ui/pel/ui_services.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace designer {

namespace {

// Items carrying a "tag" of 0 or more are catalogue entries, and fn gets only those. Submenus are
// walked recursively, but their own actions are not passed to fn.
template <class F>
void ForEachEntryItem(QMenu* menu, F&& fn) {
  for (QAction* a : menu->actions()) {
    if (QMenu* sub = a->menu())
      ForEachEntryItem(sub, fn);
    else if (a->property("tag").isValid() && a->property("tag").toInt() >= 0)
      fn(a);
  }
}

// The tree's drag and drop goes to the commands.
class TreeDragFilter : public QObject {
public:
  TreeDragFilter(TEditCommands& commands, QObject* parent) : QObject(parent), commands_(commands) {}
  // Returning true consumes the event, so the view's own handling is skipped.
  bool eventFilter(QObject*, QEvent* e) override { return commands_.TreeDragEvent(e); }

private:
  TEditCommands& commands_;
};

// Every GlobalId of the object and of what it holds.
std::vector<uint16_t> IdsWithin(kolt::TProject& prj, kolt::TFB* fb) {
  std::vector<uint16_t> ids;
  // A controller contributes whatever ForEachObject visits. An aggregate counts as one only when
  // the project resolves it to itself; it then adds its own id and the blocks at positions 1 to
  // Count, skipping empty positions.
  if (fb->BaseType == kolt::catController) {
    static_cast<kolt::TDevice*>(fb)->ForEachObject([&](kolt::TFB* o) { ids.push_back(o->GlobalId); });
  } else if (fb->BaseType == kolt::catAggregate && prj.GetAgr(fb) == fb) {
    auto* agr = static_cast<kolt::TAgr*>(fb);
    ids.push_back(agr->GlobalId);
    for (int p = 1; p <= agr->Count(); ++p)
      if (kolt::TFB* b = agr->FBAt(p)) ids.push_back(b->GlobalId);
  } else {
    ids.push_back(fb->GlobalId);
  }
  return ids;
}

// A submenu stays visible while any of its items is.
bool FilterSubmenus(QMenu* menu) {
  // Submenus are filtered bottom-up before they are counted, so a submenu whose items are all
  // hidden is hidden too, and separators alone never keep a menu visible.
  bool any = false;
  for (QAction* a : menu->actions()) {
    if (QMenu* sub = a->menu()) a->setVisible(FilterSubmenus(sub));
    any = any || (a->isVisible() && !a->isSeparator());
  }
  return any;
}

}  // namespace

TEditCommands::TEditCommands(TPrjForm& form, pel::UiServices& ui) : form_(form), ui_(ui) {
  // Each Add entry's tag is its catalogue index, which reaches AddItemClick.
  ForEachEntryItem(form.AddMenu(), [this](QAction* a) {
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, &form_, [this, a] {
      try {
        AddItemClick(a->property("tag").toInt());
      } catch (const vante::EAbort&) {
      } catch (const std::exception& e) {
        ui_.ShowException(e);
      }
    });
  });
  // Each named action runs its handler through Guarded. The "Navy" actions share the handlers of
  // their plain counterparts.
  auto command = [this](const char* name, void (TEditCommands::*fn)()) {
    QAction* a = form_.Item(name);
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, &form_,
                     [this, name, fn] { Guarded(name, [this, fn] { (this->*fn)(); }); });
  };
  command("DeleteItem", &TEditCommands::DeleteItemClick);
  command("ClearAgrItem", &TEditCommands::ClearAgrItemClick);
  command("MoveItem", &TEditCommands::MoveFromClick);
  command("RecostrFBtem", &TEditCommands::RecostrFBtemClick);
  command("ClearFieldsFlagItem", &TEditCommands::ClearFieldsFlagItemClick);
  command("NavyClearFieldsFlagItem", &TEditCommands::ClearFieldsFlagItemClick);
  command("FindFBItem", &TEditCommands::FindFBItemClick);
  command("CopyFromItem", &TEditCommands::CopyFromItemClick);
  command("NavyCopyFromItem", &TEditCommands::CopyFromItemClick);
  command("AddContrItem", &TEditCommands::AddContrItemClick);
  // Names are edited in the tree too (F2 or a second click).
  form.Tree()->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  QObject::connect(form.TreeModel(), &QStandardItemModel::itemChanged, &form_,
                   [this](QStandardItem* node) { TreeNodeEdited(node); });
  // Drag events on the viewport go to TreeDragEvent. The filter is parented to the tree, so it is
  // freed with it.
  form.Tree()->setDragDropMode(QAbstractItemView::DragDrop);
  form.Tree()->viewport()->installEventFilter(new TreeDragFilter(*this, form.Tree()));
  // The popup is refreshed every time it opens. A failure is reported as a fault of the shown
  // block.
  QObject::connect(form.TreePopup(), &QMenu::aboutToShow, &form_, [this] {
    try {
      UpdatePopup();
    } catch (...) {
      kolt::ReportFbException("TPrjForm.TreePopupMenuPopup", kolt::DetailFB);
    }
  });
}

void TEditCommands::UpdatePopup() {
  kolt::TFB* shown = kolt::DetailFB;
  // TreePopupItems decides the item groups for the shown block.
  const PopupItems items = TreePopupItems(shown);
  auto show = [this](const char* name, bool on) {
    if (QAction* a = form_.Item(name)) a->setVisible(on);
  };
  for (const char* name : {"SaveLowItem", "AddContrItem", "ReplDevItem"}) show(name, items.controllerItems);
  if (QMenu* uses = form_.findChild<QMenu*>("UsesItem"))
    uses->menuAction()->setVisible(items.controllerItems);
  for (const char* name : {"AddLibrItem", "SaveLibrItem", "ClearAgrItem"}) show(name, items.aggregateItems);
  show("MoveItem", items.moveFrom);
  show("CopyFromItem", items.blockItems);
  show("RecostrFBtem", items.rebuild);
  form_.AddMenu()->menuAction()->setVisible(items.blockItems);
  // With no shown block, the Add entries keep the visibility they had before.
  if (!shown) return;
  const auto& catalogue = kolt::FBTypeCatalogue();
  ForEachEntryItem(form_.AddMenu(), [&](QAction* a) {
    const size_t i = size_t(a->property("tag").toInt());
    // An entry whose tag is outside the catalogue is hidden, and the others show only if
    // AddEntryOffered allows them for the shown block.
    a->setVisible(i < catalogue.size() && AddEntryOffered(*catalogue[i], shown));
  });
  FilterSubmenus(form_.AddMenu());
}

kolt::TFB* TEditCommands::Insert(const kolt::TFBTypeEntry& entry, kolt::TFB* target) {
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  // The insert is given the active window's lower-level snapshots. A null Block means the insert
  // was refused, and Refusal holds the text.
  const InsertOutcome out = InsertNewFB(*prj, entry, target, &form_.Windows().LowSnapshots());
  if (!out.Block) {
    ui_.Ask(pel::MsgKind::Warning, out.Refusal, pel::mbOk);
    return nullptr;
  }
  form_.RebuildTree();
  return out.Block;
}

void TEditCommands::AddItemClick(int index) {
  // The run is stopped before anything else. A click with no block selected only beeps.
  form_.StopRun(true);
  const auto& catalogue = kolt::FBTypeCatalogue();
  ZUL_ASSERT(index >= 0 && size_t(index) < catalogue.size());
  const kolt::TFBTypeEntry& entry = *catalogue[size_t(index)];
  kolt::TFB* selected = form_.NodeBlock(form_.SelectedNode());
  if (!selected) {
    QApplication::beep();
    return;
  }
  // The refusal is checked before the pages are hidden, so a refused add leaves the shown pages as
  // they were.
  const std::string refusal = AddRefusal(*kolt::CurrentProject(), entry, selected);
  if (!refusal.empty()) {
    ui_.Ask(pel::MsgKind::Warning, refusal, pel::mbOk);
    return;
  }
  form_.HideFBPages();
  if (kolt::TFB* fb = Insert(entry, selected)) form_.SelectAndShow(fb);
}

kolt::TFB* TEditCommands::AddFBOfType(uint16_t base, uint16_t sub, uint16_t mod, kolt::TFB* after) {
  // The tree's first tab is brought forward before the insert. The type must be found by its three
  // keys, and the block to insert after must be given.
  form_.TreePageControl()->setCurrentIndex(0);
  const kolt::TFBTypeEntry* entry = kolt::FindFBTypeEntryByKey(base, sub, mod);
  ZUL_ASSERT(entry != nullptr && after != nullptr);
  return Insert(*entry, after);
}

template <class F>
void TEditCommands::Guarded(const char* name, F&& fn) {
  try {
    // The silent abort ends the command quietly, and any other exception is reported.
    fn();
  } catch (const vante::EAbort&) {
  } catch (const std::exception& e) {
    // Delete reports as a block's fault, every other command as the application's.
    if (std::string(name) == "DeleteItem")
      kolt::ReportFbException("TPrjForm.DeleteItemClick", kolt::DetailFB);
    else
      ui_.ShowException(e);
  }
}

void TEditCommands::Warn(const std::string& text) { ui_.Ask(pel::MsgKind::Warning, text, pel::mbOk); }

kolt::TFB* TEditCommands::PickBlock(const char* title, uint16_t category, uint16_t type) {
  // Kind 1 with the required category and type restricts the choice. The dialog starts from the
  // shown block's full name, and cancelling returns null. The chosen name must resolve to a block.
  kolt::TRefInfo any;
  any.Kind = 1;
  any.Comment = title;
  any.ReqCategory = category;
  any.ReqType = type;
  kolt::TProject* prj = kolt::CurrentProject();
  std::string path = kolt::DetailFB ? prj->GetFullFBName(kolt::DetailFB, false) : std::string();
  if (!props::ShowRefTree(path, any)) return nullptr;
  kolt::TFB* fb = prj->FindFBByName(path);
  ZUL_ASSERT(fb != nullptr);
  return fb;
}

void TEditCommands::DeleteItemClick() {
  form_.StopRun(true);
  QStandardItem* node = form_.SelectedNode();
  if (!node) {
    QApplication::beep();
    return;
  }
  kolt::TProject* prj = kolt::CurrentProject();
  kolt::TFB* fb = form_.NodeBlock(node);
  QStandardItem* parent = node->parent();
  // The parent's block is taken before the delete, so it can be selected again afterwards.
  kolt::TFB* after = parent ? form_.NodeBlock(parent) : nullptr;
  if (fb) {
    const std::string refusal = DeleteRefusal(*prj, fb, node->text().toStdString());
    if (!refusal.empty()) {
      Warn(refusal);
      return;
    }
    form_.HideFBPages();
    // A deleted block is never reached by Back or Forward.
    for (uint16_t id : IdsWithin(*prj, fb)) form_.ForgetHistory(id);
    if (fb->BaseType == kolt::catController)
      DeleteDevice(*prj, static_cast<kolt::TDevice*>(fb), form_.Windows().LowSnapshots(), ui_);
    else
      DeleteObject(*prj, fb);
  } else {
    // A node without a block is an empty place. The roles give the device index, the aggregate
    // index and the position; a position of 0 means an empty aggregate slot.
    const int d = node->data(kNodeDevRole).toInt(), a = node->data(kNodeAgrRole).toInt(),
              p = node->data(kNodePosRole).toInt();
    kolt::TDevice* dev = prj->Devices[d];
    ZUL_ASSERT(dev != nullptr);
    if (p > 0) {
      kolt::TAgr* agr = dev->Agrs[a];
      ZUL_ASSERT(agr != nullptr);
      // Positions up to FixedCount belong to the aggregate's fixed part. For example, with
      // FixedCount 3, position 2 is refused while position 5 is deleted.
      if (p <= agr->FixedCount()) {
        Warn("Этот ФБ можно удалить только вместе с агрегатом.");
        return;
      }
      form_.HideFBPages();
      DeleteEmptyPosition(dev, agr, p);
    } else {
      form_.HideFBPages();
      DeleteEmptyAgrSlot(dev, a);
    }
  }
  form_.RebuildTree();
  // The parent's block is reselected, or the first top node when the deleted node had no parent
  // block. Nothing is selected if that block has no node.
  if (QStandardItem* next = after ? form_.FindFBNode(after) : form_.TreeModel()->item(0)) {
    form_.SelectNode(next);
    form_.ShowSelectedFB();
  }
}

void TEditCommands::ClearAgrItemClick() {
  kolt::TFB* fb = form_.NodeBlock(form_.SelectedNode());
  // Only a selected aggregate is cleared; anything else gets a beep and nothing is stopped.
  if (!fb || fb->BaseType != kolt::catAggregate) {
    QApplication::beep();
    return;
  }
  form_.StopRun(true);
  form_.HideFBPages();
  kolt::TProject* prj = kolt::CurrentProject();
  ClearAggregate(prj->GetDevice(fb), static_cast<kolt::TAgr*>(fb));
  form_.RebuildTree();
  form_.SelectAndShow(fb);
}

void TEditCommands::MoveFB(kolt::TFB* source, kolt::TFB* target) {
  form_.HideFBPages();
  form_.StopRun(true);
  kolt::TProject* prj = kolt::CurrentProject();
  // A refusal is shown with Cancel only. On success the whole history is cleared, unlike delete,
  // which forgets only the ids it removes.
  const std::string refusal = MoveBehind(*prj, source, target);
  if (!refusal.empty()) {
    ui_.Ask(pel::MsgKind::Warning, refusal, pel::mbCancel);
    return;
  }
  form_.Windows().History().Clear();
  form_.TreePageControl()->setCurrentIndex(0);
  form_.RebuildTree();
  form_.SelectAndShow(source);
}

void TEditCommands::MoveFromClick() {
  kolt::TFB* fb = form_.NodeBlock(form_.SelectedNode());
  if (!fb) {
    QApplication::beep();
    return;
  }
  // The selected block is shown first, because PickBlock starts its dialog from the shown block's
  // name.
  if (kolt::DetailFB != fb) form_.ShowSelectedFB();
  if (kolt::TFB* target = PickBlock("Куда перенести")) MoveFB(fb, target);
}

void TEditCommands::RecostrFBtemClick() {
  // Works on the shown block, not on the selection, and neither aggregates nor controllers are
  // allowed. The returned block is the one selected afterwards.
  kolt::TFB* fb = kolt::DetailFB;
  ZUL_ASSERT(fb != nullptr && fb->BaseType != kolt::catAggregate && fb->BaseType != kolt::catController);
  form_.HideFBPages();
  form_.StopRun(true);
  kolt::TFB* made = RebuildBuiltIn(*kolt::CurrentProject(), fb);
  form_.RebuildTree();
  form_.SelectAndShow(made);
}

void TEditCommands::ClearFieldsFlagItemClick() {
  // The selected block is used, or else the shown one.
  kolt::TFB* fb = form_.NodeBlock(form_.SelectedNode());
  if (!fb) fb = kolt::DetailFB;
  if (!fb) {
    QApplication::beep();
    return;
  }
  form_.HideFBPages();
  form_.StopRun(true);
  fb->InitAllFieldStates();
  form_.SelectAndShow(fb);
}

void TEditCommands::FindFBItemClick() {
  if (kolt::TFB* fb = PickBlock("Любые ФБ")) form_.SelectAndShow(fb);
}

void TEditCommands::TakeSettingsFrom(int mode) {
  kolt::TFB* target = form_.NodeBlock(form_.SelectedNode());
  if (!target) target = kolt::DetailFB;
  if (!target) {
    QApplication::beep();
    return;
  }
  kolt::TProject* prj = kolt::CurrentProject();
  // The choice is restricted to the target's base type and subtype, and picking the target itself
  // is refused.
  kolt::TFB* source = PickBlock("", target->BaseType, target->SubType);
  if (!source) return;
  if (source == target) {
    ui_.Ask(pel::MsgKind::Error,
            mode == 1 ? "Нельзя добавлять контроллер сам к себе!" : "Нельзя копировать ФБ сам в себя!",
            pel::mbCancel);
    return;
  }
  QTabWidget* tabs = form_.TreePageControl();
  // The current tab is kept, because SelectAndShow may change it; it is set back at the end.
  const int tab = tabs->currentIndex();
  form_.HideFBPages();
  form_.StopRun(true);
  // Mode 1 appends one controller's aggregates to another. Any other mode copies block settings.
  // References are initialised again after either.
  if (mode == 1) {
    ZUL_ASSERT(source->BaseType == kolt::catController && target->BaseType == kolt::catController);
    AppendDeviceAggregates(static_cast<kolt::TDevice*>(source), static_cast<kolt::TDevice*>(target), ui_);
  } else {
    CopyFBSettings(source, target, prj->GetDevice(source), prj->GetDevice(target), false, ui_);
  }
  prj->InitRefs();
  // Only aggregates and controllers change the tree's shape, so only they rebuild it.
  if (target->BaseType == kolt::catAggregate || target->BaseType == kolt::catController) form_.RebuildTree();
  form_.SelectAndShow(target);
  tabs->setCurrentIndex(tab);
}

void TEditCommands::TreeNodeEdited(QStandardItem* node) {
  kolt::TFB* fb = form_.NodeBlock(node);
  if (!fb) return;
  const QString text = node->text();
  const std::string name = text.toStdString();
  if (name == fb->Name) return;
  // An empty name, or one with any character rejected by NameCharAccepted, is refused.
  bool accepted = !text.isEmpty();
  for (char32_t c : text.toStdU32String()) accepted = accepted && forms::NameCharAccepted(c);
  // The blocker stops setText from raising itemChanged again and re-entering this method.
  const QSignalBlocker quiet(form_.TreeModel());
  if (!accepted) {
    // Names join full names with "." and name files: the old one stays.
    QApplication::beep();
    node->setText(QString::fromStdString(fb->Name));
    return;
  }
  // The name list is refreshed, and the general properties are reloaded when the renamed block is
  // the shown one.
  fb->Name = name;
  kolt::CurrentProject()->RefreshNameList();
  if (kolt::DetailFB == fb) form_.GenProp()->LoadFromFB();
}

bool TEditCommands::TreeDragEvent(QEvent* e) {
  kolt::TProject* prj = kolt::CurrentProject();
  switch (e->type()) {
    case QEvent::DragEnter: {
      auto* de = static_cast<QDragEnterEvent*>(e);
      // Only drags that start in this tree are handled. The block allowed to move is kept in
      // dragged_ for DragMove and Drop.
      if (de->source() != form_.Tree()) return false;
      kolt::TFB* fb = form_.NodeBlock(form_.SelectedNode());
      dragged_ = prj && DragMayStart(*prj, fb) ? fb : nullptr;
      if (dragged_)
        de->acceptProposedAction();
      else
        de->ignore();
      return true;
    }
    case QEvent::DragMove: {
      auto* de = static_cast<QDragMoveEvent*>(e);
      const QModelIndex at = form_.Tree()->indexAt(de->position().toPoint());
      kolt::TFB* target = at.isValid() ? form_.NodeBlock(form_.TreeModel()->itemFromIndex(at)) : nullptr;
      // Every move over the tree is checked again against the block under the cursor, so the
      // cursor shows whether a drop there is allowed.
      if (dragged_ && DropAccepted(*prj, dragged_, target))
        de->acceptProposedAction();
      else
        de->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* de = static_cast<QDropEvent*>(e);
      const QModelIndex at = form_.Tree()->indexAt(de->position().toPoint());
      kolt::TFB* target = at.isValid() ? form_.NodeBlock(form_.TreeModel()->itemFromIndex(at)) : nullptr;
      kolt::TFB* source = dragged_;
      // dragged_ is cleared before the move, so the block is not kept as dragged once the drop is
      // over, even if the move fails.
      dragged_ = nullptr;
      // The move is ours: the model's own drop would copy nodes.
      de->setDropAction(Qt::IgnoreAction);
      de->accept();
      if (source && DropAccepted(*prj, source, target)) {
        // An accepted drop never crosses controllers; the move then goes through MoveFB under
        // Guarded.
        ZUL_ASSERT(prj->GetDevice(target) == prj->GetDevice(source));
        Guarded("MoveItem", [&] { MoveFB(source, target); });
      }
      return true;
    }
    // Leaving clears the drag but returns false, so the view still handles the event.
    case QEvent::DragLeave: dragged_ = nullptr; return false;
    default: return false;
  }
}

}  // namespace designer
