#include "ui/monitor/monitor_detail.h"

#include "blocks/monitor/fbmon.h"
#include "kolt/project/device.h"
#include "ui/monitor/monitorform.h"

namespace monitorui {

bool ShowMonitorDetail(kolt::TFB* fb) {
  auto* mon = dynamic_cast<blocks::TFBGUIMon*>(fb);
  if (!mon) return false;
  kolt::TDevice* dev = mon->Controller ? mon->Controller : mon->MyDevice();
  if (!dev) return false;
  ShowMonitorForm(blocks::MonitorWindowKind::Table, mon, dev);
  return true;
}

}  // namespace monitorui
