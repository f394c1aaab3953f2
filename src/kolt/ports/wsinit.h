// Network services the datagram ports and the controller simulation share: the machine's IPv4
// addresses, the automatic address choice for external simulation, address texts, and turning an
// address text and a port number into a socket address.
//
// Addresses are host order with the first octet in the high byte (platform/hostlookup.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

// An IPv4 socket address.
struct TSockAddr {
  uint32_t Addr = 0;  // 0: any
  uint16_t Port = 0;
  bool operator==(const TSockAddr&) const = default;
};

// One address of this machine with its interface's broadcast address (0 when unknown).
struct TLocalAddress {
  uint32_t Addr = 0;
  uint32_t Broadcast = 0;
  uint32_t Netmask = 0;  // 0 when unknown
};

// Sockets need no start-up here; kept so that callers keep their order of calls. Never fails.
void InitWinSock();

// The addresses of the interfaces that are up, loopback included, each once.
std::vector<TLocalAddress> LocalAddresses();
// For every local address except 127.0.0.1 and those whose first octet is 0 or 224 and above: its
// broadcast-and-address text (the interface's broadcast address when known).
void ListLocalAddresses(std::vector<std::string>& strings);
// The same over the given addresses (pure).
void ListLocalAddresses(const std::vector<TLocalAddress>& addresses, std::vector<std::string>& strings);
bool IsPrivateAddress(uint32_t addr);
// The automatic address pair for external simulation over the given addresses (pure), or over this
// machine's; empty when there is no private address.
std::string ChooseLocalAddress(const std::vector<TLocalAddress>& addresses, bool imitationSide, bool pair);
std::string ChooseLocalAddress(bool imitationSide, bool pair);

// The socket address of a text: any for an empty text, the dotted form when it parses as one,
// otherwise the first address the resolver gives (an assertion failure when it gives none). The
// lookup may block: never call it on a scan thread with a host name.
TSockAddr ResolveAddress(const std::string& text, uint16_t port);
// The same without a lookup: false for a text that is neither empty nor a dotted address.
bool ParseAddress(const std::string& text, uint16_t port, TSockAddr& out);

std::string AddressText(uint32_t addr);
std::string AddressPairText(uint32_t a, uint32_t b);
// The classful broadcast address (x.255.255.255, x.y.255.255, x.y.z.255; unchanged for a first octet
// of 0 or 224 and above), a blank, the address.
std::string BroadcastAndAddressText(uint32_t addr);
// The classful broadcast address alone, and the classful network mask (0xFFFFFFFF for the addresses
// without a class).
uint32_t ClassfulBroadcast(uint32_t addr);
uint32_t ClassfulNetmask(uint32_t addr);

}  // namespace kolt
