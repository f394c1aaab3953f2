// The IPv4 addresses of this machine's network interfaces. Addresses are host order with the first
// octet in the high byte, as in hostlookup.h. Tests replace the source so that nothing depends on the
// machine's interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

struct InterfaceAddress {
  uint32_t addr = 0;
  uint32_t netmask = 0;    // 0: unknown
  uint32_t broadcast = 0;  // the interface's broadcast address; 0 when it has none
  bool loopback = false;
};

// Addresses of the interfaces that are up, loopback included, each address once, in the order the
// system lists them.
std::vector<InterfaceAddress> LocalInterfaceAddresses();

using InterfaceSource = std::function<std::vector<InterfaceAddress>()>;
// Replaces the source for the whole process; an empty one restores the system's list.
void SetInterfaceSource(InterfaceSource source);

}  // namespace platform
