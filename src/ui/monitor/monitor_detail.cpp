/*
 * Opens the table monitor window for a block that is a TFBGUIMon. It uses the block's own
 * Controller, then its MyDevice, and then a caller-supplied device. The registry hooks route
 * monitor blocks here and recognise monitor windows.
 */
#include "ui/monitor/monitor_detail.h"

#include "blocks/monitor/fbmon.h"
#include "kolt/project/device.h"
#include "ui/forms/detail_registry.h"
#include "ui/monitor/monitorform.h"

namespace monitorui {

namespace {

TMonitorForm* ShowTable(kolt::TFB* fb, kolt::TDevice* fallback) {
  auto* mon = dynamic_cast<blocks::TFBGUIMon*>(fb);
  if (!mon) return nullptr;
  // Without a Controller the block's own device is used. ShowMonitorDetail passes no fallback, so
  // both must be missing for it to fail.
  kolt::TDevice* dev = mon->Controller ? mon->Controller : mon->MyDevice();
  if (!dev) dev = fallback;
  if (!dev) return nullptr;
  return ShowMonitorForm(blocks::MonitorWindowKind::Table, mon, dev);
}

}  // namespace

bool ShowMonitorDetail(kolt::TFB* fb) { return ShowTable(fb, nullptr) != nullptr; }

void RegisterMonitorDetailForms() {
  // The form class argument is ignored. Every monitor block opens the table window.
  forms::ShowMonitorFormHook() = [](const forms::DetailFormClass&, kolt::TFB* fb,
                                    kolt::TDevice* dev) -> QWidget* { return ShowTable(fb, dev); };
  forms::IsMonitorWindowHook() = [](const QWidget* w) {
    return dynamic_cast<const TMonitorForm*>(w) != nullptr;
  };
}

}  // namespace monitorui
