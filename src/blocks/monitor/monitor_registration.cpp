/*
 * Registers the list, table and archive monitor classes with the kernel and their rows with the
 * designer's catalogue, after taking the archive budget from the user registry.
 */
#include "blocks/monitor/monitor_registration.h"

#include "blocks/monitor/monitors.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"
#include "vante/inistore.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

void RegisterMonitorBlocks() {
  int mb = 64;
  try {
    mb = vante::OpenUserRegistryStore("Software\\Harnit\\QV")->ReadInteger("", "MonitorArchiveMB", 64);
  } catch (const std::exception& e) {
    vante::Log(std::string("MonitorArchiveMB: ") + e.what(), 3);
  }
  // A failed read is logged and leaves 64, and a value below 1 also becomes 64. 64 megabytes
  // becomes 64 << 20 = 67108864 bytes.
  if (mb < 1) mb = 64;
  SetMonitorArchiveBudget(size_t(mb) << 20);
  // Static, so the records exist for the whole run after this call returns.
  static TFbClassRec list{&CreateFbOf<TListMonitor>, catMonitor, kListMonitorSub, 0, 0, nullptr};
  static TFbClassRec table{&CreateFbOf<TTableMonitor>, catMonitor, kTableMonitorSub, 0, 0, nullptr};
  static TFbClassRec archive{&CreateFbOf<TArchiveMonitor>, catMonitor, kArchiveMonitorSub, 0, 0, nullptr};
  RegisterFbClass(list);
  RegisterFbClass(table);
  RegisterFbClass(archive);
}

void RegisterMonitorCatalogue() {
  // The forms (the monitor windows) are attached by the user interface.
  constexpr int32_t kByKind = -1;
  RegisterFBType(&CreateFbOf<TListMonitor>, "PFBStrMon", "Строчный монитор", "QVFBListMon/QVFBSMon", 2,
                 nullptr, 0, 1, kByKind);
  RegisterFBType(&CreateFbOf<TTableMonitor>, "PFBTabMon", "Табличный монитор", "QVFBGUIMon/QVFBCMon/", 2,
                 nullptr, 0, 1, kByKind);
  RegisterFBType(&CreateFbOf<TArchiveMonitor>, "PFBArchbMon", "Архивный монитор", "QVFBArchIMon//", 2,
                 nullptr, 0, 1, kByKind);
}

}  // namespace blocks
