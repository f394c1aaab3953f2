// Creation of the monitor windows by kind, and the hooks through which the blocks reach them.
#include <QApplication>
#include <QPointer>

#include "blocks/monitor/fbmon.h"
#include "blocks/monitor/monitors.h"
#include "kolt/project/qvproject.h"
#include "ui/monitor/monitorforms.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace monitorui {

namespace {
pel::UiServices* gUi = nullptr;
}

TMonitorForm* CreateMonitorWindow(blocks::MonitorWindowKind kind, blocks::TFBGUIMon* block,
                                  kolt::TDevice* dev) {
  ZUL_ASSERT(block != nullptr && gUi != nullptr);
  // A block's other window hides while this one is open, and shows again when it closes.
  if (TMonitorForm* other = block->Window ? FindMonitorForm(block->Window) : nullptr) other->hide();
  TMonitorForm* w = nullptr;
  switch (kind) {
    case blocks::MonitorWindowKind::Table: w = new TGUIMonitorForm(*gUi, block, dev); break;
    case blocks::MonitorWindowKind::Archive: {
      auto* arch = dynamic_cast<blocks::TArchiveMonitor*>(block);
      ZUL_ASSERT(arch != nullptr);
      w = new TArchMonitorForm(*gUi, arch, dev);
      break;
    }
    case blocks::MonitorWindowKind::List: w = new TListMonitorForm(block, dev); break;
  }
  block->Window = w->Handle();
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->RestorePlacement(MonitorPlacementStore());
  return w;
}

void InstallMonitorWindowHooks(pel::UiServices& ui) {
  gUi = &ui;
  blocks::MonitorWindowHooks& h = blocks::MonitorHooks();
  h.Create = [](blocks::TFBGUIMon* block, kolt::TDevice* dev, blocks::MonitorWindowKind kind) {
    // Shown on the next turn of the event loop: the scan that asked processes no events.
    TMonitorForm* w = CreateMonitorWindow(kind, block, dev);
    if (!w->Host()) w->show();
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
    if (TMonitorForm* w = FindMonitorForm(post.handle)) w->HandleMessage(post);
  };
}

}  // namespace monitorui
