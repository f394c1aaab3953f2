/*
 * Keeps the MASTER's and this server's system-database path cells as file-level globals, hands out
 * references to them, and empties both through kolt::StrClear.
 */
#include "kest/server/server_globals.h"

#include "kolt/block/fbstring.h"

namespace kest {

namespace {
uint32_t gMasterDbName = 0;
uint32_t gSlaveDbName = 0;
}  // namespace

uint32_t& MasterDbName() { return gMasterDbName; }
uint32_t& SlaveDbName() { return gSlaveDbName; }

void ClearServerGlobals() {
  kolt::StrClear(gMasterDbName);
  kolt::StrClear(gSlaveDbName);
}

}  // namespace kest
