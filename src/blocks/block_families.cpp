#include "blocks/block_families.h"

#include <mutex>

#include "blocks/control/control_registration.h"
#include "blocks/monitor/monitor_registration.h"
#include "blocks/ports/ports_registration.h"
#include "calc/exec/calc_startup.h"
#include "kolt/names/kernel_registration.h"

namespace blocks {

void RegisterBlockFamilies() {
  RegisterControlBlocks();
  RegisterPortBlocks();
  RegisterMonitorBlocks();
}

void StartBlockTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    kolt::StartKernel();
    calc::StartCalculators(RegisterBlockFamilies);
  });
}

}  // namespace blocks
