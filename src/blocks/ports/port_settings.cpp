#include "blocks/ports/port_settings.h"

#include <exception>

#include "vante/log.h"
#include "vante/registry_section.h"

namespace blocks {

std::string PortsMachineSetting(std::string_view name, std::string_view def) {
  try {
    auto store = vante::OpenLocalMachineSection("Software\\Harnit\\QV\\Ports", 0);
    if (!store) return std::string(def);
    return store->ReadString("", name, def);
  } catch (const std::exception& e) {
    // An unreadable machine hive reads as defaults; opening must not raise into the scan.
    vante::Log(std::string("Настройки портов не прочитаны: ") + e.what(), 3);
    return std::string(def);
  }
}

void TFailureLog::Report(const std::string& text, int level) {
  if (text == last_) return;
  last_ = text;
  vante::Log(text, level);
}

}  // namespace blocks
