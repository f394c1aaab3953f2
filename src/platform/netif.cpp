/*
 * Answers from the source a test installed when one is set, copied under gLock and called outside
 * it. Otherwise walks getifaddrs for the IPv4 entries of interfaces that are up.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

std::mutex gLock;
InterfaceSource gSource;

uint32_t HostOrder(const sockaddr* sa) {
  // A missing or non-IPv4 address reads as 0, which the header treats as unknown or none.
  if (sa == nullptr || sa->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
}

std::vector<InterfaceAddress> SystemList() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    InterfaceAddress ia;
    ia.addr = HostOrder(a->ifa_addr);
    ia.netmask = HostOrder(a->ifa_netmask);
    // Only interfaces flagged for broadcast read ifa_broadaddr, which shares its slot with the
    // point-to-point destination.
    if (a->ifa_flags & IFF_BROADCAST) ia.broadcast = HostOrder(a->ifa_broadaddr);
    ia.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // A later entry with the same address is dropped, along with its netmask and broadcast.
    const bool seen =
        std::any_of(out.begin(), out.end(), [&](const InterfaceAddress& o) { return o.addr == ia.addr; });
    if (!seen) out.push_back(ia);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

std::vector<InterfaceAddress> LocalInterfaceAddresses() {
  InterfaceSource f;
  {
    std::lock_guard<std::mutex> g(gLock);
    f = gSource;
  }
  return f ? f() : SystemList();
}

void SetInterfaceSource(InterfaceSource source) {
  std::lock_guard<std::mutex> g(gLock);
  gSource = std::move(source);
}

}  // namespace platform
