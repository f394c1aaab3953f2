// The server's texts of the system-database paths, the MASTER's and this server's ("host:path"). They
// are string cells of the kernel's kind (Windows-1251 handles), so that the data cache's "SYSTEM" tags
// can mirror them like any string field; the data cache fills them under its lock.
#pragma once

#include <cstdint>

namespace kest {

uint32_t& MasterDbName();
uint32_t& SlaveDbName();
// Empties both. The server's stop calls it; at the process's end nothing is released, since block
// memory may already be gone then.
void ClearServerGlobals();

}  // namespace kest
