#include "blocks/monitor/monitor_window.h"

#include <memory>
#include <utility>

#include "vante/winsys.h"

namespace blocks {

MonitorWindowHooks& MonitorHooks() {
  static MonitorWindowHooks hooks;
  return hooks;
}

void PostMonitorMessage(TMonitorHandle handle, int msg, uint32_t word, std::string text) {
  if (handle == 0) return;
  // The post owns its text: when no window takes it, it goes with the callable.
  auto post = std::make_shared<MonitorPost>(MonitorPost{handle, msg, word, std::move(text)});
  vante::PostToWindowThread([post] {
    if (MonitorHooks().Deliver) MonitorHooks().Deliver(*post);
  });
}

}  // namespace blocks
