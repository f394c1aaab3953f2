/*
 * Provides the network helpers: the machine's IPv4 addresses from
 * platform::LocalInterfaceAddresses, filtering for display, and the automatic address choice. That
 * choice groups private addresses by network and picks the most populated network, then its lowest
 * and highest address. Address texts are parsed without a lookup, or resolved through the platform
 * resolver, and broadcast texts use the interface broadcast or a classful one.
 */
#include "kolt/ports/wsinit.h"

#include <algorithm>
#include <map>

#include "platform/hostlookup.h"
#include "platform/netif.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The network of a private address: -1 for 10, minus the second octet for 172.16-31, the third
// octet for 192.168; lower keys win ties.
int NetworkKey(uint32_t a) {
  // Keys: 10.x gives -1, 172.20.x gives -20, 192.168.3.x gives 3; 172 networks sort before 10,
  // which sorts before 192.168.
  if ((a >> 24) == 10) return -1;
  if ((a >> 24) == 172) return -int((a >> 16) & 255);
  return int((a >> 8) & 255);
}

std::string BroadcastPair(const TLocalAddress& a) {
  // Uses the interface's own broadcast address when known, otherwise the classful one.
  return a.Broadcast != 0 ? AddressPairText(a.Broadcast, a.Addr) : BroadcastAndAddressText(a.Addr);
}

}  // namespace

void InitWinSock() {}

std::vector<TLocalAddress> LocalAddresses() {
  std::vector<TLocalAddress> out;
  for (const platform::InterfaceAddress& ia : platform::LocalInterfaceAddresses())
    out.push_back({ia.addr, ia.broadcast, ia.netmask});
  return out;
}

void ListLocalAddresses(std::vector<std::string>& strings) { ListLocalAddresses(LocalAddresses(), strings); }

void ListLocalAddresses(const std::vector<TLocalAddress>& addresses, std::vector<std::string>& strings) {
  strings.clear();
  for (const TLocalAddress& a : addresses) {
    const uint32_t o1 = a.Addr >> 24;
    if (a.Addr == 0x7F000001 || o1 == 0 || o1 >= 224) continue;
    strings.push_back(BroadcastPair(a));
  }
}

bool IsPrivateAddress(uint32_t addr) {
  const uint32_t o1 = addr >> 24, o2 = (addr >> 16) & 255;
  return o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168);
}

std::string ChooseLocalAddress(const std::vector<TLocalAddress>& addresses, bool imitationSide, bool pair) {
  std::map<int, int> counts;  // ordered by key: the first of the largest count wins
  for (const TLocalAddress& a : addresses)
    if (IsPrivateAddress(a.Addr)) ++counts[NetworkKey(a.Addr)];
  if (counts.empty()) return {};
  // The strict greater-than keeps the first, lowest key among equal counts.
  int key = counts.begin()->first, most = 0;
  for (const auto& [k, n] : counts)
    if (n > most) {
      most = n;
      key = k;
    }
  const TLocalAddress* low = nullptr;
  const TLocalAddress* high = nullptr;
  // Lowest and highest private address of the chosen network; both are set because that network
  // has at least one address.
  for (const TLocalAddress& a : addresses) {
    if (!IsPrivateAddress(a.Addr) || NetworkKey(a.Addr) != key) continue;
    if (!low || a.Addr < low->Addr) low = &a;
    if (!high || a.Addr > high->Addr) high = &a;
  }
  if (pair)
    return imitationSide ? AddressPairText(low->Addr, high->Addr) : AddressPairText(high->Addr, low->Addr);
  // Without a pair, the imitation side broadcasts from the highest address, the other side from
  // the lowest.
  return BroadcastPair(imitationSide ? *high : *low);
}

std::string ChooseLocalAddress(bool imitationSide, bool pair) {
  return ChooseLocalAddress(LocalAddresses(), imitationSide, pair);
}

bool ParseAddress(const std::string& text, uint16_t port, TSockAddr& out) {
  const std::string t = Trim(text);
  uint32_t a = 0;
  // An empty text parses as address 0, any.
  if (!t.empty() && !platform::ParseIPv4(t, a)) return false;
  out = {a, port};
  return true;
}

TSockAddr ResolveAddress(const std::string& text, uint16_t port) {
  TSockAddr out;
  if (ParseAddress(text, port, out)) return out;
  const std::vector<uint32_t> found = platform::ResolveHostIPv4(Trim(text));
  // An answer with no address raises instead of returning any.
  ZUL_ASSERT_MSG(!found.empty(), ("Не удалось определить IP адрес \"" + Trim(text) + "\"").c_str());
  return {found.front(), port};
}

std::string AddressText(uint32_t addr) { return platform::FormatIPv4(addr); }

std::string AddressPairText(uint32_t a, uint32_t b) { return AddressText(a) + " " + AddressText(b); }

uint32_t ClassfulNetmask(uint32_t addr) {
  const uint32_t f = addr >> 24;
  // First octet 1-126 gives /8, 127-191 /16, 192-223 /24; 0 and 224 upward give all ones.
  if (f >= 1 && f <= 126) return 0xFF000000;
  if (f >= 1 && f <= 191) return 0xFFFF0000;
  if (f >= 1 && f <= 223) return 0xFFFFFF00;
  return 0xFFFFFFFF;
}

uint32_t ClassfulBroadcast(uint32_t addr) { return addr | ~ClassfulNetmask(addr); }

std::string BroadcastAndAddressText(uint32_t addr) { return AddressPairText(ClassfulBroadcast(addr), addr); }

}  // namespace kolt
