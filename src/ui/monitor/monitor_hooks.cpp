// Creation of the monitor windows by kind, and the hooks through which the blocks reach them.
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <memory>

#include "blocks/monitor/fbmon.h"
#include "blocks/monitor/monitors.h"
#include "kolt/project/qvproject.h"
#include "ui/monitor/monitorforms.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace monitorui {

TMonitorForm* CreateMonitorWindow(blocks::MonitorWindowKind kind, blocks::TFBGUIMon* block,
                                  kolt::TDevice* dev) {
  pel::UiServices* ui = MonitorUi();
  ZUL_ASSERT(block != nullptr && ui != nullptr);
  // A block's other window hides while this one is open, and shows again when it closes.
  if (TMonitorForm* other = block->Window ? FindMonitorForm(block->Window) : nullptr) other->hide();
  TMonitorForm* w = nullptr;
  switch (kind) {
    case blocks::MonitorWindowKind::Table: w = new TGUIMonitorForm(*ui, block, dev); break;
    case blocks::MonitorWindowKind::Archive: {
      auto* arch = dynamic_cast<blocks::TArchiveMonitor*>(block);
      ZUL_ASSERT(arch != nullptr);
      w = new TArchMonitorForm(*ui, arch, dev);
      break;
    }
    case blocks::MonitorWindowKind::List: w = new TListMonitorForm(block, dev); break;
  }
  // The table and list windows offer docking in their menus (the archive window builds its own).
  if (auto* t = dynamic_cast<TGUIMonitorForm*>(w); t && t->PopupMenu()) t->AddDockMenu(t->PopupMenu());
  if (auto* l = dynamic_cast<TListMonitorForm*>(w)) {
    QPlainTextEdit* memo = l->Memo();
    memo->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(memo, &QWidget::customContextMenuRequested, l, [l, memo](const QPoint& at) {
      const std::unique_ptr<QMenu> menu(memo->createStandardContextMenu(at));
      l->AddDockMenu(menu.get());
      menu->exec(memo->viewport()->mapToGlobal(at));
    });
  }
  block->Window = w->Handle();
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->RestorePlacement(MonitorPlacementStore());
  return w;
}

void InstallMonitorWindowHooks(pel::UiServices& ui) {
  SetMonitorUi(&ui);
  blocks::MonitorWindowHooks& h = blocks::MonitorHooks();
  h.Create = [](blocks::TFBGUIMon* block, kolt::TDevice* dev, blocks::MonitorWindowKind kind) {
    // Shown on the next turn of the event loop: the scan that asked processes no events.
    TMonitorForm* w = CreateMonitorWindow(kind, block, dev);
    if (!w->Host() && !w->DockPending()) w->show();
    return w->Handle();
  };
  h.Free = [](blocks::TMonitorHandle handle) {
    if (vante::IsWindowThread()) {
      delete FindMonitorForm(handle);
      return;
    }
    vante::PostToWindowThread([handle] { delete FindMonitorForm(handle); });
  };
  h.Deliver = [](blocks::MonitorPost& post) {
    TMonitorForm* w = FindMonitorForm(post.handle);
    if (!w) return;
    if (post.msg == blocks::kMsgMonitorDock)
      w->DockByMessage(post.word);
    else
      w->HandleMessage(post);
  };
}

}  // namespace monitorui
