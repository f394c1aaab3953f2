/*
 * Gathers every block family's registration into one function and starts the kernel and the
 * calculators around it, once per process.
 */
#include "blocks/block_families.h"

#include <mutex>

#include "blocks/control/control_registration.h"
#include "blocks/data/data_registration.h"
#include "blocks/datalink/datalink_registration.h"
#include "blocks/io/io_registration.h"
#include "blocks/monitor/monitor_registration.h"
#include "blocks/opc/opc_registration.h"
#include "blocks/plant/plant_registration.h"
#include "blocks/ports/ports_registration.h"
#include "calc/exec/calc_startup.h"
#include "kolt/names/kernel_registration.h"

namespace blocks {

// The families register in this fixed order.
void RegisterBlockFamilies() {
  RegisterControlBlocks();
  RegisterPortBlocks();
  RegisterMonitorBlocks();
  RegisterDataLinkBlocks();
  RegisterDataBlocks();
  RegisterIOBlocks();
  RegisterOpcBlocks();
  RegisterPlantBlocks();
}

void StartBlockTypes() {
  static std::once_flag once;
  // call_once makes every later call, from any thread, do nothing; RegisterBlockFamilies is handed
  // to StartCalculators rather than called here.
  std::call_once(once, [] {
    kolt::StartKernel();
    calc::StartCalculators(RegisterBlockFamilies);
  });
}

}  // namespace blocks
